#pragma once
// Changes one watermarked level of a coded intra picture: the first DC level
// of the picture (INTRADC of block 0 of macroblock 0) gets the other parity,
// which the decoder's mark check must see as an altered picture.
#include <cstdint>
#include <vector>

#include "outside/decoder/BitReader.h"
#include "outside/decoder/VlcTables.h"

namespace decodertest {

// The bit offset of INTRADC of block 0 of macroblock 0 in an intra picture:
// after the 50 header bits, MCBPC and CBPY.
inline std::uint64_t FirstDcOffset(const std::vector<std::uint8_t>& picture)
{
    unpressa::BitReader in(picture.data(), static_cast<std::uint32_t>(picture.size()));
    in.Skip(50);
    in.Skip(unpressa::kMcbpcIntraPictureTable[in.Peek(unpressa::kMcbpcIntraPictureBits)].length);
    in.Skip(unpressa::kCbpyTable[in.Peek(unpressa::kCbpyBits)].length);
    return in.Position();
}

inline int ReadBits(const std::vector<std::uint8_t>& p, std::uint64_t offset, int bits)
{
    int v = 0;
    for (int i = 0; i < bits; ++i)
        v = (v << 1) | ((p[(offset + i) / 8] >> (7 - (offset + i) % 8)) & 1);
    return v;
}

inline void WriteBits(std::vector<std::uint8_t>& p, std::uint64_t offset, int bits, int value)
{
    for (int i = 0; i < bits; ++i) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> ((offset + i) % 8));
        if (((value >> (bits - 1 - i)) & 1) != 0)
            p[(offset + i) / 8] |= mask;
        else
            p[(offset + i) / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

// The DC code of a level of the other parity (the code 1111 1111 stands for 128).
inline int OtherParity(int code)
{
    if (code == 255)
        return 127;
    if (code == 254)
        return 253;
    return code ^ 1;
}

// Flips the parity of the picture's first DC level in place.
inline void FlipFirstDcParity(std::vector<std::uint8_t>& picture)
{
    const std::uint64_t offset = FirstDcOffset(picture);
    WriteBits(picture, offset, 8, OtherParity(ReadBits(picture, offset, 8)));
}

} // namespace decodertest
