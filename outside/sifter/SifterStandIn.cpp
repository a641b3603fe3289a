// A stand-in for the search program's hidden mode, until the real one is
// built: what the recorder's hand-over relies on, and no more.
//
//   SifterStandIn [-p|-P]
//
// "-p" (either case) starts hidden and pre-loaded; without it the program
// counts as shown. One instance of each kind runs: a second one ends at once
// with status 0 (lock files "KORVEL_HIDE_SEARCH" and "KORVEL_SEARCH" in the
// runtime folder). It accepts "WM_MSG_TO_SEARCH" from other processes:
//   3  next position: x = lParam >> 16, y = lParam & 0xFFFF, both unsigned
//   4  next size: width = lParam >> 16, height = lParam & 0xFFFF
//   1  show at the position and size received last, clamped to the screen
//   2  end (status 0)
// SIGUSR1 is its "View Mode" command: hidden-mode instances hide and post
// "WM_MSG_FROM_SEARCH" (0, 0); others end. SIGTERM ends it (status 0).
//
// What it does is appended, a line per event, to the file that the
// environment variable SENTRY_SEARCH_STANDIN_LOG names: "start hidden",
// "ready", "position X Y", "size W H", "show X Y W H", "hide", "end",
// "terminated", "already running". SENTRY_SEARCH_STANDIN_SCREEN ("1024x768")
// sets the screen for the clamps; 800 x 600 by default.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "outside/StandInLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"

namespace {

void Log(const std::string& line)
{
    AppendStandInLog("SENTRY_SEARCH_STANDIN_LOG", line);
}

struct Screen {
    int width = 800;
    int height = 600;
};

Screen ReadScreen()
{
    Screen screen;
    if (const char* text = std::getenv("SENTRY_SEARCH_STANDIN_SCREEN")) {
        int w = 0, h = 0;
        if (std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            screen = {w, h};
    }
    return screen;
}

// The window place of a show, as the search program works it out.
struct Place {
    int x, y, width, height;
};

Place Clamp(Place p, const Screen& screen)
{
    if (p.x < 0 || p.x > screen.width)
        p.x = 0;
    if (p.y < 0 || p.y > screen.height)
        p.y = 0;
    if (p.width < 800 || p.width > screen.width)
        p.width = 800;
    if (p.height < 600 || p.height > screen.height)
        p.height = 600;
    if (p.x + p.width > screen.width) {
        p.x = 0;
        p.width = 800;
    }
    if (p.y + p.height > screen.height) {
        p.y = 0;
        p.height = 600;
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    bool hidden = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-p" || std::string(argv[i]) == "-P")
            hidden = true;

    // Signals are taken by sigwait on the main thread; blocked before the
    // bus's thread starts, so it inherits the mask.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);

    Log(hidden ? "start hidden" : "start visible");
    const std::string runtime = platform::RuntimeFolder();
    platform::SharedFile instance;
    const bool first =
        !runtime.empty() &&
        instance
            .Open(runtime + (hidden ? "KORVEL_HIDE_SEARCH" : "KORVEL_SEARCH"), platform::FileAccess::ReadWrite,
                  platform::FileDisposition::OpenOrCreate, {.lock = platform::FileLock::ExclusiveNoWait, .noFollow = true})
            .ok();
    if (!first) {
        Log("already running");
        return 0;
    }

    const platform::MessageId toSearch = platform::RegisterMessage("WM_MSG_TO_SEARCH");
    const platform::MessageId fromSearch = platform::RegisterMessage("WM_MSG_FROM_SEARCH");
    const Screen screen = ReadScreen();
    Place next{0, 0, 800, 600};
    // Messages arrive one after another on the bus's thread.
    platform::AddMessageListener(toSearch, [&](std::uintptr_t w, std::intptr_t l) -> long {
        const auto high = static_cast<int>((static_cast<std::uintptr_t>(l) >> 16) & 0xFFFF);
        const auto low = static_cast<int>(static_cast<std::uintptr_t>(l) & 0xFFFF);
        switch (w) {
        case 3:
            next.x = high;
            next.y = low;
            Log("position " + std::to_string(high) + " " + std::to_string(low));
            break;
        case 4:
            next.width = high;
            next.height = low;
            Log("size " + std::to_string(high) + " " + std::to_string(low));
            break;
        case 1: {
            const Place p = Clamp(next, screen);
            Log("show " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.width) + " " +
                std::to_string(p.height));
            break;
        }
        case 2:
            ::kill(::getpid(), SIGUSR2); // ends on the main thread
            break;
        default:
            break;
        }
        return 0;
    });
    if (!platform::AcceptMessageFromOtherProcesses(toSearch))
        return 1;
    Log("ready");

    for (;;) {
        int signal = 0;
        if (sigwait(&wanted, &signal) != 0)
            continue;
        if (signal == SIGUSR1 && hidden) {
            Log("hide");
            platform::PostMessageToAll(fromSearch, 0, 0);
            continue;
        }
        Log(signal == SIGTERM ? "terminated" : "end");
        break;
    }
    platform::CloseMessageBus();
    return 0;
}
