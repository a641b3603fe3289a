#pragma once
// Helpers the three libraries' constructors write their tables with.
#include <cstdint>
#include <cstring>

#include "skins/CArtPlan.h"

namespace art {

// Kinds of the frame records: nothing reads them.
inline constexpr std::uint8_t kRecorderFrameKind = 4;
inline constexpr std::uint8_t kPlayerFrameKind = 6;

inline void SetItem(SKIN_ITEM& item, int anchor, int kind, int x, int y, int width, int height,
                    std::uint32_t bitmap = 0, std::uint32_t back = 0, std::uint32_t text = 0, int extra = 0)
{
    std::memset(&item, 0, sizeof(item));
    item.byAnchor = static_cast<std::uint8_t>(anchor);
    item.byKind = static_cast<std::uint8_t>(kind);
    item.x = static_cast<std::uint16_t>(x);
    item.y = static_cast<std::uint16_t>(y);
    item.nWidth = static_cast<std::uint16_t>(width);
    item.nHeight = static_cast<std::uint16_t>(height);
    item.nExtra = static_cast<std::uint16_t>(extra);
    item.nBitmapID[0] = bitmap;
    item.crBack = back;
    item.crText = text;
}

// The frame table: the video area (left, top, right, bottom) and twelve
// pieces, each x, y, width, height, in the order top, left, bottom, right.
struct FrameTable {
    int video[4];
    int pieces[12][4];
};

inline void SetFrame(SKIN_ITEM (&frame)[kArtFrameItems], const FrameTable& table, std::uint8_t kind)
{
    std::memset(frame, 0, sizeof(frame));
    SetItem(frame[1], 0, kind, table.video[0], table.video[1], table.video[2], table.video[3]);
    for (int i = 0; i < 12; ++i) {
        const int* p = table.pieces[i];
        SetItem(frame[2 + i], 0, kind, p[0], p[1], p[2], p[3]);
    }
}

// Allocates the element table zero-filled.
inline SKIN_ITEM* NewItems(int count)
{
    auto* items = new SKIN_ITEM[count];
    std::memset(items, 0, sizeof(SKIN_ITEM) * static_cast<std::size_t>(count));
    return items;
}

} // namespace art
