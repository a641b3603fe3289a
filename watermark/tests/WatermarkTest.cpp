/*
 * Exercises the embedder and the checker, mostly by marking small synthetic blocks and reading the
 * DC level back. The video tests choose a DC level whose parity must change when the expected bit
 * is found, so a wrong cell shows up as a wrong level. The still tests run whole snapshots and
 * compare the low bits of each pixel with the pattern. The checker is then fed blocks that the
 * embedder marked, which ties the two classes to the same cell numbering and the same built-in
 * pattern.
 */
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "watermark/CWmEmbed.h"
#include "watermark/CWmExtract.h"

namespace {

using Block = std::array<std::int16_t, 64>;

// Builds a block with the given DC level and a different value in each other position, from -87 at
// index 1 to 99 at index 63, so a moved or altered level cannot go unnoticed.
Block BlockWithDc(int dc)
{
    Block b{};
    b[0] = static_cast<std::int16_t>(dc);
    for (int i = 1; i < 64; ++i)
        b[i] = static_cast<std::int16_t>(i * 3 - 90);
    return b;
}

// The DC level that wmEncoding leaves for a bit.
int MarkedDc(int bit, int dc)
{
    CWmEmbed embed;
    Block in = BlockWithDc(dc);
    embed.wmEncoding(bit, in.data());
    return embed.GetwmData(0);
}

struct ParityCase {
    int bit;
    int level;
    int expected;
};

TEST(WmEmbed, ParityRulesOnlyEverLowerALevelAndSpare0And255)
{
    // The negative rows show that levels below zero keep their parity, and the last two rows that
    // bits other than 0 and 1 change nothing. For 254 the bit decides: it stays for 0 and drops to
    // 253 for 1.
    const ParityCase cases[] = {
        {0, 1, 0},   {0, 3, 2},     {0, 4, 4},     {0, 0, 0},   {0, 255, 255}, {0, 254, 254}, {0, -3, -3},
        {1, 2, 1},   {1, 254, 253}, {1, 1, 1},     {1, 128, 127}, {1, 0, 0},   {1, 255, 255}, {1, -2, -2},
        {2, 100, 100}, {-1, 101, 101},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkedDc(c.bit, c.level), c.expected) << "bit " << c.bit << " level " << c.level;
}

TEST(WmEmbed, UserEncodingChangesOnlyTheDcLevel)
{
    CWmEmbed embed;
    // The DC level is odd and the pattern is all zeros, so the mark must lower it to 100.
    const Block in = BlockWithDc(101);
    Block out{};
    WmMask zeros{};
    embed.wmUserEncoding(out.data(), 2, zeros, 7, 1, in.data());
    EXPECT_EQ(out[0], 100);
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(out[i], in[i]) << i;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(embed.GetwmData(i), out[i]);
    EXPECT_EQ(embed.GetwmData(-1), 0);
    EXPECT_EQ(embed.GetwmData(64), 0);
}

// The first three members are what the embedder is given; the row and column are the pattern cell
// it should read for them.
struct CellCase {
    int layout;
    int macroblock;
    int block;
    int row;
    int column;
};

TEST(WmEmbed, EachLayoutReadsTheCellOfItsTable)
{
    // Layout 2 counts single blocks: macroblock 21 is at row 1, column 1 of a picture 20
    // macroblocks wide, and block 3 is its lower right one, giving cell (3, 3). The other layouts
    // have one cell per macroblock; for layout 3, 431 is 17 rows of 24 plus 23. The high
    // macroblock numbers reach the last cell of their layout.
    const CellCase cases[] = {
        {2, 21, 3, 3, 3},     {2, 0, 0, 0, 0},     {2, 299, 3, 29, 39}, {3, 431, 0, 17, 23},
        {4, 45, 0, 1, 5},     {4, 1199, 0, 29, 39}, {5, 1349, 0, 29, 44}, {6, 1619, 0, 35, 44},
        {7, 1727, 0, 35, 47}, {0, 299, 0, 14, 19},
    };
    for (const auto& c : cases) {
        WmMask pattern{};
        // This is the only cell set, so 100 can drop to 99 only if exactly this cell was read.
        // Clearing it again must leave the even level alone.
        pattern[c.row][c.column] = 1;
        CWmEmbed embed;
        const Block in = BlockWithDc(100);
        Block out{};
        embed.wmUserEncoding(out.data(), c.layout, pattern, c.macroblock, c.block, in.data());
        EXPECT_EQ(out[0], 99) << "layout " << c.layout << " macroblock " << c.macroblock;
        pattern[c.row][c.column] = 0;
        embed.wmUserEncoding(out.data(), c.layout, pattern, c.macroblock, c.block, in.data());
        EXPECT_EQ(out[0], 100) << "layout " << c.layout << " macroblock " << c.macroblock;
    }
}

TEST(WmEmbed, CellsOutsideThePatternLeaveTheBlockAlone)
{
    // Layout 2 numbers cells 20 macroblocks wide: a 384x288 picture's later
    // macroblocks would fall below the pattern's 36 rows.
    const CellCase outside[] = {{2, 431, 3, 0, 0}, {2, 5, 4, 0, 0}, {4, 1440, 0, 0, 0}, {7, 1728, 0, 0, 0},
                                {3, -1, 0, 0, 0}};
    // With 1 in every cell, reading any cell of the pattern would turn 100 into 99. An unchanged
    // block therefore shows that no cell was used.
    WmMask ones;
    for (auto& row : ones)
        for (auto& cell : row)
            cell = 1;
    for (const auto& c : outside) {
        CWmEmbed embed;
        const Block in = BlockWithDc(100);
        Block out{};
        embed.wmUserEncoding(out.data(), c.layout, ones, c.macroblock, c.block, in.data());
        EXPECT_EQ(out, in) << "layout " << c.layout << " macroblock " << c.macroblock;
    }
}

TEST(WmEmbed, MarkedBlocksFollowOneRulePerSize)
{
    EXPECT_EQ(WmLayoutOfSize(320, 240), 2);
    EXPECT_EQ(WmLayoutOfSize(384, 288), 3);
    EXPECT_EQ(WmLayoutOfSize(640, 480), 4);
    EXPECT_EQ(WmLayoutOfSize(720, 480), 5);
    EXPECT_EQ(WmLayoutOfSize(720, 576), 6);
    EXPECT_EQ(WmLayoutOfSize(768, 576), 7);
    EXPECT_EQ(WmLayoutOfSize(320, 241), 0);
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(WmMarksBlock(2, b));
    for (int layout : {3, 4, 5, 6, 7}) {
        EXPECT_TRUE(WmMarksBlock(layout, 0));
        for (int b = 1; b < 4; ++b)
            EXPECT_FALSE(WmMarksBlock(layout, b));
    }
    // Every marked block of every size has a cell inside the pattern.
    const int sizes[][2] = {{320, 240}, {384, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};
    for (const auto& s : sizes) {
        const int layout = WmLayoutOfSize(s[0], s[1]);
        // A macroblock covers 16x16 = 256 pixels, so 320x240 gives 300 of them and 720x576 gives
        // 1620.
        const int count = s[0] * s[1] / 256;
        for (int m = 0; m < count; ++m)
            for (int b = 0; b < 4; ++b) {
                WmCell cell{};
                if (WmMarksBlock(layout, b)) {
                    ASSERT_TRUE(WmCellOfBlock(layout, m, b, cell)) << s[0] << "x" << s[1] << " m " << m;
                }
            }
    }
}

TEST(WmEmbed, TableMarkingAgreesWithTheBuiltInPattern)
{
    for (int m = 0; m < 300; ++m)
        for (int b = 0; b < 4; ++b) {
            // Two embedders keep the results apart, since each holds just its last marked block.
            // The odd level 101 tells the bits apart: 0 gives 100, 1 leaves 101.
            CWmEmbed a, c;
            const Block in = BlockWithDc(101);
            Block out{};
            a.wmUserEncoding(out.data(), 2, kBuiltInWmPattern, m, b, in.data());
            c.wmEnc(320, m, b, in.data());
            ASSERT_EQ(c.GetwmData(0), out[0]) << m << " " << b;
        }
    CWmEmbed embed;
    const Block in = BlockWithDc(101);
    // At width 640 a cell stands for a whole macroblock, so block 2 has no effect and macroblock
    // 45 = 40 + 5 reads cell (1, 5).
    embed.wmEnc(640, 45, 2, in.data());
    EXPECT_EQ(embed.GetwmData(0), kBuiltInWmPattern[1][5] == 1 ? 101 : 100);
}

TEST(WmEmbed, InitialMasksAreTheLibraryTables)
{
    CWmEmbed embed;
    // The masks hold zeros until GetInitMask loads them.
    EXPECT_EQ(embed.GetMask(0, 0, 0), 0);
    embed.GetInitMask(0);
    embed.GetInitMask(1);
    // An unknown number loads nothing and must not disturb the two masks already loaded.
    embed.GetInitMask(2);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c)
            EXPECT_EQ(embed.GetMask(r, c, 0), kBuiltInWmPattern[r][c]);
    // The checker's 1200-cell table holds the encoder's pattern in rows 0 to 29.
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c)
            EXPECT_EQ(embed.GetMask(r, c, 1), kBuiltInWmPattern[r][c]);
    // Each index here is one step past an edge. Because the masks are flat arrays, column 20 of
    // row 0 would land on a valid element of the next row if it were not rejected.
    EXPECT_EQ(embed.GetMask(15, 0, 0), 0);
    EXPECT_EQ(embed.GetMask(0, 20, 0), 0);
    EXPECT_EQ(embed.GetMask(30, 0, 1), 0);
    EXPECT_EQ(embed.GetMask(-1, 0, 1), 0);
    EXPECT_EQ(embed.GetMask(0, 0, 2), 0);
}

constexpr int kStillBytes = 320 * 240 * 3;

TEST(WmStill, BlackSnapshotWithAZeroMask)
{
    CWmEmbed embed;
    // The fill value differs from every expected result, so a byte that was never written fails
    // the test.
    std::vector<std::uint8_t> source(kStillBytes, 0), dest(kStillBytes, 0x55);
    WmMask zeros{};
    embed.WmStillEnc(source.data(), 320, 240, zeros, dest.data());
    for (int s = 0; s < 240; ++s)
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t* p = &dest[(s * 320 + x) * 3];
            // A first cell of 0 starts blue and red at 1, and they flip from pixel to pixel after
            // that. Green stays 0 like the cells.
            const int alternating = x % 2 == 0 ? 1 : 0;
            ASSERT_EQ(p[0], alternating) << s << "," << x;
            ASSERT_EQ(p[1], 0) << s << "," << x;
            ASSERT_EQ(p[2], alternating) << s << "," << x;
        }
}

TEST(WmStill, PatternGoesIntoTheLowBitsOfAnUpsideDownPicture)
{
    // The fixed seed gives the same picture on every run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> source(kStillBytes), dest(kStillBytes);
    for (auto& v : source)
        v = static_cast<std::uint8_t>(rng());
    CWmEmbed embed;
    embed.WmStillEnc(source.data(), 320, 240, kBuiltInWmPattern, dest.data());
    for (int s = 0; s < 240; ++s) {
        const int r = 29 - s / 8;
        for (int x = 0; x < 320; ++x) {
            const int i = (s * 320 + x) * 3;
            // Shifting out the lowest bit compares the upper seven, which marking must keep.
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(dest[i + k] >> 1, source[i + k] >> 1);
            const int cell = kBuiltInWmPattern[r][x / 8];
            ASSERT_EQ(dest[i + 1] & 1, cell);
            // Blue is checked against the pixel before it, three bytes back, rather than against
            // the pattern. Only the first pixel of a row depends on a cell.
            const int expected = x == 0 ? 1 - kBuiltInWmPattern[r][0] : 1 - (dest[i - 3] & 1);
            ASSERT_EQ(dest[i] & 1, expected);
            // Red of the previous pixel is at i + 2 - 3 = i - 1.
            ASSERT_EQ(dest[i + 2] & 1, x == 0 ? expected : 1 - (dest[i - 1] & 1));
        }
    }
}

TEST(WmStill, OtherSizesLeaveTheDestinationUntouched)
{
    CWmEmbed embed;
    // The buffers fit the largest size tried, so a snapshot marked by mistake would show up as
    // changed bytes.
    std::vector<std::uint8_t> source(640 * 480 * 3, 0), dest(640 * 480 * 3, 0x77);
    for (const auto& size : {std::array{640, 480}, std::array{320, 241}, std::array{0, 0}}) {
        embed.WmStillEnc(source.data(), size[0], size[1], kBuiltInWmPattern, dest.data());
        for (std::uint8_t v : dest)
            ASSERT_EQ(v, 0x77);
    }
}

TEST(WmExtract, VerdictFollowsTheDcParity)
{
    CWmExtract check;
    WmMask unused{};
    // Every block of a 320x240 intra picture marked by the embedder passes.
    std::mt19937 rng(3);
    for (int m = 0; m < 300; ++m)
        for (int b = 0; b < 4; ++b) {
            CWmEmbed embed;
            // The range is 1 to 254. Levels 0 and 255 are left out because the embedder does not
            // change them, so they need not carry the bit.
            const Block in = BlockWithDc(1 + static_cast<int>(rng() % 254));
            Block out{};
            embed.wmUserEncoding(out.data(), 2, kBuiltInWmPattern, m, b, in.data());
            ASSERT_TRUE(check.wmDecoding(unused, 300, m, b, out[0])) << m << " " << b;
            const WmCell expected{2 * (m / 20) + b / 2, 2 * (m % 20) + b % 2};
            EXPECT_EQ(check.LastRow(), expected.row);
            EXPECT_EQ(check.LastColumn(), expected.column);
            // A changed level fails unless it was 0 (which stays unmarked-even).
            if (out[0] > 0 && out[0] < 254) {
                // One step up flips the parity. 254 is excluded above because its successor 255
                // passes without a check.
                EXPECT_FALSE(check.wmDecoding(unused, 300, m, b, out[0] + 1)) << m << " " << b;
            }
        }
    EXPECT_TRUE(check.wmDecoding(unused, 300, 0, 0, 255));
    // 500 is no cell count the checker knows, so both parities must pass.
    for (int level = 0; level < 256; ++level)
        EXPECT_TRUE(check.wmDecoding(unused, 500, 3, 0, level));
    // Out-of-range macroblocks have no cell to compare with.
    EXPECT_TRUE(check.wmDecoding(unused, 300, 300, 0, 2 - kBuiltInWmPattern[0][0]));
    // A block number outside 0..3 is checked against cell (0, 0).
    const int good = kBuiltInWmPattern[0][0] == 1 ? 7 : 8;
    // The chosen level has the parity of cell (0, 0), 7 for a 1 and 8 for a 0, and the next level
    // up has the wrong one.
    EXPECT_TRUE(check.wmDecoding(unused, 300, 123, 9, good));
    EXPECT_FALSE(check.wmDecoding(unused, 300, 123, 9, good + 1));
    // For counts 1200 and 1350 the checker reads cell (0, 0) whatever the macroblock, so 77 is
    // judged by the same two levels.
    EXPECT_EQ(check.wmDecoding(unused, 1200, 77, 0, good), true);
    EXPECT_EQ(check.wmDecoding(unused, 1350, 77, 0, good + 1), false);
}

TEST(WmEmbed, CopiesCarryEveryMember)
{
    CWmEmbed a;
    a.GetInitMask(0);
    const Block in = BlockWithDc(55);
    a.wmEncoding(1, in.data());
    CWmEmbed b(a);
    CWmEmbed c;
    // Assignment is tested on an object that already exists, apart from the copy constructor
    // above.
    c = a;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(b.GetwmData(i), a.GetwmData(i));
        EXPECT_EQ(c.GetwmData(i), a.GetwmData(i));
    }
    EXPECT_EQ(b.GetMask(3, 4, 0), kBuiltInWmPattern[3][4]);
}

} // namespace
