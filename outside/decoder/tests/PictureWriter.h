#pragma once
// Builds coded pictures field by field, for tests that need pictures the
// encoder would never write (corrupt ones, chosen vectors, chosen levels).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "outside/decoder/VlcTables.h"

namespace decodertest {

class PictureWriter {
public:
    void Put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0)
                bytes_.push_back(0);
            if (((value >> i) & 1) != 0)
                bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    void Put(unpressa::Code code) { Put(code.value, code.length); }

    // PSC, TR, PTYPE, PQUANT, CPM 0, PEI 0.
    void Header(int sourceFormat, bool intra, int quant, int temporalReference = 0)
    {
        Put(0x20, 22);
        Put(static_cast<std::uint32_t>(temporalReference), 8);
        Put(0b10000, 5);
        Put(static_cast<std::uint32_t>(sourceFormat), 3);
        Put(intra ? 0 : 1, 1);
        Put(0, 4);
        Put(static_cast<std::uint32_t>(quant), 5);
        Put(0, 1);
        Put(0, 1);
    }

    // MCBPC and CBPY of an intra macroblock with pattern `cbp` (bit 5 block 0 .. bit 0 block 5).
    void IntraMacroblock(int cbp, bool intraPicture)
    {
        if (!intraPicture)
            Put(0, 1);
        Put(intraPicture ? unpressa::kMcbpcIntraPictureCodes[cbp & 3] : unpressa::kMcbpcIntraInPCodes[cbp & 3]);
        Put(unpressa::kCbpyCodes[cbp >> 2]);
    }
    // COD, MCBPC, CBPY and the two vector differences of an inter macroblock.
    void InterMacroblock(int cbp, int dx, int dy)
    {
        Put(0, 1);
        Put(unpressa::kMcbpcInterCodes[cbp & 3]);
        Put(unpressa::kCbpyCodes[(cbp >> 2) ^ 15]);
        Mvd(dx);
        Mvd(dy);
    }
    void Mvd(int d)
    {
        Put(unpressa::kMvdCodes[std::abs(d)]);
        if (d != 0)
            Put(d < 0 ? 1 : 0, 1);
    }
    void IntraDc(int level) { Put(level == 128 ? 0xFF : static_cast<std::uint32_t>(level), 8); }
    // One TCOEF event: the table's code when it has one, else the escape.
    void Event(bool last, int run, int level)
    {
        const int magnitude = std::abs(level);
        for (const auto& c : unpressa::kTcoefCodes) {
            if (c.last == (last ? 1 : 0) && c.run == run && c.level == magnitude) {
                Put(c.code);
                Put(level < 0 ? 1 : 0, 1);
                return;
            }
        }
        Escape(last, run, level);
    }
    void Escape(bool last, int run, int level)
    {
        Put(unpressa::kTcoefEscape);
        Put(last ? 1 : 0, 1);
        Put(static_cast<std::uint32_t>(run), 6);
        Put(static_cast<std::uint32_t>(level) & 0xFF, 8);
    }

    std::vector<std::uint8_t> Finish()
    {
        count_ = (count_ + 7) / 8 * 8;
        return bytes_;
    }
    std::size_t BitCount() const { return count_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
};

} // namespace decodertest
