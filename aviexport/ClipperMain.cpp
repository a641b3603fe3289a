// The export program Clipper: the playback panel with the marking and AVI
// export of ranges.
//
//   Clipper                 today's recordings
//   Clipper <record file>   on that record file
//
// With the search program's test hook on (SENTRY_SIFTER_TEST_HOOK, see
// search/shell/SifterTestHook.h) the message boxes go to the hook's file;
// SENTRY_SCREENSHOT saves pictures of the window (ui/GuiSetup.h).
#include <string>
#include <vector>

#include <QApplication>

#include "aviexport/CClipperApp.h"
#include "platform/MessageBus.h"
#include "search/shell/SifterTestHook.h"
#include "ui/GuiSetup.h"
#include "ui/Module.h"

int main(int argc, char** argv)
{
    ui::useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    ui::applyStandardLook(application);
    ui::Module::addFolderOfLinkedLibrary("libClipperArt.so");
    ui::scheduleWindowPictures(application);
    ui::traceQtMessagesOffscreen();

    sifter_hook::MessageLog hookMessages;
    if (sifter_hook::Enabled())
        platform::SetMessageSink(&hookMessages);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 0;
    {
        CClipperApp app;
        app.InitInstance(arguments);
        status = app.ExitInstance();
    }
    platform::CloseMessageBus();
    platform::SetMessageSink(nullptr);
    return status;
}
