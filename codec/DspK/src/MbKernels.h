#pragma once
// Members of the macroblock record's MMX, SSE and SSE2 variants (mb_sse2.cpp).
// Every one writes exactly the bytes of the plain member of its slot, so the
// plain members are their model wherever SSE2 is absent.
#include "K_MB_DSP.h"

#if DSPK_HAVE_SSE2
namespace dspk::mb {

void StoreBlockPairMmx(uint8_t* picture, const int16_t* pair, int32_t stride);
void StoreBlockMmx(uint8_t* picture, const int16_t* block, int32_t stride);
void AddBlockPairMmx(uint8_t* picture, const int16_t* pair, int32_t stride);
void AddBlockMmx(uint8_t* picture, const int16_t* block, int32_t stride);
void LoadBlockPairMmx(int16_t* pair, const uint8_t* picture, int32_t stride);
void LoadBlockMmx(int16_t* block, const uint8_t* picture, int32_t stride);
void SubBlockPairMmx(int16_t* pair, const uint8_t* picture, int32_t stride);
void SubBlockMmx(int16_t* block, const uint8_t* picture, int32_t stride);
void DiffBlockPairMmx(int16_t* pair, const uint8_t* a, const uint8_t* b, int32_t stride);
void DiffBlockMmx(int16_t* block, const uint8_t* a, const uint8_t* b, int32_t stride);

void ExtendBordersMmx(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride);
void ExtendBordersSse(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride);

// The prediction tables of the three SIMD records, already mixed as each
// record holds them.
extern const K_MC_TABLE kMcRoundMmx, kMcNoRoundMmx, kMcAverageMmx;
extern const K_MC_TABLE kMcRoundSse, kMcNoRoundSse, kMcAverageSse;
extern const K_MC_TABLE kMcRoundSse2, kMcNoRoundSse2, kMcAverageSse2;

} // namespace dspk::mb
#endif
