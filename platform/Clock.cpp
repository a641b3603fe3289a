#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/LocalTime.h"

namespace platform {
namespace {

class RealClock : public Clock {
public:
    FILETIME LocalNow() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
    }

    std::uint64_t MonotonicMs() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
    }
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{nullptr};

// The sleepers wait here; a clock that moves, a new clock and a cancel wake them.
std::mutex g_sleepMutex;
std::condition_variable g_clockMoved;
// The clock's time each waiting sleeper saw when it went to wait.
std::multiset<std::uint64_t> g_waitingSeen;

void WakeSleepers()
{
    { std::lock_guard lock(g_sleepMutex); }
    g_clockMoved.notify_all();
}

} // namespace

Clock& CurrentClock()
{
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : g_realClock;
}

void SetClockForTesting(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
    WakeSleepers();
}

FILETIME FakeClock::LocalNow() { return FileTimeFromTicks(m_ticks); }

std::uint64_t FakeClock::MonotonicMs() { return m_monotonicMs; }

void FakeClock::Set(FILETIME now)
{
    m_ticks = FileTimeTicks(now);
    WakeSleepers();
}

void FakeClock::AdvanceMs(std::uint64_t ms)
{
    m_ticks += ms * kTicksPerMillisecond;
    m_monotonicMs += ms;
    WakeSleepers();
}

bool ClockSleeper::SleepUntil(std::uint64_t deadline)
{
    std::unique_lock lock(g_sleepMutex);
    while (!m_cancelled) {
        const std::uint64_t now = CurrentClock().MonotonicMs();
        if (now >= deadline)
            return true;
        // On the real clock this ends at the deadline; on a test's clock it
        // ends when the clock moves, or looks again after as long in real time.
        const auto waiting = g_waitingSeen.insert(now);
        g_clockMoved.wait_for(lock, std::chrono::milliseconds(deadline - now));
        g_waitingSeen.erase(waiting);
    }
    return false;
}

int ClockSleeper::WaitingSince(std::uint64_t ms)
{
    std::lock_guard lock(g_sleepMutex);
    return static_cast<int>(std::distance(g_waitingSeen.lower_bound(ms), g_waitingSeen.end()));
}

void ClockSleeper::Cancel()
{
    m_cancelled = true;
    WakeSleepers();
}

void ClockSleeper::Reset() { m_cancelled = false; }

} // namespace platform
