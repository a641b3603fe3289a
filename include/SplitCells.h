#pragma once
#include "SplitLayout.h"

// The cell geometry of the split layouts, shared by the display engine (in
// back-buffer pixels) and the window layout manager (in window pixels).
//
// A layout divides the area of W x H into an n x n grid of units u = W / n and
// v = H / n (integer division). A cell at grid column c, row r spanning s units
// each way is X = c u + 1, Y = r v + 1, width s u - 2, height s v - 2, so that
// neighbouring cells are two pixels apart and a frame fits between them.
// The single view is the whole area without a border.
struct SplitCell {
    int x, y, w, h;
};

struct SplitCellPlace {
    int column, row, span;
};

// Grid size n of each layout.
inline constexpr int g_nSplitGrid[kSplitLayoutCount] = {1, 2, 3, 4, 3, 4, 4, 4};

// The cells of one page of each layout in slot order (unused entries zero).
inline constexpr SplitCellPlace g_SplitCellPlaces[kSplitLayoutCount][16] = {
    {{0, 0, 1}},
    {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
    // The large cell top left, the right column downwards, the bottom row leftwards.
    {{0, 0, 2}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1}, {0, 2, 1}},
    {{0, 0, 3}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}, {2, 3, 1}, {1, 3, 1}, {0, 3, 1}},
    {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {0, 2, 1}, {1, 2, 1}, {2, 2, 1}},
    // Two large cells in the middle, then the left and the right column downwards.
    {{1, 0, 2}, {1, 2, 2}, {0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}},
    // The large cell top left, the right half row by row, the bottom-left quarter row by row.
    {{0, 0, 2}, {2, 0, 1}, {3, 0, 1}, {2, 1, 1}, {3, 1, 1}, {2, 2, 1}, {3, 2, 1}, {2, 3, 1}, {3, 3, 1}, {0, 2, 1},
     {1, 2, 1}, {0, 3, 1}, {1, 3, 1}},
    {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {0, 2, 1}, {1, 2, 1},
     {2, 2, 1}, {3, 2, 1}, {0, 3, 1}, {1, 3, 1}, {2, 3, 1}, {3, 3, 1}},
};

// The cell of `slot` (0..15; later pages repeat the first page's cells) in
// `layout` for an area of width x height. An invalid layout gives an empty cell.
constexpr SplitCell SplitCellOf(int layout, int slot, int width, int height)
{
    if (!IsValidSplitLayout(layout) || slot < 0 || slot >= 16)
        return {0, 0, 0, 0};
    if (layout == SPLIT_1)
        return {0, 0, width, height};
    const SplitCellPlace place = g_SplitCellPlaces[layout][slot % g_nSplitPages[layout][1]];
    const int n = g_nSplitGrid[layout];
    const int u = width / n, v = height / n;
    return {place.column * u + 1, place.row * v + 1, place.span * u - 2, place.span * v - 2};
}
