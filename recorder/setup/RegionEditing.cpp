#include "recorder/setup/RegionEditing.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr int kCode320x240 = 2;
constexpr int kCode640x480 = 4;
} // namespace

RegionDrawn AddRegionBox(MD_REGION& region, QPoint start, QPoint end, QPoint origin, int resolutionCode)
{
    if (std::abs(end.x() - start.x()) <= 1 && std::abs(end.y() - start.y()) <= 1)
        return RegionDrawn::Click;
    if (region.count >= kMdRegionSlots)
        return RegionDrawn::Full;
    if (resolutionCode != kCode320x240 && resolutionCode != kCode640x480)
        return RegionDrawn::NotKept;
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        if (region.enabled[slot])
            continue;
        region.enabled[slot] = 1;
        region.rect[slot] = {std::min(start.x(), end.x()) - origin.x(), std::min(start.y(), end.y()) - origin.y(),
                             std::max(start.x(), end.x()) - origin.x(), std::max(start.y(), end.y()) - origin.y()};
        ++region.count;
        return RegionDrawn::Added;
    }
    return RegionDrawn::NotKept;
}

bool RemoveRegionBoxAt(MD_REGION& region, QPoint p)
{
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        const auto& r = region.rect[slot];
        if (!region.enabled[slot] || p.x() < r.left || p.x() >= r.right || p.y() < r.top || p.y() >= r.bottom)
            continue;
        --region.count;
        region.enabled[slot] = 0;
        region.rect[slot] = {0, 0, 0, 0};
        break;
    }
    if (region.count > 0)
        return false;
    region.count = 0;
    return true;
}

void SetWholePictureRegion(MD_REGION& region)
{
    region = {};
    region.count = 1;
    region.enabled[0] = 1;
    region.rect[0] = {0, 0, 319, 239};
}
