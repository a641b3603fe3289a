#pragma once
// The quantiser and transform dispatch record: H.263 quantisation and
// dequantisation of one 8x8 block, code-and-reconstruct sequences, and the
// forward and inverse 8x8 DCT.
//
// A block is 64 int16 values in row order (index 8 * row + column); a
// coefficient block holds F(u, v) at index 8 * v + u. q is the H.263 QUANT,
// 1 to 31.
//
// Quantiser table (kQuantTableEntries int16 entries, built by QuantInitTable,
// read only by the record whose QuantInitTable built it). For q = 1..31, four
// rows of 64 entries k:
//   entry 128 * (q - 1) + k              reciprocal of step q
//   entry 128 * (q - 1) + 64 + k         rounding value of step q
//   entry 3840 + 128 * q + k             multiplier of step q
//   entry 3840 + 128 * q + 64 + k        offset of step q
// The rows of steps 1..31 fill the table without a gap. The plain member
// writes entry k = 0 of each row only; the SIMD member all 64 (so that a
// vector load reads the step's value in every lane) and a different
// reciprocal.
//
// Results differ between the templates where the kernels say so: the plain
// and SIMD quantisers round differently, and the plain transforms (LLM) and
// the SIMD ones (AP-922) differ by 1 on a few per cent of the values. Within
// the SIMD templates every slot gives the same result.
//
// Alignment: the contract of the SSE2 dequantisers and ClearBlock asks for
// 16-byte aligned blocks and table; these members also accept any alignment.
#include <cstddef>
#include <cstdint>

#include "DspCpu.h"

inline constexpr int kQuantTableEntries = 7936; // 15,872 bytes
inline constexpr int kQuantTableBytes = kQuantTableEntries * 2;

struct K_QUANT_DSP;

using QuantInitTableFn = void (*)(int16_t* table, int32_t unused1, const uint8_t* scaleMap, int32_t unused2);
using QuantIntraFn = void (*)(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor);
using QuantInterFn = int32_t (*)(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q);
using DequantIntraFn = void (*)(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q,
                                int32_t dcMultiplier);
using DequantInterFn = void (*)(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask);
using CodeIntraBlockFn = void (*)(K_QUANT_DSP* dsp, int16_t* recon, int16_t* block, const int16_t* table, int32_t q,
                                  int32_t dcScale);
using CodeInterBlockFn = int32_t (*)(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table,
                                     int32_t q, int32_t threshold);
using CodeIntraCoeffsFn = void (*)(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table,
                                   int32_t q, int32_t dcScale);
using ReconIntraBlockFn = void (*)(K_QUANT_DSP* dsp, int16_t* recon, const int16_t* levels, const int16_t* table,
                                   int32_t q, int32_t dcScale);
using ReconInterBlockFn = void (*)(K_QUANT_DSP* dsp, int16_t* recon, const int16_t* levels, const int16_t* table,
                                   int32_t q, int32_t rowMask);
using BlockFn = void (*)(int16_t* block);
using BlockPictureFn = void (*)(int16_t* block, uint8_t* dst, int32_t stride);

struct K_QUANT_DSP {
    const char* Name;                    // slot 0
    void (*Emms)();                      // 1
    QuantInitTableFn QuantInitTable;     // 2: builds a table (scale map only in the SIMD member)
    QuantIntraFn QuantIntra;             // 3: levels; DC by the nearest integer of src[0] / divisor
    QuantInterFn QuantInter;             // 4: levels of all 64; returns the sum of |level|
    DequantIntraFn DequantIntra;         // 5: dst[0] = src[0] * multiplier; H.263 rule elsewhere
    DequantInterFn DequantInter;         // 6: rows whose mask bit is set, others cleared
    CodeIntraBlockFn CodeIntraBlock;     // 7: FDCT, quantise, dequantise into recon, IDCT recon
    CodeInterBlockFn CodeInterBlock;     // 8: FDCT, quantise into levels; codes if sum > threshold
    CodeIntraCoeffsFn CodeIntraCoeffs;   // 9: slot 7 without the inverse transform
    CodeInterBlockFn CodeInterCoeffs;    // 10: slot 8 without the inverse transform
    ReconIntraBlockFn ReconIntraBlock;   // 11: dequantise, IDCT
    ReconInterBlockFn ReconInterBlock;   // 12: dequantise, IDCT
    BlockFn ClearBlock;                  // 13: 64 zeros
    BlockFn ForwardDct;                  // 14: in place
    BlockFn InverseDctAll;               // 15: in place, every row in full
    BlockFn InverseDct;                  // 16: in place, same values (the plain member skips empty rows)
    BlockPictureFn InverseDctPut;        // 17: store clamped to 0..255
    BlockPictureFn InverseDctAdd;        // 18: add to the samples, clamped
    BlockFn InverseDctTop4;              // 19: slot 16 for blocks whose rows 4..7 are zero
    BlockPictureFn InverseDctTop4Put;    // 20
    BlockPictureFn InverseDctTop4Add;    // 21
    int32_t StatsOn;                     // 22: statistics switch
    int32_t InterDistortion;             // 23: wraps at 32 bits
    int32_t IntraDistortion;             // 24: wraps at 32 bits
};
static_assert(offsetof(K_QUANT_DSP, StatsOn) == 22 * sizeof(void*), "K_QUANT_DSP has 22 pointer slots");

// Copies the template for `cpuType` (2 "H263-MMX", 3 "H263-SSE", 4
// "H263-SSE2", anything else, 7 included, "H263-C") into *Dsp, then stores a
// non-zero `statsOption` in StatsOn; returns 1. A null Dsp raises the engine
// assertion "Dsp!=0".
int32_t SetupQuantDsp(K_QUANT_DSP* Dsp, int32_t cpuType, int32_t statsOption);
