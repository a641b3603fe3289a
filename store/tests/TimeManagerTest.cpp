/*
 * Checks what CTimeManager concludes from the names in the store's day folders: the number a
 * channel's next record file gets, and the oldest hour on the drives. The tests lay out empty
 * files with Put, because the names alone carry channel, start time and number, then call Init and
 * compare the answers of Next and Oldest. The fixture's clock stands at noon of 20240115, which
 * makes that folder today's.
 */
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "store/CDriveManager.h"
#include "store/CTimeManager.h"
#include "store/StoreStatus.h"
#include "store/tests/StoreTestSupport.h"

namespace {

class TimeManagerTest : public ::testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    TimeManagerTest()
    {
        env.Clock().Set(2024, 1, 15, 12, 0, 0);
        EXPECT_EQ(drives.Init(), KVSTATUS_SUCCESS);
        EXPECT_EQ(drives.SetStoreDrive("DE", 2), KVSTATUS_SUCCESS);
    }

    // An empty file (or folder, for a name ending in '/') in a store folder.
    void Put(char letter, const std::string& day, const std::string& name = "")
    {
        const std::string folder = env.Root(letter) + "/ORBDATA/" + day;
        std::filesystem::create_directories(folder);
        if (!name.empty())
            storetest::WriteFile(folder + "/" + name, "");
    }

    std::int32_t Next(std::uint32_t channel)
    {
        // Starts at -1, which no test expects, so a call that leaves the number unset is noticed.
        std::int32_t number = -1;
        EXPECT_EQ(times.GetNextFileNumber(channel, &number), KVSTATUS_SUCCESS);
        return number;
    }

    std::string Oldest(KVSTATUS expected = KVSTATUS_SUCCESS)
    {
        // Zeroed first, so a search that fails without writing anything reads as an empty string.
        char oldest[256] = {};
        EXPECT_EQ(times.GetOldest(oldest), expected);
        return oldest;
    }

    // Declared first so that the drive letters, clock and sinks are in place before the managers
    // are built and outlast them.
    storetest::StoreEnvironment env;
    CDriveManager drives;
    CTimeManager times;
};

TEST_F(TimeManagerTest, NextFileNumberIsOneMoreThanTheLargestOfTodayOnAnyDisk)
{
    // Makes files 0000 to 0011, started one minute apart, so channel 1 is due number 12.
    for (int n = 0; n < 12; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "01-2024011508%02d-%04d.ORB", n, n);
        Put('D', "20240115", name);
    }
    Put('E', "20240115", "02-202401151100-0105.ORB");
    // A clock set back: a later number carries an earlier start time.
    Put('D', "20240115", "03-202401151000-0005.ORB");
    // The largest number counts, not the latest start: 0006 from 09:00 beats 0005 from 10:00, and
    // channel 3 gets 7.
    Put('D', "20240115", "03-202401150900-0006.ORB");
    // Names that are not the store's.
    Put('D', "20240115", "Thumbs.db");
    Put('D', "20240115", "04-2.ORB");
    Put('D', "20240115", "04-202401150900-0001.ORB/");
    // A folder that bears a valid record name does not count as a file, so channel 5 still starts
    // at 0.
    std::filesystem::create_directories(env.Root('D') + "/ORBDATA/20240115/05-202401150900-0009.ORB");
    // Yesterday does not count.
    Put('D', "20240114", "06-202401140900-0044.ORB");
    ASSERT_EQ(times.Init(&drives), KVSTATUS_SUCCESS);

    EXPECT_EQ(Next(0), 0);
    EXPECT_EQ(Next(1), 12);
    EXPECT_EQ(Next(2), 106);
    EXPECT_EQ(Next(3), 7);
    EXPECT_EQ(Next(4), 0);
    EXPECT_EQ(Next(5), 0);
    EXPECT_EQ(Next(6), 0);
    std::int32_t number = 0;
    // Channel 16 is out of range and is refused, as is a null result pointer.
    EXPECT_EQ(times.GetNextFileNumber(16, &number), KVSTATUS_TM_INVALID_PARAMETER);
    EXPECT_EQ(times.GetNextFileNumber(0, nullptr), KVSTATUS_TM_INVALID_PARAMETER);
}

TEST_F(TimeManagerTest, TheOldestHourIsTakenOverAllChannelsAndDrives)
{
    Put('D', "20240101", "00-202401010840-0000.ORB");
    Put('E', "20240101", "05-202401010810-0003.ORB");
    Put('E', "20240101", "05-202401010910-0004.ORB");
    // Foreign names in the oldest day never become the oldest hour.
    Put('D', "20240101", "00-1999-copy.txt");
    Put('D', "20240101", "Thumbs.db");
    Put('D', "20240102", "00-202401020000-0000.ORB");
    // A file in the store directory is not a day folder.
    storetest::WriteFile(env.Root('D') + "/ORBDATA/20231231", "");
    ASSERT_EQ(times.Init(&drives), KVSTATUS_SUCCESS);
    // Channel 5's file of 08:10 on E is older than channel 0's of 08:40 on D.
    EXPECT_EQ(Oldest(), "202401010810");
    // The lists cover the oldest day only: channel 0's file of 20240102 is left out, while both of
    // channel 5's files are in.
    EXPECT_EQ(times.OldestList(0).GetSize(), 1);
    EXPECT_EQ(times.OldestList(5).GetSize(), 2);
}

TEST_F(TimeManagerTest, ADayHoldingOnlyItsIndexGivesHour23AndEmptyDaysAreRemoved)
{
    Put('D', "20240101");
    Put('E', "20240101");
    Put('D', "20240102", "ID_2024010223.IDX");
    Put('D', "20240103", "07-202401030100-0000.ORB");
    ASSERT_EQ(times.Init(&drives), KVSTATUS_SUCCESS);
    // The answer is the twelve characters after the first three of the name. A record name yields
    // its full time stamp that way, and ID_2024010223.IDX yields the date, hour 23 and the start
    // of its extension.
    EXPECT_EQ(Oldest(), "2024010223.I");
    EXPECT_FALSE(storetest::Exists(env.Root('D') + "/ORBDATA/20240101"));
    EXPECT_FALSE(storetest::Exists(env.Root('E') + "/ORBDATA/20240101"));

    std::filesystem::remove(env.Root('D') + "/ORBDATA/20240102/ID_2024010223.IDX");
    // With its index gone, 20240102 is empty; the update removes the folder and moves on to the
    // next day.
    ASSERT_EQ(times.Update(1), KVSTATUS_SUCCESS);
    EXPECT_EQ(Oldest(), "202401030100");
    EXPECT_FALSE(storetest::Exists(env.Root('D') + "/ORBDATA/20240102"));
}

// The steps build on each other: no day folder, then only today's, then an old one that cannot be
// emptied. Neither Init nor Update runs between them, so GetOldest itself has to notice the new
// folders.
TEST_F(TimeManagerTest, SearchesThatFindNothingEndWithTheirFamilyValues)
{
    ASSERT_EQ(times.Init(&drives), KVSTATUS_SUCCESS);
    EXPECT_EQ(Oldest(KVSTATUS_TM_HAVE_NO_DIRECTORY), "");
    EXPECT_TRUE(env.Log().Has("Error : DO NOT RUN... Error Is KVSTATUS_TM_HAVE_NO_DIRECTORY", "CTimeManager"));

    Put('D', "20240115"); // today, empty: never removed
    EXPECT_EQ(Oldest(KVSTATUS_TM_OW_DIR_IS_TODAY), "");
    EXPECT_TRUE(storetest::Exists(env.Root('D') + "/ORBDATA/20240115"));

    // An old folder that holds only something foreign cannot be removed.
    Put('E', "20240110", "Thumbs.db");
    EXPECT_EQ(Oldest(KVSTATUS_TM_OW_FAILED), "");
    EXPECT_TRUE(storetest::Exists(env.Root('E') + "/ORBDATA/20240110/Thumbs.db"));

    EXPECT_EQ(times.Init(nullptr), KVSTATUS_TM_INVALID_PARAMETER);
    // Never given a drive manager, so the search is refused instead of following a null pointer.
    CTimeManager unset;
    char oldest[256];
    EXPECT_EQ(unset.GetOldest(oldest), KVSTATUS_TM_INVALID_PARAMETER);
}

} // namespace
