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
