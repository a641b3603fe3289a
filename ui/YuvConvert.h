#pragma once
#include <array>
#include <cstdint>

// Colour conversion of YUY2 pictures (packed 4:2:2: Y0 Cb Y1 Cr for each pair
// of pixels) into RGB, with the exact ITU-R BT.601 studio-range coefficients:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// each clamped to 0..255 and then truncated, so black (16, 128, 128) gives 0
// and white (235, 128, 128) gives 254. The sums are kept in thousandths as
// integers, so the result is exact, with no floating-point rounding at the
// integer boundaries. An RGB565 pixel keeps the top 5, 6 and 5 bits of the
// 8-bit values.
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

constexpr Rgb toRgb(int y, int cb, int cr)
{
    const auto& t = detail::kTables;
    const std::int32_t l = t.luma[y & 0xFF];
    return {static_cast<int>(detail::clampMilli(l + t.crRed[cr & 0xFF]) / 1000),
            static_cast<int>(detail::clampMilli(l - t.crGreen[cr & 0xFF] - t.cbGreen[cb & 0xFF]) / 1000),
            static_cast<int>(detail::clampMilli(l + t.cbBlue[cb & 0xFF]) / 1000)};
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
