#pragma once

// Split layout index: 0 to 7 = 1, 4, 6, 8, 9, 10, 13 and 16 cells. The
// overlay board numbers the same layouts from the other end (7 minus the index).
enum SPLIT_LAYOUT : int {
    SPLIT_1 = 0,
    SPLIT_4 = 1,
    SPLIT_6 = 2,
    SPLIT_8 = 3,
    SPLIT_9 = 4,
    SPLIT_10 = 5,
    SPLIT_13 = 6,
    SPLIT_16 = 7,
};

inline constexpr int kSplitLayoutCount = 8;

// (pages, cells per page) of each layout.
inline constexpr int g_nSplitPages[kSplitLayoutCount][2] = {
    {16, 1}, {4, 4}, {3, 6}, {2, 8}, {2, 9}, {2, 10}, {2, 13}, {1, 16},
};

constexpr bool IsValidSplitLayout(int layout) { return layout >= 0 && layout < kSplitLayoutCount; }
constexpr int SplitModeOf(int layout) { return 7 - layout; }
