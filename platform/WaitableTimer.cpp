#include "platform/WaitableTimer.h"

namespace platform {

void WaitableTimer::Set(std::uint32_t dueMs, std::uint32_t periodMs)
{
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_due = Clock::now() + std::chrono::milliseconds(dueMs);
        m_period = std::chrono::milliseconds(periodMs);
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
    std::unique_lock lock(m_mutex);
    const bool forever = timeoutMs == kInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (m_armed && now >= m_due) {
            if (m_period > Clock::duration::zero()) {
                const auto missed = (now - m_due) / m_period;
                m_due += (missed + 1) * m_period;
            } else {
                m_armed = false;
            }
            return true;
        }
        if (!forever && now >= deadline)
            return false;
        if (m_armed && (forever || m_due < deadline))
            m_changed.wait_until(lock, m_due);
        else if (forever)
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, deadline);
    }
}

} // namespace platform
