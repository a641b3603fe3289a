#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kmodel {

// The model's time, in 100-ns ticks from 0. It stands behind the performance
// counter, the system time, stalls, delays, timers and wait time-outs, and
// device models schedule their events (fields, bus transfers, pin edges) on
// it; an event's action runs with the clock at the event's due time.
//
// Stepped mode (the default): time moves only when a thread advances it (a
// test, or a thread's busy wait), and the due events run on that thread in due
// order. Free-running mode: one model thread advances the clock in pace with
// the host's steady clock and runs the due events (a waiter may run some of
// them a little ahead, see SetWaitersRunDueEvents); a busy wait sleeps until
// virtual time has passed its end.
//
// The clock also carries the dispatcher lock: every kernel wait blocks on its
// condition, which wakes on each signal and each move of time.
class VirtualClock {
public:
    enum class Mode { Stepped, FreeRunning };
    using EventId = std::uint64_t;
    static constexpr std::int64_t kTicksPerMs = 10'000;
    static constexpr std::int64_t kTicksPerUs = 10;

    VirtualClock() = default;
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::int64_t Now() const;
    Mode CurrentMode() const;
    // Starts or stops the free-running thread; time keeps its value.
    void SetMode(Mode mode);

    // Stepped mode: runs every event due up to `target` in due order (events
    // an action schedules within the span run too), then leaves the clock at
    // `target`. Ignored (false) in free-running mode or when `target` is past.
    bool AdvanceTo(std::int64_t target);
    bool AdvanceBy(std::int64_t ticks) { return AdvanceTo(Now() + ticks); }

    // Events at the same due time run in the order they were scheduled.
    EventId Schedule(std::int64_t due, std::function<void()> action);
    // True when the event was still waiting.
    bool Cancel(EventId id);
    // Due time of the earliest waiting event.
    std::optional<std::int64_t> NextDue() const;

    // A busy wait of `ticks`: stepped, the caller advances the clock itself;
    // free-running, it sleeps until the clock has passed the end.
    void BusyWait(std::int64_t ticks);
    // A processor stall, which may be made holding a spin lock: as a busy
    // wait, except that in stepped mode, while another thread is running the
    // clock's events, it returns at once. Waiting for that thread could wait
    // for the lock the staller holds (a deferred call of the event it runs).
    void Stall(std::int64_t ticks);

    // Waits under the dispatcher lock until `ready()` holds (true) or the clock
    // passes `deadline` (false; no deadline waits for ever).
    template <class Pred>
    bool Wait(std::unique_lock<std::mutex>& lock, std::optional<std::int64_t> deadline, Pred ready);
    std::mutex& DispatcherLock() { return m_lock; }
    // Threads blocked in Wait now (for tests: a waiter is in place).
    int Waiters() const;
    // A thread waiting with a deadline runs the events due up to it itself,
    // one at a time while its condition does not hold, instead of blocking
    // until another thread moves the clock (off by default). A device's
    // completion then reaches its waiter without a thread switch; beyond the
    // last event due before its deadline the waiter blocks as before.
    // Free-running, the waiter runs an event only while it is due within
    // kWaiterLead of the host's pace (and no other thread is running
    // events): virtual time then runs ahead of the host by at most that much
    // and waits until the host has caught up, so that a driver's short
    // device waits (an I2C transfer of some 50 us) cost no host sleep each.
    void SetWaitersRunDueEvents(bool on);
    static constexpr std::int64_t kWaiterLead = 2 * kTicksPerMs;
    // Wakes every waiter; call after changing what they wait for.
    void WakeWaiters() { m_changed.notify_all(); }
    // While the returned lock is held no event runs on another thread (the
    // holder may still move a stepped clock itself). A device model that
    // comes or goes while the clock runs free takes it: while it is built,
    // so that no event of a part reaches a board not yet whole; around
    // cancelling its events, so that none of its actions is running or
    // about to run once it is gone (a cancel alone misses the event the
    // clock thread has just taken). Take it before the model's own locks,
    // as the clock thread does.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> HoldEvents() { return std::unique_lock(m_advancing); }

private:
    void RunFree();
    // Called with the advancing lock held and `lock` locked.
    void RunDue(std::unique_lock<std::mutex>& lock, std::int64_t target);
    // Free-running, with `lock` locked: a waiting thread runs the events due
    // up to `target` itself; false when another thread is running events.
    bool RunDueAhead(std::unique_lock<std::mutex>& lock, std::int64_t target);
    // With the lock held: wakes the waiters when one's deadline has come.
    void WakeDueWaiters();
    std::int64_t HostTarget() const;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::recursive_mutex m_advancing;
    std::int64_t m_now = 0;
    int m_waiters = 0;
    // The deadlines of the threads waiting with one: the clock wakes the
    // waiters when it reaches the earliest (signals wake them in any case).
    std::multiset<std::int64_t> m_deadlines;
    bool m_waitersRunDue = false;
    EventId m_nextId = 1;
    std::map<std::pair<std::int64_t, EventId>, std::function<void()>> m_events;

    Mode m_mode = Mode::Stepped;
    std::thread m_thread;
    bool m_stop = false;
    std::condition_variable m_threadWake;
    // The virtual time the free-running thread sleeps until.
    std::int64_t m_plannedWake = 0;
    // While a thread runs events: the time up to which it runs them (-1: none).
    std::int64_t m_runTarget = -1;
    std::chrono::steady_clock::time_point m_hostBase;
    std::int64_t m_virtualBase = 0;
};

template <class Pred>
bool VirtualClock::Wait(std::unique_lock<std::mutex>& lock, std::optional<std::int64_t> deadline, Pred ready)
{
    ++m_waiters;
    const auto registered = deadline ? m_deadlines.insert(*deadline) : m_deadlines.end();
    // The free-running thread wakes for the earliest deadline too; it is
    // told only when this one comes before the time it sleeps until.
    if (deadline && m_mode == Mode::FreeRunning && *deadline < m_plannedWake)
        m_threadWake.notify_all();
    bool signalled = true;
    while (!ready()) {
        if (deadline && m_now >= *deadline) {
            signalled = false;
            break;
        }
        if (m_waitersRunDue && deadline && !m_events.empty() && m_events.begin()->first.first <= *deadline) {
            const std::int64_t due = std::max(m_events.begin()->first.first, m_now);
            if (m_mode == Mode::Stepped) {
                lock.unlock();
                AdvanceTo(due);
                lock.lock();
                continue;
            }
            if (due <= HostTarget() + kWaiterLead && RunDueAhead(lock, due))
                continue;
        }
        m_changed.wait(lock);
    }
    if (deadline)
        m_deadlines.erase(registered);
    --m_waiters;
    return signalled;
}

} // namespace kmodel
