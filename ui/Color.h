#pragma once
#include <cstdint>

#include <QColor>

// A Windows colour value as the settings file and the drawing code keep it:
// 0x00BBGGRR (red in the lowest byte).
#ifndef SENTRY_COLORREF_DEFINED
#define SENTRY_COLORREF_DEFINED
using COLORREF = std::uint32_t;
#endif

namespace ui {

constexpr COLORREF rgb(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

inline QColor toQColor(COLORREF c) { return QColor(redOf(c), greenOf(c), blueOf(c)); }
inline COLORREF fromQColor(const QColor& c) { return rgb(c.red(), c.green(), c.blue()); }
// The same colour as a 32-bit QRgb (0xAARRGGBB, opaque).
constexpr std::uint32_t toQRgb(COLORREF c)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(redOf(c)) << 16) |
           (static_cast<std::uint32_t>(greenOf(c)) << 8) | static_cast<std::uint32_t>(blueOf(c));
}

// RGB565 pixel of a colour: the top 5, 6 and 5 bits of red, green and blue.
constexpr std::uint16_t toRgb565(COLORREF c)
{
    return static_cast<std::uint16_t>(((redOf(c) >> 3) << 11) | ((greenOf(c) >> 2) << 5) | (blueOf(c) >> 3));
}
// The colour an RGB565 pixel shows, each field widened by repeating its top bits.
constexpr COLORREF fromRgb565(std::uint16_t p)
{
    const int r5 = (p >> 11) & 0x1F, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
    return rgb((r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2));
}

// Magenta is the one transparent colour of every skin picture and the source
// colour key of the live-view surfaces.
inline constexpr COLORREF kColorKey = 0xFF00FF;
inline constexpr std::uint16_t kColorKey565 = toRgb565(kColorKey); // 0xF81F
static_assert(kColorKey565 == 0xF81F);

} // namespace ui
