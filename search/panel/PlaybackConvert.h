#pragma once
#include <array>
#include <cstdint>

// The colour conversions of the playback display's RGB mode.
//
// 4:2:0 to RGB565 with the ITU-R BT.601 studio-range coefficients in 13-bit
// fixed point (each coefficient times 8192, rounded):
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// each sum shifted down by 13 bits (rounding down). Along a row each component
// then takes the low three bits of the same component of the previous pixel
// (0 at the row's start), is clamped to 0..255, hands its own low three bits
// on, and is cut to its top 5 (red, blue) or 6 (green) bits.
//
// RGB565 to 4:2:0, the fields widened to 8 bits by shifting (r5 << 3,
// g6 << 2, b5 << 3):
//   Y = ((66 R + 129 G + 25 B) >> 8) + 16 per pixel;
//   Cb = ((-38 R - 74 G + 112 B) >> 8) + 128 and Cr = ((112 R - 94 G - 18 B)
//   >> 8) + 128 of the mean R, G, B (rounded down) of each 2 x 2 block.
namespace playback {

inline constexpr int kFixedShift = 13;
inline constexpr int kLumaCoefficient = 9535;   // 1.164
inline constexpr int kCrRedCoefficient = 13074; // 1.596
inline constexpr int kCrGreenCoefficient = 6660; // 0.813
inline constexpr int kCbGreenCoefficient = 3203; // 0.391
inline constexpr int kCbBlueCoefficient = 16531; // 2.018

struct Rgb565Tables {
    std::array<std::int32_t, 256> luma{};
    std::array<std::int32_t, 256> crRed{};
    std::array<std::int32_t, 256> crGreen{};
    std::array<std::int32_t, 256> cbGreen{};
    std::array<std::int32_t, 256> cbBlue{};
};
constexpr Rgb565Tables MakeRgb565Tables()
{
    Rgb565Tables t;
    for (int i = 0; i < 256; ++i) {
        t.luma[i] = kLumaCoefficient * (i - 16);
        t.crRed[i] = kCrRedCoefficient * (i - 128);
        t.crGreen[i] = kCrGreenCoefficient * (i - 128);
        t.cbGreen[i] = kCbGreenCoefficient * (i - 128);
        t.cbBlue[i] = kCbBlueCoefficient * (i - 128);
    }
    return t;
}
inline constexpr Rgb565Tables kRgb565Tables = MakeRgb565Tables();

// `frame`: width x height luma, then the Cb and Cr planes (width / 2 x
// height / 2 each); `out`: rows of `pitchPixels` 16-bit pixels. Width and
// height even.
void Yuv420ToRgb565(std::uint16_t* out, int pitchPixels, const std::uint8_t* frame, int width, int height);
// The reverse: `in` rows of `pitchPixels` pixels into a 4:2:0 frame of
// width x height x 3 / 2 bytes.
void Rgb565ToYuv420(std::uint8_t* frame, const std::uint16_t* in, int pitchPixels, int width, int height);

} // namespace playback
