// The search and playback program Sifter.
//
//   Sifter                 the backup-data folder dialog first
//   Sifter -p | -P         hidden and pre-loaded for the recorder
//   Sifter -R | -Y         visible, install folder of the client's key
//   Sifter <record file>   visible, on that record file
//
// SENTRY_SCREENSHOT saves pictures of the window (ui/GuiSetup.h).
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>

#include <unistd.h>

#include "platform/MessageBus.h"
#include "search/shell/CSifterApp.h"
#include "search/shell/CSifterDlg.h"
#include "search/shell/SifterTestHook.h"
#include "ui/GuiSetup.h"
#include "ui/Module.h"

int main(int argc, char** argv)
{
    // Without a display (or asked for the plain offscreen platform): the
    // offscreen screen of SENTRY_SCREEN_SIZE.
    ui::useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    ui::applyStandardLook(application);
    ui::Module::addFolderOfLinkedLibrary("libSifterArt.so");
    ui::scheduleWindowPictures(application);
    ui::traceQtMessagesOffscreen();

    sifter_hook::MessageLog hookMessages;
    if (sifter_hook::Enabled()) {
        sifter_hook::Note("pid " + std::to_string(::getpid()));
        platform::SetMessageSink(&hookMessages);
        sifter_hook::WatchViewModeSignal(&application, [] {
            if (CSifterApp* app = CSifterApp::Instance(); app && app->MainDialog())
                app->MainDialog()->postMessage(CSifterDlg::kWmViewMode);
        });
    }

    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 0;
    {
        CSifterApp app;
        app.InitInstance(arguments);
        status = app.ExitInstance();
    }
    platform::CloseMessageBus();
    platform::SetMessageSink(nullptr);
    return status;
}
