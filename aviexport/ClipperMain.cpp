// The export program Clipper: the playback panel with the marking and AVI
// export of ranges.
//
//   Clipper                 today's recordings
//   Clipper <record file>   on that record file
#include <string>
#include <vector>

#include <QApplication>

#include "aviexport/CClipperApp.h"
#include "platform/MessageBus.h"
#include "ui/GuiSetup.h"
#include "ui/Module.h"

int main(int argc, char** argv)
{
    ui::useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    ui::applyStandardLook(application);
    ui::Module::addFolderOfLinkedLibrary("libClipperArt.so");

    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 0;
    {
        CClipperApp app;
        app.InitInstance(arguments);
        status = app.ExitInstance();
    }
    platform::CloseMessageBus();
    return status;
}
