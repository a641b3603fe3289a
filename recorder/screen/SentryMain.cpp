// The recorder program Sentry.
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>

#include <QApplication>

#include "recorder/screen/CSentryApp.h"
#include "ui/GuiSetup.h"
#include "ui/Module.h"

namespace {

// The folder of the skin library the program is linked with: the skin is
// loaded from there by name too.
int FindSkinFolder(struct dl_phdr_info* info, std::size_t, void* data)
{
    const char* name = info->dlpi_name;
    const char* base = name ? std::strrchr(name, '/') : nullptr;
    if (base && std::strcmp(base, "/libSentryArt.so") == 0)
        *static_cast<std::string*>(data) = std::string(name, static_cast<std::size_t>(base - name));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ui::useOffscreenPlatform();
    QApplication application(argc, argv);
    ui::applyStandardLook(application);
    std::string skinFolder;
    dl_iterate_phdr(FindSkinFolder, &skinFolder);
    if (!skinFolder.empty())
        ui::Module::addSearchFolder(skinFolder);

    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    CSentryApp app;
    app.InitInstance(commandLine);
    return app.ExitInstance();
}
