#pragma once
#include <cstdint>

// The two time records that files, index entries and wire records carry, with
// the original platform's layouts. Both hold local time.

// 100-nanosecond ticks since 1601-01-01 00:00, low word first.
//   offset 0  u32 dwLowDateTime
//   offset 4  u32 dwHighDateTime
#pragma pack(push, 1)
struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};
#pragma pack(pop)
static_assert(sizeof(FILETIME) == 8);

// Calendar time, eight u16 in this order.
//   0 wYear, 2 wMonth (1-12), 4 wDayOfWeek (0 = Sunday), 6 wDay (1-31),
//   8 wHour, 10 wMinute, 12 wSecond, 14 wMilliseconds
#pragma pack(push, 1)
struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};
#pragma pack(pop)
static_assert(sizeof(SYSTEMTIME) == 16);

constexpr std::uint64_t FileTimeTicks(FILETIME ft)
{
    return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

constexpr FILETIME FileTimeFromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

inline constexpr std::uint64_t kTicksPerMillisecond = 10'000;
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;
