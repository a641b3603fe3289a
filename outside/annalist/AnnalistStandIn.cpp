// A stand-in for the log analyser, as far as the recorder's Maintenance page
// relies on it, and no more.
//
//   AnnalistStandIn
//
// One instance runs: a second one ends at once with status 0 (the lock file
// "Annalist.lock" in the runtime folder, the one the log analyser holds). It
// answers "WM_MSG_TO_ANNALIST" from other processes of the user: wParam 1
// brings its window to the front (the listener returns 1, so a sent message
// reports one handler). SIGTERM ends it (status 0).
//
// What it does is appended, a line per event, to the file that the
// environment variable SENTRY_ANNALIST_STANDIN_LOG names: "start", "ready",
// "front", "terminated", "already running".
#include <csignal>
#include <string>

#include <signal.h>

#include "outside/StandInLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"

namespace {

void Log(const std::string& line)
{
    AppendStandInLog("SENTRY_ANNALIST_STANDIN_LOG", line);
}

} // namespace

int main()
{
    // SIGTERM is taken by sigwait on the main thread; blocked before the
    // bus's thread starts, so it inherits the mask.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);

    Log("start");
    const std::string runtime = platform::RuntimeFolder();
    platform::SharedFile instance;
    const bool first =
        !runtime.empty() &&
        instance
            .Open(runtime + "Annalist.lock", platform::FileAccess::ReadWrite, platform::FileDisposition::OpenOrCreate,
                  {.lock = platform::FileLock::ExclusiveNoWait, .noFollow = true})
            .ok();
    if (!first) {
        Log("already running");
        return 0;
    }

    const platform::MessageId toAnnalist = platform::RegisterMessage("WM_MSG_TO_ANNALIST");
    platform::AddMessageListener(toAnnalist, [](std::uintptr_t w, std::intptr_t) -> long {
        if (w != 1)
            return 0;
        Log("front");
        return 1;
    });
    if (!platform::AcceptMessageFromOtherProcesses(toAnnalist))
        return 1;
    Log("ready");

    int signal = 0;
    while (sigwait(&wanted, &signal) != 0) {
    }
    Log("terminated");
    platform::CloseMessageBus();
    return 0;
}
