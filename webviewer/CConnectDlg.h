#pragma once
// The viewer's log-in dialog: address (from the page), port, user ID and
// password; CONNECT remembers the log-in and lets the panel probe it.
// Leaving it (X, Escape, Alt+F4) asks whether to end the viewer.
#include <memory>
#include <string>

#include <QImage>

#include "ui/Dialog.h"
#include "webviewer/ViewerSettings.h"

class CCoordinateManager;
class CWebPanelDlg;

class CConnectDlg : public ui::Dialog {
    Q_OBJECT
public:
    CConnectDlg(const std::string& host, CWebPanelDlg* panel, QWidget* parent = nullptr);
    ~CConnectDlg() override;

    bool SaveConfig();
    bool LoadConfig();
    // The exit question; true when the dialog stays.
    bool AskExit();

    const lookout::LOGIN_INFO& LoginInfo() const { return m_loginInfo; }

    // The port every start shows.
    static constexpr const char* kDefaultPort = "20408";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void OnConnect();
    void TakeEdits();
    void FillDefaultServer();

    std::string m_strUserId;
    std::string m_strPassword;
    std::string m_strPort;
    std::string m_strAddress;
    CWebPanelDlg* m_pPanel;
    lookout::LOGIN_INFO m_loginInfo{};
    std::unique_ptr<CCoordinateManager> m_pLayout;
    QImage m_background;
    bool m_bEndAfterConnect = false;
};
