#pragma once
// Full-pel motion estimation and the intra/inter decision of one macroblock
// of an inter picture: a skip test, a greedy descent of one-pixel steps inside
// a +-15 pixel window with a bias of 100 for the zero vector, and the
// mean-deviation test with a margin of 500.
#include <cstdint>

#include "K_IMG_DSP.h"

namespace pressa {

inline constexpr int kModeInter = 0;
inline constexpr int kModeIntra = 3;

// The result record of one macroblock.
struct motionvector {
    int x = 0;          // full-pel vector relative to the macroblock
    int y = 0;
    int halfX = 0;      // half-pel parts: always 0, the search is full-pel
    int halfY = 0;
    int error = 0;      // SAD of the chosen vector, less 100 for the zero vector
    int mode = kModeInter;
    int blockSad[4] = {}; // 8x8 SADs of luma blocks 0..3 at the chosen vector
};

// Bias in favour of the zero vector and the skip threshold of each 8x8 block.
inline constexpr int kZeroVectorBias = 100;
inline constexpr int kSkipBlockSad = 250;
inline constexpr int kSearchRange = 15;
inline constexpr int kSearchSteps = 30;
inline constexpr int kIntraMargin = 500;

class MotionSearch {
public:
    // `sse2` selects the inline SAD; otherwise the image record's ImgSad8x8
    // and its EMMS hook compute the same sums.
    MotionSearch(int width, int height, bool sse2, const K_IMG_DSP* img);

    // The four 8x8 SADs of the 16x16 areas at `ref` and `cur` (rows one luma
    // width apart) and their sum.
    int SAD_Macroblock(const std::uint8_t* ref, const std::uint8_t* cur, int sad[4]) const;

    // The 16x16 SADs of `count` (1 to 4) reference areas against one current
    // area in one pass: total[i] belongs to ref[i].
    void SAD_Totals(const std::uint8_t* const ref[4], int count, const std::uint8_t* cur, int total[4]) const;

    // The skip test and the descent for the macroblock at (x, y). Returns
    // true when the macroblock is skipped. `zeroError` receives the zero
    // vector's SAD less the bias.
    bool MotionEstimation(const std::uint8_t* cur, const std::uint8_t* ref, int x, int y, motionvector& mv,
                          int& zeroError) const;

    // kModeIntra when the macroblock's mean absolute deviation A satisfies
    // A < error - 500, else kModeInter.
    int ChooseMode(const std::uint8_t* cur, int x, int y, int error) const;

    // The whole decision for the macroblock in row `row`, column `column`.
    // Returns the skip flag; an intra decision zeroes the vector.
    bool MotionEstimationPicture(const std::uint8_t* cur, const std::uint8_t* ref, motionvector& mv, int row,
                                 int column) const;

private:
    void ChooseTotalsKernels();
    // MotionEstimation where the processor has AVX2; with `decideMode`, the
    // whole of MotionEstimationPicture.
    bool MotionEstimationAvx2(const std::uint8_t* cur, const std::uint8_t* ref, int x, int y, motionvector& mv,
                              int& zeroError, bool decideMode) const;

    // The SAD_Totals kernel for 1 to 4 references (entry count - 1); none
    // when the image record's sums are used.
    using TotalsKernel = void (*)(const std::uint8_t* const ref[4], const std::uint8_t* cur, int stride, int total[4]);

    int width_;
    int height_;
    bool sse2_;
    bool avx2_ = false; // the SSE2 record on a processor with AVX2
    TotalsKernel totals_[4] = {};
    const K_IMG_DSP* img_;
};

} // namespace pressa
