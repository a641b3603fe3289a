/*
 * Holds the constant description of each video format and looks it up by index. Two builders
 * supply the values shared by 60 Hz and 50 Hz formats, so a table row states only what sets it
 * apart. Digital rows may also name a timing generator table, which is fetched separately by its
 * number. The lookups return pointers to constants that callers neither free nor change.
 */
#include "drivers/display/KVideoFormat.h"

namespace {

// The 60 Hz and 50 Hz entries share their field timing; the values beyond
// the ones the system relies on follow the standard each entry names.
constexpr KVideoFormat Entry60(std::uint16_t maxWidth, std::uint16_t total, std::uint16_t hDelay,
                               std::uint16_t minWidth, std::uint16_t width, std::uint32_t crystal,
                               std::uint32_t format, std::uint32_t comb, std::uint32_t digital, std::uint32_t table,
                               std::uint32_t hFilter)
{
    // The values are matched to the structure's members by position, so a member added or moved
    // there has to be followed in both builders.
    return KVideoFormat{maxWidth, total,  hDelay,      minWidth, width,  14,      240,     {347, 174, 174},
                        {240, 120, 96},   26, crystal, format,   0,      0x68,    0x5C,    {0, 0},
                        comb,             166'833,     0,        1,      5'994,   digital, table,
                        64,               {0, 0, 0},   hFilter};
}

// Takes the same arguments as Entry60, so a row changes its field timing just by naming the other
// builder.
constexpr KVideoFormat Entry50(std::uint16_t maxWidth, std::uint16_t total, std::uint16_t hDelay,
                               std::uint16_t minWidth, std::uint16_t width, std::uint32_t crystal,
                               std::uint32_t format, std::uint32_t comb, std::uint32_t digital, std::uint32_t table,
                               std::uint32_t hFilter)
{
    return KVideoFormat{maxWidth, total,  hDelay,      minWidth, width,  16,      288,     {347, 174, 174},
                        {288, 144, 115},  34, crystal, format,   0,      0x7F,    0x72,    {0, 0},
                        comb,             200'000,     0,        1,      5'000,   digital, table,
                        64,               {0, 0, 0},   hFilter};
}

constexpr std::uint32_t kCrystal0 = 28'636'363;
constexpr std::uint32_t kCrystal1 = 35'468'950;

// The position of a row is the format's index, and kNames follows the same order. The format code
// is not unique: PAL_BDGHI, PAL_60 and PAL_Digital all carry 3, so a code cannot be turned back
// into an index. PAL_60 and NTSC_50 combine one standard's code and crystal with the other's field
// timing.
constexpr KVideoFormat kFormats[kVideoFormats] = {
    Entry60(752, 756, 133, 45, 756, kCrystal0, 1, 1, 0, kNoTimingTable, 0),  // NTSC
    Entry60(752, 756, 133, 45, 756, kCrystal0, 2, 1, 0, kNoTimingTable, 0),  // NTSC_J
    Entry50(768, 922, 184, 55, 768, kCrystal1, 3, 1, 0, kNoTimingTable, 0),  // PAL_BDGHI
    Entry60(752, 756, 133, 45, 756, kCrystal0, 4, 1, 0, kNoTimingTable, 0),  // PAL_M
    Entry50(768, 922, 184, 55, 768, kCrystal1, 5, 1, 0, kNoTimingTable, 0),  // PAL_N
    Entry50(768, 922, 184, 55, 768, kCrystal1, 6, 0, 0, kNoTimingTable, 0),  // SECAM
    Entry50(768, 922, 184, 55, 768, kCrystal0, 7, 1, 0, kNoTimingTable, 0),  // PAL_N_COMB
    Entry60(752, 756, 133, 45, 756, kCrystal1, 3, 1, 0, kNoTimingTable, 0),  // PAL_60
    Entry50(768, 922, 184, 55, 768, kCrystal0, 1, 1, 0, kNoTimingTable, 0),  // NTSC_50
    Entry60(720, 720, 128, 43, 720, kCrystal0, 1, 0, 1, 2, 1),               // NTSC_Digital
    Entry50(720, 720, 128, 43, 720, kCrystal1, 3, 0, 1, 4, 1),               // PAL_Digital
    // The other digital inputs would need timing tables 0, 1 and 3, whose
    // bytes are not known: they run without one.
    Entry60(720, 720, 128, 43, 720, kCrystal0, 1, 0, 1, kNoTimingTable, 1), // SVI_Digital
    Entry60(720, 720, 128, 43, 720, kCrystal0, 1, 0, 1, kNoTimingTable, 1), // LVM_Digital
    Entry60(720, 720, 128, 43, 720, kCrystal0, 1, 0, 1, kNoTimingTable, 1), // RQS_Digital
};

// Has to be kept in step with kFormats, as both are read with the same index.
constexpr const char* kNames[kVideoFormats] = {"NTSC",       "NTSC_J",       "PAL_BDGHI",    "PAL_M",
                                               "PAL_N",      "SECAM",        "PAL_N_COMB",   "PAL_60",
                                               "NTSC_50",    "NTSC_Digital", "PAL_Digital",  "SVI_Digital",
                                               "LVM_Digital", "RQS_Digital"};

// "TGB_NTSC858 (NTSC CCIR656)"
constexpr std::uint8_t kTable2[] = {
    51,   0x0C, 0xC0, 0x00, 0x00, 0x90, 0xC2, 0x03, 0x10, 0x03, 0x06, 0x10, 0x34, 0x12, 0x12, 0x65, 0x02, 0x13,
    0x24, 0x19, 0x00, 0x24, 0x39, 0x00, 0x96, 0x59, 0x08, 0x93, 0x83, 0x08, 0x97, 0x03, 0x50, 0x30, 0xC0, 0x40,
    0x30, 0x86, 0x01, 0x01, 0xA6, 0x0D, 0x62, 0x03, 0x11, 0x61, 0x05, 0x37, 0x30, 0xAC, 0x21, 0x50};
// "TGB_PAL858 (PAL CCIR656)"
constexpr std::uint8_t kTable4[] = {
    45,   0x36, 0x11, 0x01, 0x00, 0x90, 0x02, 0x05, 0x10, 0x04, 0x16, 0x14, 0x05, 0x11, 0x00, 0x04, 0x12,
    0xC0, 0x00, 0x31, 0x00, 0x06, 0x51, 0x08, 0x03, 0x89, 0x08, 0x07, 0xC0, 0x44, 0x00, 0x81, 0x01, 0x01,
    0xA9, 0x0D, 0x02, 0x02, 0x50, 0x03, 0x37, 0x3D, 0x00, 0xAF, 0x21, 0x00};
// The first byte of each table equals the number of bytes after it, 51 of 52 and 45 of 46. The
// check stops the build when an edit drops or adds a byte.
static_assert(sizeof(kTable2) == 52 && sizeof(kTable4) == 46);

} // namespace

// Gives null for a negative index or one past the end, so callers have to test the result.
const KVideoFormat* VideoFormatEntry(int index)
{
    return index >= 0 && index < kVideoFormats ? &kFormats[index] : nullptr;
}

// A bad index gives an empty string instead of null, so the result can be printed without a test.
const char* VideoFormatName(int index) { return index >= 0 && index < kVideoFormats ? kNames[index] : ""; }

// Only numbers 2 and 4 have a table; any other gives null. The length is not returned, but the
// table's first byte tells how many bytes follow.
const std::uint8_t* TimingGeneratorTable(std::uint32_t table)
{
    switch (table) {
    case 2:
        return kTable2;
    case 4:
        return kTable4;
    default:
        return nullptr;
    }
}
