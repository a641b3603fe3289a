/*
 * Checks conversions between calendar fields and FILETIME tick counts, and reading the local time
 * through a clock that can be replaced. Known values pin the scale, then steps and round trips
 * check the calendar arithmetic. One test swaps in a fake clock, and the last compares a real
 * clock reading with the C library.
 */
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

template <class... Parts>
SYSTEMTIME Date(Parts... parts)
{
    // Inside namespace platform, testing means platform::testing, not GoogleTest's namespace. Time
    // fields left out must count as 0, since Date(2024, 2, 29) stands for midnight below.
    return testing::MakeSystemTime(parts...);
}

TEST(LocalTimeTest, KnownValues)
{
    EXPECT_EQ(FileTimeTicks(*ToFileTime(Date(1601, 1, 1))), 0u);
    // 1970-01-01 is 11644473600 seconds after 1601-01-01.
    EXPECT_EQ(FileTimeTicks(*ToFileTime(Date(1970, 1, 1))), 116444736000000000ull);
    const SYSTEMTIME st = *ToSystemTime(*ToFileTime(Date(2026, 12, 17, 4, 5, 6, 789)));
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 17);
    EXPECT_EQ(st.wDayOfWeek, 4) << "2026-12-17 is a Thursday";
    EXPECT_EQ(st.wHour, 4);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 6);
    EXPECT_EQ(st.wMilliseconds, 789);
}

TEST(LocalTimeTest, StepsAcrossMonthEndsAndLeapDays)
{
    struct Case {
        SYSTEMTIME before;
        SYSTEMTIME after; // one millisecond later
    };
    // 2000 has a February 29 because it divides by 400; 1900 has none, as it divides by 100 but
    // not by 400.
    const Case cases[] = {
        {Date(2024, 2, 28, 23, 59, 59, 999), Date(2024, 2, 29)},
        {Date(2024, 2, 29, 23, 59, 59, 999), Date(2024, 3, 1)},
        {Date(2023, 2, 28, 23, 59, 59, 999), Date(2023, 3, 1)},
        {Date(2000, 2, 28, 23, 59, 59, 999), Date(2000, 2, 29)},
        {Date(1900, 2, 28, 23, 59, 59, 999), Date(1900, 3, 1)},
        {Date(2026, 4, 30, 23, 59, 59, 999), Date(2026, 5, 1)},
        {Date(2026, 12, 31, 23, 59, 59, 999), Date(2027, 1, 1)},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = FileTimeTicks(*ToFileTime(c.before));
        const FILETIME next = FileTimeFromTicks(before + kTicksPerMillisecond);
        EXPECT_EQ(FileTimeTicks(next), FileTimeTicks(*ToFileTime(c.after)));
        const SYSTEMTIME back = *ToSystemTime(next);
        EXPECT_EQ(back.wYear, c.after.wYear);
        EXPECT_EQ(back.wMonth, c.after.wMonth);
        EXPECT_EQ(back.wDay, c.after.wDay);
        EXPECT_EQ(back.wHour, 0);
    }
}

TEST(LocalTimeTest, RoundTripsEveryDayOfFourHundredYears)
{
    FILETIME ft = *ToFileTime(Date(1999, 12, 31, 12));
    int weekday = ToSystemTime(ft)->wDayOfWeek;
    // 146097 days are 400 years of 365 days plus 97 leap days, a whole Gregorian cycle. The
    // weekday is counted separately, so a wrong calendar can't confirm itself.
    for (int day = 0; day < 146097; ++day) {
        const SYSTEMTIME st = *ToSystemTime(ft);
        ASSERT_TRUE(IsValidSystemTime(st));
        ASSERT_EQ(st.wDayOfWeek, weekday);
        ASSERT_EQ(FileTimeTicks(*ToFileTime(st)), FileTimeTicks(ft));
        ft = FileTimeFromTicks(FileTimeTicks(ft) + 86400 * kTicksPerSecond);
        weekday = (weekday + 1) % 7;
    }
}

TEST(LocalTimeTest, InvalidSystemTimesAreRefused)
{
    // Each entry has one field out of range, such as hour 24 or millisecond 1000; 1600-12-31 lies
    // before tick 0.
    const SYSTEMTIME bad[] = {
        Date(2023, 2, 29), Date(2026, 4, 31), Date(2026, 13, 1), Date(2026, 0, 1), Date(2026, 1, 0),
        Date(2026, 1, 1, 24), Date(2026, 1, 1, 0, 60), Date(2026, 1, 1, 0, 0, 60), Date(2026, 1, 1, 0, 0, 0, 1000),
        Date(1600, 12, 31), Date(30828, 1, 1),
    };
    for (const SYSTEMTIME& st : bad)
        EXPECT_FALSE(ToFileTime(st).has_value()) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    // The high half alone sets the top bit, a tick count of 2^63, which is out of range.
    EXPECT_FALSE(ToSystemTime(FILETIME{0, 0x80000000}).has_value());
}

TEST(LocalTimeTest, TheProcessClockCanBeReplaced)
{
    FakeClock clock(*ToFileTime(Date(2026, 12, 31, 23, 59, 59, 500)));
    ScopedClock installed(clock);
    EXPECT_EQ(LocalSystemTime().wYear, 2026);
    // The 500 ms reach midnight exactly, so the date rolls over to 2027-01-01. The monotonic clock
    // shows just the time advanced.
    clock.AdvanceMs(500);
    const SYSTEMTIME now = LocalSystemTime();
    EXPECT_EQ(now.wYear, 2027);
    EXPECT_EQ(now.wMonth, 1);
    EXPECT_EQ(now.wDay, 1);
    EXPECT_EQ(CurrentClock().MonotonicMs(), 500u);
}

TEST(LocalTimeTest, RealClockGivesLocalTime)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Both sides convert the same reading, so the clock can't move on between them.
    const SYSTEMTIME st = *ToSystemTime(FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
    EXPECT_EQ(st.wYear, local.tm_year + 1900);
    EXPECT_EQ(st.wMonth, local.tm_mon + 1);
    EXPECT_EQ(st.wDay, local.tm_mday);
    EXPECT_EQ(st.wHour, local.tm_hour);
    EXPECT_EQ(st.wMinute, local.tm_min);
}

} // namespace
} // namespace platform
