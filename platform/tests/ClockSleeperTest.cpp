/*
 * Tests waits that run against the process's clock, with the clock moved by hand where timing
 * matters. Each test starts its wait on a second thread through std::async, acts on the clock or
 * the sleeper from the test's own thread, and reads the result from the future: true when the time
 * was reached, false when the wait was cancelled.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr auto kGuard = std::chrono::seconds(30);

TEST(ClockSleeperTest, ATestClockEndsTheWaitWhenItMovesFarEnough)
{
    // An hour of the test's clock (which starts at 0): only the clock's moves
    // can end it in time.
    FakeClock clock;
    ScopedClock scoped(clock);
    ClockSleeper sleeper;
    auto slept = std::async(std::launch::async, [&] { return sleeper.SleepUntil(3'600'000); });
    clock.AdvanceMs(3'599'999);
    // These 50 ms are real time: a slow machine cannot fail the check, it can only miss a wait
    // that ends early.
    EXPECT_EQ(slept.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a millisecond short of the time asked";
    clock.AdvanceMs(1);
    ASSERT_EQ(slept.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(slept.get());
    EXPECT_TRUE(sleeper.Sleep(0));
}

TEST(ClockSleeperTest, CancelEndsTheWaitUnderWayAndEveryLaterOneUntilReset)
{
    ClockSleeper sleeper;
    auto slept = std::async(std::launch::async, [&] { return sleeper.Sleep(3'600'000); });
    // This may run before the other thread has begun to sleep; the result is the same, because a
    // cancellation lasts until Reset.
    sleeper.Cancel();
    ASSERT_EQ(slept.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(slept.get());
    EXPECT_TRUE(sleeper.IsCancelled());
    EXPECT_FALSE(sleeper.Sleep(3'600'000)) << "returns at once while cancelled";
    sleeper.Reset();
    EXPECT_TRUE(sleeper.Sleep(1));
}

TEST(ClockSleeperTest, AWaitingSleeperCountsOnceItHasSeenTheClockMove)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    ClockSleeper sleeper;
    EXPECT_EQ(ClockSleeper::WaitingSince(0), 0);
    auto slept = std::async(std::launch::async, [&] { return sleeper.SleepUntil(1'000); });
    const auto waitingSince = [](std::uint64_t ms, int count) {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (ClockSleeper::WaitingSince(ms) != count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ClockSleeper::WaitingSince(ms) == count;
    };
    EXPECT_TRUE(waitingSince(0, 1));
    // The sleeper last looked at the clock at 0, so it counts for 0 but not yet for 1.
    EXPECT_EQ(ClockSleeper::WaitingSince(1), 0);
    clock.AdvanceMs(400);
    // Woken by the move, it looks at the clock and waits again.
    EXPECT_TRUE(waitingSince(400, 1));
    // 400 + 600 reaches the 1,000 asked for.
    clock.AdvanceMs(600);
    ASSERT_EQ(slept.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(slept.get());
    EXPECT_EQ(ClockSleeper::WaitingSince(0), 0);
}

} // namespace
} // namespace platform
