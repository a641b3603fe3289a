#include "platform/Clock.h"

#include <atomic>
#include <ctime>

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

} // namespace

Clock& CurrentClock()
{
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : g_realClock;
}

void SetClockForTesting(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

FILETIME FakeClock::LocalNow() { return FileTimeFromTicks(m_ticks); }

std::uint64_t FakeClock::MonotonicMs() { return m_monotonicMs; }

void FakeClock::Set(FILETIME now) { m_ticks = FileTimeTicks(now); }

void FakeClock::AdvanceMs(std::uint64_t ms)
{
    m_ticks += ms * kTicksPerMillisecond;
    m_monotonicMs += ms;
}

} // namespace platform
