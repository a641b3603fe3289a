/*
 * Lets an environment variable name a file that Note and MessageLog::Show append lines to, and
 * lets SIGUSR1 run a callback from the Qt event loop. OnSignal writes one byte into a pipe; the
 * notifier made by SignalWatch drains it and then runs the callback. A global descriptor links the
 * handler to the watch.
 */
#include "search/SifterTestHook.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace sifter_hook {

namespace {

std::mutex g_mutex;
int g_signalWrite = -1;

const char* HookFile()
{
    const char* path = std::getenv("SENTRY_SIFTER_TEST_HOOK");
    return path && *path ? path : nullptr;
}

void OnSignal(int)
{
    // write may change errno, so the interrupted code gets its own value back.
    const int saved = errno;
    if (g_signalWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_signalWrite, &byte, 1);
    }
    errno = saved;
}

} // namespace

bool Enabled() { return HookFile() != nullptr; }

void Note(std::string_view line)
{
    const char* path = HookFile();
    if (!path)
        return;
    std::lock_guard lock(g_mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

int MessageLog::Show(std::string_view text, std::string_view, unsigned)
{
    Note("message " + std::string(text));
    return platform::kIdOk;
}

SignalWatch::SignalWatch(std::function<void()> onViewMode) : m_onViewMode(std::move(onViewMode))
{
    // O_NONBLOCK lets the drain loop below end once the pipe is empty, and keeps the handler from
    // blocking on a full pipe.
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalWrite = m_fds[1];
    auto* notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(m_fds[0], bytes, sizeof bytes) > 0) {
        }
        if (m_onViewMode)
            m_onViewMode();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
}

SignalWatch::~SignalWatch()
{
    ::signal(SIGUSR1, SIG_DFL);
    g_signalWrite = -1;
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace sifter_hook
