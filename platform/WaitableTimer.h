#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Event.h"

namespace platform {

// An auto-reset waitable timer: each completed wait consumes one signal, and
// periods that pass while nobody waits collapse into one signal. It runs on
// the monotonic clock, so setting the wall clock does not disturb pacing.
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
    using Clock = std::chrono::steady_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    Clock::time_point m_due{};
    Clock::duration m_period{};
};

} // namespace platform
