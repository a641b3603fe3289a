/*
 * Carries POSIX signals from the signal handler into Qt's event loop through a pipe. routeSignals
 * makes one pipe per call and enters its write end in a table indexed by signal number; the
 * handler writes the number there, and a socket notifier on the read end passes it to the
 * callback.
 */
#include "ui/SignalRoute.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace ui {

namespace {

constexpr int kSignals = 65;
// The write end of each routed signal's pipe (-1: none).
std::atomic<int> g_pipeOf[kSignals] = {};
std::atomic<bool> g_initialised{false};

extern "C" void OnRoutedSignal(int number)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    if (number > 0 && number < kSignals) {
        const int fd = g_pipeOf[number].load();
        const auto byte = static_cast<unsigned char>(number);
        if (fd >= 0)
            [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

void routeSignals(QObject* parent, std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal)
{
    // Zero is a valid descriptor, so the slots must become -1 before a handler is installed, and
    // only once, to keep earlier routes.
    if (!g_initialised.exchange(true))
        for (auto& fd : g_pipeOf)
            fd = -1;
    int fds[2];
    // Non-blocking, so that the handler cannot hang on a full pipe and the read loop ends when the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const int readEnd = fds[0];
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd, onSignal = std::move(onSignal)] {
        unsigned char bytes[16];
        ssize_t n;
        while ((n = ::read(readEnd, bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                onSignal(bytes[i]);
    });
    // The pipe lives as long as the watcher.
    const int writeEnd = fds[1];
    QObject::connect(notifier, &QObject::destroyed, [readEnd, writeEnd] {
        for (auto& fd : g_pipeOf) {
            int expected = writeEnd;
            // Clears only slots still holding this pipe; a signal since routed elsewhere keeps its
            // newer route.
            fd.compare_exchange_strong(expected, -1);
        }
        ::close(readEnd);
        ::close(writeEnd);
    });
    for (int number : signalNumbers) {
        if (number <= 0 || number >= kSignals)
            continue;
        // Set before sigaction, so that the first signal already finds its pipe.
        g_pipeOf[number] = writeEnd;
        struct sigaction action {};
        action.sa_handler = OnRoutedSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

} // namespace ui
