#include "codec/MotionSearch.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pressa {

MotionSearch::MotionSearch(int width, int height, bool sse2, const K_IMG_DSP* img)
    : width_(width), height_(height), sse2_(sse2), img_(img)
{
#if !defined(__SSE2__)
    sse2_ = false;
#endif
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

bool MotionSearch::MotionEstimation(const std::uint8_t* cur, const std::uint8_t* ref, int x, int y,
                                    motionvector& mv, int& zeroError) const
{
    const int stride = width_;
    const int xMin = std::max(0, x - kSearchRange);
    const int xMax = std::min(x + kSearchRange, width_ - 16);
    const int yMin = std::max(0, y - kSearchRange);
    const int yMax = std::min(y + kSearchRange, height_ - 16);
    const std::uint8_t* curMb = cur + y * stride + x;

    int zeroSad[4];
    const int e = SAD_Macroblock(ref + y * stride + x, curMb, zeroSad);
    zeroError = e - kZeroVectorBias;
    mv.halfX = mv.halfY = 0;
    if (zeroSad[0] < kSkipBlockSad && zeroSad[1] < kSkipBlockSad && zeroSad[2] < kSkipBlockSad &&
        zeroSad[3] < kSkipBlockSad) {
        mv.x = mv.y = 0;
        mv.error = zeroError;
        std::copy(zeroSad, zeroSad + 4, mv.blockSad);
        return true;
    }

    int bestError = zeroError;
    int bestX = 0, bestY = 0;
    int bestSad[4];
    std::copy(zeroSad, zeroSad + 4, bestSad);

    int cx = x, cy = y;         // centre
    int px = x, py = y;         // previous centre
    int sadP = e, sadC = e;
    int previousMin = 65536;
    static constexpr int kSteps[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}}; // left, down, right, up
    for (int step = 1; step <= kSearchSteps; ++step) {
        int stepMin = 65536;
        int sx = cx, sy = cy;
        bool any = false;
        for (const auto& d : kSteps) {
            const int nx = cx + d[0];
            const int ny = cy + d[1];
            if (nx < xMin || nx > xMax || ny < yMin || ny > yMax)
                continue;
            int sad;
            int blocks[4];
            if (nx == px && ny == py) {
                sad = sadP;
                std::fill(blocks, blocks + 4, INT_MAX);
            } else {
                sad = SAD_Macroblock(ref + ny * stride + nx, curMb, blocks);
            }
            if (sad < bestError) {
                bestError = sad;
                bestX = nx - x;
                bestY = ny - y;
                std::copy(blocks, blocks + 4, bestSad);
            }
            if (sad < stepMin) {
                stepMin = sad;
                sx = nx;
                sy = ny;
                any = true;
            }
        }
        // Turning back, or nowhere to go.
        if (!any || (sx == px && sy == py))
            break;
        px = cx;
        py = cy;
        sadP = sadC;
        cx = sx;
        cy = sy;
        sadC = stepMin;
        if (previousMin <= stepMin)
            break;
        previousMin = stepMin;
    }
    mv.x = bestX;
    mv.y = bestY;
    mv.error = bestError;
    std::copy(bestSad, bestSad + 4, mv.blockSad);
    return false;
}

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
    return deviation < error - kIntraMargin ? kModeIntra : kModeInter;
}

bool MotionSearch::MotionEstimationPicture(const std::uint8_t* cur, const std::uint8_t* ref, motionvector& mv,
                                           int row, int column) const
{
    const int x = 16 * column;
    const int y = 16 * row;
    int zeroError = 0;
    const bool skip = MotionEstimation(cur, ref, x, y, mv, zeroError);
    if (skip) {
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
