#pragma once
#include <cstdint>

#include "FourCC.h"

// The description of one stream of an AVI file as the export fills it and
// AviFile::CreateStream takes it (the AVIFile library's AVISTREAMINFO, 140
// bytes). The file's own stream header ("strh") is made from it.
//     0 fccType  4 fccHandler  8 dwFlags  12 dwCaps  16 u16 wPriority
//    18 u16 wLanguage  20 dwScale  24 dwRate (dwRate / dwScale samples a
//       second)  28 dwStart  32 dwLength  36 dwInitialFrames
//    40 dwSuggestedBufferSize  44 dwQuality  48 dwSampleSize
//    52 rcFrame (left, top, right, bottom; i32 each)  68 dwEditCount
//    72 dwFormatChangeCount  76 szName[64]
#pragma pack(push, 1)
struct AVISTREAMINFO {
    std::uint32_t fccType;
    std::uint32_t fccHandler;
    std::uint32_t dwFlags;
    std::uint32_t dwCaps;
    std::uint16_t wPriority;
    std::uint16_t wLanguage;
    std::uint32_t dwScale;
    std::uint32_t dwRate;
    std::uint32_t dwStart;
    std::uint32_t dwLength;
    std::uint32_t dwInitialFrames;
    std::uint32_t dwSuggestedBufferSize;
    std::uint32_t dwQuality;
    std::uint32_t dwSampleSize;
    std::int32_t rcFrame[4];
    std::uint32_t dwEditCount;
    std::uint32_t dwFormatChangeCount;
    char szName[64];
};
#pragma pack(pop)
static_assert(sizeof(AVISTREAMINFO) == 140);

inline constexpr std::uint32_t streamtypeVIDEO = MakeFourCC("vids");
inline constexpr std::uint32_t streamtypeTEXT = MakeFourCC("txts");
inline constexpr std::uint32_t streamtypeAUDIO = MakeFourCC("auds");

// Sample flags as they go into the file's index ("idx1"). A picture that is
// not an intra picture carries no flag: 0x01 says the chunk is a list, and
// readers then take every picture for a key frame.
inline constexpr std::uint32_t AVIIF_LIST = 0x01;
inline constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

// Main header flag: the file has an "idx1" index.
inline constexpr std::uint32_t AVIF_HASINDEX = 0x10;
