/*
 * Keeps one due time on the process clock and lets threads wait for it, with the state guarded by
 * one mutex. Wait takes a signal under that lock by moving the due time on or disarming, so one
 * signal releases one waiter. Set wakes the sleepers to work out their sleep anew. While armed,
 * they sleep on real time in short steps, because the process clock may move differently.
 */
#include "platform/WaitableTimer.h"

#include <algorithm>

#include "platform/Clock.h"

namespace platform {
namespace {

// The longest a waiter sleeps before it reads the process clock again: a
// test's clock moves without telling the timer.
constexpr std::uint64_t kLookAgainMs = 10;

} // namespace

void WaitableTimer::Set(std::uint32_t dueMs, std::uint32_t periodMs)
{
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_dueMs = CurrentClock().MonotonicMs() + dueMs;
        m_periodMs = periodMs;
    }
    m_changed.notify_all();
}

void WaitableTimer::Cancel()
{
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool WaitableTimer::IsArmed() const
{
    std::lock_guard lock(m_mutex);
    return m_armed;
}

bool WaitableTimer::Wait(std::uint32_t timeoutMs)
{
    using Real = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    const bool forever = timeoutMs == kInfinite;
    const Real::time_point deadline = Real::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        const std::uint64_t now = CurrentClock().MonotonicMs();
        // Looked at before the time-out, so a due timer wins even over a deadline already past,
        // and a time-out of 0 serves as a test.
        if (m_armed && now >= m_dueMs) {
            if (m_periodMs > 0) {
                // Due at 1000 with a period of 100 and now 1250, missed is 2 and the next due time
                // 1300: one signal for the late periods, with the rhythm kept.
                const std::uint64_t missed = (now - m_dueMs) / m_periodMs;
                m_dueMs += (missed + 1) * m_periodMs;
            } else {
                m_armed = false;
            }
            return true;
        }
        const Real::time_point real = Real::now();
        if (!forever && real >= deadline)
            return false;
        // The subtraction cannot wrap: an armed timer with now at or past m_dueMs has returned
        // above.
        Real::time_point until = m_armed ? real + std::chrono::milliseconds(std::min(m_dueMs - now, kLookAgainMs))
                                         : Real::time_point::max();
        if (!forever)
            until = std::min(until, deadline);
        if (until == Real::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, until);
    }
}

} // namespace platform
