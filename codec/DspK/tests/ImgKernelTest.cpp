// Image record: every template's members against the plain members on edge
// patterns and random blocks, at strides 48, 64, 80 and 720 and at every
// alignment; the values of the kernels' edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ImgSlots.h"
#include "K_IMG_DSP.h"
#include "KernelTestUtil.h"

namespace {

using dspk_test::AllCpuTypes;
using dspk_test::AllPatterns;
using dspk_test::Pattern;
using dspk_test::RandomInt;
using dspk_test::Window;

// Returns a filled record by value, so a test can hold the plain record and another one side by
// side.
K_IMG_DSP Record(int32_t type)
{
    K_IMG_DSP img{};
    SetupImgDsp(&img, type);
    return img;
}

// These are multiples of 16, so every row of a block has the same alignment as its first row.
const int kStrides[] = {48, 64, 80, 720};

// ---- measures (slots 2 to 14) -----------------------------------------------

struct MeasureCase {
    // One measure in a form the loops can share. For a measure of one block, twoBlocks is false
    // and the second pointer passed to run carries no meaning.
    const char* name;
    int rows, cols;
    bool twoBlocks;
    std::function<int32_t(const K_IMG_DSP&, const uint8_t*, const uint8_t*, int32_t)> run;
};

// Every measure line of the slot registry.
const std::vector<MeasureCase>& Measures()
{
    // Built once, at the first call. The lambdas refer to the entries of the slot table instead of
    // copying them, so the table has to outlive the list.
    static const std::vector<MeasureCase> cases = [] {
        std::vector<MeasureCase> list;
        for (const dspk::ImgMeasureSlot& slot : dspk::kImgMeasureSlots)
            list.push_back({slot.name, slot.rows, slot.cols, slot.TwoBlocks(),
                            [&slot](const K_IMG_DSP& d, const uint8_t* a, const uint8_t* b, int32_t s) {
                                return slot.Run(d, a, b, s);
                            }});
        return list;
    }();
    return cases;
}

// The registry names every kernel slot of the record once.
TEST(ImgKernels, RegistryNamesEverySlotOnce)
{
    // An insert that reports false means two registry lines name the same slot. An entry has one
    // of its two member pointers set, and the null test picks the one to turn into an index.
    std::set<std::size_t> slots;
    for (const dspk::ImgMeasureSlot& slot : dspk::kImgMeasureSlots)
        EXPECT_TRUE(slots.insert(slot.pair != nullptr ? dspk::SlotIndex(slot.pair) : dspk::SlotIndex(slot.one)).second)
            << slot.name;
    for (const dspk::ImgFilterSlot& slot : dspk::kImgFilterSlots)
        EXPECT_TRUE(
            slots.insert(slot.bytes != nullptr ? dspk::SlotIndex(slot.bytes) : dspk::SlotIndex(slot.signedBytes)).second)
            << slot.name;
    // The record is counted in pointer-sized slots, of which the first two are not kernels.
    // Distinct indexes, a lowest of 2, a highest of n - 1 and n - 2 entries together leave no room
    // for a gap, so a kernel added to the record without a registry line fails here.
    EXPECT_EQ(slots.size(), sizeof(K_IMG_DSP) / sizeof(void*) - 2);
    EXPECT_EQ(*slots.begin(), 2u);
    EXPECT_EQ(*slots.rbegin(), sizeof(K_IMG_DSP) / sizeof(void*) - 1);
}

TEST(ImgKernels, MeasuresMatchPlainInEveryTemplate)
{
    // The plain record is the reference; the loop also compares it with itself as one of the
    // types.
    const K_IMG_DSP plain = Record(kCpuPlain);
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        for (const MeasureCase& c : Measures())
            for (int stride : kStrides)
                for (int offset = 0; offset < 16; ++offset)
                    for (Pattern pa : AllPatterns())
                        for (Pattern pb : {Pattern::Random, Pattern::AllZero, Pattern::All255, Pattern::Checkerboard}) {
                            // The windows end at the last sample the kernel may read.
                            Window a(c.rows, c.cols, stride, offset);
                            // The factor 5 takes the second block through all 16 alignments as
                            // well, and never to the one of the first block: offset 0 pairs with
                            // 3, offset 1 with 8. A measure of one block gets a single dummy
                            // sample.
                            Window b(c.twoBlocks ? c.rows : 1, c.twoBlocks ? c.cols : 1, stride, (offset * 5 + 3) % 16);
                            a.Fill(pa);
                            b.Fill(pb, true);
                            const int32_t expected = c.run(plain, a.Origin(), b.Origin(), stride);
                            // A fatal check, so the first mismatch ends the test and does not
                            // repeat through the remaining combinations.
                            ASSERT_EQ(expected, c.run(img, a.Origin(), b.Origin(), stride))
                                << cpu.img << " " << c.name << " stride " << stride << " offset " << offset;
                        }
    }
}

TEST(ImgKernels, MeasuresOnManyRandomBlocks)
{
    const K_IMG_DSP plain = Record(kCpuPlain);
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        for (int run = 0; run < 1000; ++run)
            for (const MeasureCase& c : Measures()) {
                // Strides from 16 to 720 in steps of 16. The first block keeps a 16-byte alignment
                // while the second one starts at any of 16 offsets.
                const int stride = 16 * RandomInt(1, 45);
                Window a(c.rows, c.cols, stride, 16 * RandomInt(0, 2));
                Window b(c.rows, c.cols, stride, RandomInt(0, 15));
                // Random samples, sometimes squeezed near the ends of the range.
                a.Fill(Pattern::Random, run % 3 == 1);
                b.Fill(Pattern::Random, run % 3 == 2);
                ASSERT_EQ(c.run(plain, a.Origin(), b.Origin(), stride), c.run(img, a.Origin(), b.Origin(), stride))
                    << cpu.img << " " << c.name;
            }
    }
}

TEST(ImgKernels, MeasureEdgeValues)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        SCOPED_TRACE(cpu.img);
        Window full(16, 16, 48), zero(16, 16, 48);
        full.Fill(Pattern::All255);
        zero.Fill(Pattern::AllZero);
        // 256 samples * 255 = 65280, which does not fit a signed 16-bit sum. The swapped call
        // below must give the same, since a difference counts by its size only.
        EXPECT_EQ(65280, img.ImgSad16x16(full.Origin(), zero.Origin(), 48)) << "largest SAD, in full";
        EXPECT_EQ(65280, img.ImgSad16x16(zero.Origin(), full.Origin(), 48));
        // The Even form sums 8 of the 16 rows without scaling up: 8 * 16 * 255 = 32640.
        EXPECT_EQ(32640, img.ImgSad16x16Even(full.Origin(), zero.Origin(), 48));
        EXPECT_EQ(16320, img.ImgSad8x8(full.Origin(), zero.Origin(), 48));
        // 256 * 255 * 255 = 16646400.
        EXPECT_EQ(16646400, img.ImgSsd16x16(full.Origin(), zero.Origin(), 48));
        for (const MeasureCase& c : Measures()) {
            // Comparing a block with itself means something only for measures of two blocks; the
            // others are checked by value below.
            if (c.twoBlocks) {
                EXPECT_EQ(0, c.run(img, full.Origin(), full.Origin(), 48)) << c.name;
            }
        }

        // Blocks that differ only in odd rows.
        Window rowsA(16, 16, 48), rowsB(16, 16, 48);
        // The zero results pin down that the Even members read rows 0, 2, 4 and so on; starting at
        // row 1 would give the largest sums instead.
        rowsA.Fill(Pattern::AlternateRows);
        rowsB.Fill(Pattern::AllZero);
        EXPECT_EQ(0, img.ImgSad16x16Even(rowsA.Origin(), rowsB.Origin(), 48));
        EXPECT_EQ(0, img.ImgSsd16x16Even(rowsA.Origin(), rowsB.Origin(), 48));
        // Eight rows have 7 neighbouring pairs, each differing by 255 in 16 columns: 7 * 16 * 255
        // = 28560.
        EXPECT_EQ(28560, img.ImgRowDiff16x8(rowsA.Origin(), 48));

        Window almost(16, 16, 48);
        almost.Fill(Pattern::All255);
        // One sample lowered by 1 makes the sum 65279. Divided by 256 that is 254.996, so rounding
        // would give 255.
        almost.Origin()[48 * 5 + 3] = 254;
        EXPECT_EQ(254, img.ImgMean16x16(almost.Origin(), 48)) << "truncated, not rounded";

        EXPECT_EQ(0, img.ImgVar16x16(full.Origin(), 48));
        Window halves(16, 16, 48);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                halves.Origin()[48 * y + x] = x < 8 ? 0 : 255;
        // The mean square 32512.5 and the mean 127.5 are both truncated: 32512 - 127 * 127 =
        // 16383. The exact variance would be 16256, so a kernel that keeps the fraction does not
        // match.
        EXPECT_EQ(16383, img.ImgVar16x16(halves.Origin(), 48));
        // Around the truncated mean 127, 128 samples differ by 127 and 128 by 128: 16256 + 16384 =
        // 32640.
        EXPECT_EQ(32640, img.ImgAbsDev16x16(halves.Origin(), 48));
    }
}

TEST(ImgKernels, SecondBlockAtAnyAddress)
{
    // The 16-byte members read the first block aligned at the encoder's
    // layout; the second block may sit anywhere.
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        Window a(16, 16, 64);
        a.Fill(Pattern::Random);
        // The last byte read is at 15 + 64 * 15 + 15 = 990, within the 1056 bytes. Sixteen
        // successive offsets cover every 16-byte alignment, wherever the vector's memory starts.
        std::vector<uint8_t> b(64 * 16 + 32);
        for (auto& v : b)
            v = static_cast<uint8_t>(RandomInt(0, 255));
        Window aligned(16, 16, 64);
        for (int offset = 0; offset < 16; ++offset) {
            // Copies the samples found at this offset into an aligned window. Both calls then see
            // equal samples, so a different result can come only from the address.
            for (int y = 0; y < 16; ++y)
                std::memcpy(aligned.Origin() + 64 * y, b.data() + offset + 64 * y, 16);
            EXPECT_EQ(img.ImgSad16x16(a.Origin(), aligned.Origin(), 64),
                      img.ImgSad16x16(a.Origin(), b.data() + offset, 64))
                << cpu.img;
            EXPECT_EQ(img.ImgSad16x16Even(a.Origin(), aligned.Origin(), 64),
                      img.ImgSad16x16Even(a.Origin(), b.data() + offset, 64))
                << cpu.img;
        }
    }
}

// ---- filters (slots 15 to 18) -----------------------------------------------

struct FilterCase {
    // The arguments of run are the record, destination and its stride, then source and its stride.
    // Output is passed as unsigned bytes even for the filters with signed results.
    const char* name;
    std::function<void(const K_IMG_DSP&, uint8_t*, int32_t, const uint8_t*, int32_t)> run;
};

// Every filter line of the slot registry.
const std::vector<FilterCase>& Filters()
{
    // Keeps the order of the registry, which the edge value test relies on when it picks filters
    // by index.
    static const std::vector<FilterCase> cases = [] {
        std::vector<FilterCase> list;
        for (const dspk::ImgFilterSlot& slot : dspk::kImgFilterSlots)
            list.push_back({slot.name, [&slot](const K_IMG_DSP& d, uint8_t* o, int32_t os, const uint8_t* src,
                                              int32_t ss) { slot.Run(d, o, os, src, ss); }});
        return list;
    }();
    return cases;
}

// A source window of the 16x16 area plus its one-sample border, nothing more.
Window FilterSource(int stride, int offset) { return Window(17, 17, stride, offset, 1, 1); }

TEST(ImgKernels, FiltersMatchPlainAndWriteOnlyTheirCells)
{
    const K_IMG_DSP plain = Record(kCpuPlain);
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        for (const FilterCase& c : Filters())
            for (int stride : kStrides)
                for (int offset = 0; offset < 16; offset += 3)
                    for (Pattern pattern : AllPatterns())
                        for (int repeat = 0; repeat < (pattern == Pattern::Random ? 20 : 1); ++repeat) {
                            Window src = FilterSource(stride, offset);
                            src.Fill(pattern, repeat & 1);
                            // Rows of 8 cells at a stride of 24 leave 16 bytes between them. The
                            // random fill makes a stray write there visible.
                            Window dst(8, 8, 24, (offset + 7) % 16);
                            dst.Fill(Pattern::Random);
                            // Both runs must start from the same destination bytes, otherwise the
                            // comparison of the whole window would also fail in the cells no
                            // filter writes.
                            const auto before = dst.Bytes();
                            c.run(plain, dst.Origin(), 24, src.Origin(), stride);
                            const auto expected = dst.Bytes();
                            dst.SetBytes(before);
                            c.run(img, dst.Origin(), 24, src.Origin(), stride);
                            const auto got = dst.Bytes();
                            ASSERT_EQ(expected, got) << cpu.img << " " << c.name << " stride " << stride;
                            // Bytes between the destination rows stay as they were.
                            for (std::size_t i = 0; i < got.size(); ++i) {
                                // Column of byte i counted from the start of its row; adding 24
                                // first keeps the unsigned subtraction from going below zero. With
                                // an offset of 7, byte 7 is column 0 and byte 15 is column 8, the
                                // first one between the rows. Bytes before the first row are
                                // skipped.
                                const std::size_t column = (i + 24 - (offset + 7) % 16) % 24;
                                if (i >= static_cast<std::size_t>((offset + 7) % 16) && column >= 8) {
                                    // Needed besides the comparison above, which would pass if
                                    // both kernels wrote the same bytes between the rows.
                                    ASSERT_EQ(before[i], got[i]) << cpu.img << " " << c.name << " byte " << i;
                                }
                            }
                        }
    }
}

// Runs the filter over the full 8x8 output and returns the cell in row j, column i. Signed filters
// need a cast by the caller: a stored 192 stands for -64.
uint8_t FilterAt(const FilterCase& c, const K_IMG_DSP& img, Window& src, int j, int i)
{
    uint8_t out[8 * 8];
    c.run(img, out, 8, src.Origin(), src.Stride());
    return out[8 * j + i];
}

TEST(ImgKernels, FilterEdgeValues)
{
    const auto& filters = Filters();
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        SCOPED_TRACE(cpu.img);
        // A constant area gives the constant (decimation) or 0 (the others).
        for (uint8_t value : {uint8_t{0}, uint8_t{77}, uint8_t{255}}) {
            Window src = FilterSource(48, 0);
            // Fills from -1 to 16, since the filters also read the one-sample border; an unset
            // border would disturb the outer cells.
            for (int y = -1; y <= 16; ++y)
                for (int x = -1; x <= 16; ++x)
                    src.Origin()[48 * y + x] = value;
            uint8_t out[64];
            for (std::size_t f = 0; f < filters.size(); ++f) {
                filters[f].run(img, out, 8, src.Origin(), 48);
                for (uint8_t v : out)
                    ASSERT_EQ(f == 0 ? value : 0, v) << filters[f].name;
            }
        }

        // A vertical step at output column i = 3: columns 5, 6 are 0 and 7, 8
        // are 255 (rising gives 64, falling -64); rows likewise for GradY.
        auto step = [](Window& src, bool vertical, bool rising, uint8_t low, uint8_t high) {
            // The step lies between positions 6 and 7. When rising, positions from 7 on get the
            // high value; when falling, the earlier ones do.
            for (int y = -1; y <= 16; ++y)
                for (int x = -1; x <= 16; ++x) {
                    const int t = vertical ? x : y;
                    const bool second = t >= 7;
                    src.Origin()[48 * y + x] = (second == rising) ? high : low;
                }
        };
        Window src = FilterSource(48, 0);
        step(src, true, true, 0, 255);
        EXPECT_EQ(64, static_cast<int8_t>(FilterAt(filters[1], img, src, 2, 3)));
        step(src, true, false, 0, 255);
        EXPECT_EQ(-64, static_cast<int8_t>(FilterAt(filters[1], img, src, 2, 3)));
        step(src, false, true, 0, 255);
        // The row gradient is read at row 3, column 2, so the step falls in the middle of the rows
        // it reads.
        EXPECT_EQ(64, static_cast<int8_t>(FilterAt(filters[2], img, src, 3, 2)));
        step(src, false, false, 0, 255);
        EXPECT_EQ(-64, static_cast<int8_t>(FilterAt(filters[2], img, src, 3, 2)));

        // Gradient energy at a window whose two left columns are 0 and two
        // right columns are v.
        const std::pair<uint8_t, int> energies[] = {{16, 32}, {40, 200}, {45, 242}, {46, 255}, {255, 255}};
        for (const auto& [v, expected] : energies) {
            step(src, true, true, 0, v);
            EXPECT_EQ(expected, FilterAt(filters[3], img, src, 4, 3)) << "step to " << int{v};
        }
    }
}

TEST(ImgKernels, FiltersReadOneSampleBeyondTheArea)
{
    // Changing the border changes the outer cells; the source window above
    // already ends at the border, so nothing further is read.
    for (const auto& cpu : AllCpuTypes()) {
        const K_IMG_DSP img = Record(cpu.type);
        Window src = FilterSource(64, 0);
        src.Fill(Pattern::AllZero);
        uint8_t before[64], after[64];
        // The first result is taken with the border still zero, so that a later difference comes
        // from the two corner samples alone.
        img.ImgDecimate16x16(before, 8, src.Origin(), 64);
        src.Origin()[-64 - 1] = 255;    // above-left corner
        src.Origin()[64 * 16 + 16] = 255; // below-right corner
        img.ImgDecimate16x16(after, 8, src.Origin(), 64);
        EXPECT_NE(before[0], after[0]) << cpu.img;
        EXPECT_NE(before[63], after[63]) << cpu.img;
        // Cell 9 is row 1, column 1, close to the changed corner but out of its reach: the border
        // affects the outermost cells only.
        EXPECT_EQ(before[9], after[9]) << cpu.img;
    }
}

} // namespace
