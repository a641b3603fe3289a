/*
 * Embeds the viewer in a browser page and prepares the desktop for it. CLookoutApp checks the
 * graphics level when the library starts, switches the desktop to 16 bits per pixel and puts the
 * old depth back at exit. CLookoutCtrl is reference counted; CreateControlWindow makes its window,
 * and OnCreate then takes the browser from the client site, builds the panel and runs the connect
 * dialog modally. The client site must therefore be set before the window is created. Depending on
 * the dialog's outcome the browser is shown again with the panel, or is asked to quit.
 */
#include "webviewer/CLookoutCtrl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <QLabel>

#include "platform/Sinks.h"
#include "ui/AboutBox.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "webviewer/CConnectDlg.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/DisplaySettings.h"
#include "webviewer/LookoutIds.h"
#include "webviewer/LookoutResources.h"

namespace lookout {
namespace {

std::atomic<int> g_liveControls{0};

const char* const kDirectXNeeded = "Sentry require DirectX 8.0 or better.\nPlease install DirectX 8.0 or better.";

} // namespace

// Maps the first probe step that failed to a level. Failures of basic drawing give 0, as if
// nothing were installed; later steps give the last level that was reached. For example, a missing
// DirectDraw 7 gives 0x601, shown to the user as 6.1.
int GetDirectXLevel()
{
    switch (DisplayService().ProbeGraphics()) {
    case GraphicsProbe::NoDirectDrawLibrary:
        return 0;
    case GraphicsProbe::NoDirectDrawCreate:
        platform::Trace("Couldn't LoadLibrary DDraw\r\n");
        return 0;
    case GraphicsProbe::DirectDrawCreateFailed:
        platform::Trace("Couldn't create DDraw\r\n");
        return 0;
    case GraphicsProbe::NoDirectDraw2:
        platform::Trace("Couldn't QI DDraw2\r\n");
        return 0x100;
    case GraphicsProbe::NoInputLibrary:
        platform::Trace("Couldn't LoadLibrary DInput\r\n");
        return 0x200;
    case GraphicsProbe::NoInputCreate:
        platform::Trace("Couldn't GetProcAddress DInputCreate\r\n");
        return 0x200;
    case GraphicsProbe::CooperativeLevelFailed:
        platform::Trace("Couldn't Set coop level\r\n");
        return 0;
    case GraphicsProbe::PrimarySurfaceFailed:
        ui::messageBox(QStringLiteral("Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support "
                                      "YUY2 Mode."),
                       QString(), platform::kMbOk);
        platform::Trace("Couldn't CreateSurface\r\n");
        return 0;
    case GraphicsProbe::NoSurface3:
        return 0x300;
    case GraphicsProbe::NoSurface4:
        return 0x500;
    case GraphicsProbe::NoDirectMusic:
        platform::Trace("Couldn't create CLSID_DirectMusic\r\n");
        return 0x600;
    case GraphicsProbe::NoDirectDraw7:
        return 0x601;
    case GraphicsProbe::No3D8:
        return 0x700;
    case GraphicsProbe::Complete:
        return 0x800;
    }
    // Reached only by a value outside the listed ones; it counts as no graphics at all.
    return 0;
}

// --- the module ---------------------------------------------------------------------------

CLookoutApp& CLookoutApp::Instance()
{
    static CLookoutApp app;
    return app;
}

bool CLookoutApp::InitInstance()
{
    // The strings come first and stay added even when a check below fails.
    AddStrings();
    if (!CheckSystem())
        return false;
    return SetDesktopDepth16();
}

bool CLookoutApp::CheckSystem()
{
    DisplaySettings& display = DisplayService();
    // Only the blanking kinds that are active are switched off. Nothing in this class switches
    // them on again.
    for (auto which : {DisplaySettings::kScreenSaver, DisplaySettings::kLowPower, DisplaySettings::kPowerOff})
        if (display.IsBlankingActive(which))
            display.SwitchBlankingOff(which);
    const int level = GetDirectXLevel();
    // Only the full level passes; 0x700 is refused just like 0.
    if (level == 0x800)
        return true;
    char text[256];
    if (level == 0)
        std::snprintf(text, sizeof text, "No DirectX installed.\n%s", kDirectXNeeded);
    else
        std::snprintf(text, sizeof text, "Low version of DirectX installed(%X.%X).\n%s", (level >> 8) & 0xFF,
                      level & 0xFF, kDirectXNeeded);
    ui::messageBox(QString::fromLatin1(text), QStringLiteral("Fatal Error"), platform::kMbOk | platform::kMbIconError);
    return false;
}

bool CLookoutApp::SetDesktopDepth16()
{
    DisplaySettings& display = DisplayService();
    // Kept before the change, since RestoreDesktopDepth has no other record of the user's depth.
    m_nDesktopDepth = display.BitsPerPixel();
    if (m_nDesktopDepth == 16)
        return true;
    if (display.SetBitsPerPixel(16))
        return true;
    ui::messageBox(QStringLiteral("Color Mode Change Failed (RGB16)"), QStringLiteral("Warnning"),
                   platform::kMbOk | platform::kMbIconError);
    return false;
}

void CLookoutApp::RestoreDesktopDepth()
{
    // 0 means that no depth was ever kept and 16 that nothing was changed; in both cases the
    // desktop is left alone.
    if (m_nDesktopDepth != 0 && m_nDesktopDepth != 16)
        DisplayService().SetBitsPerPixel(m_nDesktopDepth);
}

int CLookoutApp::ExitInstance()
{
    RestoreDesktopDepth();
    // Forgets the depth, so that a second call cannot change the desktop again.
    m_nDesktopDepth = 0;
    return 0;
}

// --- the property page --------------------------------------------------------------------

CLookoutPropPage::CLookoutPropPage(QWidget* parent) : ui::Dialog(parent, Kind::TopLevel)
{
    setObjectName(QStringLiteral("CLookoutPropPage"));
    AddStrings(); // the caption is one of the library's strings
    ui::DialogTemplate t;
    t.width = 375;
    t.height = 100;
    t.titleId = kIdsPropPageCaption;
    t.controls = {{-1, ui::ControlKind::Label, 15, 30, 345, 40, 0,
                   "TODO: Place controls to manipulate properties of Lookout Control on this dialog."}};
    buildControls(t);
}

// --- the control ---------------------------------------------------------------------------

CLookoutCtrl::CLookoutCtrl() { ++g_liveControls; }

CLookoutCtrl::~CLookoutCtrl()
{
    DestroyControlWindow();
    --g_liveControls;
}

int CLookoutCtrl::LiveCount() { return g_liveControls.load(); }

unsigned long CLookoutCtrl::AddRef() { return ++m_nRefs; }

unsigned long CLookoutCtrl::Release()
{
    // The count starts at 1 for the creator. The result is held in a local because no member may
    // be read after the delete; the private destructor makes Release the way to end a control.
    const unsigned long left = --m_nRefs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CLookoutCtrl::Invoke(int dispId)
{
    if (dispId != kDispIdAboutBox)
        return kNoInterface;
    AboutBox();
    return kOk;
}

HRESULT CLookoutCtrl::DoVerb(int verb)
{
    if (verb != kVerbProperties)
        return kNoInterface;
    CLookoutPropPage page(m_pWindow);
    page.doModal();
    return kOk;
}

void CLookoutCtrl::AboutBox()
{
    // The "About Lookout Control" box: the control's icon, its name and version, OK.
    const QImage icon = ui::loadBitmap(kIdbToolbox, ResourceModule().get());
    ui::aboutBox(m_pWindow, QStringLiteral("AboutLookout"), QStringLiteral("About Lookout Control"),
                 QStringLiteral("Lookout Control, Version 1.0"), QPixmap::fromImage(icon.scaled(32, 30)));
}

// Null without a client site, which OnCreate reports as a failure.
IWebBrowser2* CLookoutCtrl::GetWebBrowser() { return m_pSite ? m_pSite->QueryWebBrowser() : nullptr; }

int CLookoutCtrl::CreateControlWindow(QWidget* parent)
{
    // One window per control: a second call fails and leaves the first window as it is.
    if (m_pWindow)
        return -1;
    m_pWindow = new QWidget(parent);
    m_pWindow->setObjectName(QStringLiteral("LookoutControl"));
    m_pWindow->resize(800, 600);
    m_pWindow->show();
    return OnCreate();
}

int CLookoutCtrl::OnCreate()
{
    // Without a browser this fails with -1. The window made by the caller remains until
    // DestroyControlWindow.
    m_pBrowser = GetWebBrowser();
    if (!m_pBrowser) {
        ui::messageBox(QStringLiteral("Failed WebBrowser Pointer."), QString(), platform::kMbOk);
        return -1;
    }
    m_pBrowser->put_AddressBar(false);
    m_pBrowser->put_MenuBar(false);
    m_pBrowser->put_ToolBar(false);
    m_pBrowser->put_Height(700);
    m_pBrowser->put_Width(850);
    m_strHost = HostFromPageAddress(m_pBrowser->LocationURL());

    m_pPanel = new CWebPanelDlg(m_pWindow);
    m_pPanel->Create(m_pWindow);
    m_pPanel->setGeometry(0, 0, 800, 600);
    m_pPanel->raise();
    m_pPanel->SetWebBrowser(m_pBrowser);
    // The browser stays hidden while the log-in dialog is open and is shown again only if the user
    // goes on.
    m_pBrowser->put_Visible(false);

    {
        CConnectDlg connect(m_strHost, m_pPanel, nullptr);
        // Valid only while the modal loop runs. It is cleared before the block ends, because the
        // dialog is a local object and dies there.
        m_pConnectDlg = &connect;
        connect.doModal();
        m_pConnectDlg = nullptr;
    }
    // Quitting is not an error, so the result is 0 as well; the browser stays hidden and the panel
    // is not shown.
    if (m_pPanel->IsQuit()) {
        if (m_pSite)
            m_pSite->QuitBrowser(0);
        return 0;
    }
    m_pBrowser->put_Visible(true);
    m_pPanel->show();
    return 0;
}

void CLookoutCtrl::DestroyControlWindow()
{
    // The window pointer is a QPointer and turns null when the widget is deleted, so the
    // destructor may call this after an explicit call.
    if (!m_pWindow)
        return;
    // The panel goes with its parent window.
    delete m_pWindow.data();
    m_pPanel = nullptr;
    OnDestroy();
}

void CLookoutCtrl::OnDestroy() { m_pBrowser = nullptr; }

// --- the page address ----------------------------------------------------------------------

std::string HostFromPageAddress(std::string address)
{
    // Lower case first, so that the scheme is found however it is written. The parameter is
    // unsigned char because tolower is undefined for negative values.
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (address.find("http://") != std::string::npos)
        address.erase(0, std::min<std::size_t>(7, address.size()));
    // Cuts at the first path, query or fragment mark: "server:8080/page" becomes "server:8080",
    // and the port is cut off below.
    const std::size_t end = address.find_first_of("/?#");
    if (end != std::string::npos)
        address.erase(end);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    const std::size_t colon = address.find(':');
    // A colon in the first place is kept, since cutting there would leave an empty host.
    if (colon != std::string::npos && colon >= 1)
        address.erase(colon);
    return address;
}

} // namespace lookout
