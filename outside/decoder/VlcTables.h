#pragma once
// Decoding tables of the variable-length codes of the coded picture: the
// baseline H.263 MCBPC (I and P pictures), CBPY, MVD and TCOEF codes. Each
// table is indexed by the next bits of the stream (as many as its longest
// code) and answers the code's length and meaning; length 0 marks bits that
// start no code this syntax uses.
#include <array>
#include <cstdint>

namespace unpressa {

// A code as written: its value in the low `length` bits, most significant first.
struct Code {
    std::uint16_t value;
    std::uint8_t length;
};

// ---- MCBPC -----------------------------------------------------------------

struct McbpcEntry {
    std::uint8_t length; // 0: not a code of this syntax
    std::uint8_t intra;  // 1: intra macroblock
    std::uint8_t cbpc;   // bit 1 block 4, bit 0 block 5
};

// I pictures: macroblock type INTRA only, by CBPC.
inline constexpr Code kMcbpcIntraPictureCodes[4] = {{0b1, 1}, {0b001, 3}, {0b010, 3}, {0b011, 3}};
// P pictures: type INTER and type INTRA, by CBPC. The other types (INTER+Q,
// INTER4V, INTRA+Q) and stuffing do not occur in this syntax.
inline constexpr Code kMcbpcInterCodes[4] = {{0b1, 1}, {0b0011, 4}, {0b0010, 4}, {0b000101, 6}};
inline constexpr Code kMcbpcIntraInPCodes[4] = {{0b00011, 5}, {0b00000100, 8}, {0b00000011, 8}, {0b0000011, 7}};

inline constexpr int kMcbpcIntraPictureBits = 3;
inline constexpr int kMcbpcInterPictureBits = 8;

// ---- CBPY ------------------------------------------------------------------

// By the pattern of luma blocks 0..3 (block 0 most significant) of an intra
// macroblock; inter macroblocks carry the inverted pattern.
inline constexpr Code kCbpyCodes[16] = {
    {0b0011, 4}, {0b00101, 5}, {0b00100, 5}, {0b1001, 4}, {0b00011, 5}, {0b0111, 4}, {0b000010, 6}, {0b1011, 4},
    {0b00010, 5}, {0b000011, 6}, {0b0101, 4}, {0b1010, 4}, {0b0100, 4}, {0b1000, 4}, {0b0110, 4}, {0b11, 2},
};
inline constexpr int kCbpyBits = 6;

struct CbpyEntry {
    std::uint8_t length;
    std::uint8_t pattern;
};

// ---- MVD -------------------------------------------------------------------

// By |difference| in half-pel units, 0..32; a sign bit (1 negative) follows
// every non-zero difference.
inline constexpr Code kMvdCodes[33] = {
    {0b1, 1},           {0b01, 2},          {0b001, 3},         {0b0001, 4},        {0b000011, 6},
    {0b0000101, 7},     {0b0000100, 7},     {0b0000011, 7},     {0b000001011, 9},   {0b000001010, 9},
    {0b000001001, 9},   {0b0000010001, 10}, {0b0000010000, 10}, {0b0000001111, 10}, {0b0000001110, 10},
    {0b0000001101, 10}, {0b0000001100, 10}, {0b0000001011, 10}, {0b0000001010, 10}, {0b0000001001, 10},
    {0b0000001000, 10}, {0b0000000111, 10}, {0b0000000110, 10}, {0b0000000101, 10}, {0b0000000100, 10},
    {0b00000000111, 11}, {0b00000000110, 11}, {0b00000000101, 11}, {0b00000000100, 11}, {0b00000000011, 11},
    {0b00000000010, 11}, {0b000000000011, 12}, {0b000000000010, 12},
};
inline constexpr int kMvdBits = 12;

struct MvdEntry {
    std::uint8_t length;
    std::uint8_t magnitude;
};

// ---- TCOEF -----------------------------------------------------------------

// (LAST, RUN, |LEVEL|) and its code without the sign bit.
struct TcoefCode {
    std::uint8_t last;
    std::uint8_t run;
    std::uint8_t level;
    Code code;
};

inline constexpr TcoefCode kTcoefCodes[102] = {
    // LAST 0
    {0, 0, 1, {0b10, 2}}, {0, 0, 2, {0b1111, 4}}, {0, 0, 3, {0b010101, 6}}, {0, 0, 4, {0b0010111, 7}},
    {0, 0, 5, {0b00011111, 8}}, {0, 0, 6, {0b000100101, 9}}, {0, 0, 7, {0b000100100, 9}},
    {0, 0, 8, {0b0000100001, 10}}, {0, 0, 9, {0b0000100000, 10}}, {0, 0, 10, {0b00000000111, 11}},
    {0, 0, 11, {0b00000000110, 11}}, {0, 0, 12, {0b00000100000, 11}},
    {0, 1, 1, {0b110, 3}}, {0, 1, 2, {0b010100, 6}}, {0, 1, 3, {0b00011110, 8}}, {0, 1, 4, {0b0000001111, 10}},
    {0, 1, 5, {0b00000100001, 11}}, {0, 1, 6, {0b000001010000, 12}},
    {0, 2, 1, {0b1110, 4}}, {0, 2, 2, {0b00011101, 8}}, {0, 2, 3, {0b0000001110, 10}},
    {0, 2, 4, {0b000001010001, 12}},
    {0, 3, 1, {0b01101, 5}}, {0, 3, 2, {0b000100011, 9}}, {0, 3, 3, {0b0000001101, 10}},
    {0, 4, 1, {0b01100, 5}}, {0, 4, 2, {0b000100010, 9}}, {0, 4, 3, {0b000001010010, 12}},
    {0, 5, 1, {0b01011, 5}}, {0, 5, 2, {0b0000001100, 10}}, {0, 5, 3, {0b000001010011, 12}},
    {0, 6, 1, {0b010011, 6}}, {0, 6, 2, {0b0000001011, 10}}, {0, 6, 3, {0b000001010100, 12}},
    {0, 7, 1, {0b010010, 6}}, {0, 7, 2, {0b0000001010, 10}},
    {0, 8, 1, {0b010001, 6}}, {0, 8, 2, {0b0000001001, 10}},
    {0, 9, 1, {0b010000, 6}}, {0, 9, 2, {0b0000001000, 10}},
    {0, 10, 1, {0b0010110, 7}}, {0, 10, 2, {0b000001010101, 12}},
    {0, 11, 1, {0b0010101, 7}}, {0, 12, 1, {0b0010100, 7}}, {0, 13, 1, {0b00011100, 8}},
    {0, 14, 1, {0b00011011, 8}}, {0, 15, 1, {0b000100001, 9}}, {0, 16, 1, {0b000100000, 9}},
    {0, 17, 1, {0b000011111, 9}}, {0, 18, 1, {0b000011110, 9}}, {0, 19, 1, {0b000011101, 9}},
    {0, 20, 1, {0b000011100, 9}}, {0, 21, 1, {0b000011011, 9}}, {0, 22, 1, {0b000011010, 9}},
    {0, 23, 1, {0b00000100010, 11}}, {0, 24, 1, {0b00000100011, 11}}, {0, 25, 1, {0b000001010110, 12}},
    {0, 26, 1, {0b000001010111, 12}},
    // LAST 1
    {1, 0, 1, {0b0111, 4}}, {1, 0, 2, {0b000011001, 9}}, {1, 0, 3, {0b00000000101, 11}},
    {1, 1, 1, {0b001111, 6}}, {1, 1, 2, {0b00000000100, 11}},
    {1, 2, 1, {0b001110, 6}}, {1, 3, 1, {0b001101, 6}}, {1, 4, 1, {0b001100, 6}},
    {1, 5, 1, {0b0010011, 7}}, {1, 6, 1, {0b0010010, 7}}, {1, 7, 1, {0b0010001, 7}}, {1, 8, 1, {0b0010000, 7}},
    {1, 9, 1, {0b00011010, 8}}, {1, 10, 1, {0b00011001, 8}}, {1, 11, 1, {0b00011000, 8}},
    {1, 12, 1, {0b00010111, 8}}, {1, 13, 1, {0b00010110, 8}}, {1, 14, 1, {0b00010101, 8}},
    {1, 15, 1, {0b00010100, 8}}, {1, 16, 1, {0b00010011, 8}},
    {1, 17, 1, {0b000011000, 9}}, {1, 18, 1, {0b000010111, 9}}, {1, 19, 1, {0b000010110, 9}},
    {1, 20, 1, {0b000010101, 9}}, {1, 21, 1, {0b000010100, 9}}, {1, 22, 1, {0b000010011, 9}},
    {1, 23, 1, {0b000010010, 9}}, {1, 24, 1, {0b000010001, 9}},
    {1, 25, 1, {0b0000000111, 10}}, {1, 26, 1, {0b0000000110, 10}}, {1, 27, 1, {0b0000000101, 10}},
    {1, 28, 1, {0b0000000100, 10}},
    {1, 29, 1, {0b00000100100, 11}}, {1, 30, 1, {0b00000100101, 11}}, {1, 31, 1, {0b00000100110, 11}},
    {1, 32, 1, {0b00000100111, 11}},
    {1, 33, 1, {0b000001011000, 12}}, {1, 34, 1, {0b000001011001, 12}}, {1, 35, 1, {0b000001011010, 12}},
    {1, 36, 1, {0b000001011011, 12}}, {1, 37, 1, {0b000001011100, 12}}, {1, 38, 1, {0b000001011101, 12}},
    {1, 39, 1, {0b000001011110, 12}}, {1, 40, 1, {0b000001011111, 12}},
};
// Followed by LAST (1 bit), RUN (6 bits) and LEVEL (8 bits, two's complement).
inline constexpr Code kTcoefEscape = {0b0000011, 7};
inline constexpr int kTcoefBits = 12;

struct TcoefEntry {
    std::uint8_t length; // 0: no code; the escape has its own kind
    std::uint8_t escape;
    std::uint8_t last;
    std::uint8_t run;
    std::uint8_t level;
};

// Coefficient position of each transmission position (8 * row + column).
inline constexpr std::uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// ---- lookup tables ---------------------------------------------------------

namespace detail {

// Writes `entry` at every index whose first `code.length` of `bits` bits are
// the code. Two codes of one table never share an index: a table whose codes
// were not prefix-free would fail to compile here.
template <std::size_t N, typename Entry>
constexpr void Spread(std::array<Entry, N>& table, int bits, Code code, Entry entry)
{
    const int free = bits - code.length;
    const std::size_t first = static_cast<std::size_t>(code.value) << free;
    for (std::size_t i = 0; i < (std::size_t{1} << free); ++i) {
        if (table[first + i].length != 0)
            throw "codes of one table overlap";
        table[first + i] = entry;
    }
}

constexpr std::array<McbpcEntry, 1 << kMcbpcIntraPictureBits> MakeMcbpcIntraPicture()
{
    std::array<McbpcEntry, 1 << kMcbpcIntraPictureBits> t{};
    for (int c = 0; c < 4; ++c) {
        const Code code = kMcbpcIntraPictureCodes[c];
        Spread(t, kMcbpcIntraPictureBits, code, McbpcEntry{code.length, 1, static_cast<std::uint8_t>(c)});
    }
    return t;
}

constexpr std::array<McbpcEntry, 1 << kMcbpcInterPictureBits> MakeMcbpcInterPicture()
{
    std::array<McbpcEntry, 1 << kMcbpcInterPictureBits> t{};
    for (int c = 0; c < 4; ++c) {
        const Code inter = kMcbpcInterCodes[c];
        const Code intra = kMcbpcIntraInPCodes[c];
        Spread(t, kMcbpcInterPictureBits, inter, McbpcEntry{inter.length, 0, static_cast<std::uint8_t>(c)});
        Spread(t, kMcbpcInterPictureBits, intra, McbpcEntry{intra.length, 1, static_cast<std::uint8_t>(c)});
    }
    return t;
}

constexpr std::array<CbpyEntry, 1 << kCbpyBits> MakeCbpy()
{
    std::array<CbpyEntry, 1 << kCbpyBits> t{};
    for (int p = 0; p < 16; ++p)
        Spread(t, kCbpyBits, kCbpyCodes[p], CbpyEntry{kCbpyCodes[p].length, static_cast<std::uint8_t>(p)});
    return t;
}

constexpr std::array<MvdEntry, 1 << kMvdBits> MakeMvd()
{
    std::array<MvdEntry, 1 << kMvdBits> t{};
    for (int m = 0; m <= 32; ++m)
        Spread(t, kMvdBits, kMvdCodes[m], MvdEntry{kMvdCodes[m].length, static_cast<std::uint8_t>(m)});
    return t;
}

constexpr std::array<TcoefEntry, 1 << kTcoefBits> MakeTcoef()
{
    std::array<TcoefEntry, 1 << kTcoefBits> t{};
    for (const TcoefCode& c : kTcoefCodes)
        Spread(t, kTcoefBits, c.code, TcoefEntry{c.code.length, 0, c.last, c.run, c.level});
    Spread(t, kTcoefBits, kTcoefEscape, TcoefEntry{kTcoefEscape.length, 1, 0, 0, 0});
    return t;
}

} // namespace detail

inline constexpr auto kMcbpcIntraPictureTable = detail::MakeMcbpcIntraPicture();
inline constexpr auto kMcbpcInterPictureTable = detail::MakeMcbpcInterPicture();
inline constexpr auto kCbpyTable = detail::MakeCbpy();
inline constexpr auto kMvdTable = detail::MakeMvd();
inline constexpr auto kTcoefTable = detail::MakeTcoef();

} // namespace unpressa
