/*
 * Checks the motion detector against grids that start at zero: thresholds, the mapping of blocks
 * to cells, the stored verdicts, the two flags and the bounds. The tests read a flag straight
 * after the call under test, because reading clears it and the next check then starts from a known
 * state.
 */
#include <memory>

#include <gtest/gtest.h>

#include "motion/CStir.h"

namespace {

struct Grids {
    MdResultGrid results{};
    MdBlockGrid masks{};
};

class StirTest : public ::testing::Test {
protected:
    // Must stay declared before the two references, since members are initialised in declaration
    // order and both bind into this object.
    std::unique_ptr<Grids> grids = std::make_unique<Grids>();
    MdResultGrid& results = grids->results;
    MdBlockGrid& masks = grids->masks;
    CStir stir;

    // Counts over all channels, so a verdict written to a wrong row or cell shows up as well.
    int CountSet() const
    {
        int n = 0;
        for (const auto& row : results)
            for (const auto& cell : row)
                n += cell.load() != 0;
        return n;
    }
};

TEST_F(StirTest, ThresholdsOfTheTenLevels)
{
    const int expected[] = {1400, 1250, 1100, 950, 800, 750, 700, 650, 600, 550};
    for (int level = 0; level < 10; ++level)
        EXPECT_EQ(stir.ReturnSensitivityValue(level), expected[level]);
    EXPECT_EQ(stir.ReturnSensitivityValue(10), 800);
    EXPECT_EQ(stir.ReturnSensitivityValue(-1), 800);
}

TEST_F(StirTest, CellsOfEachLayout)
{
    EXPECT_EQ(stir.CalcBlockNum(21, 3, 2), 123);
    EXPECT_EQ(stir.CalcBlockNum(21, 0, 2), 82);
    EXPECT_EQ(stir.CalcBlockNum(21, 1, 2), 83);
    EXPECT_EQ(stir.CalcBlockNum(21, 2, 2), 122);
    // The last block of a picture of 300 macroblocks: 80 * 14 + 2 * 19 + 41 = 1199.
    EXPECT_EQ(stir.CalcBlockNum(299, 3, 2), 1199);
    EXPECT_EQ(stir.CalcBlockNum(21, 4, 2), -1);
    EXPECT_EQ(stir.CalcBlockNum(1349, 2, 5), 1349);
    EXPECT_EQ(stir.CalcBlockNum(1199, 1, 4), 1199);
    for (int layout : {0, 3, 6, 7, 8})
        EXPECT_EQ(stir.CalcBlockNum(1727, 3, layout), 0);
}

TEST_F(StirTest, ASadEqualToTheThresholdIsNoMotion)
{
    // Set beforehand, so the 0 expected below proves that a quiet block overwrites an earlier
    // verdict.
    results[3][123] = 1;
    stir.ReturnMdBlock(results, 3, 2, 21, 3, 800, 4, masks);
    EXPECT_EQ(results[3][123].load(), 0);
    stir.ReturnMdBlock(results, 3, 2, 21, 3, 801, 4, masks);
    EXPECT_EQ(results[3][123].load(), 1);
    EXPECT_EQ(CountSet(), 1);
    // Nothing is watched, so no flag.
    EXPECT_FALSE(stir.bReturnMotionCheck());
    EXPECT_EQ(stir.bGetMDRecord(), 0);
}

TEST_F(StirTest, UnwatchedCellsRaiseNoFlagAndDoNotCount)
{
    // The values 0, 11 and -1 lie just outside the watched range 1..10; blocks 0, 1 and 2 of
    // macroblock 0 fall on these three cells.
    masks[0][0] = 0;
    masks[0][1] = 11;
    masks[0][40] = -1;
    for (int b : {0, 1, 2})
        stir.ReturnMdBlock(results, 0, 2, 0, b, 5000, 0, masks);
    EXPECT_EQ(results[0][0].load(), 1);
    EXPECT_EQ(results[0][1].load(), 1);
    EXPECT_EQ(results[0][40].load(), 1);
    EXPECT_FALSE(stir.bReturnMotionCheck());
    EXPECT_EQ(stir.bGetMDRecord(), 0);
    // Had those counted, this first watched block at level 0 would record.
    masks[0][41] = 10;
    stir.ReturnMdBlock(results, 0, 2, 0, 3, 5000, 0, masks);
    EXPECT_TRUE(stir.bReturnMotionCheck());
    EXPECT_EQ(stir.bGetMDRecord(), 0);
}

struct RecordCase {
    int level;
    int firstRecordingBlock; // 1-based; 0 = never
};

TEST_F(StirTest, RecordFlagByLevelAndCount)
{
    // Level 10 has no threshold of its own but still records at once, being at least 4, while -1
    // never records. The SAD of 2000 used below exceeds even the highest threshold, 1400, so every
    // block counts as motion.
    const RecordCase cases[] = {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 1}, {9, 1}, {10, 1}, {-1, 0}};
    for (const auto& c : cases) {
        // A new detector for each level, because the counter cannot be reset and would carry over.
        CStir fresh;
        // Runs through all ten region numbers, so the blocks 1 to 4 used below are watched by
        // regions 2 to 5.
        for (int i = 0; i < 1350; ++i)
            masks[7][i] = 1 + i % 10;
        for (int n = 1; n <= 4; ++n) {
            fresh.ReturnMdBlock(results, 7, 4, n, 0, 2000, c.level, masks);
            EXPECT_TRUE(fresh.bReturnMotionCheck()) << "level " << c.level << " block " << n;
            const int expected = c.firstRecordingBlock != 0 && n >= c.firstRecordingBlock ? 1 : 0;
            EXPECT_EQ(fresh.bGetMDRecord(), expected) << "level " << c.level << " block " << n;
            EXPECT_EQ(fresh.bGetMDRecord(), 0);
            EXPECT_FALSE(fresh.bReturnMotionCheck());
        }
    }
}

TEST_F(StirTest, EachDetectorKeepsItsOwnFlags)
{
    masks[1][5] = 1;
    masks[2][5] = 1;
    CStir channel1, channel2;
    channel1.ReturnMdBlock(results, 1, 4, 5, 0, 3000, 5, masks);
    EXPECT_FALSE(channel2.bReturnMotionCheck());
    EXPECT_EQ(channel2.bGetMDRecord(), 0);
    EXPECT_TRUE(channel1.bReturnMotionCheck());
    EXPECT_EQ(channel1.bGetMDRecord(), 1);
    // The counter is per detector too: channel 2 at level 0 starts from zero.
    channel1.ReturnMdBlock(results, 1, 4, 5, 0, 3000, 0, masks);
    // Channel 1 has counted two blocks by now. With a shared counter this would be the third,
    // enough to record at level 0.
    channel2.ReturnMdBlock(results, 2, 4, 5, 0, 3000, 0, masks);
    EXPECT_EQ(channel2.bGetMDRecord(), 0);
}

TEST_F(StirTest, NothingIsWrittenOutsideTheGrid)
{
    for (auto& row : masks)
        for (auto& cell : row)
            cell = 1;
    // In order: two channels outside 0..15, two macroblocks past cell 1349, a layout-2 block at 80
    // * 21 + 2 * 11 + 41 = 1743, one at cell -2, and a block number that maps to -1. Since all
    // cells are watched and the SAD is far above the threshold, a single accepted call would set a
    // cell and both flags.
    const struct {
        int channel, layout, macroblock, block;
    } outside[] = {
        {16, 4, 0, 0}, {-1, 4, 0, 0}, {0, 4, 1350, 0}, {0, 5, 1619, 0}, {0, 2, 431, 3}, {0, 2, -1, 0}, {0, 2, 0, 7},
    };
    for (const auto& o : outside)
        stir.ReturnMdBlock(results, o.channel, o.layout, o.macroblock, o.block, 9999, 9, masks);
    EXPECT_EQ(CountSet(), 0);
    EXPECT_FALSE(stir.bReturnMotionCheck());
    EXPECT_EQ(stir.bGetMDRecord(), 0);
}

} // namespace
