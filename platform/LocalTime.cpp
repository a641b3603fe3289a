/*
 * Converts between calendar fields and FILETIME ticks by way of a day count from 1601-01-01, and
 * reads the current local time through the process clock. Both directions share one calendar
 * scheme: years begin in March, so a leap day falls at the end of its year, and 400-year eras
 * repeat exactly. Fields are validated before any arithmetic, which keeps the day count from going
 * negative. UNIX times take their zone from the C library and then pass through the same
 * validation.
 */
#include "platform/LocalTime.h"

#include <ctime>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;
// The largest year a FILETIME with a clear top bit reaches.
constexpr int kMaxYear = 30827;

// Days from 1601-01-01 to the given date (Howard Hinnant's days-from-civil,
// with the era counted from 1601 so that every valid date is non-negative).
std::int64_t DaysFrom1601(int year, int month, int day)
{
    // January and February belong to the March-based year before. For 1601-01-01, y is 0, mp is 10
    // and doy is 306, so the result is 306 - 306 = 0.
    const int y = year - 1601 - (month <= 2 ? 1 : 0) + 1; // March-based year, shifted so 1600-03 is year 0
    const std::int64_t era = y / 400;
    const int yoe = y - static_cast<int>(era * 400);
    const int mp = (month + 9) % 12; // March = 0
    // The fraction gives the days before month mp, counted from March: for April, mp is 1 and 155
    // / 5 = 31.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Day 0 of this count is 1600-03-01; 1601-01-01 is 306 days later.
    return era * kDaysPer400Years + doe - 306;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day)
{
    const std::int64_t z = days + 306;
    const std::int64_t era = z / kDaysPer400Years;
    const int doe = static_cast<int>(z - era * kDaysPer400Years);
    // Takes the leap days out of doe before dividing by 365. The last term matters on the final
    // day of an era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(era * 400 + yoe) + 1600 + (month <= 2 ? 1 : 0);
}

} // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidSystemTime(const SYSTEMTIME& st)
{
    return st.wYear >= 1601 && st.wYear <= kMaxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

std::optional<FILETIME> ToFileTime(const SYSTEMTIME& st)
{
    // Must come first: a date before 1601 would give a negative day count, which wraps in the
    // unsigned cast below.
    if (!IsValidSystemTime(st))
        return std::nullopt;
    const std::uint64_t days = static_cast<std::uint64_t>(DaysFrom1601(st.wYear, st.wMonth, st.wDay));
    const std::uint64_t seconds = std::uint64_t{st.wHour} * 3600 + std::uint64_t{st.wMinute} * 60 + st.wSecond;
    return FileTimeFromTicks(days * kTicksPerDay + seconds * kTicksPerSecond +
                             std::uint64_t{st.wMilliseconds} * kTicksPerMillisecond);
}

std::optional<SYSTEMTIME> ToSystemTime(FILETIME ft)
{
    const std::uint64_t ticks = FileTimeTicks(ft);
    // This limit also keeps the year small enough for its 16-bit field.
    if (ticks >> 63)
        return std::nullopt;
    const std::int64_t days = static_cast<std::int64_t>(ticks / kTicksPerDay);
    const std::uint64_t inDay = ticks % kTicksPerDay;
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    // 1601-01-01 was a Monday.
    st.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
    // Ticks below a millisecond are dropped, so a round trip through SYSTEMTIME can return a
    // slightly earlier FILETIME.
    const std::uint64_t ms = inDay / kTicksPerMillisecond;
    st.wHour = static_cast<std::uint16_t>(ms / 3'600'000);
    st.wMinute = static_cast<std::uint16_t>(ms / 60'000 % 60);
    st.wSecond = static_cast<std::uint16_t>(ms / 1000 % 60);
    st.wMilliseconds = static_cast<std::uint16_t>(ms % 1000);
    return st;
}

FILETIME LocalFileTime() { return CurrentClock().LocalNow(); }

SYSTEMTIME LocalSystemTime()
{
    // The clock never yields a FILETIME beyond year 30827.
    return ToSystemTime(LocalFileTime()).value_or(SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0});
}

FILETIME FileTimeFromUnix(long long seconds, long nanoseconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    st.wDay = static_cast<std::uint16_t>(local.tm_mday);
    st.wHour = static_cast<std::uint16_t>(local.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second shows as :59, keeping the time valid.
    st.wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    st.wMilliseconds = static_cast<std::uint16_t>(nanoseconds / 1'000'000);
    // Fields that fail validation, such as a year before 1601, give a zero FILETIME, which is also
    // the value of 1601-01-01 00:00.
    return ToFileTime(st).value_or(FILETIME{});
}

} // namespace platform
