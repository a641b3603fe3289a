/*
 * Takes the recorder's main window from splash to shutdown. Run calls OnInitDialog, which builds
 * the engine window, sizes it and starts the search and watchdog programs; a failed step ends the
 * dialog through AbortStart. After that, timers, bus messages and Qt events drive the code, and
 * StartSearchMode and StopSearchMode pass the screen to the search program and back. Shutdown
 * stops the search program, tears down the engine and ends the dialog, leaving the watchdog
 * program to the destructor. Handlers test m_pWindow because CreateEngine(false) sets it to null
 * while the dialog lives on.
 */
#include "recorder/screen/CSentryDlg.h"

#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QScreen>

#include "outside/logger/Logger.h"
#include "platform/MessageBus.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CShutdownProgressDlg.h"
#include "recorder/screen/CTimedNoticeDlg.h"
#include "recorder/screen/CVornWindow.h"
#include "skins/CArtPlan.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSplashScreenEx.h"

namespace {

constexpr char kModule[] = "CSentryDlg";

QRect ScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

} // namespace

CSentryDlg::CSentryDlg(CSentryApp* app) : ui::Dialog(nullptr, Kind::TopLevel), m_pApp(app)
{
    setObjectName(QStringLiteral("CSentryDlg"));
    setWindowTitle(QStringLiteral("Sentry"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    resize(800, 600);
    m_nToSearch = platform::RegisterMessage("WM_MSG_TO_SEARCH");
    onRegisteredMessage(
        "WM_MSG_FROM_SEARCH", [this](std::uintptr_t, std::intptr_t) { return OnSearchMessage(); }, true);
    onRegisteredMessage("MMF Message", [this](std::uintptr_t, std::intptr_t lParam) { return OnMmfMessage(lParam); });
    // A posted kWmShutdown lands in the same method as a direct call, so the pending and re-entry
    // checks in Shutdown cover both.
    onMessage(kWmShutdown, [this](std::uintptr_t, std::intptr_t) {
        Shutdown();
        return 0L;
    });
    onTimer([this](int id) { OnTimer(id); });
    // Escape, Enter and the close box end nothing: the recorder ends only in
    // order (Exit and its question, a reboot, a signal), never by the
    // dialog's default Cancel or Ok.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
    if (m_pApp)
        m_pApp->SetMainDialog(this);
}

CSentryDlg::~CSentryDlg()
{
    // After Shutdown or AbortStart the engine is already gone, and this call returns at once.
    CreateEngine(false);
    if (m_pSplash)
        m_pSplash->Hide();
    if (m_search.IsRunning()) {
        m_search.Quit();
        m_search.Wait(10000);
    }
    RunWatchDog(false);
}

void CSentryDlg::Log(std::uint32_t code, const char* text, std::uint32_t channel)
{
    CLogger::Instance()->Log(code, kModule, channel, 0, "%s", text);
}

int CSentryDlg::Run()
{
    if (!OnInitDialog())
        return result();
    if (m_pApp && m_pApp->Hooks().onMainDialog) {
        // Queued, so the hook runs from the dialog's event loop and not before runUntilEnded has
        // been entered.
        QMetaObject::invokeMethod(
            this, [this] { m_pApp->Hooks().onMainDialog(*this); }, Qt::QueuedConnection);
    }
    // Hiding the window for the search program does not end the run.
    return runUntilEnded();
}

// m_bInitialized is set as the last step: until then changeEvent, Sizing and resizeEvent skip
// their live-sound, clamping and layout work, so the geometry changes made during the start are
// not corrected.
bool CSentryDlg::OnInitDialog()
{
    ShowSplash(true);
    SetSplashText("\nInitialize Object");
    if (!CreateEngine(true)) {
        AbortStart();
        return false;
    }
    SetSplashText("\nInitialize User Interface");
    if (!ShowEngine(true)) {
        AbortStart();
        return false;
    }
    // Geometry: the whole screen when maximised, else centred.
    const CConfigManager* config = m_pWindow->Engine()->GetConfigManager();
    QRect rc;
    if (config && config->m_nMaxWindow) {
        rc = ScreenRect();
        setGeometry(rc);
        m_pWindow->setGeometry(0, 0, rc.width(), rc.height());
    } else {
        // ShowEngine has just set 800 by 600, so on a 1920 by 1080 screen at 0,0 the dialog moves
        // to (1920-800)/2 = 560 and (1080-600)/2 = 240.
        rc = geometry();
        const QRect screen = ScreenRect();
        move(screen.left() + (screen.width() - rc.width()) / 2, screen.top() + (screen.height() - rc.height()) / 2);
    }
    m_pManager->MoveTo(0, 0, rc.width(), rc.height());
    m_pWindow->PlaceVideo();
    update();
    SetSplashText("\nStarting Sifter");
    RunSearchProgram(true);
    SetSplashText("\nStarting WatchDog");
    RunWatchDog(true);
    ShowSplash(false);
    m_bInitialized = true;
    return true;
}

// Hiding also drops the pointer, so a later ShowSplash(true) makes a new splash; showing twice in
// a row only raises the existing one again.
void CSentryDlg::ShowSplash(bool show)
{
    if (!show) {
        if (m_pSplash)
            m_pSplash->Hide();
        m_pSplash = nullptr;
        return;
    }
    if (m_pSplash) {
        m_pSplash->Show();
        return;
    }
    m_pSplash = CSplashScreenEx::ShowLoading(this, QString::fromStdString(m_strVersion + "\nLoading..."),
                                             QStringLiteral("Logo\\logosplash.bmp"), 546,
                                             m_pApp ? m_pApp->SkinLibrary() : nullptr);
}

// The version text is put in front on each call, which is why callers begin their step with a line
// break.
void CSentryDlg::SetSplashText(const std::string& text)
{
    if (m_pSplash)
        m_pSplash->SetText(QString::fromStdString(m_strVersion + text));
}

// Builds manager, plan and window in that order, since each takes raw pointers to the ones before
// it, and tears them down in reverse. When Create fails, the objects stay in place and the caller
// must follow with CreateEngine(false), as AbortStart does.
bool CSentryDlg::CreateEngine(bool create)
{
    if (create) {
        m_pManager = std::make_unique<CCoordinateManager>();
        m_pPlan = std::make_unique<CArtPlan>(m_pManager.get());
        m_pPlan->InitBaseRectWizard();
        m_pWindow = new CVornWindow(this, m_pManager.get(), m_pPlan.get(), m_pApp ? m_pApp->Hooks().factory : nullptr);
        return m_pWindow->Create(0, 0, 800, 600);
    }
    // Makes a second teardown harmless and keeps it from stepping the progress again.
    if (!m_pWindow && !m_pManager && !m_pPlan)
        return true;
    StepShutdownProgress(20);
    if (m_pWindow) {
        // The window is deleted by hand because it was given pointers to the plan and manager,
        // which are freed just below.
        m_pWindow->DestroyEngine();
        delete m_pWindow;
        m_pWindow = nullptr;
    }
    StepShutdownProgress(80);
    m_pPlan.reset();
    m_pManager.reset();
    StepShutdownProgress(100);
    return true;
}

bool CSentryDlg::ShowEngine(bool show)
{
    if (!m_pWindow)
        return false;
    if (!show) {
        m_pWindow->hide();
        return true;
    }
    setWindowTitle(QStringLiteral("Sentry"));
    setGeometry(0, 0, 800, 600);
    m_pWindow->show();
    return true;
}

void CSentryDlg::AbortStart()
{
    setTimer(kTimerShutdown, 0);
    if (m_pApp) {
        // The exit mode has to be copied out before CreateEngine(false) destroys the
        // configuration; without an engine or configuration it becomes 0.
        const CVornManager* engine = m_pWindow ? m_pWindow->Engine() : nullptr;
        const CConfigManager* config = engine ? engine->GetConfigManager() : nullptr;
        m_pApp->m_nExitMode = config ? config->m_nExitMode : 0;
    }
    ShowEngine(false);
    CreateEngine(false);
    ShowSplash(false);
    endDialog(ui::kIdOk);
}

void CSentryDlg::RunWatchDog(bool run)
{
    // Null before the engine exists and after its teardown; then only the timers and the helper
    // program are handled.
    CDeviceLayer* devices = m_pWindow && m_pWindow->Engine() ? m_pWindow->Engine()->GetDeviceLayer() : nullptr;
    if (run) {
        if (devices)
            devices->EnableWatchDog(true);
        // This timer runs even when there is no device layer or the program fails to start; the
        // 500 ms heartbeat is set only after a successful start.
        setTimer(kTimerBoardWatchDog, 60000);
        EndLeftBehind("WatchDog.exe");
        if (m_watchDog.Start(m_strInstallPath, "WatchDog.exe"))
            setTimer(kTimerHeartbeat, 500);
        return;
    }
    stopTimer(kTimerBoardWatchDog);
    if (devices)
        devices->EnableWatchDog(false);
    stopTimer(kTimerHeartbeat);
    if (m_watchDog.IsRunning()) {
        m_watchDog.Quit();
        m_watchDog.Wait(10000);
    }
    m_watchDog.Close();
}

// A recorder that was killed leaves its helpers running (the hidden search
// program holding its lock, the watchdog program): they are ended before this
// run starts its own.
void CSentryDlg::EndLeftBehind(const char* command)
{
    constexpr int kEndWaitMs = 5000;
    if (const int ended = ChildProgram::EndLeftBehind(m_strInstallPath, command, kEndWaitMs))
        CLogger::Instance()->Log(kLogCode, kModule, 0xFFFFFFFF, 0, "Ended %d %s left by an earlier run.", ended,
                                 command);
}

// Called from both the heartbeat and the board timer; nothing is written once the watchdog program
// has ended.
void CSentryDlg::WriteHeartbeat()
{
    if (m_watchDog.IsRunning())
        WriteAppProfileInt("CheckSum", "IsSet", 1);
}

void CSentryDlg::RunSearchProgram(bool run)
{
    if (run) {
        EndLeftBehind("Sifter.exe -p");
        if (m_search.Start(m_strInstallPath, "Sifter.exe -p"))
            Log(kSearchLogCode, "Run Sifter");
        return;
    }
    if (m_search.IsRunning()) {
        // Message 2 asks the search program to end; the post does not wait for that, so the
        // bounded Wait follows before Close.
        platform::PostMessageToAll(m_nToSearch, 2, 0);
        m_search.Wait(10000);
    }
    m_search.Close();
}

// If the search program is not running, this call only starts it and returns: the surveillance
// window stays up and the mode is entered by a later call.
void CSentryDlg::StartSearchMode()
{
    if (!m_search.IsRunning()) {
        Log(kSearchLogCode, "Failed to start Sifter");
        RunSearchProgram(true);
        return;
    }
    const QRect r = geometry();
    // Position and size are sent before message 1 starts the mode. Each packs two 16-bit halves
    // into lParam: x 560, y 240 gives 560 * 65536 + 240 = 36700400. The masks keep a negative
    // coordinate from spilling into the other half.
    platform::SendMessageToAll(m_nToSearch, 3,
                               static_cast<std::intptr_t>((static_cast<std::uint32_t>(r.x() & 0xFFFF) << 16) |
                                                          (r.y() & 0xFFFF)));
    platform::SendMessageToAll(m_nToSearch, 4,
                               static_cast<std::intptr_t>((static_cast<std::uint32_t>(r.width() & 0xFFFF) << 16) |
                                                          (r.height() & 0xFFFF)));
    platform::PostMessageToAll(m_nToSearch, 1, 0);
    Log(kSearchLogCode, "Start Search and Playback Mode");
    if (m_pWindow)
        m_pWindow->PauseDisplay(true);
    if (m_pWindow && m_pWindow->Engine() && m_pWindow->Engine()->GetUserManager())
        m_pWindow->Engine()->GetUserManager()->PauseAutoLogOut();
    m_bSearchMode = true;
    // Polls for a search program that ended without sending its message; otherwise this window
    // would stay hidden.
    setTimer(kTimerSearch, 10000);
    hide();
}

void CSentryDlg::StopSearchMode()
{
    Log(kSearchLogCode, "Start Surveillance Mode");
    stopTimer(kTimerSearch);
    if (m_pWindow)
        m_pWindow->PauseDisplay(false);
    if (m_pWindow && m_pWindow->Engine() && m_pWindow->Engine()->GetUserManager())
        m_pWindow->Engine()->GetUserManager()->ResumeAutoLogOut();
    m_bSearchMode = false;
    showMinimized();
    showNormal();
}

// The regular way back from search. Unlike the timer's way, it also calls SetLiveSound after the
// display has resumed.
long CSentryDlg::OnSearchMessage()
{
    StopSearchMode();
    if (m_pWindow)
        m_pWindow->SetLiveSound(true, true);
    return 0;
}

void CSentryDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && m_pWindow && m_bInitialized)
        m_pWindow->SetLiveSound(isActiveWindow(), false);
    ui::Dialog::changeEvent(event);
}

long CSentryDlg::OnMmfMessage(std::intptr_t lParam)
{
    if (!m_pWindow || !m_pWindow->Engine())
        return 0;
    // lParam takes the place of the default log channel, and the entry is written only when the
    // engine accepts the signal.
    if (m_pWindow->Engine()->SignalStorageError())
        Log(kLogCode, "Received error event from Vault.", static_cast<std::uint32_t>(lParam));
    return 0;
}

void CSentryDlg::OnTimer(int id)
{
    switch (id) {
    case kTimerHeartbeat: WriteHeartbeat(); break;
    case kTimerBoardWatchDog:
        if (m_pWindow && m_pWindow->Engine() && m_pWindow->Engine()->GetDeviceLayer())
            m_pWindow->Engine()->GetDeviceLayer()->PulseWatchDog();
        WriteHeartbeat();
        break;
    case kTimerSearch:
        if (!m_search.IsRunning()) {
            stopTimer(kTimerSearch);
            m_search.Close();
            StopSearchMode();
        }
        break;
    default: break;
    }
}

void CSentryDlg::StepShutdownProgress(int percent)
{
    // The progress dialog exists only during Shutdown, so teardown from AbortStart or the
    // destructor passes here without effect.
    if (m_pProgress)
        m_pProgress->SetPos(percent);
}

void CSentryDlg::ShowTimedNotice(int milliseconds)
{
    CTimedNoticeDlg notice(this, milliseconds);
    // While set, this makes Shutdown park itself in m_bShutdownPending, as the notice lives on
    // this stack frame under a nested event loop. It must be cleared before the call to Shutdown
    // below, or that would be parked again.
    m_pNotice = &notice;
    notice.doModal();
    m_pNotice = nullptr;
    if (m_bShutdownPending) {
        m_bShutdownPending = false;
        Shutdown();
    }
}

void CSentryDlg::Shutdown()
{
    if (m_pNotice) {
        m_bShutdownPending = true;
        return;
    }
    if (m_bShuttingDown)
        return;
    // Never reset, so one dialog shuts down once. ShowNow processes events below, and a second
    // request arriving there must not tear the engine down again.
    m_bShuttingDown = true;
    stopTimer(kTimerHeartbeat);
    RunSearchProgram(false);
    setTimer(kTimerShutdown, 0);
    delete m_pProgress.data();
    m_pProgress = new CShutdownProgressDlg(this);
    m_pProgress->ShowNow();
    // Read before CreateEngine(false) frees the configuration; if there is none, the application
    // keeps the mode it had.
    if (m_pApp && m_pWindow && m_pWindow->Engine() && m_pWindow->Engine()->GetConfigManager())
        m_pApp->m_nExitMode = m_pWindow->Engine()->GetConfigManager()->m_nExitMode;
    ShowEngine(false);
    CreateEngine(false);
    m_pProgress->hide();
    // Deleting the dialog clears the QPointer, so later progress steps find nothing.
    delete m_pProgress.data();
    endDialog(ui::kIdOk);
}

// MaxWindow 0 allows resizing; MaxWindow 1 allows it only with m_nResMode 1. With no engine the
// defaults 1 and 0 refuse it.
bool CSentryDlg::MayResize() const
{
    const CVornManager* engine = m_pWindow ? m_pWindow->Engine() : nullptr;
    const CConfigManager* config = engine ? engine->GetConfigManager() : nullptr;
    const int maxWindow = config ? config->m_nMaxWindow : 1;
    const int resMode = engine ? engine->m_nResMode : 0;
    return !maxWindow || resMode == 1;
}

QRect CSentryDlg::OnSizing(const QRect& requested)
{
    return Sizing(requested, geometry());
}

// Clamps the request against the starting rectangle and the previous result, or the starting
// rectangle again when there is no previous one. Before the start has finished, the request is
// remembered unclamped.
QRect CSentryDlg::Sizing(const QRect& requested, const QRect& current)
{
    ui::Rect r = ui::Rect::fromQRect(requested);
    const QRect last = m_rcLastSizing.isNull() ? current : m_rcLastSizing;
    if (m_bInitialized)
        r = CCoordinateManager::ClampSizing(r, ui::Rect::fromQRect(current), ui::Rect::fromQRect(last));
    if (m_pWindow)
        m_pWindow->m_bMoved = false;
    m_rcLastSizing = r.toQRect();
    return m_rcLastSizing;
}

void CSentryDlg::OnExitSizeMove()
{
    if (!m_pWindow || !m_pManager)
        return;
    // The window is a child of the dialog, so it is placed at 0,0 whatever the dialog's screen
    // position.
    m_pWindow->setGeometry(0, 0, width(), height());
    m_pManager->MoveTo(0, 0, width(), height());
    m_pWindow->PlaceVideo();
    update();
}

void CSentryDlg::resizeEvent(QResizeEvent* event)
{
    ui::Dialog::resizeEvent(event);
    if (m_bCorrectingSize)
        return;
    // Full screen places the window and its layout itself.
    if (m_bInitialized && event->spontaneous() && !(m_pWindow && m_pWindow->IsFullScreen())) {
        // The window manager has already resized the dialog: the rule is
        // applied to that rectangle against the one the resize started from.
        const QRect before = m_rcSettled.isNull() ? QRect(pos(), event->oldSize()) : m_rcSettled;
        const QRect corrected = Sizing(geometry(), before);
        if (corrected != geometry()) {
            // setGeometry can bring resizeEvent and moveEvent back in; the flag makes both return
            // before they touch m_rcSettled.
            m_bCorrectingSize = true;
            setGeometry(corrected);
            m_bCorrectingSize = false;
        }
        m_rcSettled = geometry();
        OnExitSizeMove();
        return;
    }
    m_rcSettled = geometry();
}

void CSentryDlg::moveEvent(QMoveEvent* event)
{
    // Dragging the left border of an 800 by 600 dialog from x 560 to 500 makes it 860 wide. The
    // move then sees 860 against the settled 800 and returns, leaving the old rectangle for
    // resizeEvent to clamp against.
    ui::Dialog::moveEvent(event);
    // A move that comes with a new size belongs to a resize, which takes
    // the whole rectangle.
    if (m_bCorrectingSize || (!m_rcSettled.isNull() && size() != m_rcSettled.size()))
        return;
    m_rcSettled = geometry();
}
