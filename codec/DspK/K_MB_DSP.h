#pragma once
// The macroblock dispatch record: moves 8x8 blocks between 16-bit work blocks
// and 8-bit pictures, predicts at full and half-pixel positions and extends a
// padded picture's borders. Every variant writes exactly the same bytes.
//
// A block is 64 int16 entries, 8 rows of 8; a block pair is the block of the
// left 8x8 half of a 16x8 area followed by the block of its right half. All
// picture arguments of one call share the one stride argument.
//
// Alignment: the contract of "MB-SSE2" asks its 16x8 prediction kernels for a
// 16-byte aligned destination and a stride that is a multiple of 16, and
// callers keep to it; these members also accept any alignment.
#include <cstdint>

#include "DspCpu.h"

// Prediction kernel: destination area, source area, stride.
using McKernel = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride);

// 12 prediction kernels: entry = 4 * shape + position. Shapes: 0 = 16x8,
// 1 = 8x8, 2 = 8x4. Positions: 0 full pixel, 1 horizontal half (reads one
// column more), 2 vertical half (reads one row more), 3 diagonal half.
struct K_MC_TABLE {
    McKernel Kernel[12];
};

struct K_MB_DSP {
    const char* Name;                                                                  // slot 0
    void (*Emms)();                                                                    // slot 1
    void (*StoreBlockPair)(uint8_t* picture, const int16_t* pair, int32_t stride);    // 2
    void (*StoreBlock)(uint8_t* picture, const int16_t* block, int32_t stride);       // 3
    void (*AddBlockPair)(uint8_t* picture, const int16_t* pair, int32_t stride);      // 4
    void (*AddBlock)(uint8_t* picture, const int16_t* block, int32_t stride);         // 5
    void (*LoadBlockPair)(int16_t* pair, const uint8_t* picture, int32_t stride);     // 6
    void (*LoadBlock)(int16_t* block, const uint8_t* picture, int32_t stride);        // 7
    void (*SubBlockPair)(int16_t* pair, const uint8_t* picture, int32_t stride);      // 8
    void (*SubBlock)(int16_t* block, const uint8_t* picture, int32_t stride);         // 9
    void (*DiffBlockPair)(int16_t* pair, const uint8_t* a, const uint8_t* b, int32_t stride); // 10
    void (*DiffBlock)(int16_t* block, const uint8_t* a, const uint8_t* b, int32_t stride);    // 11
    const K_MC_TABLE* McRound;   // 12: p = rounded prediction
    const K_MC_TABLE* McNoRound; // 13: p = prediction rounded down
    const K_MC_TABLE* McAverage; // 14: dst = (dst + rounded prediction + 1) >> 1
    // 15: planes = luma, first and second chroma plane (top-left picture
    // samples); the padded 4:2:0 layout with stride = width + 32.
    void (*ExtendBorders)(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride);
};
static_assert(sizeof(K_MB_DSP) == 16 * sizeof(void*), "K_MB_DSP has 16 slots");

// Copies the template for `cpuType` (0 "MB--C-", 1 "MB-x86", 2 "MB-MMX",
// 3 "MB-SSE", 4 "MB-SSE2", 7 detect, anything else "MB--C-") into *Dsp;
// returns 1. A null Dsp raises the engine assertion "Dsp!=0".
int32_t SetupMbDsp(K_MB_DSP* Dsp, int32_t cpuType);
