/*
 * Converts pictures between planar 4:2:0 YUV and 16-bit RGB 5-6-5. The way to RGB uses fixed-point
 * tables and carries each pixel's rounding remainder along the row, which softens colour bands;
 * the way back uses integer weights and averages colour over 2 x 2 blocks. Neither function keeps
 * state between calls, and pitches count pixels, not bytes.
 */
#include "search/panel/PlaybackConvert.h"

#include <cstddef>

#include "ui/Yuv420.h"

namespace playback {

namespace {

struct Carried {
    int bits = 0;
    // The component with the previous pixel's low bits, clamped; keeps its
    // own low bits for the next pixel.
    int take(std::int32_t sum)
    {
        // With 103 twice in a row, the first gives 103 (five-bit level 12) and carries 7; the
        // second becomes 110 (level 13) and carries 6.
        int v = static_cast<int>(sum >> kFixedShift) + bits;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        bits = v & 7;
        return v;
    }
};

} // namespace

void Yuv420ToRgb565(std::uint16_t* out, int pitchPixels, const std::uint8_t* frame, int width, int height)
{
    const auto& t = kRgb565Tables;
    const ui::yuv::Yuv420Rows rows{frame, width, height};
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* luma = rows.luma(r);
        const std::uint8_t* cb = rows.cb(r);
        const std::uint8_t* cr = rows.cr(r);
        std::uint16_t* row = out + static_cast<std::ptrdiff_t>(r) * pitchPixels;
        // Fresh for each row, so no remainder crosses from one row's end to the next row's start.
        Carried red, green, blue;
        // Two pixels share one chroma sample; with an odd width the last column is not written.
        for (int pair = 0; pair < width / 2; ++pair) {
            const std::int32_t toRed = t.crRed[cr[pair]];
            const std::int32_t toGreen = t.crGreen[cr[pair]] + t.cbGreen[cb[pair]];
            const std::int32_t toBlue = t.cbBlue[cb[pair]];
            for (int k = 0; k < 2; ++k) {
                const std::int32_t l = t.luma[luma[2 * pair + k]];
                const int rv = red.take(l + toRed);
                const int gv = green.take(l - toGreen);
                const int bv = blue.take(l + toBlue);
                row[2 * pair + k] = static_cast<std::uint16_t>(((rv >> 3) << 11) | ((gv >> 2) << 5) | (bv >> 3));
            }
        }
    }
}

void Rgb565ToYuv420(std::uint8_t* frame, const std::uint16_t* in, int pitchPixels, int width, int height)
{
    // Cb and Cr follow the luma at quarter size: for 320 x 240 they start at bytes 76800 and
    // 96000.
    std::uint8_t* cbPlane = frame + width * height;
    std::uint8_t* crPlane = cbPlane + (width / 2) * (height / 2);
    // The low bits stay zero, so full red or blue is 248 and full green 252.
    auto red = [](std::uint16_t p) { return ((p >> 11) & 0x1F) << 3; };
    auto green = [](std::uint16_t p) { return ((p >> 5) & 0x3F) << 2; };
    auto blue = [](std::uint16_t p) { return (p & 0x1F) << 3; };
    for (int r = 0; r < height; ++r) {
        const std::uint16_t* row = in + static_cast<std::ptrdiff_t>(r) * pitchPixels;
        std::uint8_t* luma = frame + r * width;
        // Black gives 16 and full white 231, so the sum fits a byte.
        for (int x = 0; x < width; ++x)
            luma[x] = static_cast<std::uint8_t>(((66 * red(row[x]) + 129 * green(row[x]) + 25 * blue(row[x])) >> 8) + 16);
    }
    // An odd last row or column gets luma but adds nothing to chroma.
    for (int br = 0; br < height / 2; ++br) {
        const std::uint16_t* top = in + static_cast<std::ptrdiff_t>(2 * br) * pitchPixels;
        const std::uint16_t* bottom = top + pitchPixels;
        for (int bx = 0; bx < width / 2; ++bx) {
            const std::uint16_t p[4] = {top[2 * bx], top[2 * bx + 1], bottom[2 * bx], bottom[2 * bx + 1]};
            int R = 0, G = 0, B = 0;
            for (std::uint16_t q : p) {
                R += red(q);
                G += green(q);
                B += blue(q);
            }
            R /= 4;
            G /= 4;
            B /= 4;
            // The weights of each chroma sum add up to zero, so equal R, G and B give 128; results
            // stay within 18 to 236.
            cbPlane[br * (width / 2) + bx] = static_cast<std::uint8_t>(((-38 * R - 74 * G + 112 * B) >> 8) + 128);
            crPlane[br * (width / 2) + bx] = static_cast<std::uint8_t>(((112 * R - 94 * G - 18 * B) >> 8) + 128);
        }
    }
}

} // namespace playback
