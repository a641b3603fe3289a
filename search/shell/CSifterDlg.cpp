/*
 * Runs the outer window from start-up to end: Run calls OnInitDialog once, which settles the
 * surface mode, builds the engine objects and places the window, and then enters the dialog loop.
 * From there, control arrives as recorder messages, the view-mode message, timers and signals, and
 * the quit paths go through CreateEngine(false) before endDialog. The application object holds the
 * start kind and hidden flag that many branches read, and the folder dialog may rewrite the start
 * kind part-way through initialisation. Place and size requests are only stored; a later show
 * request checks and applies them. m_byShown ties showing, hiding and the two timers together.
 */
#include "search/shell/CSifterDlg.h"

#include <csignal>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "platform/MessageBus.h"
#include "search/shell/CBackupFolderDlg.h"
#include "search/panel/CDvrPManager.h"
#include "search/shell/CSifterApp.h"
#include "search/shell/SifterTestHook.h"
#include "skins/CArtPlan.h"
#include "store/CMasterORBManager.h"
#include "ui/Module.h"
#include "ui/SignalRoute.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSplashScreenEx.h"

namespace {

constexpr int kMinWidth = 800, kMaxWidth = 1600, kMinHeight = 600, kMaxHeight = 1200;
constexpr int kSplashBitmap = 546;

// Gives the full screen geometry, not the area left free by task bars. With no screen it falls
// back to 800 x 600, which ShowPanel then takes as a screen of the panel's own size.
QRect ScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

std::string PlaceText(const QRect& r)
{
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
           std::to_string(r.height());
}

} // namespace

CSifterDlg::CSifterDlg(CSifterApp* app) : ui::Dialog(nullptr, Kind::TopLevel), m_pApp(app)
{
    setObjectName(QStringLiteral("CSifterDlg"));
    setWindowTitle(QStringLiteral("Sifter"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    resize(kMinWidth, kMinHeight);
    // Registered once here and kept, because OnViewMode posts by this number rather than by name.
    m_nFromSearch = platform::RegisterMessage("WM_MSG_FROM_SEARCH");
    onRegisteredMessage(
        "WM_MSG_TO_SEARCH", [this](std::uintptr_t w, std::intptr_t l) { return OnSearchMessage(w, l); }, true);
    onMessage(kWmViewMode, [this](std::uintptr_t, std::intptr_t) {
        OnViewMode();
        return 0L;
    });
    onTimer([this](int id) { OnTimer(id); });
    // Escape never closes the window (the key alone: mouse input is not
    // touched).
    setKeyFilter({27});
}

CSifterDlg::~CSifterDlg()
{
    // Run in the destructor body, while m_onEngineDeleted is still alive, so the deletion order
    // and its callbacks are the same as on a normal quit. After a quit the pointers are already
    // null and this does nothing.
    CreateEngine(false);
    ShowLoadingSplash(false);
}

void CSifterDlg::SetStrings(std::string first, std::string second, std::string third)
{
    m_strFirst = std::move(first);
    m_strSecond = std::move(second);
    m_strThird = std::move(third);
}

bool CSifterDlg::IsHiddenStart() const { return m_pApp && m_pApp->m_bHidden; }

std::uint8_t CSifterDlg::GetStartKind() const { return m_pApp ? m_pApp->m_byStartKind : 0; }

std::string CSifterDlg::GetDataFolder() const { return m_pApp ? m_pApp->m_strDataFolder : std::string(); }

std::shared_ptr<ui::Module> CSifterDlg::GetSkinLibrary() const { return m_pApp ? m_pApp->SkinLibrary() : nullptr; }

void CSifterDlg::Note(const std::string& line) const { sifter_hook::Note(line); }

int CSifterDlg::Run()
{
    // On failure OnInitDialog has already called endDialog, so the stored result is returned
    // without entering a loop.
    if (!OnInitDialog())
        return result();
    // SIGTERM and SIGINT end the program as the recorder's quit request does:
    // the playback engine stopped in order, then the dialog ended.
    ui::routeSignals(this, {SIGTERM, SIGINT}, [this](int) { OnSearchMessage(kSearchQuit, 0); });
    Note(IsHiddenStart() ? "ready hidden" : "ready visible");
    // Queued rather than called directly, so the hook runs from the event loop, when the window is
    // already being served.
    if (m_pApp && m_pApp->Hooks().onMainDialog)
        QMetaObject::invokeMethod(
            this, [this] { m_pApp->Hooks().onMainDialog(*this); }, Qt::QueuedConnection);
    // The hidden pre-load runs without showing the window (the recorder's
    // show request shows it), and hiding it again does not end the run.
    if (IsHiddenStart())
        setModal(false);
    return runUntilEnded(!IsHiddenStart());
}

bool CSifterDlg::OnInitDialog()
{
    // 1. The icons are the application's.
    // 2. Surface mode and data source by the start kind.
    bool folderDialogRan = false;
    // The two client kinds are tested before the bit test, but both are even (26 and 42), so they
    // would not match it either. Of the named kinds only 1 and 3 have bit 1 set and bring up the
    // folder dialog; 2 and 6 match no branch and keep the surface mode at its initial 0.
    if (m_pApp) {
        if (m_pApp->m_byStartKind == CSifterApp::kStartClientYuv)
            m_bySurfaceMode = 0;
        else if (m_pApp->m_byStartKind == CSifterApp::kStartClientRgb)
            m_bySurfaceMode = 1;
        else if (m_pApp->m_byStartKind & 1) {
            // The local flag is needed because RunFolderDialog overwrites the start kind: testing
            // bit 1 again further down could give another answer, and the splash raised here might
            // then not be taken down.
            RunFolderDialog();
            folderDialogRan = true;
            ShowLoadingSplash(true);
        }
    }
    // 3. and 4. The objects and the panel; the panel has reported its own
    // failure, and the window ends without one.
    if (!CreateEngine(true) || !ShowPanel(true)) {
        // A failed CreateEngine(true) drops only the panel, so the manager, plan and master built
        // before it are still there and are deleted here.
        CreateEngine(false);
        ShowLoadingSplash(false);
        Note("engine failed");
        endDialog(ui::kIdCancel);
        return false;
    }
    // 5.
    if (folderDialogRan)
        ShowLoadingSplash(false);
    // 6. Centred; the layout keeps the rectangle it had before.
    const QRect before = geometry();
    // On a 1024 x 768 screen at the origin, QRect's centre is (511, 383); less half of 800 x 600
    // this puts the window at (111, 83).
    move(ScreenRect().center() - QPoint(before.width() / 2, before.height() / 2));
    m_pManager->MoveTo(0, 0, before.width(), before.height());
    update();
    // 7.
    if (IsHiddenStart()) {
        // Hidden at once, and once more from a zero-delay timer when the loop runs. The second
        // hide is skipped if a show request has set m_byShown in the meantime.
        HideApplication();
        setTimer(kTimerHide, 0);
    }
    // 8.
    m_bInitialized = true;
    // Only from here on do resizeEvent and OnSizing act on the layout; resizes during steps 1 to 7
    // are ignored because the objects may not exist yet.
    return true;
}

// The caller must have checked m_pApp, which is used here without a test. m_pFolderDlg points at a
// stack object, so it is set only while doModal runs. The dialog's choices go back into the
// application object, where CreateEngine, SetSplashText and GetDataFolder read them afterwards.
void CSifterDlg::RunFolderDialog()
{
    CBackupFolderDlg dialog(this);
    m_pFolderDlg = &dialog;
    dialog.doModal();
    m_pFolderDlg = nullptr;
    m_bySurfaceMode = dialog.SurfaceMode();
    m_pApp->m_strDataFolder = dialog.Folder();
    m_pApp->m_byStartKind = dialog.DataKind();
    Note("folder " + std::to_string(dialog.DataKind()) + " " + dialog.Folder());
}

int CSifterDlg::CreateEngine(bool create)
{
    // Each pointer is tested and then cleared, so repeated calls are harmless and the callback
    // names only objects that really existed. The order is the reverse of building: the plan was
    // given the manager's raw pointer, and the panel's host getters hand out all three other
    // objects, so the panel goes first and the manager last.
    if (!create) {
        if (m_pPanel) {
            m_pPanel->hide();
            m_pPanel.reset();
            if (m_onEngineDeleted)
                m_onEngineDeleted("panel");
        }
        if (m_pMaster) {
            m_pMaster.reset();
            if (m_onEngineDeleted)
                m_onEngineDeleted("master");
        }
        if (m_pPlan) {
            m_pPlan.reset();
            if (m_onEngineDeleted)
                m_onEngineDeleted("plan");
        }
        if (m_pManager) {
            m_pManager.reset();
            if (m_onEngineDeleted)
                m_onEngineDeleted("manager");
        }
        return 1;
    }
    m_pManager = std::make_unique<CCoordinateManager>();
    m_pPlan = std::make_unique<CArtPlan>(m_pManager.get());
    m_pPlan->InitBaseRectWizard();
    SetSplashText("Initializing MasterORBManager...");
    m_pMaster = std::make_unique<CMasterORBManager>();
    m_pMaster->InitAddress();
    SetSplashText("Initializing PlayBack...");
    m_pPanel = MakePanel();
    // A record file named on the command line is what the panel opens.
    if (m_pPanel && m_pApp && m_pApp->m_byStartKind == CSifterApp::kStartDataPath)
        m_pPanel->m_strCommandPath = m_pApp->m_strDataPath;
    // Covers three failures alike: no panel object, CreatePanel refusing, and a panel that is not
    // ready. The command path has to be set before this call, since the panel is created here.
    if (!m_pPanel || !m_pPanel->CreatePanel(0, 0, kMinWidth, kMinHeight, this, this) || !m_pPanel->IsReady()) {
        m_pPanel.reset();
        return 0;
    }
    // The filter lets the window see mouse events that go to the panel covering it. Mouse tracking
    // is needed with it, because without a pressed button Qt would send no move events and the
    // cursor could not change over the corner.
    m_pPanel->installEventFilter(this);
    m_pPanel->setMouseTracking(true);
    return 1;
}

// Virtual, and reached only from CreateEngine during initialisation, never from the constructor,
// so a derived window's override takes effect. A hook in the application object wins over the real
// panel.
std::unique_ptr<CDvrPManager> CSifterDlg::MakePanel()
{
    if (m_pApp && m_pApp->Hooks().makePanel)
        return m_pApp->Hooks().makePanel(this, m_strInstallPath);
    return std::make_unique<CDvrPManager>(this, m_strInstallPath);
}

int CSifterDlg::ShowPanel(bool show)
{
    if (!m_pPanel)
        return 0;
    if (!show) {
        m_pPanel->hide();
        return 1;
    }
    const QRect screen = ScreenRect();
    // On a screen of the panel's own size the window has no sizing frame.
    m_bSizingFrame = !(screen.width() == kMinWidth && screen.height() == kMinHeight);
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    if (!m_bSizingFrame)
        flags |= Qt::FramelessWindowHint;
    // Changing the flags of a Qt window hides it, so the panel's show() below only marks the child
    // as visible; the window itself appears later, from Run or from a show request.
    setWindowFlags(flags);
    setWindowTitle(m_strTitle);
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumSize(kMaxWidth, kMaxHeight);
    setGeometry(0, 0, kMinWidth, kMinHeight);
    m_pPanel->show();
    return 1;
}

void CSifterDlg::SetSplashText(const char* text)
{
    // The start kind is tested again because the folder dialog may have replaced it with an even
    // value, in which case the text stays as it was even though a splash exists.
    if (m_pSplash && m_pApp && (m_pApp->m_byStartKind & 1))
        m_pSplash->SetText(QString::fromLatin1(text));
}

void CSifterDlg::ShowLoadingSplash(bool show)
{
    if (!show) {
        if (m_pSplash)
            m_pSplash->Hide();
        // m_pSplash is a QPointer: it turns null by itself if the splash is deleted elsewhere, so
        // the tests here stay valid. Clearing it makes the next ShowLoadingSplash(true) ask for a
        // new splash instead of reusing the old one.
        m_pSplash = nullptr;
        return;
    }
    if (m_pSplash) {
        m_pSplash->Show();
        return;
    }
    m_pSplash = CSplashScreenEx::ShowLoading(this, QStringLiteral("Sifter Loading..."),
                                             QString::fromStdString(m_strInstallPath + "Logo/logosplash.bmp"),
                                             kSplashBitmap, m_pApp ? m_pApp->SkinLibrary() : nullptr);
}

void CSifterDlg::HideApplication()
{
    hide();
    Note("hidden");
}

long CSifterDlg::OnSearchMessage(std::uintptr_t wParam, std::intptr_t lParam)
{
    // lParam packs two unsigned 16-bit values: 0x00640032 gives high 100 and low 50, that is x
    // 100, y 50 for a position, or width and height for a size.
    const auto high = static_cast<int>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFF);
    const auto low = static_cast<int>(static_cast<std::uintptr_t>(lParam) & 0xFFFF);
    switch (wParam) {
    case kSearchPosition:
        m_nX = high;
        m_nY = low;
        Note("position " + std::to_string(high) + " " + std::to_string(low));
        break;
    case kSearchSize:
        m_nWidth = high;
        m_nHeight = low;
        Note("size " + std::to_string(high) + " " + std::to_string(low));
        break;
    case kSearchShow: {
        // Reloading the settings and the m_onShowing callback run in the middle of this case, so a
        // second show request arriving then is dropped instead of being nested inside the first.
        if (m_bInShow) {
            Note("show ignored");
            break;
        }
        m_bInShow = true;
        const QRect screen = ScreenRect();
        int x = m_nX, y = m_nY, w = m_nWidth, h = m_nHeight;
        if (x < 0 || x > screen.width())
            x = 0;
        if (y < 0 || y > screen.height())
            y = 0;
        if (w < kMinWidth || w > screen.width())
            w = kMinWidth;
        if (h < kMinHeight || h > screen.height())
            h = kMinHeight;
        // Each axis is corrected alone, and an overhang resets both place and size. On a 1024-wide
        // screen a request of x 300, width 800 reaches 1100, so it becomes x 0, width 800; x 200
        // would reach exactly 1024 and is kept.
        if (x + w > screen.width()) {
            x = 0;
            w = kMinWidth;
        }
        if (y + h > screen.height()) {
            y = 0;
            h = kMinHeight;
        }
        setGeometry(x, y, w, h);
        if (m_pPanel)
            m_pPanel->setGeometry(0, 0, w, h);
        if (m_pManager)
            m_pManager->MoveTo(0, 0, w, h);
        update();
        if (m_onShowing)
            m_onShowing();
        if (m_pPanel)
            m_pPanel->ReloadSettings();
        // To the front with the focus (in place of minimise and restore).
        show();
        raise();
        activateWindow();
        setFocus();
        m_byShown = 1;
        // The day is loaded one second later from OnTimer, so the window can appear first.
        // m_byShown is set before this, because the timer loads nothing while it is 0.
        setTimer(kTimerLoadToday, kLoadTodayDelayMs);
        Note("place " + PlaceText(geometry()));
        Note("shown");
        m_bInShow = false;
        break;
    }
    case kSearchQuit:
        Note("quit");
        if (m_pPanel)
            m_pPanel->hide();
        CreateEngine(false);
        endDialog(ui::kIdOk);
        break;
    default: break;
    }
    return 0;
}

void CSifterDlg::OnViewMode()
{
    // In a hidden start the engine stays loaded for the next show request. Clearing m_byShown also
    // cancels the effect of a load still waiting: if the user leaves within the second, OnTimer
    // finds 0 and skips LoadToday. In a visible start the engine is deleted and the dialog ends.
    if (IsHiddenStart()) {
        m_byShown = 0;
        HideApplication();
        platform::PostMessageToAll(m_nFromSearch, 0, 0);
        Note("from search");
        return;
    }
    if (m_pPanel)
        m_pPanel->hide();
    CreateEngine(false);
    endDialog(ui::kIdOk);
}

void CSifterDlg::OnTimer(int id)
{
    switch (id) {
    case kTimerHide:
        stopTimer(kTimerHide);
        if (!m_byShown)
            HideApplication();
        break;
    case kTimerLoadToday:
        // Stopped before the work, so the timer cannot fire again inside the modal loop that
        // LoadToday may run.
        stopTimer(kTimerLoadToday);
        if (m_byShown && m_pPanel) {
            // Noted first: the load may run the calendar modally.
            Note("load today");
            m_pPanel->LoadToday();
        }
        break;
    default: break;
    }
}

QRect CSifterDlg::OnSizing(const QRect& requested)
{
    ui::Rect r = ui::Rect::fromQRect(requested);
    if (m_bInitialized) {
        const QRect current = geometry();
        // The first drag has no remembered rectangle, so the current geometry stands in for it.
        // Before initialisation is finished the requested rectangle passes through unchanged, but
        // it is still remembered.
        const QRect last = m_rcLastSizing.isNull() ? current : m_rcLastSizing;
        r = CCoordinateManager::ClampSizing(r, ui::Rect::fromQRect(current), ui::Rect::fromQRect(last));
    }
    if (m_pPanel)
        m_pPanel->m_bWindowDrag = false;
    m_rcLastSizing = r.toQRect();
    return m_rcLastSizing;
}

void CSifterDlg::OnExitSizeMove()
{
    if (!m_pPanel || !m_pManager)
        return;
    m_pPanel->setGeometry(0, 0, width(), height());
    m_pManager->MoveTo(0, 0, width(), height());
    update();
}

void CSifterDlg::resizeEvent(QResizeEvent* event)
{
    ui::Dialog::resizeEvent(event);
    if (m_bInitialized)
        OnExitSizeMove();
}

bool CSifterDlg::IsMoveCorner(QPoint point) const
{
    const int size = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The square starts at 0 and excludes its far edge: with a scroll bar extent of 16, the points
    // 0 to 15 count on each axis and 16 does not.
    return point.x() >= 0 && point.y() >= 0 && point.x() < size && point.y() < size;
}

bool CSifterDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (m_pPanel && watched == m_pPanel.get()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (IsMoveCorner(mouse->position().toPoint()))
                m_pPanel->setCursor(Qt::SizeAllCursor);
            else
                m_pPanel->unsetCursor();
        } else if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // windowHandle() is null until the native window exists, and startSystemMove needs it.
            // Returning true keeps the press from the panel, which would otherwise treat it as a
            // click of its own; moves are still passed on.
            if (mouse->button() == Qt::LeftButton && IsMoveCorner(mouse->position().toPoint()) && windowHandle()) {
                windowHandle()->startSystemMove();
                return true;
            }
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}
