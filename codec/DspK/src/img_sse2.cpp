// Image record: the MMX, SSE and SSE2 members, written with SSE2 intrinsics.
// "MMX" members work on 8 samples at a time without the packed sum of
// absolute differences; "SSE" members use it on 8 samples; "SSE2" members on
// whole 16-sample rows. No lane of any of them can saturate on 8-bit input.
#include "ImgKernels.h"

#if DSPK_HAVE_SSE2
#include <emmintrin.h>

#include <cstddef>

namespace dspk::img {
namespace {

inline const uint8_t* Row(const uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }
// Reads exactly 8 bytes, so an 8-wide block is not overrun, and clears the upper half of the
// register.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Interleaving with zero turns the low 8 bytes into unsigned 16-bit lanes; the upper 8 bytes are
// ignored.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// Sum of the four 32-bit lanes.
inline int32_t Sum32(__m128i v)
{
    // Lanes (a, b, c, d) become a + c and b + d in the low half; the second step adds those two
    // into lane 0.
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
}

// Sum of the four low 16-bit lanes (each below 32,768) by one multiply-add.
inline int32_t SumLow4Words(__m128i v)
{
    // The multiply-add treats its lanes as signed, hence the limit of 32,768.
    const __m128i pairs = _mm_madd_epi16(v, _mm_set1_epi16(1));
    return _mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_si128(pairs, 4));
}

// ---- MMX: absolute differences as the OR of two saturating subtractions ----

// Adds the 8 differences of one 8-byte group into the four 16-bit lanes.
inline __m128i AccumulateAbsDiff(__m128i acc, __m128i a, __m128i b)
{
    // A saturating subtraction stops at 0, so one of the two results is zero and the OR is the
    // absolute difference: for 10 and 13, 0 | 3 = 3.
    const __m128i diff = Widen(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
    // The upper four differences are folded onto the lower four. The upper lanes of acc then hold
    // partial sums that SumLow4Words leaves out.
    return _mm_adds_epu16(acc, _mm_add_epi16(diff, _mm_srli_si128(diff, 8)));
}

template <int W, int H, int RowStep>
int32_t SsdMmx(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y += RowStep)
        for (int x = 0; x < W; x += 8) {
            // Widening first keeps the sign of the difference, which runs from -255 to 255 and
            // does not fit a byte.
            const __m128i d = _mm_sub_epi16(Widen(Load8(Row(a, y, stride) + x)), Widen(Load8(Row(b, y, stride) + x)));
            // Squares the eight lanes and adds them in pairs, at most 2 * 65,025 = 130,050 for
            // each 32-bit lane and step.
            acc = _mm_add_epi32(acc, _mm_madd_epi16(d, d));
        }
    return Sum32(acc);
}

// Takes two rows per pass, one for each accumulator, so N must be even.
template <int N>
int32_t SumMmx(const uint8_t* a, int32_t stride)
{
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    for (int y = 0; y < N; y += 2)
        for (int x = 0; x < N; x += 8) {
            acc0 = _mm_add_epi16(acc0, Widen(Load8(Row(a, y, stride) + x)));
            acc1 = _mm_add_epi16(acc1, Widen(Load8(Row(a, y + 1, stride) + x)));
        }
    // For N = 16 a lane gathers 32 samples, at most 8,160, so the joined lanes are still positive
    // as signed numbers when the multiply-add widens them.
    return Sum32(_mm_madd_epi16(_mm_add_epi16(acc0, acc1), _mm_set1_epi16(1)));
}

template <int N>
int32_t SumSqMmx(const uint8_t* a, int32_t stride)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; x += 8) {
            const __m128i v = Widen(Load8(Row(a, y, stride) + x));
            // Multiplying the vector by itself gives the squares, already added in pairs in 32-bit
            // lanes.
            acc = _mm_add_epi32(acc, _mm_madd_epi16(v, v));
        }
    return Sum32(acc);
}

// ---- SSE: the packed sum of absolute differences on 8-byte groups ----------

inline int32_t LowWord(__m128i v) { return _mm_cvtsi128_si32(v) & 0xFFFF; }

// Each step yields one 16-bit sum for 8 bytes in the lowest lane. The whole total is kept in that
// lane, which holds up to 65,535, so W * H / RowStep must not exceed 257 samples; 16x16 gives at
// most 65,280.
template <int W, int H, int RowStep>
int32_t SadSse(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < H; y += RowStep)
        for (int x = 0; x < W; x += 8)
            acc = _mm_adds_epu16(acc, _mm_sad_epu8(Load8(Row(a, y, stride) + x), Load8(Row(b, y, stride) + x)));
    return LowWord(acc);
}

// The absolute difference from zero is the sample itself, so the same instruction adds up 8 bytes
// at a time.
template <int N>
int32_t SumSse(const uint8_t* a, int32_t stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; x += 8)
            acc = _mm_add_epi16(acc, _mm_sad_epu8(Load8(Row(a, y, stride) + x), zero));
    return LowWord(acc);
}

// ---- SSE2: whole 16-byte rows ----------------------------------------------

// The two half-row sums added, as a 16-bit number (at most 65,280).
inline int32_t FoldHalves16(__m128i acc) { return LowWord(_mm_add_epi16(acc, _mm_srli_si128(acc, 8))); }

// A 16-byte step gives two separate sums, one at the bottom of each 64-bit half. Each half gathers
// at most 16 * 8 * 255 = 32,640 before FoldHalves16 joins them.
template <int RowStep>
int32_t Sad16Sse2(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; y += RowStep)
        acc = _mm_adds_epu16(acc, _mm_sad_epu8(Load16(Row(a, y, stride)), Load16(Row(b, y, stride))));
    return FoldHalves16(acc);
}

// ---- filters: all eight output columns in the 16-bit lanes of one vector ----
// Lane i of the four vectors below holds source columns 2i - 1, 2i, 2i + 1
// and 2i + 2 of a row: the even and odd bytes of 16-byte loads at columns -1
// and +1, which together read exactly columns -1 to 16.

struct RowTaps {
    __m128i s0, s1, s2, s3;
};

// The left load covers columns -1 to 14 and the right one 1 to 16. Masking keeps the even bytes
// and the shift brings down the odd ones, so lane 0 holds columns -1, 0, 1, 2 and lane 7 holds 13,
// 14, 15, 16. The shift is logical, so a sample of 200 stays positive.
inline RowTaps SplitRow(const uint8_t* row)
{
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const __m128i left = Load16(row - 1);
    const __m128i right = Load16(row + 1);
    return {_mm_and_si128(left, mask), _mm_srli_epi16(left, 8), _mm_and_si128(right, mask),
            _mm_srli_epi16(right, 8)};
}

// Two additions replace a multiplication; this is right for negative lanes too, as long as the
// result fits 16 bits.
inline __m128i Times3(__m128i v) { return _mm_add_epi16(v, _mm_add_epi16(v, v)); }

enum FilterKind { kDecimate, kGradX, kGradY, kGradEnergy };

// Computes the same windows and rounding as the plain filter and also needs a readable border of
// one sample around the 16x16 block. All source rows are reduced before the first output row is
// written.
template <int Kind, typename Out>
void FilterMmx(Out* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    // h0: smoothed sum (or left-half sum for the energy), h1: derivative (or
    // right-half sum), for the 18 source rows -1 .. 16.
    __m128i h0[18], h1[18];
    // Each row is reduced once although neighbouring output rows overlap: output row j uses
    // entries 2j to 2j + 3, and row j + 1 starts at 2j + 2.
    for (int r = 0; r < 18; ++r) {
        const RowTaps t = SplitRow(Row(s, r - 1, sstride));
        if constexpr (Kind == kGradEnergy) {
            h0[r] = _mm_add_epi16(t.s0, Times3(t.s1));
            h1[r] = _mm_add_epi16(Times3(t.s2), t.s3);
        } else {
            // Samples with equal weights are added first, so one Times3 serves both. h0 reaches at
            // most 8 * 255 = 2,040 and h1 stays within +-1,020.
            h0[r] = _mm_add_epi16(_mm_add_epi16(t.s0, t.s3), Times3(_mm_add_epi16(t.s1, t.s2)));
            h1[r] = _mm_add_epi16(_mm_sub_epi16(t.s3, t.s0), Times3(_mm_sub_epi16(t.s2, t.s1)));
        }
    }
    for (int j = 0; j < 8; ++j) {
        const int r = 2 * j;
        __m128i packed;
        if constexpr (Kind == kDecimate) {
            // At most 8 * 2,040 = 16,320, which with the rounding term still fits a signed 16-bit
            // lane.
            __m128i v = _mm_add_epi16(_mm_add_epi16(h0[r], h0[r + 3]), Times3(_mm_add_epi16(h0[r + 1], h0[r + 2])));
            v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
            // The vector is packed with itself only to fill the register; the low 8 bytes are the
            // ones stored.
            packed = _mm_packus_epi16(v, v);
        } else if constexpr (Kind == kGradX) {
            __m128i v = _mm_add_epi16(_mm_add_epi16(h1[r], h1[r + 3]), Times3(_mm_add_epi16(h1[r + 1], h1[r + 2])));
            // The arithmetic shift keeps the sign, as the plain member's does: -100 gives (-100 +
            // 64) >> 7 = -1. Results lie between -64 and 64, so the signed pack below does not
            // clip them.
            v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(64)), 7);
            packed = _mm_packs_epi16(v, v);
        } else if constexpr (Kind == kGradY) {
            __m128i v = _mm_add_epi16(_mm_sub_epi16(h0[r + 3], h0[r]), Times3(_mm_sub_epi16(h0[r + 2], h0[r + 1])));
            v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(64)), 7);
            packed = _mm_packs_epi16(v, v);
        } else {
            const __m128i tl = _mm_add_epi16(h0[r], Times3(h0[r + 1]));
            const __m128i tr = _mm_add_epi16(h1[r], Times3(h1[r + 1]));
            const __m128i bl = _mm_add_epi16(Times3(h0[r + 2]), h0[r + 3]);
            const __m128i br = _mm_add_epi16(Times3(h1[r + 2]), h1[r + 3]);
            const __m128i round = _mm_set1_epi16(32);
            // Each quarter is at most 16 * 255 = 4,080, so the differences fit 16 bits and p and q
            // end up within +-64.
            const __m128i p = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(tl, br), round), 6);
            const __m128i q = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(tr, bl), round), 6);
            // Keeping only the low 16 bits of the products is exact here: each square is at most
            // 4,096 and their sum at most 8,192.
            const __m128i e = _mm_add_epi16(_mm_mullo_epi16(p, p), _mm_mullo_epi16(q, q));
            packed = _mm_packus_epi16(e, e); // the limit of 255
        }
        // Writes exactly the 8 bytes of one output row, leaving what follows in the destination
        // untouched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + std::ptrdiff_t{j} * dstride), packed);
    }
}

} // namespace

// ---- MMX members ------------------------------------------------------------

int32_t ImgRowDiff16x8Mmx(const uint8_t* a, int32_t stride)
{
    // Seven row pairs of two groups put at most 7 * 2 * 2 * 255 = 7,140 into each low lane, inside
    // the limit of SumLow4Words.
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 16; x += 8)
            acc = AccumulateAbsDiff(acc, Load8(Row(a, y, stride) + x), Load8(Row(a, y + 1, stride) + x));
    return SumLow4Words(acc);
}

int32_t ImgSsd8x8Mmx(const uint8_t* a, const uint8_t* b, int32_t stride) { return SsdMmx<8, 8, 1>(a, b, stride); }
int32_t ImgSsd16x16EvenMmx(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    return SsdMmx<16, 16, 2>(a, b, stride);
}
int32_t ImgSsd16x16Mmx(const uint8_t* a, const uint8_t* b, int32_t stride) { return SsdMmx<16, 16, 1>(a, b, stride); }
int32_t ImgMean8x8Mmx(const uint8_t* a, int32_t stride) { return SumMmx<8>(a, stride) >> 6; }
int32_t ImgMean16x16Mmx(const uint8_t* a, int32_t stride) { return SumMmx<16>(a, stride) >> 8; }
int32_t ImgMeanSq8x8Mmx(const uint8_t* a, int32_t stride) { return SumSqMmx<8>(a, stride) >> 6; }
int32_t ImgMeanSq16x16Mmx(const uint8_t* a, int32_t stride) { return SumSqMmx<16>(a, stride) >> 8; }

void ImgDecimate16x16Mmx(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterMmx<kDecimate>(d, dstride, s, sstride);
}
void ImgGradX16x16Mmx(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterMmx<kGradX>(d, dstride, s, sstride);
}
void ImgGradY16x16Mmx(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterMmx<kGradY>(d, dstride, s, sstride);
}
void ImgGradEnergy16x16Mmx(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterMmx<kGradEnergy>(d, dstride, s, sstride);
}

// ---- SSE members ------------------------------------------------------------

int32_t ImgSad8x8Sse(const uint8_t* a, const uint8_t* b, int32_t stride) { return SadSse<8, 8, 1>(a, b, stride); }
int32_t ImgSad16x16EvenSse(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    return SadSse<16, 16, 2>(a, b, stride);
}
int32_t ImgSad16x16Sse(const uint8_t* a, const uint8_t* b, int32_t stride) { return SadSse<16, 16, 1>(a, b, stride); }

int32_t ImgRowDiff16x8Sse(const uint8_t* a, int32_t stride)
{
    // The total is at most 28,560, so a single 16-bit lane is enough.
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 16; x += 8)
            acc = _mm_adds_epu16(acc, _mm_sad_epu8(Load8(Row(a, y, stride) + x), Load8(Row(a, y + 1, stride) + x)));
    return LowWord(acc);
}

int32_t ImgMean8x8Sse(const uint8_t* a, int32_t stride) { return SumSse<8>(a, stride) >> 6; }
int32_t ImgMean16x16Sse(const uint8_t* a, int32_t stride) { return SumSse<16>(a, stride) >> 8; }

// Gathers both sums in one pass over the block: the samples by absolute difference from zero, the
// squares from the widened lanes.
int32_t ImgVar16x16Sse(const uint8_t* a, int32_t stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    __m128i squares = zero;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 8) {
            const __m128i bytes = Load8(Row(a, y, stride) + x);
            sum = _mm_add_epi16(sum, _mm_sad_epu8(bytes, zero));
            const __m128i v = Widen(bytes);
            squares = _mm_add_epi32(squares, _mm_madd_epi16(v, v));
        }
    // The two means are truncated separately before the subtraction, as in Var16x16C; rounding or
    // combining them earlier would change the result.
    const int32_t m = LowWord(sum) >> 8;
    const int32_t m2 = Sum32(squares) >> 8;
    return m2 - m * m;
}

int32_t ImgAbsDev16x16Sse(const uint8_t* a, int32_t stride)
{
    const int32_t m = SumSse<16>(a, stride) >> 8;
    // The mean is 0 to 255; the cast only suits the parameter type, and the bits are read back as
    // unsigned. A mean of 200 passes as -56 and still counts as 200.
    const __m128i mean = _mm_set1_epi8(static_cast<char>(m));
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 8)
            acc = _mm_adds_epu16(acc, _mm_sad_epu8(Load8(Row(a, y, stride) + x), mean));
    return LowWord(acc);
}

// ---- SSE2 members -----------------------------------------------------------

int32_t ImgSad16x16EvenSse2(const uint8_t* a, const uint8_t* b, int32_t stride) { return Sad16Sse2<2>(a, b, stride); }
int32_t ImgSad16x16Sse2(const uint8_t* a, const uint8_t* b, int32_t stride) { return Sad16Sse2<1>(a, b, stride); }

int32_t ImgRowDiff16x8Sse2(const uint8_t* a, int32_t stride)
{
    __m128i acc = _mm_setzero_si128();
    // Each row is kept as the upper one of the next pair, so eight loads serve the seven pairs.
    __m128i upper = Load16(a);
    for (int y = 1; y < 8; ++y) {
        const __m128i lower = Load16(Row(a, y, stride));
        acc = _mm_adds_epu16(acc, _mm_sad_epu8(upper, lower));
        upper = lower;
    }
    return FoldHalves16(acc);
}

int32_t ImgMean16x16Sse2(const uint8_t* a, int32_t stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int y = 0; y < 16; ++y)
        acc = _mm_adds_epu16(acc, _mm_sad_epu8(Load16(Row(a, y, stride)), zero));
    // The folded sum is at most 65,280, so it is complete before the shift divides it by 256.
    return FoldHalves16(acc) >> 8;
}

int32_t ImgMeanSq16x16Sse2(const uint8_t* a, int32_t stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int y = 0; y < 16; ++y) {
        const __m128i bytes = Load16(Row(a, y, stride));
        // A 16-byte row does not fit one vector once widened, so its halves are squared
        // separately.
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        // Each 32-bit lane takes four squares per row, at most 16 * 4 * 65,025 = 4,161,600 for the
        // block.
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return Sum32(acc) >> 8;
}

} // namespace dspk::img

#endif
