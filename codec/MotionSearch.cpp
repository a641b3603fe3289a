#include "codec/MotionSearch.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && !defined(DSPK_PORTABLE_ONLY)
#define PRESSA_HAVE_AVX2_SAD 1
#include <immintrin.h>
#endif
#endif

namespace pressa {
namespace {

// Intra when the macroblock's mean absolute deviation is below the error less the margin.
int ModeOfDeviation(int deviation, int error)
{
    return deviation < error - kIntraMargin ? kModeIntra : kModeInter;
}

// The zero vector's error and the skip test on its block SADs (`e` their
// sum); a skipped macroblock's record is then complete.
bool SkipsOnZeroVector(const int zeroSad[4], int e, motionvector& mv, int& zeroError)
{
    zeroError = e - kZeroVectorBias;
    mv.halfX = mv.halfY = 0;
    if (zeroSad[0] >= kSkipBlockSad || zeroSad[1] >= kSkipBlockSad || zeroSad[2] >= kSkipBlockSad ||
        zeroSad[3] >= kSkipBlockSad)
        return false;
    mv.x = mv.y = 0;
    mv.error = zeroError;
    std::copy(zeroSad, zeroSad + 4, mv.blockSad);
    return true;
}

// The greedy descent's state and its rule for one step, whichever way the
// SADs are measured. Neighbours come in the order left, down, right, up;
// `back` is the direction of the previous centre, whose SAD is known (none at
// the first step).
struct Descent {
    static constexpr int kDx[4] = {-1, 0, 1, 0};
    static constexpr int kDy[4] = {0, 1, 0, -1};
    // The SAD of a neighbour outside the window: above any real one.
    static constexpr int kOutside = 1 << 20;

    // For the macroblock at (x, y) of a width x height picture; `e`: the
    // zero vector's SAD, `zeroError`: the same less the bias.
    Descent(int x, int y, int width, int height, int e, int zeroError)
        : x0(x), y0(y), xMin(std::max(0, x - kSearchRange)), xMax(std::min(x + kSearchRange, width - 16)),
          yMin(std::max(0, y - kSearchRange)), yMax(std::min(y + kSearchRange, height - 16)), cx(x), cy(y), sadP(e),
          sadC(e), bestError(zeroError)
    {
    }

    // Whether the centre's neighbour in direction d lies inside the window.
    bool Inside(int d) const { return d == 0 ? cx > xMin : d == 1 ? cy < yMax : d == 2 ? cx < xMax : cy > yMin; }

    // Takes the SADs of the centre's four neighbours (kOutside for those
    // outside, sadP for the one behind) and moves to the least, the first in
    // the order on ties; that neighbour is also the only one of the step that
    // can improve on the best so far. Returns the direction moved, or -1 when
    // the search ends: nowhere to go, turning back, or no better than the
    // step before.
    __attribute__((always_inline)) int Step(const int sads[4])
    {
        // Each SAD with its direction in the two low bits.
        const int least = std::min(std::min(4 * sads[0], 4 * sads[1] + 1), std::min(4 * sads[2] + 2, 4 * sads[3] + 3));
        const int stepMin = least >> 2;
        const int chosen = least & 3;
        if (stepMin >= 65536)
            return -1;
        if (stepMin < bestError) {
            bestError = stepMin;
            bestX = cx + kDx[chosen] - x0;
            bestY = cy + kDy[chosen] - y0;
        }
        if (chosen == back)
            return -1;
        sadP = sadC;
        cx += kDx[chosen];
        cy += kDy[chosen];
        back = (chosen + 2) % 4;
        sadC = stepMin;
        if (previousMin <= stepMin)
            return -1;
        previousMin = stepMin;
        return chosen;
    }

    int x0, y0;
    int xMin, xMax, yMin, yMax; // the search window
    int cx, cy;
    int back = -1;
    int sadP, sadC;
    int previousMin = 65536;
    int bestError;
    int bestX = 0, bestY = 0;
};

} // namespace

MotionSearch::MotionSearch(int width, int height, bool sse2, const K_IMG_DSP* img)
    : width_(width), height_(height), sse2_(sse2), img_(img)
{
#if !defined(__SSE2__)
    sse2_ = false;
#endif
    ChooseTotalsKernels();
}

int MotionSearch::SAD_Macroblock(const std::uint8_t* ref, const std::uint8_t* cur, int sad[4]) const
{
    const int stride = width_;
#if defined(__SSE2__)
    if (sse2_) {
        // One packed SAD per row gives the left block's sum in the low lane and
        // the right block's in the high lane.
        __m128i top = _mm_setzero_si128();
        __m128i bottom = _mm_setzero_si128();
        for (int row = 0; row < 8; ++row) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + row * stride));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + row * stride));
            top = _mm_add_epi64(top, _mm_sad_epu8(r, c));
        }
        for (int row = 8; row < 16; ++row) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + row * stride));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + row * stride));
            bottom = _mm_add_epi64(bottom, _mm_sad_epu8(r, c));
        }
        sad[0] = _mm_cvtsi128_si32(top);
        sad[1] = _mm_cvtsi128_si32(_mm_srli_si128(top, 8));
        sad[2] = _mm_cvtsi128_si32(bottom);
        sad[3] = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8));
        return sad[0] + sad[1] + sad[2] + sad[3];
    }
#endif
    sad[0] = img_->ImgSad8x8(ref, cur, stride);
    sad[1] = img_->ImgSad8x8(ref + 8, cur + 8, stride);
    sad[2] = img_->ImgSad8x8(ref + 8 * stride, cur + 8 * stride, stride);
    sad[3] = img_->ImgSad8x8(ref + 8 * stride + 8, cur + 8 * stride + 8, stride);
    img_->Emms();
    return sad[0] + sad[1] + sad[2] + sad[3];
}

#if defined(__SSE2__)
namespace {

// N macroblock SADs in one pass over the current area's rows.
template <int N>
void MacroblockTotals(const std::uint8_t* const ref[4], const std::uint8_t* cur, int stride, int total[4])
{
    __m128i acc[N];
    for (int i = 0; i < N; ++i)
        acc[i] = _mm_setzero_si128();
    for (int row = 0; row < 16; ++row) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + row * stride));
        for (int i = 0; i < N; ++i) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref[i] + row * stride));
            acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(r, c));
        }
    }
    for (int i = 0; i < N; ++i)
        total[i] = _mm_cvtsi128_si32(acc[i]) + _mm_cvtsi128_si32(_mm_srli_si128(acc[i], 8));
}

#if defined(PRESSA_HAVE_AVX2_SAD)
// The same sums with 32-byte vectors: each packed SAD covers two rows.
__attribute__((target("avx2"), always_inline)) inline __m256i RowPair(const std::uint8_t* p, int row, int stride)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + row * stride))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (row + 1) * stride)), 1);
}

template <int N>
__attribute__((target("avx2"))) void MacroblockTotalsAvx2(const std::uint8_t* const ref[4], const std::uint8_t* cur,
                                                           int stride, int total[4])
{
    __m256i c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = RowPair(cur, 2 * i, stride);
    for (int i = 0; i < N; ++i) {
        __m256i acc = _mm256_sad_epu8(RowPair(ref[i], 0, stride), c[0]);
        for (int r = 1; r < 8; ++r)
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(RowPair(ref[i], 2 * r, stride), c[r]));
        const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        total[i] = _mm_cvtsi128_si32(_mm_add_epi64(t, _mm_srli_si128(t, 8)));
    }
}

// Rows p and p + stride in one vector.
__attribute__((target("avx2"), always_inline)) inline __m256i RowsAt(const std::uint8_t* p, std::ptrdiff_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// The current macroblock's rows as row pairs, kept in registers for a whole
// search: every candidate then costs only its own reference loads.
struct CurrentRows {
    __m256i pair[8];
};

__attribute__((target("avx2"), always_inline)) inline void LoadCurrent(const std::uint8_t* cur, int stride,
                                                                      CurrentRows& rows)
{
    for (int i = 0; i < 8; ++i)
        rows.pair[i] = RowPair(cur, 2 * i, stride);
}

// Packed SADs of row pairs first..last-1: lanes hold the even rows' left and
// right halves, then the odd rows' left and right halves.
// The reference rows are walked by pointer, two rows a step, so that no row
// offset needs a register of its own.
__attribute__((target("avx2"), always_inline)) inline __m256i PairSads(const CurrentRows& rows,
                                                                      const std::uint8_t* ref, std::ptrdiff_t stride,
                                                                      int first, int last)
{
    const std::uint8_t* p = ref + 2 * first * stride;
    __m256i acc = _mm256_setzero_si256();
    for (int i = first; i < last; ++i, p += 2 * stride)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(RowsAt(p, stride), rows.pair[i]));
    return acc;
}

// The left and right 8-wide sums of packed row-pair SADs, in 64-bit lanes 0 and 1.
__attribute__((target("avx2"), always_inline)) inline __m128i Halves(__m256i acc)
{
    return _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}

__attribute__((target("avx2"), always_inline)) inline int Total(const CurrentRows& rows, const std::uint8_t* ref,
                                                               int stride)
{
    const __m128i t = Halves(PairSads(rows, ref, stride, 0, 8));
    return _mm_cvtsi128_si32(_mm_add_epi64(t, _mm_srli_si128(t, 8)));
}

__attribute__((target("avx2"), always_inline)) inline int Sum(__m256i acc)
{
    const __m128i t = Halves(acc);
    return _mm_cvtsi128_si32(_mm_add_epi64(t, _mm_srli_si128(t, 8)));
}

// The totals one row above and one row below `ref`: the two share 14 of
// their rows, so every reference row pair is loaded once.
__attribute__((target("avx2"), always_inline)) inline void UpDownTotals(const CurrentRows& rows,
                                                                       const std::uint8_t* ref, std::ptrdiff_t stride,
                                                                       int& up, int& down)
{
    const std::uint8_t* p = ref - stride;
    __m256i accUp = _mm256_sad_epu8(RowsAt(p, stride), rows.pair[0]);
    __m256i accDown = _mm256_setzero_si256();
    for (int i = 1; i < 8; ++i) {
        p += 2 * stride;
        const __m256i r = RowsAt(p, stride);
        accUp = _mm256_add_epi64(accUp, _mm256_sad_epu8(r, rows.pair[i]));
        accDown = _mm256_add_epi64(accDown, _mm256_sad_epu8(r, rows.pair[i - 1]));
    }
    accDown = _mm256_add_epi64(accDown, _mm256_sad_epu8(RowsAt(p + 2 * stride, stride), rows.pair[7]));
    up = Sum(accUp);
    down = Sum(accDown);
}

// The macroblock's absolute deviation from its mean, as ChooseMode takes it.
__attribute__((target("avx2"), always_inline)) inline int Deviation(const CurrentRows& rows)
{
    __m256i sum = _mm256_setzero_si256();
    for (const __m256i& pair : rows.pair)
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(pair, _mm256_setzero_si256()));
    const __m256i mean = _mm256_set1_epi8(static_cast<char>(Sum(sum) / 256));
    __m256i deviation = _mm256_setzero_si256();
    for (const __m256i& pair : rows.pair)
        deviation = _mm256_add_epi64(deviation, _mm256_sad_epu8(pair, mean));
    return Sum(deviation);
}

__attribute__((target("avx2"), always_inline)) inline int BlockSads(const CurrentRows& rows, const std::uint8_t* ref,
                                                                   int stride, int sad[4])
{
    const __m128i top = Halves(PairSads(rows, ref, stride, 0, 4));
    const __m128i bottom = Halves(PairSads(rows, ref, stride, 4, 8));
    sad[0] = _mm_cvtsi128_si32(top);
    sad[1] = _mm_cvtsi128_si32(_mm_srli_si128(top, 8));
    sad[2] = _mm_cvtsi128_si32(bottom);
    sad[3] = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8));
    return sad[0] + sad[1] + sad[2] + sad[3];
}
#endif

} // namespace
#endif

void MotionSearch::ChooseTotalsKernels()
{
#if defined(PRESSA_HAVE_AVX2_SAD)
    // The wider sums are the same sums; only a processor with the SSE2 record
    // that also has AVX2 takes them.
    if (sse2_ && __builtin_cpu_supports("avx2")) {
        avx2_ = true;
        totals_[0] = MacroblockTotalsAvx2<1>;
        totals_[1] = MacroblockTotalsAvx2<2>;
        totals_[2] = MacroblockTotalsAvx2<3>;
        totals_[3] = MacroblockTotalsAvx2<4>;
        return;
    }
#endif
#if defined(__SSE2__)
    if (sse2_) {
        totals_[0] = MacroblockTotals<1>;
        totals_[1] = MacroblockTotals<2>;
        totals_[2] = MacroblockTotals<3>;
        totals_[3] = MacroblockTotals<4>;
    }
#endif
}

void MotionSearch::SAD_Totals(const std::uint8_t* const ref[4], int count, const std::uint8_t* cur, int total[4]) const
{
    if (totals_[0] != nullptr) {
        totals_[count - 1](ref, cur, width_, total);
        return;
    }
    for (int i = 0; i < count; ++i) {
        int sad[4];
        total[i] = SAD_Macroblock(ref[i], cur, sad);
    }
}

bool MotionSearch::MotionEstimation(const std::uint8_t* cur, const std::uint8_t* ref, int x, int y,
                                    motionvector& mv, int& zeroError) const
{
#if defined(PRESSA_HAVE_AVX2_SAD)
    if (avx2_)
        return MotionEstimationAvx2(cur, ref, x, y, mv, zeroError, false);
#endif
    const int stride = width_;
    const std::uint8_t* curMb = cur + y * stride + x;
    int zeroSad[4];
    const int e = SAD_Macroblock(ref + y * stride + x, curMb, zeroSad);
    if (SkipsOnZeroVector(zeroSad, e, mv, zeroError))
        return true;

    Descent descent(x, y, width_, height_, e, zeroError);
    for (int step = 1; step <= kSearchSteps; ++step) {
        int sads[4];
        const std::uint8_t* refs[4];
        int measured[4];
        int count = 0;
        for (int d = 0; d < 4; ++d) {
            if (!descent.Inside(d)) {
                sads[d] = Descent::kOutside;
            } else if (d == descent.back) {
                sads[d] = descent.sadP;
            } else {
                measured[count] = d;
                refs[count++] = ref + (descent.cy + Descent::kDy[d]) * stride + descent.cx + Descent::kDx[d];
            }
        }
        if (count > 0) {
            int totals[4];
            if (totals_[0] != nullptr)
                totals_[count - 1](refs, curMb, stride, totals);
            else
                SAD_Totals(refs, count, curMb, totals);
            for (int i = 0; i < count; ++i)
                sads[measured[i]] = totals[i];
        }
        if (descent.Step(sads) < 0)
            break;
    }
    const int bestX = descent.bestX, bestY = descent.bestY;
    mv.x = bestX;
    mv.y = bestY;
    mv.error = descent.bestError;
    // The block SADs of the chosen vector, measured once at the end.
    if (bestX == 0 && bestY == 0)
        std::copy(zeroSad, zeroSad + 4, mv.blockSad);
    else
        SAD_Macroblock(ref + (y + bestY) * stride + x + bestX, curMb, mv.blockSad);
    return false;
}

#if defined(PRESSA_HAVE_AVX2_SAD)
// The same search as MotionEstimation, step for step, with the current
// macroblock held in registers and the SADs computed in place.
__attribute__((target("avx2"))) bool MotionSearch::MotionEstimationAvx2(const std::uint8_t* cur,
                                                                         const std::uint8_t* ref, int x, int y,
                                                                         motionvector& mv, int& zeroError,
                                                                         bool decideMode) const
{
    const int stride = width_;
    CurrentRows rows;
    LoadCurrent(cur + y * stride + x, stride, rows);
    const std::uint8_t* const origin = ref + y * stride + x;
    int zeroSad[4];
    const int e = BlockSads(rows, origin, stride, zeroSad);
    if (SkipsOnZeroVector(zeroSad, e, mv, zeroError)) {
        if (decideMode)
            mv.mode = kModeInter;
        return true;
    }

    Descent descent(x, y, width_, height_, e, zeroError);
    const std::ptrdiff_t offsets[4] = {-1, stride, 1, -stride};
    const std::uint8_t* centre = origin;
    for (int step = 1; step <= kSearchSteps; ++step) {
        bool inside[4];
        for (int d = 0; d < 4; ++d)
            inside[d] = descent.Inside(d);
        const int back = descent.back;
        int sads[4];
        for (int d : {0, 2})
            sads[d] = !inside[d]  ? Descent::kOutside
                      : d == back ? descent.sadP
                                  : Total(rows, centre + offsets[d], stride);
        if (inside[1] && inside[3] && back != 1 && back != 3) {
            UpDownTotals(rows, centre, stride, sads[3], sads[1]);
        } else {
            for (int d : {1, 3})
                sads[d] = !inside[d]  ? Descent::kOutside
                          : d == back ? descent.sadP
                                      : Total(rows, centre + offsets[d], stride);
        }
        const int moved = descent.Step(sads);
        if (moved < 0)
            break;
        centre += offsets[moved];
    }
    const int bestX = descent.bestX, bestY = descent.bestY, bestError = descent.bestError;
    mv.x = bestX;
    mv.y = bestY;
    mv.error = bestError;
    if (bestX == 0 && bestY == 0)
        std::copy(zeroSad, zeroSad + 4, mv.blockSad);
    else
        BlockSads(rows, origin + bestY * stride + bestX, stride, mv.blockSad);
    if (decideMode) {
        mv.mode = bestError <= kIntraMargin ? kModeInter : ModeOfDeviation(Deviation(rows), bestError);
        if (mv.mode == kModeIntra)
            mv.x = mv.y = 0;
    }
    return false;
}
#endif

int MotionSearch::ChooseMode(const std::uint8_t* cur, int x, int y, int error) const
{
    const std::uint8_t* p = cur + y * width_ + x;
    int deviation = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int row = 0; row < 16; ++row)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + row * width_)), zero));
    const int mean = (_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8))) / 256;
    const __m128i m = _mm_set1_epi8(static_cast<char>(mean));
    __m128i dev = zero;
    for (int row = 0; row < 16; ++row)
        dev = _mm_add_epi64(dev, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + row * width_)), m));
    deviation = _mm_cvtsi128_si32(dev) + _mm_cvtsi128_si32(_mm_srli_si128(dev, 8));
#else
    int total = 0;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col)
            total += p[row * width_ + col];
    const int mean = total / 256;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col)
            deviation += std::abs(p[row * width_ + col] - mean);
#endif
    return ModeOfDeviation(deviation, error);
}

bool MotionSearch::MotionEstimationPicture(const std::uint8_t* cur, const std::uint8_t* ref, motionvector& mv,
                                           int row, int column) const
{
    const int x = 16 * column;
    const int y = 16 * row;
    int zeroError = 0;
#if defined(PRESSA_HAVE_AVX2_SAD)
    if (avx2_) // the search decides the mode too, from the rows it holds
        return MotionEstimationAvx2(cur, ref, x, y, mv, zeroError, true);
#endif
    const bool skip = MotionEstimation(cur, ref, x, y, mv, zeroError);
    if (skip || mv.error <= kIntraMargin) {
        // A deviation is never negative, so no such error can lose to intra.
        mv.mode = kModeInter;
    } else {
        mv.mode = ChooseMode(cur, x, y, mv.error);
        if (mv.mode == kModeIntra)
            mv.x = mv.y = 0;
    }
    mv.halfX = mv.halfY = 0;
    return skip;
}

} // namespace pressa
