/*
 * Hides a pattern's bits in picture data in two separate ways. For video blocks, a built-in table
 * or a caller's pattern supplies the bit of the block's cell; wmEncoding then copies the 64 levels
 * into marked_ and adjusts the parity of the first. Callers read the result through GetwmData or,
 * with wmUserEncoding, get it copied out. Stills are written straight to the destination, pixel by
 * pixel, without touching marked_. GetInitMask fills two mask arrays that serve GetMask and play
 * no part in marking.
 */
#include "watermark/CWmEmbed.h"

#include <algorithm>
#include <iterator>

#include "watermark/WmTables.h"

namespace {

constexpr int kStillWidth = 320;
constexpr int kStillHeight = 240;
constexpr int kStillBytesPerPixel = 3;

} // namespace

std::int16_t CWmEmbed::SetEven(std::int16_t level)
{
    // An odd level steps down by one, so 101 becomes 100. Negative levels fail the first test and
    // keep their parity.
    if (level > 0 && level != 255 && (level & 1) != 0)
        level = static_cast<std::int16_t>(level - 1);
    lastLevel_ = level;
    return level;
}

std::int16_t CWmEmbed::SetOdd(std::int16_t level)
{
    // 128 becomes 127, but 0 stays 0, so a zero level remains even although the bit is 1.
    if (level > 0 && level != 255 && (level & 1) == 0)
        level = static_cast<std::int16_t>(level - 1);
    lastLevel_ = level;
    return level;
}

int CWmEmbed::GetiMask(int width, int macroblock, int block, int cellCount)
{
    const int m = macroblock;
    if (m < 0)
        return -1;
    WmCell cell{};
    if (cellCount == 300 && width == 320) {
        if (m >= 300)
            return -1;
        cell = {m / 20, m % 20};
        return wm_tables::Table300()[cell.row][cell.column];
    }
    if (cellCount == 300 && width == 640) {
        if (m >= 1200)
            return -1;
        // One cell covers two by two macroblocks here: macroblock 45 lies in row 1, column 5 of
        // the picture, which gives cell row 0, column 2.
        cell = {(m / 40) / 2, (m % 40) / 2};
        return wm_tables::Table300()[cell.row][cell.column];
    }
    if (cellCount == 1200 && width == 320) {
        // This is the one case that needs the block number, since each 8x8 block has its own cell.
        if (m >= 300 || !WmCellOfBlock(2, m, block, cell))
            return -1;
        return wm_tables::Table1200()[cell.row][cell.column];
    }
    if (cellCount == 1200 && width == 640) {
        if (m >= 1200)
            return -1;
        cell = {m / 40, m % 40};
        return wm_tables::Table1200()[cell.row][cell.column];
    }
    return 0;
}

int CWmEmbed::GetUseriMask(int layout, const WmMask& pattern, int macroblock, int block)
{
    WmCell cell{};
    if (!WmCellOfBlock(layout, macroblock, block, cell))
        return -1;
    return pattern[cell.row][cell.column];
}

void CWmEmbed::wmEnc(int width, int macroblock, int block, const std::int16_t* levels)
{
    wmEncoding(GetiMask(width, macroblock, block, 1200), levels);
}

void CWmEmbed::wmUserEnc() {}

void CWmEmbed::wmUserEncoding(std::int16_t* outBlock, int layout, const WmMask& pattern, int macroblock,
                              int block, const std::int16_t* inBlock)
{
    if (outBlock == nullptr || inBlock == nullptr)
        return;
    // The input is copied into marked_ before anything is written out, so both pointers may name
    // the same buffer.
    wmEncoding(GetUseriMask(layout, pattern, macroblock, block), inBlock);
    std::copy(std::begin(marked_), std::end(marked_), outBlock);
}

void CWmEmbed::wmEncoding(int bit, const std::int16_t* levels)
{
    if (levels == nullptr)
        return;
    std::copy(levels, levels + 64, marked_);
    if (bit == 0)
        marked_[0] = SetEven(marked_[0]);
    else if (bit == 1)
        marked_[0] = SetOdd(marked_[0]);
}

void CWmEmbed::WmStillEnc(const std::uint8_t* source, int width, int height, const WmMask& pattern,
                          std::uint8_t* destination)
{
    if (width != kStillWidth || height != kStillHeight || source == nullptr || destination == nullptr)
        return;
    wmStillEncoding(source, pattern, destination);
}

void CWmEmbed::wmStillEncoding(const std::uint8_t* source, const WmMask& pattern, std::uint8_t* destination)
{
    // Rows follow each other without padding, 960 bytes apart.
    constexpr int rowBytes = kStillWidth * kStillBytesPerPixel;
    for (int s = 0; s < kStillHeight; ++s) {
        // Rows are stored bottom-up, so the pattern's top row lies on the picture's top.
        const int r = 29 - s / 8;
        const std::uint8_t* in = source + s * rowBytes;
        std::uint8_t* out = destination + s * rowBytes;
        unsigned blueBit = 0;
        unsigned redBit = 0;
        for (int x = 0; x < kStillWidth; ++x) {
            // A cell other than 0 counts as 1, so a damaged setting cannot spill into other bits.
            const unsigned cellBit = pattern[r][x / 8] != 0 ? 1u : 0u;
            // Blue and red start at the opposite of the row's first cell and then flip at each
            // pixel, whatever the later cells hold: a first cell of 1 gives 0, 1, 0, 1. Green
            // alone carries the cell, repeated over its 8 pixels.
            if (x == 0) {
                blueBit = 1u - cellBit;
                redBit = 1u - cellBit;
            } else {
                blueBit ^= 1u;
                redBit ^= 1u;
            }
            const int p = x * kStillBytesPerPixel;
            out[p + 0] = static_cast<std::uint8_t>((in[p + 0] & 0xFEu) | blueBit);
            out[p + 1] = static_cast<std::uint8_t>((in[p + 1] & 0xFEu) | cellBit);
            out[p + 2] = static_cast<std::uint8_t>((in[p + 2] & 0xFEu) | redBit);
        }
    }
}

void CWmEmbed::GetInitMask(int which)
{
    if (which == 0) {
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 20; ++c)
                mask300_[r * 20 + c] = wm_tables::Table300()[r][c];
    } else if (which == 1) {
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 40; ++c)
                mask1200_[r * 40 + c] = wm_tables::Table1200()[r][c];
    }
}

int CWmEmbed::GetMask(int row, int column, int which)
{
    // Row and column are checked separately because the array is flat: row 0, column 20 would
    // otherwise read row 1, column 0.
    if (which == 0 && row >= 0 && row < 15 && column >= 0 && column < 20)
        return mask300_[row * 20 + column];
    if (which == 1 && row >= 0 && row < 30 && column >= 0 && column < 40)
        return mask1200_[row * 40 + column];
    return 0;
}

int CWmEmbed::GetwmData(int index)
{
    if (index < 0 || index >= 64)
        return 0;
    return marked_[index];
}
