// Image record: plain members, the four templates and SetupImgDsp.
#include "K_IMG_DSP.h"

#include <cstddef>
#include <cstdlib>

#include "ImgKernels.h"
#include "K_EXCEPTION.h"

namespace {

// The row number is widened before the product, so a large offset does not overflow 32 bits, and
// row -1 or a negative stride steps backwards correctly.
inline const uint8_t* Row(const uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }

// ---- differences (slots 2 to 8) ---------------------------------------------

template <int W, int H, int RowStep>
int32_t SadC(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    // With RowStep 2 only the even rows count and the sum is not doubled to make up for it. A full
    // 16x16 block gives at most 256 * 255 = 65,280, which still fits an unsigned 16-bit lane; the
    // SIMD versions depend on that.
    int32_t sum = 0;
    for (int y = 0; y < H; y += RowStep) {
        const uint8_t* ra = Row(a, y, stride);
        const uint8_t* rb = Row(b, y, stride);
        for (int x = 0; x < W; ++x)
            sum += std::abs(ra[x] - rb[x]);
    }
    return sum;
}

template <int W, int H, int RowStep>
int32_t SsdC(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    // At most 256 * 255 * 255 = 16,646,400, far inside 32 bits.
    int32_t sum = 0;
    for (int y = 0; y < H; y += RowStep) {
        const uint8_t* ra = Row(a, y, stride);
        const uint8_t* rb = Row(b, y, stride);
        for (int x = 0; x < W; ++x) {
            const int32_t d = ra[x] - rb[x];
            sum += d * d;
        }
    }
    return sum;
}

// Sums the vertical differences between neighbouring rows of one 16x8 block, a measure of how much
// it changes from line to line.
int32_t RowDiff16x8C(const uint8_t* a, int32_t stride)
{
    int32_t sum = 0;
    // Eight rows make seven pairs; an eighth pass would read a row below the block. The sum is at
    // most 7 * 16 * 255 = 28,560.
    for (int y = 0; y < 7; ++y) {
        const uint8_t* r0 = Row(a, y, stride);
        const uint8_t* r1 = Row(a, y + 1, stride);
        for (int x = 0; x < 16; ++x)
            sum += std::abs(r0[x] - r1[x]);
    }
    return sum;
}

// ---- sums (slots 9 to 14) ---------------------------------------------------

template <int N>
int32_t SumC(const uint8_t* a, int32_t stride)
{
    int32_t sum = 0;
    for (int y = 0; y < N; ++y) {
        const uint8_t* r = Row(a, y, stride);
        for (int x = 0; x < N; ++x)
            sum += r[x];
    }
    return sum;
}

template <int N>
int32_t SumSqC(const uint8_t* a, int32_t stride)
{
    int32_t sum = 0;
    for (int y = 0; y < N; ++y) {
        const uint8_t* r = Row(a, y, stride);
        for (int x = 0; x < N; ++x)
            sum += r[x] * r[x];
    }
    return sum;
}

// The shift drops the fraction instead of rounding: an 8x8 sum of 127 gives 1, not 2. The SIMD
// members truncate in the same way.
int32_t Mean8x8C(const uint8_t* a, int32_t stride) { return SumC<8>(a, stride) >> 6; }
int32_t Mean16x16C(const uint8_t* a, int32_t stride) { return SumC<16>(a, stride) >> 8; }
// The mean of the squares, not the square of the mean: a block half 0 and half 10 gives 50, where
// the squared mean would be 25.
int32_t MeanSq8x8C(const uint8_t* a, int32_t stride) { return SumSqC<8>(a, stride) >> 6; }
int32_t MeanSq16x16C(const uint8_t* a, int32_t stride) { return SumSqC<16>(a, stride) >> 8; }

// Both means are truncated before they are combined, so the result can lie well above the exact
// variance. With 255 samples of 10 and one of 9, m is 2559 >> 8 = 9 and m2 is 25581 >> 8 = 99,
// giving 18. A SIMD version must truncate at the same two points to match. The result is never
// negative, because the mean square is at least m * m.
int32_t Var16x16C(const uint8_t* a, int32_t stride)
{
    const int32_t m = SumC<16>(a, stride) >> 8;
    const int32_t m2 = SumSqC<16>(a, stride) >> 8;
    return m2 - m * m;
}

// Needs two passes, since the mean must be known before the deviations can be taken. The result is
// the plain sum over 256 samples, not divided by their number.
int32_t AbsDev16x16C(const uint8_t* a, int32_t stride)
{
    const int32_t m = SumC<16>(a, stride) >> 8;
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* r = Row(a, y, stride);
        for (int x = 0; x < 16; ++x)
            sum += std::abs(r[x] - m);
    }
    return sum;
}

// ---- filters (slots 15 to 18) -----------------------------------------------
// Output cell (j, i) reads the 4x4 window of source rows 2j - 1 .. 2j + 2 and
// columns 2i - 1 .. 2i + 2, smoothing taps w = (1, 3, 3, 1) and derivative
// taps e = (-1, -3, 3, 1). Each output column's 18 source rows are reduced
// horizontally once and shared by the two output rows that read them.

enum FilterKind { kDecimate, kGradX, kGradY, kGradEnergy };

// Reduces a 16x16 block to 8x8 cells. The windows reach one sample beyond the block on each side,
// so rows and columns -1 and 16 of s must be readable. d must not overlap s, because one output
// column is written before the source of the next is read.
template <int Kind, typename Out>
void FilterC(Out* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    for (int i = 0; i < 8; ++i) {
        int32_t h0[18]; // smoothed (or left half) horizontal value of rows -1..16
        int32_t h1[18]; // derivative (or right half) horizontal value
        for (int r = 0; r < 18; ++r) {
            const uint8_t* p = Row(s, r - 1, sstride) + 2 * i - 1;
            // The energy needs the four quarters of the window apart, so the left and right column
            // pairs are kept separate here instead of being combined.
            if constexpr (Kind == kGradEnergy) {
                h0[r] = p[0] + 3 * p[1];
                h1[r] = 3 * p[2] + p[3];
            } else {
                h0[r] = p[0] + 3 * p[1] + 3 * p[2] + p[3];
                h1[r] = -p[0] - 3 * p[1] + 3 * p[2] + p[3];
            }
        }
        for (int j = 0; j < 8; ++j) {
            const int r = 2 * j; // rows 2j - 1 + u sit at r + u
            int32_t value;
            if constexpr (Kind == kDecimate) {
                // The taps add up to 8 * 8 = 64, so a flat area keeps its value: 100 gives (6400 +
                // 32) >> 6 = 100. The largest result is 255, so no clamp is needed.
                value = (h0[r] + 3 * h0[r + 1] + 3 * h0[r + 2] + h0[r + 3] + 32) >> 6;
            } else if constexpr (Kind == kGradX) {
                // The sum lies within +-4 * 8 * 255 = +-8160, so the result runs from -64 to 64
                // and fits int8_t.
                value = (h1[r] + 3 * h1[r + 1] + 3 * h1[r + 2] + h1[r + 3] + 64) >> 7;
            } else if constexpr (Kind == kGradY) {
                // The same weights with the directions swapped: smoothed across, derived down. The
                // range is again -64 to 64.
                value = (-h0[r] - 3 * h0[r + 1] + 3 * h0[r + 2] + h0[r + 3] + 64) >> 7;
            } else {
                const int32_t tl = h0[r] + 3 * h0[r + 1];
                const int32_t tr = h1[r] + 3 * h1[r + 1];
                const int32_t bl = 3 * h0[r + 2] + h0[r + 3];
                const int32_t br = 3 * h1[r + 2] + h1[r + 3];
                // Differences along the two diagonals of the window. Each quarter weighs (1 + 3) *
                // (1 + 3) = 16, so p and q stay within -64 to 64.
                const int32_t p = (tl - br + 32) >> 6;
                const int32_t q = (tr - bl + 32) >> 6;
                value = p * p + q * q;
                // The energy can reach 8192, while the output is a byte: p = 12, q = 10 gives 244,
                // but p = 16 alone already gives 256 and is cut to 255.
                if (value > 255)
                    value = 255;
            }
            (d + std::ptrdiff_t{j} * dstride)[i] = static_cast<Out>(value);
        }
    }
}

void Decimate16x16C(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterC<kDecimate>(d, dstride, s, sstride);
}
void GradX16x16C(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterC<kGradX>(d, dstride, s, sstride);
}
void GradY16x16C(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterC<kGradY>(d, dstride, s, sstride);
}
void GradEnergy16x16C(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride)
{
    FilterC<kGradEnergy>(d, dstride, s, sstride);
}

// ---- templates --------------------------------------------------------------

constexpr K_IMG_DSP kImgC = {
    "IMG--C-",        DspNoEmms,        SadC<8, 8, 1>,  SadC<16, 16, 2>,   SadC<16, 16, 1>, RowDiff16x8C,
    SsdC<8, 8, 1>,    SsdC<16, 16, 2>,  SsdC<16, 16, 1>, Mean8x8C,         Mean16x16C,      MeanSq8x8C,
    MeanSq16x16C,     Var16x16C,        AbsDev16x16C,   Decimate16x16C,    GradX16x16C,     GradY16x16C,
    GradEnergy16x16C,
};

#if DSPK_HAVE_SSE2
using namespace dspk::img;
// The MMX record holds the plain SADs: summing eight bytes at a time with
// widened differences ran at about three times the plain code's time.
constexpr K_IMG_DSP kImgMmx = {
    "IMG-MMX",          DspEmms,           SadC<8, 8, 1>,      SadC<16, 16, 2>,    SadC<16, 16, 1>,
    ImgRowDiff16x8Mmx,  ImgSsd8x8Mmx,      ImgSsd16x16EvenMmx, ImgSsd16x16Mmx,     ImgMean8x8Mmx,
    ImgMean16x16Mmx,    ImgMeanSq8x8Mmx,   ImgMeanSq16x16Mmx,  Var16x16C,          AbsDev16x16C,
    ImgDecimate16x16Mmx, ImgGradX16x16Mmx, ImgGradY16x16Mmx,   ImgGradEnergy16x16Mmx,
};
// Takes over the members that gain from the packed sum of absolute differences; the squared sums
// and the filters stay those of the MMX record. The initialisers are positional, so their order
// must follow the fields of K_IMG_DSP.
constexpr K_IMG_DSP kImgSse = {
    "IMG-SSE",          DspEmms,           ImgSad8x8Sse,       ImgSad16x16EvenSse, ImgSad16x16Sse,
    ImgRowDiff16x8Sse,  ImgSsd8x8Mmx,      ImgSsd16x16EvenMmx, ImgSsd16x16Mmx,     ImgMean8x8Sse,
    ImgMean16x16Sse,    ImgMeanSq8x8Mmx,   ImgMeanSq16x16Mmx,  ImgVar16x16Sse,     ImgAbsDev16x16Sse,
    ImgDecimate16x16Mmx, ImgGradX16x16Mmx, ImgGradY16x16Mmx,   ImgGradEnergy16x16Mmx,
};
// Replaces the 16-sample-wide differences, mean and mean square with whole-row versions and keeps
// the narrower members for the rest.
constexpr K_IMG_DSP kImgSse2 = {
    "IMG-SSE2",         DspEmms,            ImgSad8x8Sse,       ImgSad16x16EvenSse2, ImgSad16x16Sse2,
    ImgRowDiff16x8Sse2, ImgSsd8x8Mmx,       ImgSsd16x16EvenMmx, ImgSsd16x16Mmx,      ImgMean8x8Sse,
    ImgMean16x16Sse2,   ImgMeanSq8x8Mmx,    ImgMeanSq16x16Sse2, ImgVar16x16Sse,      ImgAbsDev16x16Sse,
    ImgDecimate16x16Mmx, ImgGradX16x16Mmx,  ImgGradY16x16Mmx,   ImgGradEnergy16x16Mmx,
};
#else
// Without SSE2 the SIMD records carry the plain members, which return the
// same results.
#define DSPK_IMG_FALLBACK(name)                                                                                    \
    {name,          DspEmms,      SadC<8, 8, 1>, SadC<16, 16, 2>, SadC<16, 16, 1>, RowDiff16x8C,   SsdC<8, 8, 1>,  \
     SsdC<16, 16, 2>, SsdC<16, 16, 1>, Mean8x8C,  Mean16x16C,     MeanSq8x8C,      MeanSq16x16C,   Var16x16C,      \
     AbsDev16x16C,  Decimate16x16C, GradX16x16C, GradY16x16C,   GradEnergy16x16C}
// These still differ from kImgC in their name and in holding DspEmms.
constexpr K_IMG_DSP kImgMmx = DSPK_IMG_FALLBACK("IMG-MMX");
constexpr K_IMG_DSP kImgSse = DSPK_IMG_FALLBACK("IMG-SSE");
constexpr K_IMG_DSP kImgSse2 = DSPK_IMG_FALLBACK("IMG-SSE2");
#undef DSPK_IMG_FALLBACK
#endif

} // namespace

// Copies one complete record into *Dsp. Failure is signalled by an exception, so the return value
// is 1 whenever the call returns.
int32_t SetupImgDsp(K_IMG_DSP* Dsp, int32_t cpuType)
{
    if (Dsp == nullptr)
        RaiseAssert("Dsp!=0", kDspFileImg, 516, nullptr);
    // Detection is consulted only for kCpuDetect, and its answer may be a type set by
    // ForceCpuType; another value is used as given.
    if (cpuType == kCpuDetect)
        cpuType = GetCpuType();
    switch (cpuType) {
    case kCpuMmx: *Dsp = kImgMmx; break;
    case kCpuSse: *Dsp = kImgSse; break;
    case kCpuSse2: *Dsp = kImgSse2; break;
    // The plain x86 type and unknown values both end up here.
    default: *Dsp = kImgC; break;
    }
    return 1;
}
