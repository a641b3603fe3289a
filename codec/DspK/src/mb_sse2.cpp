// Macroblock record: the MMX, SSE and SSE2 members, written with SSE2
// intrinsics. The "MMX" members work on 8 samples at a time and widen to 16
// bits; the "SSE" members use the byte average on 8 samples, the "SSE2" ones
// on 16. Every member writes exactly the bytes of the plain member.
#include "MbKernels.h"

#if DSPK_HAVE_SSE2
#include <emmintrin.h>

#include <cstddef>

namespace dspk::mb {
namespace {

// Does the block transfers, predictions and border extension with SSE2 intrinsics, for the three
// SIMD records. The inner templates take block count, shape, position, rounding kind or vector
// width as parameters, and thin outer functions and constant tables give them linkable names.
// Prediction comes in two forms: McMmx widens to 16 bits and computes directly, while McAvg stays
// in bytes and corrects the rounding of the byte average. Both must agree with the plain members
// for every input, because the record chosen must not change the picture. No state is kept between
// calls.
enum McKind { kRound, kNoRound, kAverage };

// The offset is formed at pointer width, and y may be negative, as in the rows above a plane.
inline const uint8_t* Row(const uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }
inline uint8_t* Row(uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }

// Reads exactly 8 bytes and clears the upper half, so an 8-wide block never touches memory beyond
// its samples. No alignment is needed.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The unaligned form is required: prediction sources start at any sample, and x + 1 is odd
// whenever x is even.
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Interleaving with zero makes unsigned 16-bit lanes, so 200 stays 200 and does not turn negative.
// Only the low 8 bytes are used.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// ---- slots 2 to 11: one block row of 8 samples per step ---------------------

template <int Blocks>
void Store(uint8_t* picture, const int16_t* blocks, int32_t stride)
{
    // The pack clamps signed lanes to 0..255, so -5 becomes 0 and 300 becomes 255. It needs two
    // inputs, but only the low 8 bytes are stored, so v is simply passed twice.
    for (int y = 0; y < 8; ++y)
        for (int b = 0; b < Blocks; ++b) {
            const __m128i v = Load16(blocks + b * 64 + y * 8);
            Store8(Row(picture, y, stride) + 8 * b, _mm_packus_epi16(v, v));
        }
}

template <int Blocks>
void Add(uint8_t* picture, const int16_t* blocks, int32_t stride)
{
    for (int y = 0; y < 8; ++y)
        for (int b = 0; b < Blocks; ++b) {
            // The picture is both input and output here. At the extreme, 200 + 32760 saturates to
            // 32767 and packs to 255, just as the exact 32960 would clamp.
            uint8_t* p = Row(picture, y, stride) + 8 * b;
            // The saturating add can only clip sums that lie outside 0..255
            // anyway, so the packed result is the exact clamped sum.
            const __m128i sum = _mm_adds_epi16(Widen(Load8(p)), Load16(blocks + b * 64 + y * 8));
            Store8(p, _mm_packus_epi16(sum, sum));
        }
}

template <int Blocks>
void Load(int16_t* blocks, const uint8_t* picture, int32_t stride)
{
    // Block b starts 64 entries after the one before it and 8 samples further right in the
    // picture, the same layout that Store reads back.
    for (int y = 0; y < 8; ++y)
        for (int b = 0; b < Blocks; ++b)
            Store16(blocks + b * 64 + y * 8, Widen(Load8(Row(picture, y, stride) + 8 * b)));
}

template <int Blocks>
void Sub(int16_t* blocks, const uint8_t* picture, int32_t stride)
{
    for (int y = 0; y < 8; ++y)
        for (int b = 0; b < Blocks; ++b) {
            int16_t* e = blocks + b * 64 + y * 8;
            // The subtraction has to wrap and not saturate, because the plain member keeps the low
            // 16 bits: -32768 - 1 gives 32767 in both.
            Store16(e, _mm_sub_epi16(Load16(e), Widen(Load8(Row(picture, y, stride) + 8 * b))));
        }
}

template <int Blocks>
void Diff(int16_t* blocks, const uint8_t* a, const uint8_t* b, int32_t stride)
{
    // Both inputs are 0..255 after widening, so the lanes hold -255..255 and cannot wrap.
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < Blocks; ++k)
            Store16(blocks + k * 64 + y * 8, _mm_sub_epi16(Widen(Load8(Row(a, y, stride) + 8 * k)),
                                                           Widen(Load8(Row(b, y, stride) + 8 * k))));
}

// ---- prediction, MMX: widen, add the rounding term, shift, pack -------------

template <int W, int H, int Pos, int Kind>
void McMmx(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    // Rounding terms per 16-bit lane. The largest sum is 4 * 255 + 2 = 1022, so no lane overflows
    // and the formulas can be computed as written.
    const __m128i one = _mm_set1_epi16(1);
    const __m128i two = _mm_set1_epi16(2);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = Row(src, y, stride);
        uint8_t* d = Row(dst, y, stride);
        for (int x = 0; x < W; x += 8) {
            // kAverage is excluded because even a full-pixel prediction must still be combined
            // with the destination.
            if constexpr (Pos == 0 && Kind != kAverage) {
                Store8(d + x, Load8(s + x)); // a full-pixel copy needs no widening
                continue;
            }
            __m128i p = Widen(Load8(s + x));
            if constexpr (Pos == 1 || Pos == 2) {
                const __m128i b = Widen(Load8(Pos == 1 ? s + x + 1 : s + x + stride));
                p = _mm_add_epi16(p, b);
                // Without the term the shift rounds down: 1 and 2 give 1, with it 2. kAverage
                // interpolates like kRound.
                if constexpr (Kind != kNoRound)
                    p = _mm_add_epi16(p, one);
                p = _mm_srli_epi16(p, 1);
            } else if constexpr (Pos == 3) {
                p = _mm_add_epi16(p, Widen(Load8(s + x + 1)));
                p = _mm_add_epi16(p, Widen(Load8(s + x + stride)));
                p = _mm_add_epi16(p, Widen(Load8(s + x + stride + 1)));
                // Samples 0, 1, 0, 1 sum to 2, so (2 + 1) >> 2 = 0 for kNoRound and (2 + 2) >> 2 =
                // 1 otherwise.
                p = _mm_add_epi16(p, Kind == kNoRound ? one : two);
                p = _mm_srli_epi16(p, 2);
            }
            // Runs after the shift, since it averages the finished prediction with the
            // destination, rounding up whatever the position.
            if constexpr (Kind == kAverage)
                p = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, Widen(Load8(d + x))), one), 1);
            // Every lane is within 0..255 by now, so the pack only narrows and never clamps.
            Store8(d + x, _mm_packus_epi16(p, p));
        }
    }
}

// ---- prediction, SSE and SSE2: the byte average (x + y + 1) >> 1 ------------
// The round-down and four-sample forms correct the average's lowest bit:
//   (a + b) >> 1             = avg(a, b) - ((a ^ b) & 1)
//   (a + b + c + d + 2) >> 2 = avg(t, u) - (((a ^ b) | (c ^ d)) & (t ^ u) & 1)
//   (a + b + c + d + 1) >> 2 = avg(t, u) - ((((a ^ b) & (c ^ d)) | (t ^ u)) & 1)
// with t = avg(a, b) and u = avg(c, d); each holds for all byte values.

template <int Chunk>
inline __m128i LoadChunk(const uint8_t* p)
{
    // Any Chunk other than 8 means 16 bytes. The choice is made at compile time and costs nothing
    // in the loops.
    if constexpr (Chunk == 8)
        return Load8(p);
    else
        return Load16(p);
}

template <int Chunk>
inline void StoreChunk(uint8_t* p, __m128i v)
{
    if constexpr (Chunk == 8)
        Store8(p, v);
    else
        Store16(p, v);
}

template <int W, int H, int Pos, int Kind, int Chunk>
void McAvg(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    // Selects bit 0 of each byte, the only bit in which the rounded-up average can differ from the
    // wanted result.
    const __m128i lsb = _mm_set1_epi8(1);
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = Row(src, y, stride);
        uint8_t* d = Row(dst, y, stride);
        // W must be a multiple of Chunk. An 8-wide shape with Chunk 16 would overwrite the 8
        // samples to the right of the block.
        for (int x = 0; x < W; x += Chunk) {
            const __m128i a = LoadChunk<Chunk>(s + x);
            __m128i p = a;
            if constexpr (Pos == 1 || Pos == 2) {
                const __m128i b = LoadChunk<Chunk>(Pos == 1 ? s + x + 1 : s + x + stride);
                p = _mm_avg_epu8(a, b);
                // The byte average rounds up exactly when the sum is odd, that is when the lowest
                // bits differ. For 1 and 2 the average is 2, the xor is 3, and 2 - 1 = 1.
                if constexpr (Kind == kNoRound)
                    p = _mm_sub_epi8(p, _mm_and_si128(_mm_xor_si128(a, b), lsb));
            } else if constexpr (Pos == 3) {
                const __m128i b = LoadChunk<Chunk>(s + x + 1);
                const __m128i c = LoadChunk<Chunk>(s + x + stride);
                const __m128i e = LoadChunk<Chunk>(s + x + stride + 1);
                // Odd sums in the first stage mean that t or u was already rounded up. These bits
                // record that, since it can no longer be seen from t and u.
                const __m128i ab = _mm_xor_si128(a, b);
                const __m128i ce = _mm_xor_si128(c, e);
                const __m128i t = _mm_avg_epu8(a, b);
                const __m128i u = _mm_avg_epu8(c, e);
                const __m128i tu = _mm_xor_si128(t, u);
                // Averaging twice may round up twice. For 0, 1, 0, 0: t = 1, u = 0 and p = 1, but
                // (1 + 2) >> 2 = 0, so fix must remove 1.
                p = _mm_avg_epu8(t, u);
                __m128i fix;
                // For 0, 1, 0, 1 both t and u are 1, so tu is 0 and p is 1. kNoRound still
                // subtracts 1 because both pairs were odd, giving 0; the other kinds keep 1.
                if constexpr (Kind == kNoRound)
                    fix = _mm_or_si128(_mm_and_si128(ab, ce), tu);
                else
                    fix = _mm_and_si128(_mm_or_si128(ab, ce), tu);
                p = _mm_sub_epi8(p, _mm_and_si128(fix, lsb));
            }
            // Must follow the correction. Averaging an uncorrected p with the destination could
            // leave the result one too high.
            if constexpr (Kind == kAverage)
                p = _mm_avg_epu8(p, LoadChunk<Chunk>(d + x));
            StoreChunk<Chunk>(d + x, p);
        }
    }
}

template <int W, int H, int Pos, int Kind>
void McSse(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    McAvg<W, H, Pos, Kind, 8>(dst, src, stride);
}

template <int W, int H, int Pos, int Kind>
void McSse2(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    // Processes 16 samples per step, so only shapes with W = 16 may be instantiated; the tables
    // use it for 16x8 alone.
    McAvg<W, H, Pos, Kind, 16>(dst, src, stride);
}

// ---- border extension: MMX stores 8 bytes at a time, SSE 16 -----------------

template <int Chunk>
void FillMargin(uint8_t* p, uint8_t value, int count)
{
    // The intrinsic takes a char; the cast keeps the bit pattern for values above 127.
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    if constexpr (Chunk == 16) {
        // Only the 16-sample luma margins take the wide store. A chroma margin has 8 samples, and
        // a 16-byte store would overwrite 8 bytes beyond it, so that count falls through to the
        // loop.
        if (count == 16) {
            Store16(p, v);
            return;
        }
    }
    for (int i = 0; i < count; i += 8)
        Store8(p + i, v);
}

template <int Chunk>
void CopyRow(uint8_t* to, const uint8_t* from, int32_t bytes)
{
    int32_t i = 0;
    for (; i + Chunk <= bytes; i += Chunk)
        StoreChunk<Chunk>(to + i, LoadChunk<Chunk>(from + i));
    // Copies what is left when the stride is not a multiple of Chunk: 200 bytes are 12 steps of 16
    // and 8 single bytes.
    for (; i < bytes; ++i)
        to[i] = from[i];
}

template <int Chunk>
void Extend(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride)
{
    uint8_t* const luma = planes[0];
    const int32_t cw = width / 2;
    // Side margins come first, because the row copies below take the margins along and so fill the
    // corners. Height must be even, as each step covers two luma rows.
    for (int32_t k = 0; k < height / 2; ++k) {
        for (int32_t r = 2 * k; r <= 2 * k + 1; ++r) {
            uint8_t* row = Row(luma, r, stride);
            FillMargin<Chunk>(row - 16, row[0], 16);
            FillMargin<Chunk>(row + width, row[width - 1], 16);
        }
        for (int p = 1; p <= 2; ++p) {
            uint8_t* row = Row(planes[p], k, stride);
            FillMargin<Chunk>(row - 8, row[0], 8);
            FillMargin<Chunk>(row + cw, row[cw - 1], 8);
        }
    }
    const uint8_t* lumaTop = luma - 16;
    const uint8_t* lumaBottom = Row(luma, height - 1, stride) - 16;
    // Copying one stride from here also covers the second chroma plane, which lies beside the
    // first in the same rows.
    const uint8_t* chromaTop = planes[1] - 8;
    const uint8_t* chromaBottom = Row(planes[1], height / 2 - 1, stride) - 8;
    // Fills 16 luma and 8 chroma rows on each side, the rows next to the picture last. The source
    // rows lie inside the picture, so no copy changes them.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 2; ++j) {
            CopyRow<Chunk>(Row(luma, -16 + 2 * i + j, stride) - 16, lumaTop, stride);
            CopyRow<Chunk>(Row(luma, height + 2 * i + j, stride) - 16, lumaBottom, stride);
        }
        CopyRow<Chunk>(Row(planes[1], -8 + i, stride) - 8, chromaTop, stride);
        CopyRow<Chunk>(Row(planes[1], height / 2 + i, stride) - 8, chromaBottom, stride);
    }
}

} // namespace

// The templates have internal linkage; these ten functions are what the records in mb_c.cpp can
// point to. The pair forms handle two blocks side by side, 128 entries in all.
void StoreBlockPairMmx(uint8_t* picture, const int16_t* pair, int32_t stride) { Store<2>(picture, pair, stride); }
void StoreBlockMmx(uint8_t* picture, const int16_t* block, int32_t stride) { Store<1>(picture, block, stride); }
void AddBlockPairMmx(uint8_t* picture, const int16_t* pair, int32_t stride) { Add<2>(picture, pair, stride); }
void AddBlockMmx(uint8_t* picture, const int16_t* block, int32_t stride) { Add<1>(picture, block, stride); }
void LoadBlockPairMmx(int16_t* pair, const uint8_t* picture, int32_t stride) { Load<2>(pair, picture, stride); }
void LoadBlockMmx(int16_t* block, const uint8_t* picture, int32_t stride) { Load<1>(block, picture, stride); }
void SubBlockPairMmx(int16_t* pair, const uint8_t* picture, int32_t stride) { Sub<2>(pair, picture, stride); }
void SubBlockMmx(int16_t* block, const uint8_t* picture, int32_t stride) { Sub<1>(block, picture, stride); }
void DiffBlockPairMmx(int16_t* pair, const uint8_t* a, const uint8_t* b, int32_t stride) { Diff<2>(pair, a, b, stride); }
void DiffBlockMmx(int16_t* block, const uint8_t* a, const uint8_t* b, int32_t stride) { Diff<1>(block, a, b, stride); }

void ExtendBordersMmx(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride)
{
    Extend<8>(planes, width, height, stride);
}
// Serves both the "MB-SSE" and the "MB-SSE2" record.
void ExtendBordersSse(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride)
{
    Extend<16>(planes, width, height, stride);
}

#define DSPK_SHAPE(fn, W, H, K) fn<W, H, 0, K>, fn<W, H, 1, K>, fn<W, H, 2, K>, fn<W, H, 3, K>
// SSE shapes whose full-pixel entry is the MMX member.
#define DSPK_SSE_SHAPE(W, H, K) McMmx<W, H, 0, K>, McSse<W, H, 1, K>, McSse<W, H, 2, K>, McSse<W, H, 3, K>

// Shapes 16x8, 8x8 and 8x4 in that order, each with positions 0 to 3. The order must match the
// tables in mb_c.cpp, since callers index them all alike.
const K_MC_TABLE kMcRoundMmx = {{DSPK_SHAPE(McMmx, 16, 8, kRound), DSPK_SHAPE(McMmx, 8, 8, kRound),
                                 DSPK_SHAPE(McMmx, 8, 4, kRound)}};
// At position 0 nothing is interpolated, so these entries copy just as the kRound ones do.
const K_MC_TABLE kMcNoRoundMmx = {{DSPK_SHAPE(McMmx, 16, 8, kNoRound), DSPK_SHAPE(McMmx, 8, 8, kNoRound),
                                   DSPK_SHAPE(McMmx, 8, 4, kNoRound)}};
const K_MC_TABLE kMcAverageMmx = {{DSPK_SHAPE(McMmx, 16, 8, kAverage), DSPK_SHAPE(McMmx, 8, 8, kAverage),
                                   DSPK_SHAPE(McMmx, 8, 4, kAverage)}};

const K_MC_TABLE kMcRoundSse = {{DSPK_SSE_SHAPE(16, 8, kRound), DSPK_SSE_SHAPE(8, 8, kRound),
                                 DSPK_SSE_SHAPE(8, 4, kRound)}};
const K_MC_TABLE kMcNoRoundSse = {{DSPK_SSE_SHAPE(16, 8, kNoRound), DSPK_SSE_SHAPE(8, 8, kNoRound),
                                   DSPK_SSE_SHAPE(8, 4, kNoRound)}};
// The full-pixel entries here average through 16-bit lanes while the other positions use the byte
// average; both compute (p + d + 1) >> 1.
const K_MC_TABLE kMcAverageSse = {{DSPK_SSE_SHAPE(16, 8, kAverage), DSPK_SSE_SHAPE(8, 8, kAverage),
                                   DSPK_SSE_SHAPE(8, 4, kAverage)}};

// "MB-SSE2": 16x8 with 16-byte vectors; the smaller shapes as in "MB-SSE".
const K_MC_TABLE kMcRoundSse2 = {{DSPK_SHAPE(McSse2, 16, 8, kRound), DSPK_SSE_SHAPE(8, 8, kRound),
                                  DSPK_SSE_SHAPE(8, 4, kRound)}};
const K_MC_TABLE kMcNoRoundSse2 = {{DSPK_SHAPE(McSse2, 16, 8, kNoRound), DSPK_SSE_SHAPE(8, 8, kNoRound),
                                    DSPK_SSE_SHAPE(8, 4, kNoRound)}};
// The 16x8 full-pixel entry is McSse2 too, so one step averages all 16 samples of a row with the
// destination.
const K_MC_TABLE kMcAverageSse2 = {{DSPK_SHAPE(McSse2, 16, 8, kAverage), DSPK_SSE_SHAPE(8, 8, kAverage),
                                    DSPK_SSE_SHAPE(8, 4, kAverage)}};

#undef DSPK_SSE_SHAPE
#undef DSPK_SHAPE

} // namespace dspk::mb

#endif
