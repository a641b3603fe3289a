// The day index keeps each day's bits in that day's file: a restart in the
// middle of a day continues them, and a clock set back to a day that has a
// file reads that file's bits instead of writing another day's into it.
#include <gtest/gtest.h>

#include "store/DayIndex.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;

class StoreDayIndexTest : public ::testing::Test {
protected:
    KVSTATUS Picture(storetest::RecorderDriver& driver, std::uint8_t events)
    {
        return driver.RecordPicture(3, 100, events, 0, nullptr);
    }

    std::uint32_t Cell(const std::string& day, int row, int hour)
    {
        const auto f = storetest::ReadFile(env.Root('D') + "/ORBDATA/" + day + "/ID_" + day + "23.IDX");
        EXPECT_EQ(f.size(), DAY_INDEX_FILE_SIZE) << day;
        return At<std::uint32_t>(f, DayIndexCellOffset(row, hour));
    }

    storetest::StoreEnvironment env;
};

TEST_F(StoreDayIndexTest, EachDaysFileKeepsItsOwnBitsAcrossRestartsAndAClockSetBack)
{
    {
        storetest::RecorderDriver driver;
        env.Clock().Set(2024, 1, 15, 7, 10, 0);
        ASSERT_EQ(Picture(driver, 0x01), KVSTATUS_SUCCESS);
        ASSERT_EQ(Picture(driver, 0x08), KVSTATUS_SUCCESS);
        ASSERT_EQ(Picture(driver, 0x00), KVSTATUS_SUCCESS);
        driver.StopChannel(3);
        EXPECT_EQ(Cell("20240115", 3, 7), 0x09u);
        EXPECT_EQ(Cell("20240115", 16, 7), 0x09u);

        env.Clock().Set(2024, 1, 16, 8, 0, 0);
        ASSERT_EQ(Picture(driver, 0x04), KVSTATUS_SUCCESS);
        driver.StopChannel(3);
        EXPECT_EQ(Cell("20240116", 3, 8), 0x04u);
        EXPECT_EQ(Cell("20240116", 3, 7), 0u);

        // The clock goes back a day: that day's file brings its own bits.
        env.Clock().Set(2024, 1, 15, 9, 0, 0);
        ASSERT_EQ(Picture(driver, 0x02), KVSTATUS_SUCCESS);
        driver.StopChannel(3);
        EXPECT_EQ(Cell("20240115", 3, 7), 0x09u);
        EXPECT_EQ(Cell("20240115", 3, 8), 0u);
        EXPECT_EQ(Cell("20240115", 3, 9), 0x02u);
        EXPECT_EQ(Cell("20240116", 3, 8), 0x04u);
    }
    // A new store object (the recorder restarted) continues the day.
    storetest::RecorderDriver restarted;
    env.Clock().Set(2024, 1, 15, 10, 0, 0);
    ASSERT_EQ(Picture(restarted, 0x10), KVSTATUS_SUCCESS);
    restarted.StopChannel(3);
    EXPECT_EQ(Cell("20240115", 3, 7), 0x09u);
    EXPECT_EQ(Cell("20240115", 3, 9), 0x02u);
    EXPECT_EQ(Cell("20240115", 3, 10), 0x10u);
    EXPECT_EQ(Cell("20240115", 16, 10), 0x10u);
    for (int row = 0; row < DAY_INDEX_ROWS; ++row)
        EXPECT_EQ(Cell("20240115", row, 24), 0u);
}

} // namespace

namespace {

// At midnight the channels roll one after the other. A picture of the day's
// last hour that a channel hands in after another channel has started the
// next day's index (its clock read came before midnight) marks the old day's
// index all the same, as it would have at any other hour.
TEST_F(StoreDayIndexTest, ALateMarkOfTheLastHourBeforeMidnightReachesItsDayIndex)
{
    const auto picture = [](storetest::RecorderDriver& driver, std::uint32_t channel, std::uint8_t events) {
        return driver.RecordPicture(channel, 100, events, 0, nullptr);
    };
    env.Clock().Set(2024, 1, 31, 23, 59, 58);
    {
        storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
        ASSERT_EQ(driver.StartChannel(0), KVSTATUS_SUCCESS);
        ASSERT_EQ(driver.StartChannel(1), KVSTATUS_SUCCESS);
        ASSERT_EQ(picture(driver, 0, 0x01), KVSTATUS_SUCCESS);
        ASSERT_EQ(picture(driver, 1, 0x02), KVSTATUS_SUCCESS);
        env.Clock().Set(2024, 2, 1, 0, 0, 0, 200);
        ASSERT_EQ(picture(driver, 0, 0x10), KVSTATUS_SUCCESS); // channel 0 starts the 1st's index
        env.Clock().Set(2024, 1, 31, 23, 59, 59, 900);
        ASSERT_EQ(picture(driver, 1, 0x08), KVSTATUS_SUCCESS); // channel 1, still in its hour-23 file
        env.Clock().Set(2024, 2, 1, 0, 0, 0, 400);
        ASSERT_EQ(picture(driver, 1, 0x20), KVSTATUS_SUCCESS); // channel 1 rolls
        env.Clock().Set(2024, 2, 1, 0, 0, 1);
        ASSERT_EQ(picture(driver, 0, 0x40), KVSTATUS_SUCCESS);
    }
    EXPECT_EQ(Cell("20240131", 0, 23), 0x01u);
    EXPECT_EQ(Cell("20240131", 1, 23), 0x0Au);
    EXPECT_EQ(Cell("20240131", DAY_INDEX_ALL_ROW, 23), 0x0Bu);
    EXPECT_EQ(Cell("20240201", 0, 0), 0x50u);
    EXPECT_EQ(Cell("20240201", 1, 0), 0x20u);
    EXPECT_EQ(Cell("20240201", DAY_INDEX_ALL_ROW, 0), 0x70u);
    EXPECT_EQ(Cell("20240201", 1, 23), 0u);
}

} // namespace
