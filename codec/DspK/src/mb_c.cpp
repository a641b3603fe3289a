// Macroblock record: plain and x86 members, the five templates and SetupMbDsp.
#include "K_MB_DSP.h"

#include <cstddef>
#include <cstring>

#include "K_EXCEPTION.h"
#include "MbKernels.h"

namespace {

// Moves 8x8 sample blocks between pictures and int16_t storage, builds predictions from a
// reference picture and replicates picture edges into margins. The routines are templates over
// size, sample position and rounding kind, and constant tables collect their instances. Constant
// records join those tables with the block and border routines, and SetupMbDsp copies one record
// to the caller by processor type. From then on the caller works through the copied pointers, and
// the routines share no changing state. The word-based versions must produce the same bytes as the
// plain ones, so a change to rounding or clamping has to be made in both.
enum McKind { kRound, kNoRound, kAverage };

// Limits to 0..255 before narrowing: -5 gives 0 and 300 gives 255, where a bare cast would wrap
// them to 251 and 44.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// y is widened before the multiplication, so the product is formed at pointer width. Negative y is
// valid and is how the border code reaches the rows above a plane.
inline const uint8_t* Row(const uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }
inline uint8_t* Row(uint8_t* p, int32_t y, int32_t stride) { return p + std::ptrdiff_t{y} * stride; }

// Entry of sample (y, x) of a 8 * Blocks wide area held as Blocks blocks.
inline int Entry(int y, int x) { return (x >> 3) * 64 + y * 8 + (x & 7); }

// ---- plain members, slots 2 to 11 -------------------------------------------

template <int Blocks>
void StoreC(uint8_t* picture, const int16_t* blocks, int32_t stride)
{
    // Each block is 64 consecutive entries, so with two blocks a picture row takes 8 entries from
    // each. Sample (1, 9) comes from entry 1 * 64 + 1 * 8 + 1 = 73.
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = Row(picture, y, stride);
        for (int x = 0; x < 8 * Blocks; ++x)
            row[x] = Clamp255(blocks[Entry(y, x)]);
    }
}

template <int Blocks>
void AddC(uint8_t* picture, const int16_t* blocks, int32_t stride)
{
    // Works in place: the picture already holds the prediction and the blocks hold the signed
    // correction. The sum is formed in 32 bits before clamping, so 250 + 10 becomes 255 and not 4.
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = Row(picture, y, stride);
        for (int x = 0; x < 8 * Blocks; ++x)
            row[x] = Clamp255(int32_t{row[x]} + blocks[Entry(y, x)]);
    }
}

template <int Blocks>
void LoadC(int16_t* blocks, const uint8_t* picture, int32_t stride)
{
    // No clamp is needed, because 0..255 always fits an int16_t entry.
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = Row(picture, y, stride);
        for (int x = 0; x < 8 * Blocks; ++x)
            blocks[Entry(y, x)] = row[x];
    }
}

template <int Blocks>
void SubC(int16_t* blocks, const uint8_t* picture, int32_t stride)
{
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = Row(picture, y, stride);
        for (int x = 0; x < 8 * Blocks; ++x) {
            // A reference, because the entry is both the minuend and the place for the result. The
            // difference is taken in int and cut to 16 bits without clamping, which the wrapping
            // SIMD subtraction matches.
            int16_t& e = blocks[Entry(y, x)];
            e = static_cast<int16_t>(e - row[x]);
        }
    }
}

template <int Blocks>
void DiffC(int16_t* blocks, const uint8_t* a, const uint8_t* b, int32_t stride)
{
    // Both pictures are walked with the same stride. The result lies in -255..255, so the cast
    // loses nothing.
    for (int y = 0; y < 8; ++y) {
        const uint8_t* ra = Row(a, y, stride);
        const uint8_t* rb = Row(b, y, stride);
        for (int x = 0; x < 8 * Blocks; ++x)
            blocks[Entry(y, x)] = static_cast<int16_t>(ra[x] - rb[x]);
    }
}

// ---- plain prediction members -----------------------------------------------

template <int W, int H, int Pos, int Kind>
void McC(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    // Rounding terms for two and four samples. Samples 1 and 2 give (1 + 2 + 1) >> 1 = 2 with
    // kRound but 1 with kNoRound. kAverage interpolates like kRound and then averages with the
    // destination.
    constexpr int r2 = Kind == kNoRound ? 0 : 1;
    constexpr int r4 = Kind == kNoRound ? 1 : 2;
    for (int y = 0; y < H; ++y) {
        const uint8_t* s0 = Row(src, y, stride);
        uint8_t* d = Row(dst, y, stride);
        // Position 1 also reads column W, position 2 reads row H, and position 3 reads both, so
        // the source must be readable one sample beyond the block there.
        for (int x = 0; x < W; ++x) {
            int p;
            if constexpr (Pos == 0) {
                p = s0[x];
            } else if constexpr (Pos == 1) {
                p = (s0[x] + s0[x + 1] + r2) >> 1;
            } else if constexpr (Pos == 2) {
                p = (s0[x] + s0[x + stride] + r2) >> 1;
            } else {
                p = (s0[x] + s0[x + 1] + s0[x + stride] + s0[x + stride + 1] + r4) >> 2;
            }
            // The destination must already hold the first prediction for kAverage. This second
            // average rounds up: 7 in the destination and p = 4 give (7 + 4 + 1) >> 1 = 6.
            if constexpr (Kind == kAverage)
                d[x] = static_cast<uint8_t>((d[x] + p + 1) >> 1);
            else
                d[x] = static_cast<uint8_t>(p);
        }
    }
}

// ---- x86 prediction members: four samples per 32-bit word -------------------

inline uint32_t Load32(const uint8_t* p)
{
    // memcpy allows any alignment, which the reads at x + 1 need. Byte order does not matter,
    // since every byte gets the same arithmetic and returns to its own place.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Per-byte (x + y + 1) >> 1 and (x + y) >> 1 without carries between bytes.
inline uint32_t Avg2Up(uint32_t x, uint32_t y) { return (x | y) - (((x ^ y) & 0xFEFEFEFEu) >> 1); }
// Common bits count fully and differing bits half. The 0xFE mask drops each byte's lowest bit so
// the shift cannot push it into the byte below. For 5 and 8: 0 + (12 >> 1) = 6, while Avg2Up gives
// 13 - 6 = 7.
inline uint32_t Avg2Down(uint32_t x, uint32_t y) { return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1); }

// Per-byte (a + b + c + d + bias) >> 2: the high six bits of each byte are
// summed apart from the low two bits, whose sum (at most 14) never carries.
inline uint32_t Avg4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t bias)
{
    // The bias is repeated in every byte and must stay at 2 or below for the stated limit of 14 to
    // hold.
    const uint32_t lo = (a & 0x03030303u) + (b & 0x03030303u) + (c & 0x03030303u) + (d & 0x03030303u) + bias;
    const uint32_t hi = ((a & 0xFCFCFCFCu) >> 2) + ((b & 0xFCFCFCFCu) >> 2) + ((c & 0xFCFCFCFCu) >> 2) +
                        ((d & 0xFCFCFCFCu) >> 2);
    // The mask removes bits that the shift brought in from the next higher byte. The total is at
    // most 252 + 3 = 255, so it cannot carry. For 5, 6, 7, 9 with bias 2: hi is 5, lo is 9, and 5
    // + 2 = 7 = 29 >> 2.
    return hi + ((lo >> 2) & 0x0F0F0F0Fu);
}

template <int W, int H, int Pos, int Kind>
void McX86(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    for (int y = 0; y < H; ++y) {
        const uint8_t* s0 = Row(src, y, stride);
        uint8_t* d = Row(dst, y, stride);
        // W must be a multiple of 4, or the last store would run past the block. The loads reach
        // no further than the plain member's reads, since the last word at x + 1 ends at column W.
        for (int x = 0; x < W; x += 4) {
            uint32_t p;
            const uint32_t a = Load32(s0 + x);
            if constexpr (Pos == 0) {
                p = a;
            } else if constexpr (Pos == 1 || Pos == 2) {
                const uint32_t b = Load32(Pos == 1 ? s0 + x + 1 : s0 + x + stride);
                p = Kind == kNoRound ? Avg2Down(a, b) : Avg2Up(a, b);
            } else {
                const uint32_t b = Load32(s0 + x + 1);
                const uint32_t c = Load32(s0 + x + stride);
                const uint32_t e = Load32(s0 + x + stride + 1);
                p = Avg4(a, b, c, e, Kind == kNoRound ? 0x01010101u : 0x02020202u);
            }
            // Averaging uses Avg2Up whatever the position, as the plain member does.
            if constexpr (Kind == kAverage)
                p = Avg2Up(Load32(d + x), p);
            Store32(d + x, p);
        }
    }
}

// ---- border extension -------------------------------------------------------

void ExtendBordersC(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride)
{
    uint8_t* const luma = planes[0];
    const int32_t cw = width / 2;
    // One step handles two luma rows and one row of each chroma plane. The height has to be even
    // for the pairs to reach the last luma row.
    for (int32_t k = 0; k < height / 2; ++k) {
        for (int32_t r = 2 * k; r <= 2 * k + 1; ++r) {
            uint8_t* row = Row(luma, r, stride);
            for (int i = 1; i <= 16; ++i)
                row[-i] = row[0];
            for (int i = 0; i < 16; ++i)
                row[width + i] = row[width - 1];
        }
        for (int p = 1; p <= 2; ++p) {
            uint8_t* row = Row(planes[p], k, stride);
            for (int i = 1; i <= 8; ++i)
                row[-i] = row[0];
            for (int i = 0; i < 8; ++i)
                row[cw + i] = row[cw - 1];
        }
    }
    // The chroma rows hold both planes side by side, so one copied row from
    // 8 samples left of the first plane covers both.
    const uint8_t* lumaTop = luma - 16;
    // These pointers start in the left margin, so the side margins must be filled first. The
    // copied rows then carry them along, which fills the corners.
    const uint8_t* lumaBottom = Row(luma, height - 1, stride) - 16;
    const uint8_t* chromaTop = planes[1] - 8;
    const uint8_t* chromaBottom = Row(planes[1], height / 2 - 1, stride) - 8;
    // Writes 16 luma rows above and below and 8 chroma rows above and below; i = 7, j = 1 reaches
    // luma rows -1 and height + 15. Each copy is one stride long, so stride must be positive, and
    // source and target never overlap because they are at least one stride apart.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 2; ++j) {
            std::memcpy(Row(luma, -16 + 2 * i + j, stride) - 16, lumaTop, static_cast<std::size_t>(stride));
            std::memcpy(Row(luma, height + 2 * i + j, stride) - 16, lumaBottom, static_cast<std::size_t>(stride));
        }
        std::memcpy(Row(planes[1], -8 + i, stride) - 8, chromaTop, static_cast<std::size_t>(stride));
        std::memcpy(Row(planes[1], height / 2 + i, stride) - 8, chromaBottom, static_cast<std::size_t>(stride));
    }
}

inline void Fill32(uint8_t* p, uint8_t value, int count)
{
    // The multiplication repeats the byte four times: 0x7F becomes 0x7F7F7F7F. The count must be a
    // multiple of 4, since the loop writes whole words.
    const uint32_t word = value * 0x01010101u;
    for (int i = 0; i < count; i += 4)
        Store32(p + i, word);
}

inline void CopyRow32(uint8_t* to, const uint8_t* from, int32_t bytes)
{
    int32_t i = 0;
    for (; i + 4 <= bytes; i += 4)
        Store32(to + i, Load32(from + i));
    // Finishes strides that are not a multiple of 4: 54 bytes take 13 words and then 2 single
    // bytes.
    for (; i < bytes; ++i)
        to[i] = from[i];
}

void ExtendBordersX86(uint8_t* const* planes, int32_t width, int32_t height, int32_t stride)
{
    uint8_t* const luma = planes[0];
    const int32_t cw = width / 2;
    // Same order as ExtendBordersC: side margins first, then whole rows, so that the corners are
    // filled.
    for (int32_t k = 0; k < height / 2; ++k) {
        for (int32_t r = 2 * k; r <= 2 * k + 1; ++r) {
            uint8_t* row = Row(luma, r, stride);
            Fill32(row - 16, row[0], 16);
            Fill32(row + width, row[width - 1], 16);
        }
        for (int p = 1; p <= 2; ++p) {
            uint8_t* row = Row(planes[p], k, stride);
            Fill32(row - 8, row[0], 8);
            Fill32(row + cw, row[cw - 1], 8);
        }
    }
    const uint8_t* lumaTop = luma - 16;
    const uint8_t* lumaBottom = Row(luma, height - 1, stride) - 16;
    const uint8_t* chromaTop = planes[1] - 8;
    const uint8_t* chromaBottom = Row(planes[1], height / 2 - 1, stride) - 8;
    for (int i = 0; i < 8; ++i) {
        CopyRow32(Row(luma, -16 + 2 * i, stride) - 16, lumaTop, stride);
        CopyRow32(Row(luma, -15 + 2 * i, stride) - 16, lumaTop, stride);
        CopyRow32(Row(luma, height + 2 * i, stride) - 16, lumaBottom, stride);
        CopyRow32(Row(luma, height + 1 + 2 * i, stride) - 16, lumaBottom, stride);
        CopyRow32(Row(planes[1], -8 + i, stride) - 8, chromaTop, stride);
        CopyRow32(Row(planes[1], height / 2 + i, stride) - 8, chromaBottom, stride);
    }
}

// ---- templates --------------------------------------------------------------

#define DSPK_MC_SHAPE(fn, W, H, K) fn<W, H, 0, K>, fn<W, H, 1, K>, fn<W, H, 2, K>, fn<W, H, 3, K>

// Entries run by shape, then by position 0 to 3 (full, right, below, diagonal). The 8x8 diagonal
// is therefore entry 4 + 3 = 7, and a new table must keep this order.
constexpr K_MC_TABLE kMcRoundC = {{DSPK_MC_SHAPE(McC, 16, 8, kRound), DSPK_MC_SHAPE(McC, 8, 8, kRound),
                                   DSPK_MC_SHAPE(McC, 8, 4, kRound)}};
constexpr K_MC_TABLE kMcNoRoundC = {{DSPK_MC_SHAPE(McC, 16, 8, kNoRound), DSPK_MC_SHAPE(McC, 8, 8, kNoRound),
                                     DSPK_MC_SHAPE(McC, 8, 4, kNoRound)}};
constexpr K_MC_TABLE kMcAverageC = {{DSPK_MC_SHAPE(McC, 16, 8, kAverage), DSPK_MC_SHAPE(McC, 8, 8, kAverage),
                                     DSPK_MC_SHAPE(McC, 8, 4, kAverage)}};

// The 8x4 entries use the plain member, which gives the same bytes.
constexpr K_MC_TABLE kMcRoundX86 = {{DSPK_MC_SHAPE(McX86, 16, 8, kRound), DSPK_MC_SHAPE(McX86, 8, 8, kRound),
                                     DSPK_MC_SHAPE(McC, 8, 4, kRound)}};
constexpr K_MC_TABLE kMcNoRoundX86 = {{DSPK_MC_SHAPE(McX86, 16, 8, kNoRound),
                                       DSPK_MC_SHAPE(McX86, 8, 8, kNoRound), DSPK_MC_SHAPE(McC, 8, 4, kNoRound)}};
constexpr K_MC_TABLE kMcAverageX86 = {{DSPK_MC_SHAPE(McX86, 16, 8, kAverage),
                                       DSPK_MC_SHAPE(McX86, 8, 8, kAverage), DSPK_MC_SHAPE(McC, 8, 4, kAverage)}};

#undef DSPK_MC_SHAPE

// Initialisation is by position, so the order must follow the K_MB_DSP declaration. Several
// neighbours share a signature, and the compiler would accept them swapped.
constexpr K_MB_DSP kMbC = {
    "MB--C-",   DspNoEmms, StoreC<2>, StoreC<1>,    AddC<2>,      AddC<1>,       LoadC<2>,      LoadC<1>,
    SubC<2>,    SubC<1>,   DiffC<2>,  DiffC<1>,     &kMcRoundC,   &kMcNoRoundC,  &kMcAverageC,  ExtendBordersC,
};

// Differs from kMbC only in the name, the prediction tables and the border routine.
constexpr K_MB_DSP kMbX86 = {
    "MB-x86",   DspNoEmms, StoreC<2>, StoreC<1>,    AddC<2>,      AddC<1>,         LoadC<2>,        LoadC<1>,
    SubC<2>,    SubC<1>,   DiffC<2>,  DiffC<1>,     &kMcRoundX86, &kMcNoRoundX86,  &kMcAverageX86,  ExtendBordersX86,
};

#if DSPK_HAVE_SSE2
using namespace dspk::mb;
#define DSPK_MB_SIMD_BLOCKS                                                                                        \
    StoreBlockPairMmx, StoreBlockMmx, AddBlockPairMmx, AddBlockMmx, LoadBlockPairMmx, LoadBlockMmx,                \
        SubBlockPairMmx, SubBlockMmx, DiffBlockPairMmx, DiffBlockMmx
// The three SIMD records share their block members and put DspEmms in the second slot, where the
// plain ones have DspNoEmms.
constexpr K_MB_DSP kMbMmx = {"MB-MMX", DspEmms, DSPK_MB_SIMD_BLOCKS, &kMcRoundMmx, &kMcNoRoundMmx,
                             &kMcAverageMmx, ExtendBordersMmx};
constexpr K_MB_DSP kMbSse = {"MB-SSE", DspEmms, DSPK_MB_SIMD_BLOCKS, &kMcRoundSse, &kMcNoRoundSse,
                             &kMcAverageSse, ExtendBordersSse};
// Takes the border routine of "MB-SSE", which already works with 16-byte vectors.
constexpr K_MB_DSP kMbSse2 = {"MB-SSE2", DspEmms, DSPK_MB_SIMD_BLOCKS, &kMcRoundSse2, &kMcNoRoundSse2,
                              &kMcAverageSse2, ExtendBordersSse};
#undef DSPK_MB_SIMD_BLOCKS
#else
// Without SSE2 the SIMD records carry the members of "MB-x86", which write
// the same bytes.
#define DSPK_MB_FALLBACK(name)                                                                                     \
    {name, DspEmms, StoreC<2>, StoreC<1>, AddC<2>, AddC<1>, LoadC<2>, LoadC<1>, SubC<2>, SubC<1>, DiffC<2>,      \
     DiffC<1>, &kMcRoundX86, &kMcNoRoundX86, &kMcAverageX86, ExtendBordersX86}
// Name and DspEmms stay as in the SIMD build, so a caller that looks at them sees no difference.
constexpr K_MB_DSP kMbMmx = DSPK_MB_FALLBACK("MB-MMX");
constexpr K_MB_DSP kMbSse = DSPK_MB_FALLBACK("MB-SSE");
constexpr K_MB_DSP kMbSse2 = DSPK_MB_FALLBACK("MB-SSE2");
#undef DSPK_MB_FALLBACK
#endif

} // namespace

int32_t SetupMbDsp(K_MB_DSP* Dsp, int32_t cpuType)
{
    if (Dsp == nullptr)
        RaiseAssert("Dsp!=0", kDspFileMb, 865, nullptr);
    // Must come before the switch: kCpuDetect has no case there and would end in the plain record.
    // An explicit type is used as given, without asking GetCpuType, so the processor has to
    // support it.
    if (cpuType == kCpuDetect)
        cpuType = GetCpuType();
    // Assigns the whole record; the tables it points to are static and outlive any copy. A type
    // without a case gets the plain members.
    switch (cpuType) {
    case kCpuX86: *Dsp = kMbX86; break;
    case kCpuMmx: *Dsp = kMbMmx; break;
    case kCpuSse: *Dsp = kMbSse; break;
    case kCpuSse2: *Dsp = kMbSse2; break;
    default: *Dsp = kMbC; break;
    }
    // The result is 1 for every type and does not tell which record was chosen.
    return 1;
}
