#pragma once
#include <optional>

#include "TimeRecords.h"

namespace platform {

// Calendar conversions of local time. They are plain arithmetic on the
// proleptic Gregorian calendar (no time zone is applied: both sides are local)
// and they validate their input, since times come from files and peers.

// Fails for a month outside 1-12, a day outside the month, an hour, minute,
// second or millisecond out of range, or a year before 1601 or after 30827.
// wDayOfWeek is ignored on input.
std::optional<FILETIME> ToFileTime(const SYSTEMTIME& st);

// Fails for a FILETIME beyond year 30827 (the top bit set). wDayOfWeek is filled in.
std::optional<SYSTEMTIME> ToSystemTime(FILETIME ft);

bool IsValidSystemTime(const SYSTEMTIME& st);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1-12

// The current local time from the process clock.
FILETIME LocalFileTime();
SYSTEMTIME LocalSystemTime();

// The local time of the real system clock for a UNIX time, as a FILETIME.
FILETIME FileTimeFromUnix(long long seconds, long nanoseconds);

} // namespace platform
