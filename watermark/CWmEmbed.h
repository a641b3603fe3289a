#pragma once
#include <cstdint>

#include "WmPattern.h"

// Fragile watermark embedder. In video, one pattern bit goes into the parity
// of the quantised DC level of a marked luma block of an intra picture; in a
// 320x240 snapshot the pattern goes into the least significant bits of the
// pixels. One embedder serves one thread: it keeps the last marked block
// between the marking and the copy-out.
class CWmEmbed {
public:
    CWmEmbed() = default;
    CWmEmbed(const CWmEmbed&) = default;
    CWmEmbed& operator=(const CWmEmbed&) = default;

    // Virtual operations in the order callers bind them.

    // Marks a block with the bit of the library's 1200-cell table for a
    // picture of `width` (320 or 640); the marked block is read back with GetwmData.
    virtual void wmEnc(int width, int macroblock, int block, const std::int16_t* levels);
    // Does nothing.
    virtual void wmUserEnc();
    // Marks `inBlock` (64 levels in zigzag order) with the pattern bit of the
    // block's cell under `layout` and writes the marked block to `outBlock`.
    // Only the first (DC) level can change.
    virtual void wmUserEncoding(std::int16_t* outBlock, int layout, const WmMask& pattern, int macroblock,
                                int block, const std::int16_t* inBlock);
    // Marks a 320x240 snapshot: 240 rows of 320 blue-green-red pixels stored
    // bottom row first (230,400 bytes) from `source` into `destination`. Any
    // other size leaves the destination untouched.
    virtual void WmStillEnc(const std::uint8_t* source, int width, int height, const WmMask& pattern,
                            std::uint8_t* destination);
    // 0 loads the 300-cell mask, 1 the 1200-cell mask, from the library's tables.
    virtual void GetInitMask(int which);
    // Marks a block (64 levels, zigzag order): bit 0 makes the DC level even,
    // bit 1 odd; any other bit leaves it as it is.
    virtual void wmEncoding(int bit, const std::int16_t* levels);
    // A cell of the loaded 300-cell (which 0: 15 x 20) or 1200-cell (which 1:
    // 30 x 40) mask; 0 for any other which or a cell outside the mask.
    virtual int GetMask(int row, int column, int which);
    // Level `index` (0..63) of the last marked block; 0 outside that range.
    virtual int GetwmData(int index);
    virtual ~CWmEmbed() = default;

private:
    // Parity of a DC level. Levels 0 and 255 are never changed, so a level
    // only ever goes down by one: 1 becomes 0 rather than 2.
    std::int16_t SetEven(std::int16_t level);
    std::int16_t SetOdd(std::int16_t level);
    // The mark bit of a block from the library's tables, -1 when there is none.
    static int GetiMask(int width, int macroblock, int block, int cellCount);
    // The mark bit of a block from a pattern, -1 when its cell lies outside.
    static int GetUseriMask(int layout, const WmMask& pattern, int macroblock, int block);
    void wmStillEncoding(const std::uint8_t* source, const WmMask& pattern, std::uint8_t* destination);

    std::int32_t mask300_[300] = {};
    std::int32_t mask1200_[1200] = {};
    std::int16_t marked_[64] = {};
    std::int16_t lastLevel_ = 0;
};
