#pragma once
#include <atomic>
#include <cstdint>

// One row of 1350 motion cells per channel 0..15. As area masks a cell value
// of 1 to 10 names the watched region the cell belongs to (any other value:
// not watched); as results a cell is 1 when its last examination saw motion.
inline constexpr int kMdChannels = 16;
inline constexpr int kMdCells = 1350;
using MdBlockGrid = std::int32_t[kMdChannels][kMdCells];
static_assert(sizeof(MdBlockGrid) == 16 * 1350 * 4);

// The results grid that encoder threads write and the display thread reads
// and clears: the same cells, each one atomic.
using MdResultGrid = std::atomic<std::int32_t>[kMdChannels][kMdCells];
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// MdMode: the layout code that maps a luma block to a motion cell. 2 numbers
// the 8x8 blocks of a picture 20 macroblocks wide (40 cells a row); 4 and 5
// give each macroblock of a 640x480 or 720x480 picture its own cell; every
// other code maps all blocks to cell 0.
using MdMode = int;
inline constexpr MdMode kMdMode8x8Cells = 2;
inline constexpr MdMode kMdModeMacroblocks640 = 4;
inline constexpr MdMode kMdModeMacroblocks720 = 5;
