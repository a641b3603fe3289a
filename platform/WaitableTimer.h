#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Event.h"

namespace platform {

// An auto-reset waitable timer: each completed wait consumes one signal, and
// periods that pass while nobody waits collapse into one signal. Its due times
// follow the process clock's monotonic time (Clock.h), so setting the wall
// clock does not disturb pacing and a test's clock moves the timer; a wait's
// time-out is real time, a guard for the waiter whatever the clock does.
class WaitableTimer {
public:
    WaitableTimer() = default;
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // First signal after `dueMs` (0 = at once), then every `periodMs` (0 = once).
    void Set(std::uint32_t dueMs, std::uint32_t periodMs = 0);
    // Disarms the timer; a wait in progress goes on until its time-out.
    void Cancel();
    bool IsArmed() const;
    // True when the timer signalled, false on time-out.
    bool Wait(std::uint32_t timeoutMs = kInfinite);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    std::uint64_t m_dueMs = 0; // on the process clock's monotonic time
    std::uint64_t m_periodMs = 0;
};

} // namespace platform
