#pragma once
// The control shell: the module object that prepares the desktop when the
// library starts, the control the browser embeds (it takes over the browser
// window, makes the panel and runs the connect dialog) and its placeholder
// property page.
#include <atomic>
#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "ui/Dialog.h"
#include "webviewer/LookoutCom.h"

class CConnectDlg;
class CWebPanelDlg;

namespace lookout {

// The graphics level, 0xMMmm: 0 none, 0x800 everything the viewer needs.
int GetDirectXLevel();

class CLookoutApp {
public:
    // FALSE (after its message box) when the library must not load.
    bool InitInstance();
    int ExitInstance();
    bool CheckSystem();
    bool SetDesktopDepth16();
    void RestoreDesktopDepth();
    int KeptDepth() const { return m_nDesktopDepth; }

    static CLookoutApp& Instance();

private:
    int m_nDesktopDepth = 0;
};

// Dialog 200, "General": a text and nothing to exchange.
class CLookoutPropPage : public ui::Dialog {
    Q_OBJECT
public:
    explicit CLookoutPropPage(QWidget* parent = nullptr);
};

class CLookoutCtrl : public ILookoutControl {
public:
    CLookoutCtrl();

    unsigned long AddRef() override;
    unsigned long Release() override;
    void SetClientSite(IClientSite* site) override { m_pSite = site; }
    int CreateControlWindow(QWidget* parent) override;
    void DestroyControlWindow() override;
    QWidget* Window() override { return m_pWindow; }
    HRESULT Invoke(int dispId) override;
    HRESULT DoVerb(int verb) override;

    // Dialog 1, modally.
    void AboutBox();
    IWebBrowser2* GetWebBrowser();
    const std::string& HostText() const { return m_strHost; }
    CWebPanelDlg* Panel() const { return m_pPanel; }
    CConnectDlg* ConnectDialog() const { return m_pConnectDlg; }

    // Live controls of the library (for the unload test).
    static int LiveCount();

private:
    ~CLookoutCtrl() override;
    int OnCreate();
    void OnDestroy();

    std::atomic<unsigned long> m_nRefs{1};
    IClientSite* m_pSite = nullptr;
    IWebBrowser2* m_pBrowser = nullptr;
    std::string m_strHost;
    CWebPanelDlg* m_pPanel = nullptr;
    CConnectDlg* m_pConnectDlg = nullptr;
    QPointer<QWidget> m_pWindow;
};

} // namespace lookout
