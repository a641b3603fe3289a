#pragma once
#include <cstddef>
#include <cstdint>

// The day index file "ID_%04d%02d%02d23.IDX" in a day folder: for one day, the
// OR of the event bits of every picture, per channel and clock hour, so the
// search program can mark event hours without opening record files.
//
// 1,872 bytes, little-endian:
//      0 u32 header size (172)
//      4 u32 file size (1,872)
//      8 u32 version (336)
//     12 char[160] the file's own full path when it was created, in drive
//        form ("D:\ORBDATA\20240115\ID_2024011523.IDX"), zero-terminated,
//        rest zero
//    172 17 x 25 u32 body: cell (row r, column h) at 172 + 4 x (25 x r + h).
//        Rows 0-15 are the channels, row 16 all channels together; columns
//        0-23 the hours (local time); column 24 is never set.
//
// A new file is 172 bytes long until the body is first written.

inline constexpr std::uint32_t DAY_INDEX_HEADER_SIZE = 172;
inline constexpr std::uint32_t DAY_INDEX_FILE_SIZE = 1872;
inline constexpr std::uint32_t DAY_INDEX_VERSION = 336;
inline constexpr int DAY_INDEX_ROWS = 17;    // 16 channels and the all-channel row
inline constexpr int DAY_INDEX_COLUMNS = 25; // 24 hours and one unused column
inline constexpr int DAY_INDEX_ALL_ROW = 16;
inline constexpr std::uint32_t DAY_INDEX_BODY_SIZE = DAY_INDEX_ROWS * DAY_INDEX_COLUMNS * 4;

#pragma pack(push, 1)
struct DayIndexHeader {
    std::uint32_t headerSize;
    std::uint32_t fileSize;
    std::uint32_t version;
    char path[160];
};
#pragma pack(pop)
static_assert(sizeof(DayIndexHeader) == DAY_INDEX_HEADER_SIZE);
static_assert(offsetof(DayIndexHeader, path) == 12);
static_assert(DAY_INDEX_HEADER_SIZE + DAY_INDEX_BODY_SIZE == DAY_INDEX_FILE_SIZE);

constexpr std::uint32_t DayIndexCellOffset(int row, int hour)
{
    return DAY_INDEX_HEADER_SIZE + 4u * static_cast<std::uint32_t>(DAY_INDEX_COLUMNS * row + hour);
}
static_assert(DayIndexCellOffset(3, 7) == 500);
static_assert(DayIndexCellOffset(16, 7) == 1800);
