// Quantiser and transform record: the plain quantiser members, the SIMD table
// builder, the sequence kernels common to all templates, the four templates
// and SetupQuantDsp. The transforms live in dct_c.cpp (plain),
// quant_model.cpp (SIMD models) and quant_sse2.cpp (SIMD).
#include <cstdlib>
#include <cstring>

#include "K_EXCEPTION.h"
#include "QuantKernels.h"

namespace dspk::quant {
namespace {

// Quantises and rebuilds 8x8 coefficient blocks with scalar arithmetic, and fills a caller's
// record of function pointers from one of four templates. SetupQuantDsp copies the template; the
// step table then has to come from that template's own initialiser, since the plain one writes a
// single entry per row and the SIMD one 64 entries on another scale. The sequence kernels run
// transform, quantiser and dequantiser through the record, so one body serves all four templates.
// While StatsOn is set, the coding kernels add their error to totals kept in the record.
inline void CheckStep(int32_t q, int32_t line)
{
    if (!(q > 0 && q < 32))
        RaiseAssert("q>0 && q<32", kDspFileQuant, line, nullptr);
}

inline int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

inline int16_t Limit2047(int64_t v) { return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v); }

// Plain level: |v| * R >> 15 with the sign of v (the rounding entry is 0).
inline int16_t PlainLevel(int32_t v, int32_t reciprocal)
{
    // At step 5 the table entry is 32768 / 10 = 3276, so 100 gives 327600 >> 15 = 9 and not 10:
    // the entry is cut down when built, and a multiple of 2q can fall one level short.
    if (v > 0)
        return Wrap16((v * reciprocal) >> 15);
    // The sign is taken off before the shift because >> rounds a negative number down: -100 at
    // step 5 gives -9 this way and would give -10 otherwise.
    if (v < 0)
        return Wrap16(-((-v * reciprocal) >> 15));
    return 0;
}

// H.263 reconstruction: |REC| = m |v| + a, limited to -2048..2047.
inline int16_t PlainRecon(int32_t v, int32_t m, int32_t a)
{
    // The product is limited, not wrapped: with m = 10 and a = 5, level 3 gives 35 and level 4000
    // gives 2047.
    if (v > 0)
        return Limit2047(int64_t{m} * v + a);
    if (v < 0)
        return Limit2047(int64_t{m} * v - a);
    return 0;
}

} // namespace

void QuantInitTableC(int16_t* table, int32_t, const uint8_t* scaleMap, int32_t)
{
    if (scaleMap != nullptr)
        RaiseAssert("Scale_Map==0", kDspFileQuant, 81, nullptr);
    // Steps 1 to 31 are the range CheckStep admits. Only the first entry of each row is written,
    // which is what the plain members read.
    for (int q = 1; q <= 31; ++q) {
        table[ReciprocalRow(q)] = static_cast<int16_t>(32768 / (2 * q));
        table[RoundingRow(q)] = 0;
        table[MultiplierRow(q)] = static_cast<int16_t>(2 * q);
        // The offset is odd at even steps too, so a non-zero level rebuilds to an odd value before
        // limiting: step 4 has m = 8 and a = 3, and level 2 gives 19.
        table[OffsetRow(q)] = static_cast<int16_t>(q & 1 ? q : q - 1);
    }
}

void QuantInitTableSimd(int16_t* table, int32_t, const uint8_t* scaleMap, int32_t)
{
    for (int q = 1; q <= 31; ++q) {
        // A map entry takes the place of 2q as the multiplier. It must not be 0, because the
        // reciprocal below divides by it.
        const int32_t m = scaleMap ? scaleMap[q - 1] : 2 * q;
        const int32_t half = m >> 1;
        // At step 1 (m = 2) the reciprocal 32769 does not fit; the SIMD
        // quantisers divide by 2 there instead of reading it.
        const int16_t reciprocal = Wrap16(65536 / m + 1);
        const int16_t rounding = half & 1 ? -1 : 0;
        const int16_t offset = static_cast<int16_t>(half & 1 ? half : half - 1);
        // The value is repeated 64 times because the SIMD members load table lane k beside
        // coefficient k.
        for (int k = 0; k < 64; ++k) {
            table[ReciprocalRow(q) + k] = reciprocal;
            table[RoundingRow(q) + k] = rounding;
            table[MultiplierRow(q) + k] = static_cast<int16_t>(m);
            table[OffsetRow(q) + k] = offset;
        }
    }
}

void QuantIntraC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor)
{
    CheckStep(q, 98);
    const int32_t reciprocal = table[ReciprocalRow(q)];
    const int32_t v0 = src[0];
    const int32_t h = dcDivisor >> 1;
    // Half the divisor, signed like the value, rounds to nearest with ties away from zero: with
    // divisor 8, 20 gives 24 / 8 = 3 and -20 gives -3.
    const int16_t dc = Wrap16(v0 >= 0 ? (v0 + h) / dcDivisor : (v0 - h) / dcDivisor);
    for (int k = 1; k < 64; ++k)
        dst[k] = PlainLevel(src[k], reciprocal);
    dst[0] = dc;
}

int32_t QuantInterC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q)
{
    CheckStep(q, 112);
    const int32_t reciprocal = table[ReciprocalRow(q)];
    int32_t sum = 0;
    for (int k = 0; k < 64; ++k) {
        dst[k] = PlainLevel(src[k], reciprocal);
        // Sums the magnitudes of the levels as stored; CodeInter compares the total with its
        // threshold.
        sum += std::abs(int32_t{dst[k]});
    }
    return sum;
}

void DequantIntraC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier)
{
    CheckStep(q, 129);
    const int32_t m = table[MultiplierRow(q)];
    const int32_t a = table[OffsetRow(q)];
    const int16_t dc = Limit2047(int64_t{src[0]} * dcMultiplier);
    for (int k = 1; k < 64; ++k)
        dst[k] = PlainRecon(src[k], m, a);
    dst[0] = dc;
}

void DequantInterC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask)
{
    CheckStep(q, 156);
    const int32_t m = table[MultiplierRow(q)];
    const int32_t a = table[OffsetRow(q)];
    for (int r = 0; r < 8; ++r) {
        // Bit r stands for row r: mask 0x0F rebuilds rows 0 to 3 and zeroes rows 4 to 7 without
        // reading their levels.
        if ((rowMask >> r) & 1) {
            for (int k = 8 * r; k < 8 * r + 8; ++k)
                dst[k] = PlainRecon(src[k], m, a);
        } else {
            std::memset(dst + 8 * r, 0, 8 * sizeof(int16_t));
        }
    }
}

void ClearBlockC(int16_t* block) { std::memset(block, 0, 64 * sizeof(int16_t)); }

} // namespace dspk::quant

namespace {

using namespace dspk::quant;

inline void AddWrapping(int32_t& total, int32_t value)
{
    // Adds as unsigned so that a total passing 2^31 - 1 wraps round; signed overflow would be
    // undefined.
    total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(value));
}

// ---- sequence kernels: every step goes through the record passed in --------

void CodeIntraBlock(K_QUANT_DSP* dsp, int16_t* recon, int16_t* block, const int16_t* table, int32_t q,
                    int32_t dcScale)
{
    dsp->ForwardDct(block);
    int16_t coefficients[64];
    // The quantiser below writes its levels over block, so the coefficients are copied first for
    // the error sum.
    if (dsp->StatsOn)
        std::memcpy(coefficients, block, sizeof coefficients);
    dsp->QuantIntra(block, block, table, q, dcScale);
    // recon has to be a different array from block: on return block holds the levels and recon the
    // rebuilt samples.
    dsp->DequantIntra(recon, block, table, q, dcScale);
    // The error is taken between coefficients, so this must come before the inverse transform
    // turns recon into samples.
    if (dsp->StatsOn)
        AddWrapping(dsp->IntraDistortion, BlockSquaredError(recon, coefficients));
    dsp->InverseDct(recon);
}

void CodeIntraCoeffs(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table, int32_t q,
                     int32_t dcScale)
{
    dsp->ForwardDct(block);
    int16_t coefficients[64];
    if (dsp->StatsOn)
        std::memcpy(coefficients, block, sizeof coefficients);
    dsp->QuantIntra(levels, block, table, q, dcScale);
    dsp->DequantIntra(block, levels, table, q, dcScale);
    if (dsp->StatsOn)
        AddWrapping(dsp->IntraDistortion, BlockSquaredError(block, coefficients));
}

template <bool Inverse>
int32_t CodeInter(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table, int32_t q,
                  int32_t threshold)
{
    dsp->ForwardDct(block);
    int16_t coefficients[64];
    if (dsp->StatsOn)
        std::memcpy(coefficients, block, sizeof coefficients);
    const int32_t sum = dsp->QuantInter(levels, block, table, q);
    // At or below the threshold the block counts as not coded. It keeps its forward coefficients,
    // and levels still holds what QuantInter wrote, so the caller must go by the returned 0. A
    // threshold of 0 drops only blocks whose levels are all 0.
    if (sum <= threshold) {
        if (dsp->StatsOn)
            AddWrapping(dsp->InterDistortion, BlockEnergy(coefficients));
        return 0;
    }
    dsp->DequantInter(block, levels, table, q, 255);
    if (dsp->StatsOn)
        AddWrapping(dsp->InterDistortion, BlockSquaredError(block, coefficients));
    if constexpr (Inverse)
        dsp->InverseDct(block);
    return sum;
}

int32_t CodeInterBlock(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table, int32_t q,
                       int32_t threshold)
{
    return CodeInter<true>(dsp, levels, block, table, q, threshold);
}

int32_t CodeInterCoeffs(K_QUANT_DSP* dsp, int16_t* levels, int16_t* block, const int16_t* table, int32_t q,
                        int32_t threshold)
{
    return CodeInter<false>(dsp, levels, block, table, q, threshold);
}

void ReconIntraBlock(K_QUANT_DSP* dsp, int16_t* recon, const int16_t* levels, const int16_t* table, int32_t q,
                     int32_t dcScale)
{
    dsp->DequantIntra(recon, levels, table, q, dcScale);
    dsp->InverseDct(recon);
}

void ReconInterBlock(K_QUANT_DSP* dsp, int16_t* recon, const int16_t* levels, const int16_t* table, int32_t q,
                     int32_t rowMask)
{
    dsp->DequantInter(recon, levels, table, q, rowMask & 0xFF);
    dsp->InverseDct(recon);
}

// ---- templates --------------------------------------------------------------

#define DSPK_SEQUENCES CodeIntraBlock, CodeInterBlock, CodeIntraCoeffs, CodeInterCoeffs, ReconIntraBlock, ReconInterBlock

// The entries are positional, so their order has to follow the record's declaration. The full
// inverse transforms also fill the three slots where the SIMD templates put their Top4 members.
constexpr K_QUANT_DSP kQuantC = {
    "H263-C",       DspNoEmms,      QuantInitTableC, QuantIntraC,    QuantInterC,    DequantIntraC,
    DequantInterC,  DSPK_SEQUENCES, ClearBlockC,     ForwardDctC,    InverseDctAllC, InverseDctC,
    InverseDctPutC, InverseDctAddC, InverseDctC,     InverseDctPutC, InverseDctAddC, 0,
    0,              0,
};

#if DSPK_HAVE_SSE2
#define DSPK_QUANT_SIMD(name)                                                                                      \
    {name,           DspEmms,           QuantInitTableSimd, QuantIntraSimd,        QuantInterSimd,                 \
     DequantIntraSimd, DequantInterSimd, DSPK_SEQUENCES,    ClearBlockSimd,        ForwardDctSimd,                 \
     InverseDctAllSimd, InverseDctSimd, InverseDctPutSimd,  InverseDctAddSimd,     InverseDctTop4Simd,             \
     InverseDctTop4PutSimd, InverseDctTop4AddSimd, 0, 0, 0}
#else
// Without SSE2 the SIMD templates hold the scalar models of their members.
#define DSPK_QUANT_SIMD(name)                                                                                      \
    {name,            DspEmms,           QuantInitTableSimd, QuantIntraModel,     QuantInterModel,                 \
     DequantIntraModel, DequantInterModel, DSPK_SEQUENCES,   ClearBlockC,         ForwardDctModel,                 \
     InverseDctModel, InverseDctModel,   InverseDctPutModel, InverseDctAddModel,  InverseDctTop4Model,             \
     InverseDctTop4PutModel, InverseDctTop4AddModel, 0, 0, 0}
#endif

constexpr K_QUANT_DSP kQuantMmx = DSPK_QUANT_SIMD("H263-MMX");
constexpr K_QUANT_DSP kQuantSse = DSPK_QUANT_SIMD("H263-SSE");
constexpr K_QUANT_DSP kQuantSse2 = DSPK_QUANT_SIMD("H263-SSE2");

#undef DSPK_QUANT_SIMD
#undef DSPK_SEQUENCES

} // namespace

int32_t SetupQuantDsp(K_QUANT_DSP* Dsp, int32_t cpuType, int32_t statsOption)
{
    if (Dsp == nullptr)
        RaiseAssert("Dsp!=0", kDspFileQuant, 440, nullptr);
    switch (cpuType) {
    // Copying overwrites the whole record, so an earlier StatsOn and the distortion totals
    // gathered so far are lost.
    case kCpuMmx: *Dsp = kQuantMmx; break;
    case kCpuSse: *Dsp = kQuantSse; break;
    case kCpuSse2: *Dsp = kQuantSse2; break;
    default: *Dsp = kQuantC; break; // types 0, 1, 7 and any other
    }
    // Has to follow the copy, which would otherwise put the template's 0 back.
    if (statsOption != 0)
        Dsp->StatsOn = statsOption;
    return 1;
}
