#pragma once
// Our pictures as a standard H.263 decoder reads them. The only departure it
// cannot absorb is the meaning of the source format codes, so the picture's
// 50-bit header is replaced by the equivalent extended header (custom picture
// format, no optional modes); the macroblock data follows unchanged. Used by
// the conformance test and the comparison benchmark.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/decoder/tests/PictureWriter.h"

namespace extendedheader {

inline std::uint32_t BitsAt(const std::vector<std::uint8_t>& bytes, std::size_t position, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++position)
        v = (v << 1) | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
    return v;
}

// The picture with the extended header; 6 bytes longer than `picture`.
inline std::vector<std::uint8_t> WithExtendedHeader(const std::vector<std::uint8_t>& picture, int width, int height)
{
    // PSC (22), TR (8), PTYPE bits 1..8, coding type (1), bits 10..13, PQUANT (5), CPM, PEI.
    const std::uint32_t tr = BitsAt(picture, 22, 8);
    const std::uint32_t type = BitsAt(picture, 38, 1);
    const std::uint32_t quant = BitsAt(picture, 43, 5);
    decodertest::PictureWriter out;
    out.Put(0x20, 22);
    out.Put(tr, 8);
    out.Put(0b10000111, 8); // PTYPE: extended
    out.Put(0b001, 3);      // UFEP
    out.Put(0b110, 3);      // OPPTYPE: custom source format
    out.Put(0, 11);         //   no optional modes
    out.Put(0b1000, 4);
    out.Put(type, 3); // MPPTYPE: I or P
    out.Put(0b000001, 6);
    out.Put(0, 1);      // CPM
    out.Put(0b0001, 4); // CPFMT: square pixels
    out.Put(static_cast<std::uint32_t>(width / 4 - 1), 9);
    out.Put(1, 1);
    out.Put(static_cast<std::uint32_t>(height / 4), 9);
    out.Put(quant, 5);
    out.Put(0, 1); // PEI
    // The rest a byte at a time once the output is byte-aligned again (50
    // bits in, 98 bits out: both sit 2 bits into a byte).
    std::size_t bit = 50;
    const std::size_t total = picture.size() * 8;
    for (; bit < total && bit % 8 != 0; ++bit)
        out.Put(BitsAt(picture, bit, 1), 1);
    for (; bit < total; bit += 8)
        out.Put(picture[bit / 8], 8);
    return out.Finish();
}

} // namespace extendedheader
