#pragma once
// The variable-length codes of the coded picture syntax. Every table is the
// baseline H.263 one; codes are given as (value, length), written most
// significant bit first.
#include <array>
#include <cstdint>

namespace pressa {

struct Vlc {
    std::uint16_t code;
    std::uint8_t length;
};

// MCBPC of I pictures, macroblock type INTRA, by CBPC (block 4 most significant).
inline constexpr Vlc kMcbpcIntraPicture[4] = {{1, 1}, {1, 3}, {2, 3}, {3, 3}};
// MCBPC of P pictures, type INTER and type INTRA, by CBPC.
inline constexpr Vlc kMcbpcInter[4] = {{1, 1}, {3, 4}, {2, 4}, {5, 6}};
inline constexpr Vlc kMcbpcIntraInP[4] = {{3, 5}, {4, 8}, {3, 8}, {3, 7}};

// CBPY by the pattern of luma blocks 0..3 (block 0 most significant), as an
// intra macroblock codes it; inter macroblocks code the inverted pattern.
inline constexpr Vlc kCbpy[16] = {
    {3, 4}, {5, 5}, {4, 5}, {9, 4}, {3, 5}, {7, 4}, {2, 6}, {11, 4},
    {2, 5}, {3, 6}, {5, 4}, {10, 4}, {4, 4}, {8, 4}, {6, 4}, {3, 2},
};

// MVD by |difference| in half-pel units (0..32); a sign bit follows every
// non-zero difference.
inline constexpr Vlc kMvd[33] = {
    {1, 1},   {1, 2},   {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},   {3, 7},  {11, 9},
    {10, 9},  {9, 9},   {17, 10}, {16, 10}, {15, 10}, {14, 10}, {13, 10}, {12, 10}, {11, 10},
    {10, 10}, {9, 10},  {8, 10},  {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11},  {6, 11},
    {5, 11},  {4, 11},  {3, 11},  {2, 11},  {3, 12},  {2, 12},
};

// Transform coefficient events (LAST, RUN, |LEVEL|), without the sign bit.
struct TcoefEntry {
    std::uint8_t last;
    std::uint8_t run;
    std::uint8_t level;
    Vlc vlc;
};

inline constexpr TcoefEntry kTcoef[102] = {
    {0, 0, 1, {0x2, 2}},    {0, 0, 2, {0xf, 4}},    {0, 0, 3, {0x15, 6}},   {0, 0, 4, {0x17, 7}},
    {0, 0, 5, {0x1f, 8}},   {0, 0, 6, {0x25, 9}},   {0, 0, 7, {0x24, 9}},   {0, 0, 8, {0x21, 10}},
    {0, 0, 9, {0x20, 10}},  {0, 0, 10, {0x7, 11}},  {0, 0, 11, {0x6, 11}},  {0, 0, 12, {0x20, 11}},
    {0, 1, 1, {0x6, 3}},    {0, 1, 2, {0x14, 6}},   {0, 1, 3, {0x1e, 8}},   {0, 1, 4, {0xf, 10}},
    {0, 1, 5, {0x21, 11}},  {0, 1, 6, {0x50, 12}},  {0, 2, 1, {0xe, 4}},    {0, 2, 2, {0x1d, 8}},
    {0, 2, 3, {0xe, 10}},   {0, 2, 4, {0x51, 12}},  {0, 3, 1, {0xd, 5}},    {0, 3, 2, {0x23, 9}},
    {0, 3, 3, {0xd, 10}},   {0, 4, 1, {0xc, 5}},    {0, 4, 2, {0x22, 9}},   {0, 4, 3, {0x52, 12}},
    {0, 5, 1, {0xb, 5}},    {0, 5, 2, {0xc, 10}},   {0, 5, 3, {0x53, 12}},  {0, 6, 1, {0x13, 6}},
    {0, 6, 2, {0xb, 10}},   {0, 6, 3, {0x54, 12}},  {0, 7, 1, {0x12, 6}},   {0, 7, 2, {0xa, 10}},
    {0, 8, 1, {0x11, 6}},   {0, 8, 2, {0x9, 10}},   {0, 9, 1, {0x10, 6}},   {0, 9, 2, {0x8, 10}},
    {0, 10, 1, {0x16, 7}},  {0, 10, 2, {0x55, 12}}, {0, 11, 1, {0x15, 7}},  {0, 12, 1, {0x14, 7}},
    {0, 13, 1, {0x1c, 8}},  {0, 14, 1, {0x1b, 8}},  {0, 15, 1, {0x21, 9}},  {0, 16, 1, {0x20, 9}},
    {0, 17, 1, {0x1f, 9}},  {0, 18, 1, {0x1e, 9}},  {0, 19, 1, {0x1d, 9}},  {0, 20, 1, {0x1c, 9}},
    {0, 21, 1, {0x1b, 9}},  {0, 22, 1, {0x1a, 9}},  {0, 23, 1, {0x22, 11}}, {0, 24, 1, {0x23, 11}},
    {0, 25, 1, {0x56, 12}}, {0, 26, 1, {0x57, 12}}, {1, 0, 1, {0x7, 4}},    {1, 0, 2, {0x19, 9}},
    {1, 0, 3, {0x5, 11}},   {1, 1, 1, {0xf, 6}},    {1, 1, 2, {0x4, 11}},   {1, 2, 1, {0xe, 6}},
    {1, 3, 1, {0xd, 6}},    {1, 4, 1, {0xc, 6}},    {1, 5, 1, {0x13, 7}},   {1, 6, 1, {0x12, 7}},
    {1, 7, 1, {0x11, 7}},   {1, 8, 1, {0x10, 7}},   {1, 9, 1, {0x1a, 8}},   {1, 10, 1, {0x19, 8}},
    {1, 11, 1, {0x18, 8}},  {1, 12, 1, {0x17, 8}},  {1, 13, 1, {0x16, 8}},  {1, 14, 1, {0x15, 8}},
    {1, 15, 1, {0x14, 8}},  {1, 16, 1, {0x13, 8}},  {1, 17, 1, {0x18, 9}},  {1, 18, 1, {0x17, 9}},
    {1, 19, 1, {0x16, 9}},  {1, 20, 1, {0x15, 9}},  {1, 21, 1, {0x14, 9}},  {1, 22, 1, {0x13, 9}},
    {1, 23, 1, {0x12, 9}},  {1, 24, 1, {0x11, 9}},  {1, 25, 1, {0x7, 10}},  {1, 26, 1, {0x6, 10}},
    {1, 27, 1, {0x5, 10}},  {1, 28, 1, {0x4, 10}},  {1, 29, 1, {0x24, 11}}, {1, 30, 1, {0x25, 11}},
    {1, 31, 1, {0x26, 11}}, {1, 32, 1, {0x27, 11}}, {1, 33, 1, {0x58, 12}}, {1, 34, 1, {0x59, 12}},
    {1, 35, 1, {0x5a, 12}}, {1, 36, 1, {0x5b, 12}}, {1, 37, 1, {0x5c, 12}}, {1, 38, 1, {0x5d, 12}},
    {1, 39, 1, {0x5e, 12}}, {1, 40, 1, {0x5f, 12}},
};

// ESCAPE, then LAST (1 bit), RUN (6 bits) and LEVEL (8 bits, two's complement).
inline constexpr Vlc kTcoefEscape = {0x3, 7};

// Direct lookup of an event's code by (LAST, RUN, |LEVEL|); length 0 = escape.
struct TcoefLookup {
    static constexpr int kMaxRun = 64;
    static constexpr int kMaxLevel = 13;
    Vlc code[2][kMaxRun][kMaxLevel] = {};

    constexpr TcoefLookup()
    {
        for (const auto& e : kTcoef)
            code[e.last][e.run][e.level] = e.vlc;
    }
};
inline constexpr TcoefLookup kTcoefLookup{};

// Coefficient positions in transmission order: zigzag position k holds the
// coefficient at raster index kZigzag[k] (8 * row + column).
inline constexpr std::uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

} // namespace pressa
