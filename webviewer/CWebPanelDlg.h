#pragma once
// The web viewer's panel: the 640 x 480 video area, the split buttons, the
// display-mode switch, the camera pad and the 16 channel buttons over the
// control's 800 x 600 window. It owns the display machinery (layout manager,
// shared state, display engine, 16 display threads and the final thread),
// logs in through the stream client and sends camera and quality commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <QMenu>
#include <QPoint>
#include <QPointer>

#include "ui/Dialog.h"
#include "ui/controls/CCoordinateManager.h"
#include "webviewer/CDisplayThread.h"
#include "webviewer/CWebDirectDraw.h"
#include "webviewer/GlobalData.h"


class CWebPanelDlg;

namespace lookout {
class IWebBrowser2;
}

namespace ui {
class VideoWidget;
}

// The small "Connecting..." box a log-in shows until its first status.
class CConnectingDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CConnectingDlg(QWidget* parent);
    // Runs modally until the first status of `position` closes it.
    int RunFor(int position);
    int AwaitedPosition() const { return m_nAwaited; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_nAwaited = -1;
};

// Image-quality indices and the values the recorder uses for them.
inline constexpr int kQualityCount = 5;
inline constexpr std::int32_t kQualityValues[kQualityCount] = {5, 7, 10, 12, 14};
// Camera speeds of the slider's positions 0 to 4.
inline constexpr std::int32_t kCameraSpeeds[5] = {1, 5, 10, 50, 100};

class CWebPanelDlg : public ui::Dialog, public IDisplayPanel {
    Q_OBJECT
public:
    explicit CWebPanelDlg(QWidget* parent);
    ~CWebPanelDlg() override;

    // Builds the window (template 202) and runs the dialog initialisation.
    bool Create(QWidget* parent);

    bool LoginProbe(const std::string& address, const std::string& port, const std::string& userId,
                    const std::string& password, int wantedChannel);
    bool ConnectChannel(int position, int channel);
    bool DisconnectChannel(int position);
    void SendRemoteCommand(int command, int value, int valueMode, const char* text = nullptr);
    bool CreateDisplay(bool create);
    bool LayoutControls(bool place);
    bool GetVersionText(std::string* text);
    const std::string& GetErrorText() const { return m_strError; }
    void SetQuit(bool quit) { m_bQuit.store(quit); }
    bool IsQuit() const { return m_bQuit.load(); }

    // Without a browser the status callback does nothing.
    void SetWebBrowser(lookout::IWebBrowser2* browser) { m_pBrowser.store(browser); }

    static void StatusCallback(int status, int position, std::uint32_t mask);
    static void ImageQualityCallback(const int* values);

    CWebDirectDraw* GetDisplayEngine() override { return m_pDisplay.get(); }
    GlobalData* GetGlobalData() override { return m_pData.get(); }
    bool HasBrowser() override { return m_pBrowser.load() != nullptr; }

    CConnectingDlg& ConnectingDialog() { return *m_pConnecting; }
    ui::VideoWidget* VideoWindow() const { return m_pVideo; }
    CCoordinateManager* LayoutManager() const { return m_pLayout.get(); }
    int QualityIndex(int position) const { return m_nQuality[position & 15].load(); }
    std::uint16_t ActiveMask() const { return m_nActiveMask.load(); }
    // The image-quality popup while it is open (null otherwise).
    QMenu* QualityMenu() const { return m_pMenu; }
    bool IsDragging() const { return m_bDrag; }

    // The process-wide panel the callbacks reach.
    static std::atomic<CWebPanelDlg*> s_pPanel;
    // The process-wide connect dialog: set when it is made, cleared (null)
    // before it goes; a message posted meanwhile never reaches a dialog
    // that is being destroyed.
    static void SetConnectDialog(QObject* dialog);
    static void ClearConnectDialog(QObject* dialog);
    static void PostToConnectDialog(unsigned message);

    // Version text of a product version "a,b,c,d" ("Unknown Version" without one).
    static std::string FormatVersion(const char* productVersion);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void FillRequest(int position, const std::string& userId, const std::string& password);
    bool StartLogin(int position, int channel, const std::string& address, const std::string& port);
    void OnChannelButton(int n);
    void OnAllConnect();
    void OnAllDisconnect();
    void OnCameraCommand(int id);
    void OnDisplayMode(std::uint8_t mode);
    void OnQualityItem(int index);
    void OnAllApply();
    void OnVideoMouse(QEvent* event);
    void OnChannelMask(std::uint16_t mask);
    void ErrorBox(int textId);
    void ClampCursor(const QPoint& global);
    QRect VideoScreenRect() const;
    std::string ControlText(int id) const;

    std::unique_ptr<CCoordinateManager> m_pLayout;
    std::unique_ptr<GlobalData> m_pData;
    std::unique_ptr<CWebDirectDraw> m_pDisplay;
    std::unique_ptr<CDisplayThread> m_pThreads[kViewerPositionCount];
    CDisplayThread* m_threadTable[kViewerPositionCount] = {};
    std::unique_ptr<CDisplayFinalThread> m_pFinal;
    CConnectingDlg* m_pConnecting = nullptr;
    ui::VideoWidget* m_pVideo = nullptr;
    QPointer<QMenu> m_pMenu;

    std::string m_strError = "No Error";
    std::atomic<lookout::IWebBrowser2*> m_pBrowser{nullptr};
    std::atomic<std::int32_t> m_nQuality[kViewerPositionCount];
    std::atomic<std::uint16_t> m_nActiveMask{0};
    std::string m_strAddress;
    std::string m_strPort;
    std::string m_strUserId;
    std::string m_strPassword;
    std::atomic<bool> m_bQuit{false};
    bool m_bDrag = false;
    bool m_bCreated = false;
};
