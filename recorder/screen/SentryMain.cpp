// The recorder program Sentry.
//
// SIGTERM and SIGINT start the orderly exit that the Exit command starts
// after its question: settings saved, capture stopped, the watchdog program
// stopped, the start mode 1 ("[NORMAL]").
//
// On the offscreen platform nobody can answer a message box: its caption and
// text go to the standard error output, "[caption] text", and its first
// button is taken.
//
// Test hooks: SENTRY_SCREENSHOT="SECONDS:FILE[;SECONDS:FILE...]" saves a
// picture of the main dialog (PNG) that many seconds after it is up; with
// SENTRY_SEARCH_SIGNAL set, SIGUSR1 presses the search button (the hand-over
// to the search program).
#include <csignal>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTimer>

#include "platform/Sinks.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CVornWindow.h"
#include "ui/GuiSetup.h"
#include "ui/Module.h"
#include "ui/SignalRoute.h"

namespace {

// The orderly exit once the engine runs; a signal during the start waits for
// its end (a start that fails ends the program by itself).
void OrderlyExit(CSentryApp& app)
{
    CSentryDlg* dialog = app.MainDialog();
    CVornWindow* window = dialog ? dialog->Window() : nullptr;
    CVornManager* engine = window ? window->Engine() : nullptr;
    if (dialog && dialog->IsStarted() && engine && engine->IsInitialized()) {
        engine->StopForExit();
        return;
    }
    QTimer::singleShot(200, &app, [&app] { OrderlyExit(app); });
}

void ScheduleScreenshots(CSentryDlg& dialog)
{
    ui::scheduleWindowPictures(&dialog, [&dialog] { return &dialog; });
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ui::useOffscreenPlatform();
    QApplication application(argc, argv);
    ui::applyStandardLook(application);
    ui::traceQtMessagesOffscreen();
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        platform::SetMessageSink(nullptr);
    // The skin is loaded by name from where the linked one lies.
    ui::Module::addFolderOfLinkedLibrary("libSentryArt.so");

    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    SentryAppHooks hooks;
    hooks.onMainDialog = ScheduleScreenshots;
    CSentryApp app(hooks);
    ui::routeSignals(&app, {SIGTERM, SIGINT}, [&app](int) { OrderlyExit(app); });
    if (std::getenv("SENTRY_SEARCH_SIGNAL")) {
        ui::routeSignals(&app, {SIGUSR1}, [&app](int) {
            if (CSentryDlg* dialog = app.MainDialog(); dialog && dialog->IsStarted())
                dialog->StartSearchMode();
        });
    }
    app.InitInstance(commandLine);
    return app.ExitInstance();
}
