#pragma once
#include <cstdint>

// A FourCC is its four characters in the order written, the first in the
// lowest byte: "KVVD" lies on disk as 4B 56 56 44. (A C multi-character
// literal such as 'KVVD' has the reverse byte order and is never used.)
constexpr std::uint32_t MakeFourCC(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Planar luma, then the Cb plane, then the Cr plane (this system's order).
inline constexpr std::uint32_t FOURCC_YV12 = MakeFourCC("YV12");
// Packed Y0 Cb Y1 Cr.
inline constexpr std::uint32_t FOURCC_YUY2 = MakeFourCC("YUY2");
static_assert(FOURCC_YV12 == 0x32315659u);
