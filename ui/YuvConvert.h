#pragma once
#include <array>
#include <cstdint>

// Colour conversion of YUY2 pictures (packed 4:2:2: Y0 Cb Y1 Cr for each pair
// of pixels) into RGB, with the ITU-R BT.601 studio-range coefficients:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// each clamped to 0..255 and then truncated, so black (16, 128, 128) gives 0
// and white (235, 128, 128) gives 254.
//
// toRgb (the still-picture converter) computes in double precision, term by
// term in the order written above, as the snapshots have always been made;
// where the exact sum is a whole number the binary product can fall a hair
// short of it and the byte one level lower. toRgb565 (the display surfaces)
// keeps the sums in thousandths as integers, exact at those boundaries. An
// RGB565 pixel keeps the top 5, 6 and 5 bits of the 8-bit values.
namespace ui::yuv {

namespace detail {
struct Tables {
    std::array<std::int32_t, 256> luma{};   // 1164 (Y - 16)
    std::array<std::int32_t, 256> crRed{};  // 1596 (Cr - 128)
    std::array<std::int32_t, 256> crGreen{}; // 813 (Cr - 128)
    std::array<std::int32_t, 256> cbGreen{}; // 391 (Cb - 128)
    std::array<std::int32_t, 256> cbBlue{}; // 2018 (Cb - 128)
};
constexpr Tables makeTables()
{
    Tables t;
    for (int i = 0; i < 256; ++i) {
        t.luma[i] = 1164 * (i - 16);
        t.crRed[i] = 1596 * (i - 128);
        t.crGreen[i] = 813 * (i - 128);
        t.cbGreen[i] = 391 * (i - 128);
        t.cbBlue[i] = 2018 * (i - 128);
    }
    return t;
}
inline constexpr Tables kTables = makeTables();

// A sum in thousandths clamped to the thousandths of 0..255.
constexpr std::uint32_t clampMilli(std::int32_t v)
{
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255999 ? 255999 : v));
}
} // namespace detail

struct Rgb {
    int r;
    int g;
    int b;
};

namespace detail {
// The products of the formula for every level, each the same double the
// formula itself computes.
struct DoubleTables {
    std::array<double, 256> luma{};    // 1.164 (Y - 16)
    std::array<double, 256> crRed{};   // 1.596 (Cr - 128)
    std::array<double, 256> crGreen{}; // 0.813 (Cr - 128)
    std::array<double, 256> cbGreen{}; // 0.391 (Cb - 128)
    std::array<double, 256> cbBlue{};  // 2.018 (Cb - 128)
};
constexpr DoubleTables makeDoubleTables()
{
    DoubleTables t;
    for (int i = 0; i < 256; ++i) {
        t.luma[i] = 1.164 * (i - 16);
        t.crRed[i] = 1.596 * (i - 128);
        t.crGreen[i] = 0.813 * (i - 128);
        t.cbGreen[i] = 0.391 * (i - 128);
        t.cbBlue[i] = 2.018 * (i - 128);
    }
    return t;
}
inline constexpr DoubleTables kDoubleTables = makeDoubleTables();

// Clamped to 0..255, then truncated.
constexpr int toByte(double v)
{
    return v < 0.0 ? 0 : (v > 255.0 ? 255 : static_cast<int>(v));
}
} // namespace detail

constexpr Rgb toRgb(int y, int cb, int cr)
{
    const auto& t = detail::kDoubleTables;
    const double l = t.luma[y & 0xFF];
    return {detail::toByte(l + t.crRed[cr & 0xFF]), detail::toByte(l - t.crGreen[cr & 0xFF] - t.cbGreen[cb & 0xFF]),
            detail::toByte(l + t.cbBlue[cb & 0xFF])};
}

// floor(floor(v / 1000) / 8) = floor(v / 8000): one division per field.
constexpr std::uint16_t toRgb565(int y, int cb, int cr)
{
    const auto& t = detail::kTables;
    const std::int32_t l = t.luma[y & 0xFF];
    const std::uint32_t r = detail::clampMilli(l + t.crRed[cr & 0xFF]) / 8000;
    const std::uint32_t g = detail::clampMilli(l - t.crGreen[cr & 0xFF] - t.cbGreen[cb & 0xFF]) / 4000;
    const std::uint32_t b = detail::clampMilli(l + t.cbBlue[cb & 0xFF]) / 8000;
    return static_cast<std::uint16_t>((r << 11) | (g << 5) | b);
}

static_assert(toRgb565(16, 128, 128) == 0x0000);
static_assert(toRgb565(235, 128, 128) == 0xFFFF);

} // namespace ui::yuv
