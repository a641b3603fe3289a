#include <chrono>
#include <future>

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
    sleeper.Cancel();
    ASSERT_EQ(slept.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(slept.get());
    EXPECT_TRUE(sleeper.IsCancelled());
    EXPECT_FALSE(sleeper.Sleep(3'600'000)) << "returns at once while cancelled";
    sleeper.Reset();
    EXPECT_TRUE(sleeper.Sleep(1));
}

} // namespace
} // namespace platform
