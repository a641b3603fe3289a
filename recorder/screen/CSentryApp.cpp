/*
 * Carries the recorder's process from start to exit code. InitInstance prepares the system step by
 * step, stops at the first step that fails, and then runs the main dialog modally with this object
 * as the application's event filter. ExitInstance undoes the preparation, records how the run
 * ended and asks for a reboot or power-off when one was chosen. The two share state in members:
 * m_bStartModeWritten and m_bDialogRan tell the exit how far the start came, so ExitInstance also
 * suits a start that failed early. While the dialog runs, key presses pass through HandleHotKey,
 * which switches the window size, the skin and the test mode.
 */
#include "recorder/screen/CSentryApp.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "outside/logger/Logger.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CDisplayEngine.h"
#include "platform/InstanceLock.h"
#include "recorder/core/PowerService.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/screen/CPasswordDlg.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/CVornWindow.h"
#include "recorder/screen/SentryStrings.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"
#include "ui/StringTable.h"
#include "ui/controls/CCoordinateManager.h"

namespace {

// Set by the constructor and cleared by the destructor, so Instance() gives null outside the
// object's life. The pointer does not keep the object alive.
std::atomic<CSentryApp*> g_app{nullptr};

// The format must take exactly one string, since text is the only argument passed on.
void LogApp(int flag, const char* format, const char* text)
{
    CLogger::Instance()->Log(kAppLogCode, kAppLogModule, kNoLogChannel, flag, format, text);
}

QRect ScreenRect()
{
    // Without a primary screen the size falls back to 800 x 600, so callers never get an empty
    // rectangle.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

} // namespace

CSentryApp::CSentryApp(SentryAppHooks hooks) : m_hooks(std::move(hooks))
{
    g_app = this;
    AddSentryStrings();
    // The system keys are left to the desktop here: recorded only.
    platform::Trace("LockSystemKeys(TRUE)\n");
}

CSentryApp::~CSentryApp()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The exchange clears g_app only if it still points to this object; a newer instance that has
    // registered itself stays registered. It needs a variable for the expected value, hence the
    // copy of this.
    CSentryApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

CSentryApp* CSentryApp::Instance()
{
    return g_app.load();
}

bool CSentryApp::GetVersionText(std::string* text)
{
    *text = FormatVersionText(kSentryProductVersion);
    return true;
}

bool CSentryApp::Prepare(const std::string& commandLine)
{
    // 1. Sockets need no start-up here.
    // 2. The skin library.
    m_skin = ui::Module::load(m_hooks.skinLibrary);
    if (!m_skin) {
        ui::messageBox(QStringLiteral("SentryArt.dll, File not find."), QStringLiteral("Sentry"));
        return false;
    }
    ui::ResourceChain::add(m_skin);
    // 3. The common controls and the registry key word need nothing here.
    // 4. The language.
    if (const auto language = LanguageOfCommandLine(commandLine)) {
        // Comes before the later steps that show texts from the string table; with no language on
        // the command line the table keeps its current one.
        ui::StringTable::setLanguage(*language);
        platform::Trace("\nSetting language : 0x%X\n", *language);
    }
    // 5. The system.
    if (!PrepareSystem())
        return false;
    // 6. The start mode.
    if (!UpdateStartMode(true))
        return false;
    // 7. The install folder.
    m_strInstallPath = StartInstallPath();
    LogApp(1, "InstallPath:%s", m_strInstallPath.c_str());
    // 8. The system check.
    const std::string settings = platform::SettingsFilePath();
    const VerifySettings verify = ReadVerify(settings);
    m_nCheckStart = verify.checkStart;
    m_nCheckMode = verify.checkMode;
    RunSystemCheck(m_strInstallPath, settings);
    // 9. The display mode.
    std::int32_t maxWindow = 1;
    // A value that cannot be read counts as 1, so the switch to 800 x 600 then depends on resMode
    // alone: 0 asks for it, anything else keeps the size.
    if (!platform::ReadProfileStruct(settings, "System", "MaxWindow", maxWindow))
        maxWindow = 1;
    const std::int32_t resMode = ReadResMode(settings);
    if (!SetDisplayMode(maxWindow != 0 && resMode == 0, false)) {
        ui::messageBox(maxWindow != 0 && resMode == 0 ? kStrColorMode800 : kStrColorMode16, kStrInitializeError,
                       platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
        return false;
    }
    return true;
}

bool CSentryApp::PrepareSystem()
{
    // There is no service-process registration, and window animation stays
    // the desktop's.
    m_instance = platform::InstanceLock::Acquire(kInstanceName);
    // The lock stays in m_instance for the whole run. ExitInstance releases it only after the exit
    // state is written and the screen is restored, so a second instance cannot start in between.
    if (!m_instance)
        return false; // another instance runs: end quietly
    // On an X display the screen saver and power management go off while the
    // recorder runs (the state file of this display keeps the user's values).
    const char* display = std::getenv("DISPLAY");
    // DISPLAY can also be set in a Wayland session, so Qt's platform name has to confirm that X is
    // really in use. Without a runtime folder there is no place for the state file.
    if (display && *display && QGuiApplication::platformName() == QLatin1String("xcb") &&
        !platform::RuntimeFolder().empty()) {
        std::string name = display;
        // Makes the display name fit for a file name: ":0.0" becomes "_0_0" and the file
        // "screen_0_0.state". The cast matters because isalnum is undefined for negative char
        // values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        m_screen = std::make_unique<ScreenKeeper>(platform::RuntimeFolder() + "screen" + name + ".state");
        m_screen->KeepAwake();
    }
    // On a screen, the desktop's screen-saver service (when the session bus
    // has one) is asked to keep it on as well.
    const QString platformName = QGuiApplication::platformName();
    if (platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal"))
        m_saverInhibit = std::make_unique<ScreenSaverInhibit>();
    // The major version is in the high byte and the minor in the low one: 0x700 is shown as 7.0.
    // Only 0x800 passes, and 0 means none is installed.
    const int version = m_hooks.graphicsVersion;
    if (version != 0x800) {
        char text[256];
        if (version == 0)
            std::snprintf(text, sizeof text,
                          "No DirectX installed.\nSentry require DirectX 8.0 or better.\nPlease install DirectX 8.0 "
                          "or better.");
        else
            std::snprintf(text, sizeof text,
                          "Low version of DirectX installed(%X.%X).\nSentry require DirectX 8.0 or better.\nPlease "
                          "install DirectX 8.0 or better.",
                          version >> 8, version & 0xFF);
        ui::messageBox(QString::fromLatin1(text), QStringLiteral("Fatal Error"),
                       platform::kMbOk | platform::kMbIconError);
        return false;
    }
    return true;
}

// At the start this reads the mode the last run left and replaces it with the running mark; at the
// end it writes the normal or the auto-reboot mode. A run that dies in between leaves the running
// mark for the next start to find.
bool CSentryApp::UpdateStartMode(bool atStart)
{
    std::string version;
    GetVersionText(&version);
    if (atStart) {
        const std::uint32_t mode = ReadStartMode();
        // A mode without a tag refuses the start before anything is written, so the stored value
        // stays as it was.
        const char* tag = StartModeTag(mode);
        if (!tag) {
            ui::messageBox(kStrInstallNotCorrect, kStrFatalError,
                           platform::kMbOk | platform::kMbIconError | platform::kMbTopmost);
            return false;
        }
        CLogger::Instance()->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 0, ">>> Start Sentry Version %s %s",
                                 version.c_str(), tag);
        WriteStartMode(kStartModeRunning);
        m_bStartModeWritten = true;
        return true;
    }
    LogApp(0, "<<< Exit Sentry %s", m_bAutoReboot ? "[AUTO_REBOOT]" : "[NORMAL]");
    WriteStartMode(m_bAutoReboot ? kStartModeAutoReboot : kStartModeNormal);
    return true;
}

// With restore set, switchResolution is ignored and the screen and its saver are given back.
// Otherwise the present size is noted and, if asked, the screen switched.
bool CSentryApp::SetDisplayMode(bool switchResolution, bool restore)
{
    // The size changes on an X display that offers 800 x 600; colour depth
    // cannot change while the X server runs, and the window draws in any.
    if (restore) {
        if (m_screen)
            m_screen->Restore();
        m_saverInhibit.reset();
        return true;
    }
    // Read before the switch; afterwards the screen could already report 800 x 600.
    const QRect screen = ScreenRect();
    m_nSavedWidth = screen.width();
    m_nSavedHeight = screen.height();
    if (switchResolution) {
        m_bDisplayChanged = true;
        if (m_screen)
            m_screen->SwitchTo800x600();
    }
    return true;
}

bool CSentryApp::ShutdownWindows(std::uint32_t flags)
{
    return CurrentPowerService().Shutdown(flags);
}

// Call after Prepare, which finds the install path handed on here.
std::unique_ptr<CSentryDlg> CSentryApp::MakeMainDialog()
{
    auto dialog = std::make_unique<CSentryDlg>(this);
    std::string version;
    GetVersionText(&version);
    m_nOsKind = COsVersion::kOsKind;
    dialog->SetInstallPath(m_strInstallPath);
    dialog->SetOsKind(m_nOsKind);
    dialog->SetVersionText("Version " + version);
    return dialog;
}

bool CSentryApp::InitInstance(const std::string& commandLine)
{
    if (!Prepare(commandLine))
        return false;
    // 10. The main dialog, modally.
    std::unique_ptr<CSentryDlg> dialog = MakeMainDialog();
    // A filter on the application sees the events of all its main-thread objects, so the hot keys
    // work whichever widget has the focus.
    if (qApp)
        qApp->installEventFilter(this);
    dialog->Run();
    m_bDialogRan = true;
    if (qApp)
        qApp->removeEventFilter(this);
    // The dialog and its windows are destroyed while the skin library is still loaded; the library
    // is released only after them.
    dialog.reset();
    // 11. The skin library goes.
    ui::ResourceChain::remove(m_skin);
    m_skin.reset();
    // False after a good run too, as the modal dialog was the whole run and no message loop is to
    // follow. m_bDialogRan tells the two cases apart.
    return false;
}

int CSentryApp::ExitInstance()
{
    platform::Trace("LockSystemKeys(FALSE)\n");
    // A start refused before the mode was written, such as that of a second instance, must not
    // overwrite the mode of the instance that is running.
    if (m_bStartModeWritten)
        UpdateStartMode(false);
    // Goes after UpdateStartMode, which still logs the exit line.
    CLogger::Destroy();
    SetDisplayMode(false, true);
    // An automatic reboot wins over m_nExitMode. Of its values 1 reboots, 2 powers off, and any
    // other just ends the program.
    if (m_bAutoReboot)
        ShutdownWindows(kExitRebootForce);
    else if (m_nExitMode == 1)
        ShutdownWindows(kExitRebootForce);
    else if (m_nExitMode == 2)
        ShutdownWindows(kExitPowerOffForce);
    m_instance.reset();
    return m_bDialogRan ? 0 : 1;
}

bool CSentryApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_pMainDialog) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key that was handled is swallowed here and does not reach the focused widget.
        if (HandleHotKey(key->key(), key->modifiers()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool CSentryApp::HandleHotKey(int key, Qt::KeyboardModifiers modifiers)
{
    CSentryDlg* dialog = m_pMainDialog.data();
    if (!dialog)
        return false;
    // Drops other modifiers such as the keypad's, then compares exactly: Ctrl+M matches,
    // Ctrl+Shift+M does not.
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier && key == Qt::Key_M) {
        dialog->showMinimized();
        return true;
    }
    if (mods == Qt::ShiftModifier && key == Qt::Key_F1) {
        m_bSecondSkin = !m_bSecondSkin;
        if (dialog->Window())
            dialog->Window()->LoadSkin(m_bSecondSkin);
        return true;
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_F5) {
        ToggleFullSize();
        return true;
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_F11) {
        ToggleTestMode();
        return true;
    }
    return false;
}

// The caller must have checked that the main dialog exists, as HandleHotKey does.
void CSentryApp::ToggleFullSize()
{
    CSentryDlg* dialog = m_pMainDialog.data();
    m_bFullSize = !m_bFullSize;
    const QRect rc = m_bFullSize ? ScreenRect() : QRect(0, 0, 800, 600);
    dialog->setGeometry(0, 0, rc.width(), rc.height());
    if (CVornWindow* window = dialog->Window())
        window->setGeometry(0, 0, rc.width(), rc.height());
    // The layout manager gets the new rectangle before PlaceVideo runs, and the same size as the
    // dialog and the window.
    if (CCoordinateManager* manager = dialog->CoordinateManager())
        manager->MoveTo(0, 0, rc.width(), rc.height());
    if (CVornWindow* window = dialog->Window()) {
        window->PlaceVideo();
        window->update();
    }
    dialog->update();
    if (m_bFullSize && dialog->Window())
        dialog->Window()->setTimer(CVornWindow::kTimerRedraw, 1000);
}

// Leaving test mode takes one key press; entering it needs an installed access code, the password
// dialog and a confirmation.
void CSentryApp::ToggleTestMode()
{
    CSentryDlg* dialog = m_pMainDialog.data();
    // Null when any link of the chain is missing; the mode still changes then, only without the
    // frame-rate overlay.
    CDisplayEngine* display =
        dialog && dialog->Window() && dialog->Window()->Engine() ? dialog->Window()->Engine()->GetDisplayEngine()
                                                                 : nullptr;
    if (m_bTestMode) {
        LogApp(0, "%s", "TestMode Off");
        m_bTestMode = false;
        if (display)
            display->m_nFpsOverlay = display->m_nFpsOverlay ? 0 : 1;
        return;
    }
    // The event filter stays active during the modal dialog, so the hot key can arrive again. It
    // then raises the open dialog instead of stacking a second one.
    if (m_pPasswordDlg) {
        m_pPasswordDlg->raise();
        m_pPasswordDlg->activateWindow();
        return;
    }
    const std::optional<std::string> code = ReadTestModeCode();
    if (!code)
        return; // no access code installed: no test mode
    CPasswordDlg password;
    password.m_strExpected = *code;
    m_pPasswordDlg = &password;
    const int result = password.doModal();
    // The dialog lives on this function's stack, so the pointer must be cleared before any return.
    m_pPasswordDlg = nullptr;
    if (result != ui::kIdOk)
        return;
    if (ui::messageBox(kStrChangeToTestMode, kStrNotification,
                       platform::kMbYesNo | platform::kMbIconWarning | platform::kMbTopmost) != platform::kIdYes)
        return;
    LogApp(0, "%s", "TestMode On");
    m_bTestMode = true;
    // Flips the overlay rather than setting it: one that was already on goes off here and comes
    // back when test mode ends.
    if (display)
        display->m_nFpsOverlay = display->m_nFpsOverlay ? 0 : 1;
}
