#pragma once
#include <cstddef>
#include <cstdint>

#include "WmPattern.h"

// A marked snapshot: a 24-bit BMP of 320 x 240 pixels whose pixels carry the
// watermark in their least significant bits, followed by the mark they were
// marked with. The watermark viewer reads it back to tell an untouched
// snapshot from an altered one. Little-endian, 237,366 bytes:
//
//   offset       size  field
//        0          2  "BM"
//        2          4  file size, 237,366
//        6          4  two reserved 16-bit words, 0
//       10          4  offset of the pixels, 54
//       14         40  information header: size 40, width 320, height 240
//                      (positive: bottom row first), 1 plane, 24 bits, no
//                      compression, image size 230,400, the rest 0
//       54    230,400  240 rows of 960 bytes, bottom row first, blue, green,
//                      red per pixel, marked
//  230,454      6,912  SNAPSHOT_MARK_TRAILER
inline constexpr int kSnapshotWidth = 320;
inline constexpr int kSnapshotHeight = 240;
inline constexpr std::uint32_t kSnapshotFileHeaderSize = 14;
inline constexpr std::uint32_t kSnapshotInfoHeaderSize = 40;
inline constexpr std::uint32_t kSnapshotPixelOffset = kSnapshotFileHeaderSize + kSnapshotInfoHeaderSize;
inline constexpr std::uint32_t kSnapshotPixelBytes = kSnapshotWidth * kSnapshotHeight * 3;
inline constexpr std::uint32_t kSnapshotTrailerOffset = kSnapshotPixelOffset + kSnapshotPixelBytes;

// The mark behind the pixels: 36 rows of 48 cells, row by row, each a 32-bit
// integer 0 or 1 (the WmMask the pixels were marked with).
#pragma pack(push, 1)
struct SNAPSHOT_MARK_TRAILER {
    std::int32_t nCell[kWmRows][kWmColumns];
};
#pragma pack(pop)
static_assert(sizeof(SNAPSHOT_MARK_TRAILER) == 6912);
static_assert(sizeof(SNAPSHOT_MARK_TRAILER) == sizeof(WmMask));

inline constexpr std::uint32_t kSnapshotFileSize = kSnapshotTrailerOffset + sizeof(SNAPSHOT_MARK_TRAILER);
static_assert(kSnapshotFileSize == 237366);
