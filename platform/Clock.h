#pragma once
#include <atomic>
#include <cstdint>

#include "TimeRecords.h"

namespace platform {

// The one clock that all code reads. Wall time is local time, as the files and
// the peers expect; monotonic time is for intervals and time-outs only.
class Clock {
public:
    virtual ~Clock() = default;
    // The local wall time as 100-ns ticks since 1601-01-01 00:00 local.
    virtual FILETIME LocalNow() = 0;
    // Milliseconds from an arbitrary fixed point; never goes back.
    virtual std::uint64_t MonotonicMs() = 0;
};

// The process's clock: the real one unless a test has installed another.
Clock& CurrentClock();

// Installs `clock` for the whole process (nullptr restores the real clock).
// The caller keeps ownership and must outlive its use.
void SetClockForTesting(Clock* clock);

// A clock that stands still until told to move. A test thread may move it
// while other threads read it.
class FakeClock : public Clock {
public:
    explicit FakeClock(FILETIME start = {}) : m_ticks(FileTimeTicks(start)) {}
    FILETIME LocalNow() override;
    std::uint64_t MonotonicMs() override;
    void Set(FILETIME now);
    void AdvanceMs(std::uint64_t ms);

private:
    std::atomic<std::uint64_t> m_ticks;
    std::atomic<std::uint64_t> m_monotonicMs{0};
};

// Sleeps on the process clock: a wait ends once CurrentClock().MonotonicMs()
// has moved on by the time asked, so that a test's FakeClock (AdvanceMs, Set)
// ends it without real waiting. Cancel ends the wait under way and every later
// one at once, until Reset. One object per thread that is stopped this way;
// Cancel may come from any thread.
class ClockSleeper {
public:
    // True when the time has passed, false when cancelled.
    bool Sleep(std::uint32_t ms) { return SleepUntil(CurrentClock().MonotonicMs() + ms); }
    // The same until the clock's MonotonicMs reaches `deadlineMs`.
    bool SleepUntil(std::uint64_t deadlineMs);
    void Cancel();
    void Reset();
    bool IsCancelled() const { return m_cancelled.load(); }
    // The sleepers of the process waiting now that saw the clock at `ms` or
    // later when they went to wait. A test that moves its clock to `ms` waits
    // for its threads to count here: each has then done what was due by `ms`.
    static int WaitingSince(std::uint64_t ms);

private:
    std::atomic<bool> m_cancelled{false};
};

// Installs a clock for the lifetime of a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { SetClockForTesting(&clock); }
    ~ScopedClock() { SetClockForTesting(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace platform
