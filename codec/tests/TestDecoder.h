/*
 * Turns a ParsedPicture into planar samples, macroblock by macroblock in raster order, six blocks
 * in each. Levels are scaled back to coefficients and inverse transformed; an intra block is that
 * result clamped, while an inter block adds it to a prediction fetched from the reference frame.
 * The output is a new buffer and the reference is only read, so a run of pictures is decoded by
 * passing each result in as the next reference.
 */
#pragma once
// Reconstructs a parsed picture the way a decoder of the picture syntax does,
// with the inverse transform of the encoder's own engine record, so that a
// picture coded without marks decodes to exactly the encoder's reference.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "K_QUANT_DSP.h"
#include "TestPictures.h"

namespace testpic {

inline int Dequant(int level, int q)
{
    // Zero has to leave early, since the formula below would give it a magnitude of q or q - 1.
    if (level == 0)
        return 0;
    // An even q takes one off, which keeps the magnitude odd: level 1 gives 9 at q = 3 and 11 at q
    // = 4.
    const int magnitude = q * (2 * std::abs(level) + 1) - (q % 2 == 0 ? 1 : 0);
    return std::clamp(level < 0 ? -magnitude : magnitude, -2048, 2047);
}

inline std::vector<std::uint8_t> Reconstruct(const ParsedPicture& pic, int width, int height,
                                             const std::vector<std::uint8_t>& reference, int cpuType)
{
    K_QUANT_DSP dsp{};
    SetupQuantDsp(&dsp, cpuType, 0);
    std::vector<std::uint8_t> out(FrameBytes(width, height));
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const int columns = width / 16;
    struct PlaneRef {
        std::size_t offset;
        int stride;
    };
    const PlaneRef planes[3] = {{0, width}, {luma, width / 2}, {luma + luma / 4, width / 2}};

    for (std::size_t m = 0; m < pic.macroblocks.size(); ++m) {
        const ParsedMacroblock& mb = pic.macroblocks[m];
        const int x = static_cast<int>(m % columns) * 16;
        const int y = static_cast<int>(m / columns) * 16;
        for (int k = 0; k < 6; ++k) {
            const PlaneRef& plane = planes[k < 4 ? 0 : k - 3];
            const int bx = k < 4 ? x + 8 * (k % 2) : x / 2;
            const int by = k < 4 ? y + 8 * (k / 2) : y / 2;
            std::uint8_t* dst = out.data() + plane.offset + static_cast<std::size_t>(by) * plane.stride + bx;
            const std::uint8_t* ref = reference.data() + plane.offset;
            const ParsedBlock& block = mb.blocks[k];

            std::int16_t coef[64] = {};
            bool residual = false;
            // An intra block is transformed even when it is not marked coded, because its DC is
            // still present.
            if (!mb.notCoded && (mb.intra || block.coded)) {
                for (int i = 0; i < 64; ++i)
                    coef[i] = static_cast<std::int16_t>(Dequant(block.levels[i], pic.quant));
                // This must follow the loop, which has scaled the DC in levels[0] like an ordinary
                // level; DC 100 becomes 800.
                if (mb.intra)
                    coef[0] = static_cast<std::int16_t>(8 * block.intraDc);
                dsp.InverseDct(coef);
                dsp.Emms();
                residual = true;
            }
            if (mb.intra) {
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        dst[r * plane.stride + c] = static_cast<std::uint8_t>(std::clamp<int>(coef[8 * r + c], 0, 255));
                continue;
            }
            // Prediction: luma at the full-pel vector, chroma at the derived half-pel vector.
            int vx = mb.mvx, vy = mb.mvy;
            if (k >= 4) {
                // Luma -6 half-pels is -3 full pels; halved for the smaller plane it is -3
                // half-pels.
                vx = (vx >> 1) | (vx % 4 != 0 ? 1 : 0);
                vy = (vy >> 1) | (vy % 4 != 0 ? 1 : 0);
            }
            // Division truncates towards zero, so both parts share the vector's sign: -3 splits
            // into -1 and -1, which averages the samples one and two to the left.
            const int fx = vx / 2, fy = vy / 2, hx = vx % 2, hy = vy % 2;
            if (k < 4 && (hx != 0 || hy != 0))
                throw std::runtime_error("odd luma vector");
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    const int px = bx + c + fx, py = by + r + fy;
                    auto at = [&](int xx, int yy) {
                        if (xx < 0 || yy < 0 || xx >= (k < 4 ? width : width / 2) || yy >= (k < 4 ? height : height / 2))
                            throw std::runtime_error("vector points outside the picture");
                        return static_cast<int>(ref[static_cast<std::size_t>(yy) * plane.stride + xx]);
                    };
                    int p;
                    if (hx != 0 && hy != 0)
                        p = (at(px, py) + at(px + hx, py) + at(px, py + hy) + at(px + hx, py + hy) + 2) >> 2;
                    else if (hx != 0)
                        p = (at(px, py) + at(px + hx, py) + 1) >> 1;
                    else if (hy != 0)
                        p = (at(px, py) + at(px, py + hy) + 1) >> 1;
                    else
                        p = at(px, py);
                    dst[r * plane.stride + c] =
                        static_cast<std::uint8_t>(std::clamp(p + (residual ? coef[8 * r + c] : 0), 0, 255));
                }
        }
    }
    return out;
}

} // namespace testpic
