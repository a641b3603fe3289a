#pragma once
// The loaded hour's per-second tables and the day's per-hour table of the
// playback panel, and the one lookup every reader goes through: a second
// outside 0..3599 has no video and an hour outside 0..23 no recordings, so a
// reader that steps past either end (the gap jump looks up to three seconds
// ahead) never reads another channel's table or past the array.
#include <cstdint>

inline constexpr int kSecondsPerHour = 3600;
inline constexpr int kHoursPerDay = 24;

// Whether `second` of the table has video (entry nonzero).
template <typename T>
bool SecondHasVideo(const T (&table)[kSecondsPerHour], int second)
{
    return second >= 0 && second < kSecondsPerHour && table[second] != 0;
}

// Whether `hour` of the table has recordings (entry nonzero).
template <typename T>
bool HourHasRecordings(const T (&table)[kHoursPerDay], int hour)
{
    return hour >= 0 && hour < kHoursPerDay && table[hour] != 0;
}
