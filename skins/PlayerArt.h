#pragma once
// What the search and export programs' layouts share.
#include <cstdint>

#include "skins/ArtPlanBuilder.h"

namespace art {

// Pictures of the hour buttons, hour 0 to 23.
inline constexpr std::uint32_t kHourBitmaps[24] = {
    491, 492, 493, 494, 495, 496, 497, 498, 499, 501, 502, 503,
    504, 505, 506, 507, 508, 509, 510, 511, 513, 512, 489, 490,
};

// The time bar: background, thumb mask, thumb, dragged thumb, focused thumb
// (the plain one), mark bar; 8 pixels kept free at each end.
inline void SetTimeSlider(SKIN_ITEM& item, int anchor, int x, int y, int width, int height)
{
    SetItem(item, anchor, 3, x, y, width, height, 478, 0, 0, 8);
    item.nBitmapID[1] = 475;
    item.nBitmapID[2] = 476;
    item.nBitmapID[3] = 477;
    item.nBitmapID[4] = 476;
    item.nBitmapID[5] = 479;
}

} // namespace art
