#pragma once
// What the web viewer's benchmarks share: the offscreen application they
// paint in, and the recorder's answers behind their loopback server (user
// "admin", password "1234", every channel offered).
#include <cstdint>
#include <cstring>

#include <QApplication>

#include "net/include/NetCommand.h"

namespace viewerbench {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "ViewerBench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline std::uint32_t Recorder(NET_COMMAND command)
{
    switch (command.code) {
    case NET_COMMAND_LIVE_START: return 0xFFFF;
    case NET_COMMAND_LOGIN:
        return command.id && command.text && std::strcmp(command.id, "admin") == 0 &&
               std::strcmp(command.text, "1234") == 0;
    default: return 1;
    }
}

} // namespace viewerbench
