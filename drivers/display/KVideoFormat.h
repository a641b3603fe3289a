#pragma once
#include <cstdint>

// One entry of the video format table, indexed by the video format number of
// the capture set-up command. Layout (80 bytes, little-endian):
//   0 u16 maximum width          2 u16 total width
//   4 u16 horizontal delay       6 u16 minimum width
//   8 u16 width (second copy)   10 u16 minimum field height
//  12 u16 field height          14, 16, 18 u16 width limits, 2-, 3-, 4-tap
//  20, 22, 24 u16 field-height limits for the same
//  26 u16 vertical delay        28 u32 crystal frequency needed, Hz
//  32 u32 IFORM format code     36 u32 VTOTAL (0 = leave)
//  40 u8 ADELAY  41 u8 BDELAY   44 u32 comb filter flag
//  48 u32 field period, 100 ns  52, 56 u32 0 and 1
//  60 u32 field rate x 100      64 u32 digital-input flag
//  68 u32 timing-generator table (255 = none)
//  72 u8 line-timing code (64, 48, 32, 16)
//  76 u32 horizontal-filter flag (1 = HFILT 0, else by the active width)
#pragma pack(push, 1)
struct KVideoFormat {
    std::uint16_t maxWidth;
    std::uint16_t totalWidth;
    std::uint16_t hDelay;
    std::uint16_t minWidth;
    std::uint16_t width;
    std::uint16_t minFieldHeight;
    std::uint16_t fieldHeight;
    std::uint16_t filterWidth[3];
    std::uint16_t filterHeight[3];
    std::uint16_t vDelay;
    std::uint32_t crystal;
    std::uint32_t iformFormat;
    std::uint32_t vTotal;
    std::uint8_t aDelay;
    std::uint8_t bDelay;
    std::uint8_t reserved1[2];
    std::uint32_t comb;
    std::uint32_t fieldPeriod;
    std::uint32_t zero;
    std::uint32_t one;
    std::uint32_t fieldRate;
    std::uint32_t digital;
    std::uint32_t timingTable;
    std::uint8_t lineTiming;
    std::uint8_t reserved2[3];
    std::uint32_t hFilterFlag;
};
#pragma pack(pop)
static_assert(sizeof(KVideoFormat) == 80, "KVideoFormat is 80 bytes");

inline constexpr int kVideoFormats = 14;
inline constexpr int NTSC_Digital = 9;
inline constexpr int PAL_Digital = 10;
inline constexpr std::uint32_t kNoTimingTable = 255;

// The table; an index outside 0 to 13 gives null.
const KVideoFormat* VideoFormatEntry(int index);
const char* VideoFormatName(int index);

// A timing-generator table: its byte count, then the bytes loaded into TGLB.
// Only tables 2 and 4 exist; any other gives null.
const std::uint8_t* TimingGeneratorTable(std::uint32_t table);
