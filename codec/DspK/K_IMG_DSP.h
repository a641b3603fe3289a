#pragma once
// The image dispatch record: block measures over planes of 8-bit samples and
// four filters that turn a 16x16 area into an 8x8 result. Every member of a
// slot returns exactly the plain member's result.
//
// A block is a pointer to its top-left sample and a stride; two-block kernels
// take one stride for both. Sums cover the whole block and are exact in 32
// bits; shifts drop the remainder. The filters read one sample beyond the
// 16x16 area on every side and write only their 8x8 destination, which must
// not overlap the source window.
//
// Alignment: the contract of the SSE2 members of ImgSad16x16Even, ImgSad16x16
// and ImgRowDiff16x8 asks for the first block on a 16-byte boundary and a
// stride that is a multiple of 16; these members also accept any alignment.
#include <cstdint>

#include "DspCpu.h"

using ImgPairFn = int32_t (*)(const uint8_t* a, const uint8_t* b, int32_t stride);
using ImgOneFn = int32_t (*)(const uint8_t* a, int32_t stride);
using ImgFilterFn = void (*)(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);
using ImgSignedFilterFn = void (*)(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);

struct K_IMG_DSP {
    const char* Name;                       // slot 0
    void (*Emms)();                         // 1
    ImgPairFn ImgSad8x8;                    // 2: sum |a - b| over 8x8
    ImgPairFn ImgSad16x16Even;              // 3: sum |a - b| over rows 0, 2, .., 14 of 16x16
    ImgPairFn ImgSad16x16;                  // 4: sum |a - b| over 16x16
    ImgOneFn ImgRowDiff16x8;                // 5: sum |a(y, x) - a(y + 1, x)|, y = 0..6, x = 0..15
    ImgPairFn ImgSsd8x8;                    // 6: sum (a - b)^2 over 8x8
    ImgPairFn ImgSsd16x16Even;              // 7: over the even rows of 16x16
    ImgPairFn ImgSsd16x16;                  // 8: over 16x16
    ImgOneFn ImgMean8x8;                    // 9: (sum a) >> 6
    ImgOneFn ImgMean16x16;                  // 10: (sum a) >> 8
    ImgOneFn ImgMeanSq8x8;                  // 11: (sum a^2) >> 6
    ImgOneFn ImgMeanSq16x16;                // 12: (sum a^2) >> 8
    ImgOneFn ImgVar16x16;                   // 13: M2 - M * M
    ImgOneFn ImgAbsDev16x16;                // 14: sum |a - M|
    ImgFilterFn ImgDecimate16x16;           // 15: 8x8 weighted 2:1 reduction, unsigned bytes
    ImgSignedFilterFn ImgGradX16x16;        // 16: horizontal derivative, signed bytes
    ImgSignedFilterFn ImgGradY16x16;        // 17: vertical derivative, signed bytes
    ImgFilterFn ImgGradEnergy16x16;         // 18: gradient energy limited to 255
};
static_assert(sizeof(K_IMG_DSP) == 19 * sizeof(void*), "K_IMG_DSP has 19 slots");

// Copies the template for `cpuType` (0 and 1 "IMG--C-", 2 "IMG-MMX",
// 3 "IMG-SSE", 4 "IMG-SSE2", 7 detect, anything else "IMG--C-") into *Dsp;
// returns 1. A null Dsp raises the engine assertion "Dsp!=0".
int32_t SetupImgDsp(K_IMG_DSP* Dsp, int32_t cpuType);
