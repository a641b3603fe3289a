// The failed log-in throttle on its own clock.
#include <gtest/gtest.h>

#include "net/server/LoginThrottle.h"

namespace {

using harbor::LoginThrottle;
using Clock = LoginThrottle::Clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kA = 0x0100007F; // 127.0.0.1
constexpr std::uint32_t kB = 0x0200007F; // 127.0.0.2

TEST(LoginThrottleTest, FailuresBeyondTheFreeOnesWaitLongerEachTimeUpToTheLongestDelay)
{
    LoginThrottle throttle(5);
    throttle.SetDelays(1'000, 30'000);
    Clock::time_point now{};
    // Expected wait of each attempt when every one fails, sent as soon as
    // the previous one is answered: 5 free, then 1, 2, 4, 8, 16, 30, 30 s.
    const std::int64_t expected[] = {0, 0, 0, 0, 0, 1'000, 2'000, 4'000, 8'000, 16'000, 30'000, 30'000};
    for (std::size_t attempt = 0; attempt < std::size(expected); ++attempt) {
        const std::int64_t wait = throttle.Reserve(kA, now);
        EXPECT_EQ(wait, expected[attempt]) << "attempt " << attempt + 1;
        // Another address is never slowed.
        EXPECT_EQ(throttle.Reserve(kB, now), 0);
        now += milliseconds(wait);
        EXPECT_EQ(throttle.Failed(kA, now), static_cast<int>(attempt + 1));
    }
    // A correct log-in clears the address.
    throttle.Succeeded(kA);
    EXPECT_EQ(throttle.Reserve(kA, now), 0);
}

TEST(LoginThrottleTest, ParallelAttemptsShareTheTurnsAndThoseTooFarOffAreRefused)
{
    LoginThrottle throttle(5);
    throttle.SetDelays(10'000, 10'000);
    const Clock::time_point now{};
    for (int i = 0; i < 5; ++i)
        throttle.Failed(kA, now);
    // Turns 10 s apart; a turn more than the longest delay off is refused.
    EXPECT_EQ(throttle.Reserve(kA, now), 10'000);
    EXPECT_EQ(throttle.Reserve(kA, now), LoginThrottle::kRefused);
    EXPECT_EQ(throttle.Reserve(kA, now + milliseconds(10'000)), 10'000);
}

TEST(LoginThrottleTest, GuessingAFourDigitPasswordTakesMoreThanADay)
{
    // One address trying every password one after another with the
    // production delays, each attempt failing.
    LoginThrottle throttle(5);
    throttle.SetDelays(1'000, 30'000);
    Clock::time_point now{};
    for (int guess = 0; guess < 10'000; ++guess) {
        const std::int64_t wait = throttle.Reserve(kA, now);
        ASSERT_NE(wait, LoginThrottle::kRefused);
        now += milliseconds(wait);
        throttle.Failed(kA, now);
    }
    EXPECT_GT(now - Clock::time_point{}, std::chrono::hours(24));
}

TEST(LoginThrottleTest, AnAddressQuietForAnHourIsForgottenAndTheTableStaysBounded)
{
    LoginThrottle throttle(2, 3);
    throttle.SetDelays(1'000, 1'000);
    Clock::time_point now{};
    throttle.Failed(kA, now);
    throttle.Failed(kA, now);
    EXPECT_EQ(throttle.Reserve(kA, now), 1'000);
    now += std::chrono::minutes(61);
    EXPECT_EQ(throttle.Reserve(kA, now), 0);

    // A full table lets the address that failed longest ago go.
    throttle.Failed(1, now);
    throttle.Failed(1, now);
    for (std::uint32_t address = 2; address <= 4; ++address) {
        now += milliseconds(1);
        throttle.Failed(address, now);
        throttle.Failed(address, now);
    }
    EXPECT_EQ(throttle.Reserve(1, now), 0);
    EXPECT_GT(throttle.Reserve(4, now), 0);
}

} // namespace
