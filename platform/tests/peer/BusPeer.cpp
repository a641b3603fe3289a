// A second process for the bus and process tests.
//   platform_bus_peer <log file> <accepted name> [<answer name>]
// Accepts messages of <accepted name> from other processes and appends
// "<name> <id> <wParam> <lParam>" to the log file for each; with an answer
// name it posts that message back with the same parameters. wParam 99 makes
// it kill itself while the sender waits. It writes "ready <id>" when its
// socket is open and ends with status 0 on SIGTERM, closing its socket.
#include <csignal>
#include <cstdio>
#include <string>

#include <signal.h>

#include "platform/MessageBus.h"

namespace {

void Append(const std::string& path, const std::string& line)
{
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string log = argv[1];
    const std::string name = argv[2];
    const std::string answer = argc > 3 ? argv[3] : "";

    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr); // before the bus thread starts

    const platform::MessageId id = platform::RegisterMessage(name);
    const platform::MessageId answerId = platform::RegisterMessage(answer);
    platform::AddMessageListener(id, [&](std::uintptr_t w, std::intptr_t l) -> long {
        if (w == 99)
            std::raise(SIGKILL);
        Append(log, name + " " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(l));
        if (answerId != 0)
            platform::PostMessageToAll(answerId, w, l);
        return 0;
    });
    if (!platform::AcceptMessageFromOtherProcesses(id))
        return 1;
    Append(log, "ready " + std::to_string(id));
    int signal = 0;
    sigwait(&term, &signal);
    platform::CloseMessageBus();
    return 0;
}
