#include "outside/kernel/VirtualClock.h"

namespace kmodel {

VirtualClock::~VirtualClock()
{
    SetMode(Mode::Stepped);
}

std::int64_t VirtualClock::Now() const
{
    std::lock_guard lock(m_lock);
    return m_now;
}

int VirtualClock::Waiters() const
{
    std::lock_guard lock(m_lock);
    return m_waiters;
}

VirtualClock::Mode VirtualClock::CurrentMode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

void VirtualClock::SetMode(Mode mode)
{
    std::unique_lock lock(m_lock);
    if (mode == m_mode)
        return;
    if (mode == Mode::FreeRunning) {
        m_mode = mode;
        m_stop = false;
        m_hostBase = std::chrono::steady_clock::now();
        m_virtualBase = m_now;
        m_thread = std::thread([this] { RunFree(); });
        return;
    }
    m_stop = true;
    m_threadWake.notify_all();
    lock.unlock();
    m_thread.join();
    lock.lock();
    m_mode = Mode::Stepped;
}

std::int64_t VirtualClock::HostTarget() const
{
    auto elapsed = std::chrono::steady_clock::now() - m_hostBase;
    return m_virtualBase + std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

void VirtualClock::RunFree()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        // A waiter may have run the clock ahead of the host's pace.
        const std::int64_t target = std::max(HostTarget(), m_now);
        if (!m_events.empty() && m_events.begin()->first.first <= target) {
            lock.unlock();
            std::lock_guard advancing(m_advancing);
            lock.lock();
            RunDue(lock, std::max(HostTarget(), m_now));
        } else if (m_runTarget < 0) {
            // Nothing due: time moves without waiting for a thread that
            // holds the events (a waiter running its device's events ahead).
            m_now = target;
            WakeDueWaiters();
        }
        // Sleep until the next event or a waiter's deadline is due in host
        // time (exactly, so that a time-out ends at its deadline), but at
        // most 1 ms so the clock keeps moving for pollers. Deadlines already
        // passed belong to waiters that were woken and have yet to leave.
        std::int64_t next = HostTarget() + kTicksPerMs;
        if (!m_events.empty())
            next = std::min(next, m_events.begin()->first.first);
        if (const auto waiter = m_deadlines.upper_bound(m_now); waiter != m_deadlines.end())
            next = std::min(next, *waiter);
        m_plannedWake = next;
        m_threadWake.wait_until(lock, m_hostBase + std::chrono::nanoseconds((next - m_virtualBase) * 100));
    }
}

void VirtualClock::SetWaitersRunDueEvents(bool on)
{
    std::lock_guard lock(m_lock);
    m_waitersRunDue = on;
}

bool VirtualClock::AdvanceTo(std::int64_t target)
{
    std::lock_guard advancing(m_advancing);
    std::unique_lock lock(m_lock);
    if (m_mode != Mode::Stepped || target < m_now)
        return false;
    RunDue(lock, target);
    return true;
}

void VirtualClock::RunDue(std::unique_lock<std::mutex>& lock, std::int64_t target)
{
    // One event at a time without the lock, so that its action may
    // schedule, signal and wait; the clock shows the event's due time.
    const std::int64_t outer = m_runTarget;
    m_runTarget = std::max(outer, target);
    while (!m_events.empty() && m_events.begin()->first.first <= target) {
        auto node = m_events.extract(m_events.begin());
        if (node.key().first > m_now)
            m_now = node.key().first;
        WakeDueWaiters();
        lock.unlock();
        node.mapped()();
        lock.lock();
    }
    m_runTarget = outer;
    if (target > m_now)
        m_now = target;
    WakeDueWaiters();
}

bool VirtualClock::RunDueAhead(std::unique_lock<std::mutex>& lock, std::int64_t target)
{
    // The clock thread takes the advancing lock before the dispatcher lock:
    // a waiter holding the latter only tries.
    std::unique_lock advancing(m_advancing, std::try_to_lock);
    if (!advancing.owns_lock())
        return false;
    RunDue(lock, target);
    return true;
}

// Waking every waiter at every step would have a thread that waits for a
// signal run once per event of the machine.
void VirtualClock::WakeDueWaiters()
{
    if (!m_deadlines.empty() && *m_deadlines.begin() <= m_now)
        m_changed.notify_all();
}

VirtualClock::EventId VirtualClock::Schedule(std::int64_t due, std::function<void()> action)
{
    EventId id = 0;
    bool earlier = false;
    {
        std::lock_guard lock(m_lock);
        id = m_nextId++;
        m_events.emplace(std::pair(due, id), std::move(action));
        earlier = m_mode == Mode::FreeRunning && due < m_plannedWake && due > m_runTarget;
    }
    // Told after the lock is left, the free-running thread does not wake
    // into it. Nobody is told of an event due later than it sleeps, nor of
    // one that the thread now running events reaches before it stops.
    if (earlier)
        m_threadWake.notify_all();
    return id;
}

bool VirtualClock::Cancel(EventId id)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->first.second == id) {
            m_events.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> VirtualClock::NextDue() const
{
    std::lock_guard lock(m_lock);
    if (m_events.empty())
        return std::nullopt;
    return m_events.begin()->first.first;
}

void VirtualClock::Stall(std::int64_t ticks)
{
    if (ticks <= 0)
        return;
    if (CurrentMode() == Mode::Stepped) {
        std::unique_lock advancing(m_advancing, std::try_to_lock);
        if (!advancing.owns_lock())
            return;
        AdvanceTo(Now() + ticks);
        return;
    }
    BusyWait(ticks);
}

void VirtualClock::BusyWait(std::int64_t ticks)
{
    if (ticks <= 0)
        return;
    std::unique_lock lock(m_lock);
    std::int64_t end = m_now + ticks;
    if (m_mode == Mode::Stepped) {
        lock.unlock();
        AdvanceTo(end);
        return;
    }
    if (std::this_thread::get_id() == m_thread.get_id()) {
        // An event's action on the clock thread: nobody else moves the
        // clock, so the busy wait moves it (the advancing lock is held).
        RunDue(lock, end);
        return;
    }
    Wait(lock, end, [] { return false; });
}

} // namespace kmodel
