#pragma once
// Internal to the layer: the pixel loops behind Surface::blt, Surface::fill
// and the video widget's presentation, on plain pixel buffers.
#include <cstdint>
#include <optional>

#include "ui/Rect.h"
#include "ui/Surface.h"

namespace ui::blit {

struct View {
    std::uint8_t* bits;
    int pitch;
    int width;
    int height;
    PixelFormat format;
};

// Stretches `s` of `src` onto `d` of `dst` (both already checked: `s` inside
// `src`, neither empty); `d` may reach outside `dst` and is clipped there.
// `key` is the source colour key to skip, or none.
SurfaceStatus stretch(const View& dst, const Rect& d, const View& src, const Rect& s,
                      std::optional<std::uint16_t> key);

// Fills `d` (clipped to `dst`) with a pixel value of the view's format.
void fill(const View& dst, const Rect& d, std::uint32_t pixel);

} // namespace ui::blit
