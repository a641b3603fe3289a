// The recorder's side of the hand-over with the search program, as a program
// of its own on the message bus (the tests' fake recorder).
//
//   sifter_fake_recorder <log file> <command>...
//
// Commands, run in order:
//   send3=N, send4=N   send "WM_MSG_TO_SEARCH" with wParam 3 or 4 and lParam N,
//                      waiting for the receivers ("sent W R": R receivers)
//   post1, post2       post it with wParam 1 or 2 and lParam 0
//   wait-from          wait (up to 20 s) for "WM_MSG_FROM_SEARCH"; status 3
//                      when none came
// Every "WM_MSG_FROM_SEARCH" that arrives is logged as "from W L"; "ready"
// once this program takes them, "done" at the end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/MessageBus.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
int g_fromCount = 0;
const char* g_log = nullptr;

void Log(const std::string& line)
{
    std::lock_guard lock(g_mutex);
    if (FILE* f = std::fopen(g_log, "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    g_log = argv[1];
    const platform::MessageId toSearch = platform::RegisterMessage("WM_MSG_TO_SEARCH");
    const platform::MessageId fromSearch = platform::RegisterMessage("WM_MSG_FROM_SEARCH");
    platform::AddMessageListener(fromSearch, [](std::uintptr_t w, std::intptr_t l) -> long {
        Log("from " + std::to_string(w) + " " + std::to_string(l));
        {
            std::lock_guard lock(g_mutex);
            ++g_fromCount;
        }
        g_arrived.notify_all();
        return 0;
    });
    if (!platform::AcceptMessageFromOtherProcesses(fromSearch))
        return 2;
    Log("ready");
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const std::string command = argv[i];
        if (command.rfind("send", 0) == 0 && command.size() > 6 && command[5] == '=') {
            const std::uintptr_t w = static_cast<std::uintptr_t>(command[4] - '0');
            const auto l = static_cast<std::intptr_t>(std::strtoll(command.c_str() + 6, nullptr, 0));
            const int receivers = platform::SendMessageToAll(toSearch, w, l);
            Log("sent " + std::to_string(w) + " " + std::to_string(receivers));
        } else if (command == "post1" || command == "post2") {
            platform::PostMessageToAll(toSearch, static_cast<std::uintptr_t>(command[4] - '0'), 0);
            Log("posted " + command.substr(4));
        } else if (command == "wait-from") {
            std::unique_lock lock(g_mutex);
            if (!g_arrived.wait_for(lock, std::chrono::seconds(20), [] { return g_fromCount > 0; }))
                status = 3;
        } else {
            status = 2;
        }
    }
    platform::CloseMessageBus();
    Log("done");
    return status;
}
