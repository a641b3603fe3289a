// Macroblock record: every variant's kernels against the plain record, byte
// for byte, on edge patterns and random data at several strides and
// alignments; the exact values of the kernels' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "K_EXCEPTION.h"
#include "K_MB_DSP.h"
#include "KernelTestUtil.h"
#include "MbSlots.h"

namespace {

using dspk_test::AllCpuTypes;
using dspk_test::AllPatterns;
using dspk_test::Pattern;
using dspk_test::RandomInt;
using dspk_test::Window;

// Builds a record for one CPU type. The record is zeroed first, so a member the set-up leaves
// alone is null or zero rather than stack garbage.
K_MB_DSP Record(int32_t type)
{
    K_MB_DSP mb{};
    SetupMbDsp(&mb, type);
    return mb;
}

// A stride of 24 is a multiple of 8 but not of 16, so successive rows alternate between two
// alignments relative to 16 bytes. The strides must exceed the widest window used with them, the
// 17 columns of a 16-wide prediction with its extra column.
const int kStrides[] = {24, 48, 64, 80, 720};
// Starting positions relative to a 16-byte boundary: aligned, half way, and odd ones on either
// side.
const int kOffsets[] = {0, 1, 3, 8, 15};

// Entries that probe the clamps and the 16-bit wrap.
int16_t InterestingEntry()
{
    // One call in four picks a listed extreme. The other calls stay within -600 to 600, where
    // adding a sample of 0 to 255 can land below, inside or above the byte range.
    static const int16_t values[] = {-32768, -32767, -256, -255, -1, 0, 1, 127, 128, 254, 255, 256, 32767};
    if (RandomInt(0, 3) == 0)
        return values[RandomInt(0, static_cast<int>(std::size(values)) - 1)];
    return static_cast<int16_t>(RandomInt(-600, 600));
}

// With full set, entries cover the whole 16-bit range evenly, which mostly lands far outside the
// clamps. Otherwise they gather around the clamp limits.
void FillEntries(std::vector<int16_t>& entries, bool full)
{
    for (auto& e : entries)
        e = full ? static_cast<int16_t>(RandomInt(-32768, 32767)) : InterestingEntry();
}

// ---- slots 2 to 11 ------------------------------------------------------------

// The block lines of the slot registry.
using BlockCase = dspk::MbBlockSlot;
// A reference to the registry itself, so a line added there is run by these tests without a second
// list to keep in step.
const auto& kBlockCases = dspk::kMbBlockSlots;

// Gives every slot the same argument list, whatever its signature; the registry line decides how
// a, b and entries are passed on.
void RunBlockSlot(const K_MB_DSP& mb, const BlockCase& c, uint8_t* a, uint8_t* b, int16_t* entries, int stride)
{
    c.Run(mb, a, b, entries, stride);
}

// The registry names every slot of the record but ExtendBorders once.
TEST(MbKernels, RegistryNamesEverySlotOnce)
{
    std::set<std::size_t> slots;
    for (const dspk::MbBlockSlot& c : dspk::kMbBlockSlots) {
        // The member pointer that is set tells the kind of kernel. A line with neither of the
        // first two is taken to hold a difference kernel.
        const std::size_t index = c.toPicture != nullptr     ? dspk::MbSlotIndex(c.toPicture)
                                  : c.fromPicture != nullptr ? dspk::MbSlotIndex(c.fromPicture)
                                                             : dspk::MbSlotIndex(c.difference);
        EXPECT_TRUE(slots.insert(index).second) << c.name;
    }
    for (const dspk::MbTableSlot& t : dspk::kMbTableSlots)
        EXPECT_TRUE(slots.insert(dspk::MbSlotIndex(t.table)).second) << t.name;
    EXPECT_TRUE(slots.insert(dspk::MbSlotIndex(&K_MB_DSP::ExtendBorders)).second);
    // Two pointer-sized places at the head of the record are not kernel slots. With n places in
    // all, n - 2 distinct indices whose smallest is 2 and largest is n - 1 must be exactly 2 to n
    // - 1, so a slot missing from the registry fails here.
    EXPECT_EQ(slots.size(), sizeof(K_MB_DSP) / sizeof(void*) - 2);
    EXPECT_EQ(*slots.begin(), 2u);
    EXPECT_EQ(*slots.rbegin(), sizeof(K_MB_DSP) / sizeof(void*) - 1);
}

// Runs the plain kernel and the variant from identical starting bytes and entries, then compares
// both the picture and the entries. Comparing both covers kernels that write samples as well as
// those that write entries.
TEST(MbKernels, BlockSlotsMatchPlainInEveryVariant)
{
    const K_MB_DSP plain = Record(kCpuPlain);
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (const BlockCase& c : kBlockCases) {
            const int width = 8 * c.blocks;
            int runs = 0;
            for (int stride : kStrides)
                for (int offset : kOffsets)
                    for (Pattern pattern : AllPatterns()) {
                        // b gets a different alignment from a for most offsets: 0, 1, 3, 8 and 15
                        // become 0, 7, 5, 8 and 9. A kernel that derives b's alignment from a's
                        // would show up.
                        Window a(8, width, stride, offset), b(8, width, stride, (offset * 7) % 16);
                        a.Fill(pattern);
                        // Against an all-zero or all-255 first picture, the checkerboard yields
                        // differences of 0 and of -255 or 255. A checkerboard first picture meets
                        // its exact inverse, so every sample pair differs by 255.
                        b.Fill(pattern == Pattern::Random ? Pattern::Random : Pattern::Checkerboard, true);
                        std::vector<int16_t> entries(64 * c.blocks);
                        // The two kinds of entries alternate from run to run. As the number of
                        // patterns is odd, the parity of a given pattern flips at the next offset,
                        // so each pattern meets both kinds.
                        FillEntries(entries, (runs++ & 1) != 0);
                        const auto aBytes = a.Bytes();
                        std::vector<int16_t> expectedEntries = entries;
                        RunBlockSlot(plain, c, a.Origin(), b.Origin(), expectedEntries.data(), stride);
                        const auto expectedBytes = a.Bytes();
                        // The plain kernel may have written to a, so its starting bytes are put
                        // back before the variant runs. The entries need no restoring because the
                        // plain run worked on a copy.
                        a.SetBytes(aBytes);
                        RunBlockSlot(mb, c, a.Origin(), b.Origin(), entries.data(), stride);
                        // Bytes also returns the filler between rows, so a write past a row's
                        // width is caught even where it stays inside the allocation and
                        // AddressSanitizer is silent.
                        ASSERT_EQ(expectedBytes, a.Bytes()) << cpu.mb << " " << c.name << " stride " << stride;
                        ASSERT_EQ(expectedEntries, entries) << cpu.mb << " " << c.name << " stride " << stride;
                    }
        }
    }
}

TEST(MbKernels, BlockSlotEdgeValues)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        SCOPED_TRACE(cpu.mb);
        // Eight rows of 16 samples: room for two blocks side by side, of which the single-block
        // kernels use the left one.
        uint8_t picture[8 * 16];
        int16_t block[64] = {};

        // Store clamps to 0..255.
        const int16_t stored[] = {-1, 0, 255, 256, 32767, -32768, 128, 1};
        // Every row holds the same eight values, so column x of the stored block must equal
        // expectedStore[x] in all rows.
        for (int i = 0; i < 64; ++i)
            block[i] = stored[i % 8];
        mb.StoreBlock(picture, block, 16);
        const uint8_t expectedStore[] = {0, 0, 255, 255, 255, 0, 128, 1};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(expectedStore[x], picture[16 * y + x]);

        // Add forms the sum without overflow, then clamps.
        std::fill(std::begin(picture), std::end(picture), uint8_t{255});
        for (int i = 0; i < 64; ++i)
            block[i] = -32768;
        // 255 - 32768 is -32513, which clamps to 0. A kernel that first narrowed the entry to a
        // signed byte would compute 255 - 128 and store 127.
        mb.AddBlock(picture, block, 16);
        EXPECT_EQ(0, picture[0]);
        std::fill(std::begin(picture), std::end(picture), uint8_t{0});
        for (int i = 0; i < 64; ++i)
            block[i] = 32767;
        mb.AddBlock(picture, block, 16);
        EXPECT_EQ(255, picture[16 * 7 + 7]);
        EXPECT_EQ(255, picture[0]);

        // Sub keeps 16 bits: -32700 - 200 wraps to 32636.
        std::fill(std::begin(picture), std::end(picture), uint8_t{200});
        for (int i = 0; i < 64; ++i)
            block[i] = -32700;
        mb.SubBlock(block, picture, 16);
        EXPECT_EQ(32636, block[0]);
        EXPECT_EQ(32636, block[63]);

        // Diff of 0 and 255 is -255.
        uint8_t zeros[8 * 8] = {}, full[8 * 8];
        std::fill(std::begin(full), std::end(full), uint8_t{255});
        // The result is the second argument minus the third. Samples must be widened before
        // subtracting: in 8 bits, 0 - 255 would wrap to 1.
        mb.DiffBlock(block, zeros, full, 8);
        EXPECT_EQ(-255, block[0]);
        EXPECT_EQ(-255, block[63]);

        // A pair is the left block, then the right block.
        int16_t pair[128];
        // The 128 entries are two whole blocks one after the other, not rows of 16. Entry 63
        // therefore belongs to the last sample of the left block and entry 64 to the first sample
        // of the right one.
        for (int i = 0; i < 128; ++i)
            pair[i] = static_cast<int16_t>(i < 64 ? 10 : 20);
        mb.StoreBlockPair(picture, pair, 16);
        EXPECT_EQ(10, picture[7]);
        EXPECT_EQ(20, picture[8]);
        EXPECT_EQ(20, picture[16 * 7 + 15]);
        mb.LoadBlockPair(pair, picture, 16);
        EXPECT_EQ(10, pair[63]);
        EXPECT_EQ(20, pair[64]);
    }
}

// ---- prediction tables ------------------------------------------------------

struct Shape {
    int width, height;
};
// The order matches the prediction tables: entries 0 to 3 are 16x8, 4 to 7 are 8x8 and 8 to 11 are
// 8x4, with four positions for each shape. Entry 6 is thus 8x8 at position 2.
const Shape kShapes[] = {{16, 8}, {8, 8}, {8, 4}};

using TablePick = const K_MC_TABLE* K_MB_DSP::*;
// The prediction table lines of the slot registry.
using TableCase = dspk::MbTableSlot;
const auto& kTables = dspk::kMbTableSlots;

TEST(MbKernels, PredictionTablesMatchPlainInEveryVariant)
{
    const K_MB_DSP plain = Record(kCpuPlain);
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (const TableCase& t : kTables)
            for (int entry = 0; entry < 12; ++entry) {
                const Shape shape = kShapes[entry / 4];
                // Bit 0 of the position means averaging with the right neighbour and bit 1 with
                // the row below. Position 3 of a 16x8 area therefore reads 9 rows of 17 samples,
                // while position 0 reads 8 rows of 16.
                const int position = entry % 4;
                // The source window holds exactly what the position reads.
                const int rows = shape.height + (position >= 2 ? 1 : 0);
                const int cols = shape.width + (position & 1 ? 1 : 0);
                for (int stride : kStrides)
                    for (int offset : kOffsets)
                        for (Pattern pattern : AllPatterns()) {
                            Window src(rows, cols, stride, offset);
                            Window dst(shape.height, shape.width, stride, (offset + 5) % 16);
                            src.Fill(pattern);
                            // The destination is an input too, since McAverage mixes the
                            // prediction with what is already there. Random bytes also reveal
                            // samples that a kernel fails to write.
                            dst.Fill(Pattern::Random);
                            const auto dstBytes = dst.Bytes();
                            (plain.*t.table)->Kernel[entry](dst.Origin(), src.Origin(), stride);
                            const auto expected = dst.Bytes();
                            // Without this, an averaging kernel would start from the plain
                            // kernel's output instead of the same destination.
                            dst.SetBytes(dstBytes);
                            (mb.*t.table)->Kernel[entry](dst.Origin(), src.Origin(), stride);
                            ASSERT_EQ(expected, dst.Bytes())
                                << cpu.mb << " " << t.name << " entry " << entry << " stride " << stride;
                        }
            }
    }
}

TEST(MbKernels, PredictionRandomBytesMatchPlain)
{
    // Many random areas at the encoder's aligned layout (stride 320 + 32).
    const K_MB_DSP plain = Record(kCpuPlain);
    // 352 is a multiple of 32, so each row keeps the alignment of the first one. The window
    // offsets below are multiples of 16 for the same reason.
    const int stride = 352;
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (int run = 0; run < 300; ++run)
            for (const TableCase& t : kTables)
                for (int entry = 0; entry < 12; ++entry) {
                    // Both windows are sized for the largest shape. Smaller shapes leave part of
                    // the destination untouched, and the comparison checks that part as well.
                    Window src(9, 17, stride, 16 * RandomInt(0, 3));
                    Window dst(8, 16, stride, 16 * RandomInt(0, 3));
                    src.Fill(Pattern::Random);
                    dst.Fill(Pattern::Random);
                    const auto dstBytes = dst.Bytes();
                    (plain.*t.table)->Kernel[entry](dst.Origin(), src.Origin(), stride);
                    const auto expected = dst.Bytes();
                    dst.SetBytes(dstBytes);
                    (mb.*t.table)->Kernel[entry](dst.Origin(), src.Origin(), stride);
                    ASSERT_EQ(expected, dst.Bytes()) << cpu.mb << " " << t.name << " entry " << entry;
                }
    }
}

TEST(MbKernels, PredictionEdgeValues)
{
    // a and b are neighbours in the upper row, c and d lie below them. Position 1 uses a and b,
    // position 2 uses a and c, position 3 uses all four, and position 0 just a.
    struct Case {
        TablePick table;
        int position;
        uint8_t a, b, c, d, destination;
        uint8_t expected;
    };
    // McRound gives (a + b + 1) >> 1 and (a + b + c + d + 2) >> 2; McNoRound adds 0 and 1 instead.
    // For 255, 255, 254, 254 the sum is 1018, giving 1020 >> 2 = 255 against 1019 >> 2 = 254. The
    // case 0, 0, 0, 1 rejects averaging in two rounded-up steps, which would give 1 instead of 0.
    // McAverage then averages the prediction with the destination, rounding up.
    const Case cases[] = {
        {&K_MB_DSP::McRound, 1, 1, 2, 0, 0, 0, 2},
        {&K_MB_DSP::McNoRound, 1, 1, 2, 0, 0, 0, 1},
        {&K_MB_DSP::McRound, 2, 1, 0, 2, 0, 0, 2},
        {&K_MB_DSP::McNoRound, 2, 1, 0, 2, 0, 0, 1},
        {&K_MB_DSP::McRound, 3, 1, 1, 0, 0, 0, 1},
        {&K_MB_DSP::McNoRound, 3, 1, 1, 0, 0, 0, 0},
        {&K_MB_DSP::McRound, 3, 0, 0, 0, 1, 0, 0},
        {&K_MB_DSP::McNoRound, 3, 0, 0, 0, 1, 0, 0},
        {&K_MB_DSP::McRound, 3, 1, 1, 1, 1, 0, 1},
        {&K_MB_DSP::McNoRound, 3, 1, 1, 1, 1, 0, 1},
        {&K_MB_DSP::McRound, 3, 255, 255, 254, 254, 0, 255},
        {&K_MB_DSP::McNoRound, 3, 255, 255, 254, 254, 0, 254},
        {&K_MB_DSP::McAverage, 0, 1, 0, 0, 0, 0, 1},
        {&K_MB_DSP::McAverage, 0, 255, 0, 0, 0, 254, 255},
        {&K_MB_DSP::McAverage, 3, 1, 1, 0, 0, 0, 1},
        {&K_MB_DSP::McRound, 0, 77, 1, 2, 3, 9, 77},
    };
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (const Case& c : cases)
            for (int shape = 0; shape < 3; ++shape) {
                const Shape s = kShapes[shape];
                // Source samples alternate a/b along even rows and c/d along odd
                // rows, so every prediction sample sees the case's four values
                // at its even positions.
                std::vector<uint8_t> src(static_cast<std::size_t>(32) * (s.height + 1) + s.width + 1);
                // The loops run one row and one column past the shape, because the half-sample
                // positions read there.
                for (int y = 0; y <= s.height; ++y)
                    for (int x = 0; x <= s.width; ++x)
                        src[static_cast<std::size_t>(32) * y + x] =
                            (y & 1) ? ((x & 1) ? c.d : c.c) : ((x & 1) ? c.b : c.a);
                std::vector<uint8_t> dst(static_cast<std::size_t>(32) * s.height, c.destination);
                (mb.*c.table)->Kernel[4 * shape + c.position](dst.data(), src.data(), 32);
                EXPECT_EQ(c.expected, dst[0]) << cpu.mb << " shape " << shape << " position " << c.position;
                // The last sample at an even row and column, such as row 6, column 14 for 16x8. It
                // shows that the far end of the area was processed, not just its first samples.
                EXPECT_EQ(c.expected, dst[static_cast<std::size_t>(32) * (s.height - 2) + s.width - 2])
                    << cpu.mb << " shape " << shape << " position " << c.position;
            }
    }
}

TEST(MbKernels, FullPixelCopyKeepsEveryByte)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (int shape = 0; shape < 3; ++shape) {
            const Shape s = kShapes[shape];
            std::vector<uint8_t> src(64 * 8), dst(64 * 8, 0);
            // The factor 37 is odd, so any 256 consecutive bytes are distinct. A sample taken from
            // a neighbouring column or row therefore cannot match by chance.
            for (std::size_t i = 0; i < src.size(); ++i)
                src[i] = static_cast<uint8_t>(i * 37 + 11);
            mb.McRound->Kernel[4 * shape](dst.data(), src.data(), 64);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(src[64 * y + x], dst[64 * y + x]) << cpu.mb;
        }
    }
}

// ---- border extension -------------------------------------------------------

// A padded 4:2:0 picture of width W and height H in the layout the kernel
// serves: luma rows of W + 32 bytes with 16 margin samples and 16 margin rows;
// chroma rows of the same stride holding both planes with 8-sample margins and
// 8 margin rows.
struct PaddedPicture {
    // The stride follows from the width: 16 margin samples on both sides of a luma row. It also
    // fits two chroma halves of w / 2 + 16 samples each.
    PaddedPicture(int w, int h) : width(w), height(h), stride(w + 32)
    {
        luma.assign(static_cast<std::size_t>(stride) * (h + 32), 0);
        chroma.assign(static_cast<std::size_t>(stride) * (h / 2 + 16), 0);
        // The margins are filled with noise as well, so a border sample the kernel fails to write
        // is very unlikely to hold the expected value.
        for (auto& v : luma)
            v = static_cast<uint8_t>(RandomInt(0, 255));
        for (auto& v : chroma)
            v = static_cast<uint8_t>(RandomInt(0, 255));
    }
    // Pointers to the first sample inside the margins of each plane. They point into this object's
    // own vectors, so a copy of the picture needs its own call.
    std::array<uint8_t*, 3> Planes()
    {
        uint8_t* y = luma.data() + static_cast<std::size_t>(stride) * 16 + 16;
        uint8_t* u = chroma.data() + static_cast<std::size_t>(stride) * 8 + 8;
        // The second chroma plane starts half a stride after the first. At width 320 the stride is
        // 352, so the planes start at columns 8 and 184 of the same rows.
        return {y, u, u + stride / 2};
    }
    int width, height, stride;
    std::vector<uint8_t> luma, chroma;
};

// The value border extension should give at (y, x), counted from the plane's origin: the closest
// sample inside the picture. Beyond a corner both coordinates clamp, so the corner sample fills
// the whole corner area. The width and height must be at least 1.
uint8_t Nearest(const std::vector<uint8_t>& plane, int stride, int originX, int originY, int w, int h, int y, int x)
{
    const int cy = std::clamp(y, 0, h - 1), cx = std::clamp(x, 0, w - 1);
    return plane[static_cast<std::size_t>(originY + cy) * stride + originX + cx];
}

TEST(MbKernels, ExtendBordersReplicatesEdgesInEveryVariant)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_MB_DSP mb = Record(cpu.type);
        for (const Shape size : {Shape{32, 16}, Shape{64, 48}, Shape{320, 240}}) {
            PaddedPicture picture(size.width, size.height);
            // A deep copy taken before the kernel runs. Expected values come from it, so damage to
            // the picture's interior cannot alter them.
            const PaddedPicture before = picture;
            auto planes = picture.Planes();
            mb.ExtendBorders(planes.data(), size.width, size.height, picture.stride);
            const int w = size.width, h = size.height, s = picture.stride;
            // These ranges cover the entire luma allocation, so the interior is checked for
            // staying unchanged along with every margin sample.
            for (int y = -16; y < h + 16; ++y)
                for (int x = -16; x < w + 16; ++x) {
                    const bool inside = y >= 0 && y < h && x >= 0 && x < w;
                    const uint8_t expected = inside ? before.luma[static_cast<std::size_t>(y + 16) * s + x + 16]
                                                    : Nearest(before.luma, s, 16, 16, w, h, y, x);
                    ASSERT_EQ(expected, picture.luma[static_cast<std::size_t>(y + 16) * s + x + 16])
                        << cpu.mb << " luma " << y << "," << x;
                }
            for (int plane = 0; plane < 2; ++plane) {
                const int originX = 8 + plane * s / 2;
                // Inside the picture the clamping changes nothing and Nearest returns the original
                // sample, so one comparison serves both interior and margins. The two planes'
                // ranges together cover every chroma byte, including the margins that meet in
                // mid-row.
                for (int y = -8; y < h / 2 + 8; ++y)
                    for (int x = -8; x < w / 2 + 8; ++x)
                        ASSERT_EQ(Nearest(before.chroma, s, originX, 8, w / 2, h / 2, y, x),
                                  picture.chroma[static_cast<std::size_t>(y + 8) * s + originX + x])
                            << cpu.mb << " chroma " << plane << " " << y << "," << x;
            }
        }
    }
}

} // namespace
