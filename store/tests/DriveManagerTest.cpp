/*
 * Drives a CDriveManager through choosing, filling, losing and measuring drives, against a
 * scripted environment that supplies disk space, captured log records and captured operator
 * messages. The tests with drives call Init first, then choose a store set and change the scripted
 * space, and read back how each drive is judged. Asking for the store path is part of the behavior
 * under test, since it is what makes a chosen drive current. Expected drive states are sums of
 * bits: 1 for room, 2 for full, 4 for current, 8 for chosen but waiting, 16 for not chosen.
 */
#include <cerrno>

#include <cmath>

#include <gtest/gtest.h>

#include "store/CDriveManager.h"
#include "store/StoreStatus.h"
#include "store/tests/StoreTestSupport.h"

namespace {

constexpr std::uint64_t kGB = 1ull << 30;

class DriveManagerTest : public ::testing::Test {
protected:
    // Every drive starts with 100 GB, so only the space a test changes can push one below the
    // threshold.
    DriveManagerTest() : env("CDE", 100 * kGB) {}

    std::uint32_t Status(char letter)
    {
        std::uint32_t status = 0;
        EXPECT_EQ(drives.GetDrvStatus(letter, &status), KVSTATUS_SUCCESS);
        return status;
    }

    // Folds the outcome into one character: a drive letter on success, '1' when the store is full,
    // '0' for another failure. Digits cannot collide with drive letters, so one comparison checks
    // both status and letter.
    char Current()
    {
        char letter = 0;
        char directory[33] = {};
        const KVSTATUS status = drives.GetCurStorePath(&letter, directory, sizeof(directory));
        if (status != KVSTATUS_SUCCESS)
            return static_cast<char>('0' + (status == KVSTATUS_DRV_DISKFULL ? 1 : 0));
        EXPECT_STREQ(directory, "ORBDATA");
        return letter;
    }

    // Members are constructed in declaration order and destroyed in reverse, so the environment
    // exists before the manager and outlives it.
    storetest::StoreEnvironment env;
    CDriveManager drives;
};

TEST_F(DriveManagerTest, ChosenDrivesAreUsedInLetterOrderAndAFullOneGivesWayToTheNext)
{
    ASSERT_EQ(drives.Init(), KVSTATUS_SUCCESS);
    EXPECT_TRUE(env.Log().Has("Init, Success!!", "CDriveManager"));
    char letters[27] = {};
    // The count goes in as the buffer's size and comes back as the number of letters.
    std::uint8_t count = sizeof(letters);
    ASSERT_EQ(drives.GetDrvList(letters, &count), KVSTATUS_SUCCESS);
    EXPECT_STREQ(letters, "CDE");
    EXPECT_EQ(count, 3);

    ASSERT_EQ(drives.SetStoreDrive("DE", 2), KVSTATUS_SUCCESS);
    EXPECT_EQ(Status('C'), 17u);
    EXPECT_EQ(Status('D'), 9u);
    EXPECT_EQ(Status('E'), 9u);
    EXPECT_EQ(Current(), 'D');
    // The preceding path request moved D from 9 (8 + 1) to 5 (4 + 1): choosing alone leaves every
    // drive waiting.
    EXPECT_EQ(Status('D'), 5u);
    // The count is still 3 from the drive list, just enough for "DE" and its terminator.
    ASSERT_EQ(drives.GetStoreDrive(letters, &count), KVSTATUS_SUCCESS);
    EXPECT_STREQ(letters, "DE");

    // D falls to 0.4 GB, under the 0.5 GB threshold.
    env.Space().SetUsed('D', 100 * kGB - 4 * kGB / 10);
    EXPECT_EQ(Current(), 'E');
    // 10 is 8 + 2: D stays chosen although it is full and no longer current.
    EXPECT_EQ(Status('D'), 10u);
    EXPECT_EQ(Status('E'), 5u);

    // Choosing again keeps the current drive current; a dropped drive is off.
    ASSERT_EQ(drives.SetStoreDrive("CE", 2), KVSTATUS_SUCCESS);
    EXPECT_EQ(Status('C'), 9u);
    // 18 is 16 + 2: dropping D from the choice does not clear its full bit.
    EXPECT_EQ(Status('D'), 18u);
    EXPECT_EQ(Status('E'), 5u);

    // More letters than disks: refused, nothing changes.
    EXPECT_EQ(drives.SetStoreDrive("CDEF", 4), KVSTATUS_DRV_INVALID_PARAMETER);
    EXPECT_EQ(Status('E'), 5u);
}

TEST_F(DriveManagerTest, WithEveryChosenDriveFullTheStoreIsFullAndTheHandlerSaysSoQuietly)
{
    ASSERT_EQ(drives.Init(), KVSTATUS_SUCCESS);
    ASSERT_EQ(drives.SetStoreDrive("DE", 2), KVSTATUS_SUCCESS);
    EXPECT_EQ(drives.IsSpaceLeft(), KVSTATUS_SUCCESS);
    env.Space().SetUsed('D', 100 * kGB);
    // E keeps 0.25 GB free, so it counts as full without being completely used.
    env.Space().SetUsed('E', 100 * kGB - kGB / 4);
    EXPECT_EQ(Current(), '1'); // 128
    EXPECT_EQ(drives.IsSpaceLeft(), KVSTATUS_DRV_DISKFULL);
    EXPECT_EQ(drives.ErrorHandler(KVSTATUS_DRV_DISKFULL), KVSTATUS_DRV_DISKFULL);
    EXPECT_TRUE(env.Log().Has(
        "ErrorHandler, if OverWrite is Successfully run continue save... Error Is KVSTATUS_DRV_DISKFULL"));
    EXPECT_TRUE(env.Messages().Texts().empty());
    // C has room but is not chosen.
    EXPECT_EQ(Status('C'), 17u);
}

TEST_F(DriveManagerTest, EveryOtherFailureIsLoggedShownToTheOperatorAndAnsweredWithFailed)
{
    struct Case { KVSTATUS status; const char* text; };
    for (const Case& c : {Case{KVSTATUS_DRV_NO_LOGICAL_DRVS, "ErrorHandler, DO NOT RUN... Error is KVSTATUS_DRV_NO_LOGICAL_DRVS"},
                          Case{KVSTATUS_DRV_GET_TOTAL_DISK_BYTES, "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_TOTAL_DISK_SPACE"},
                          Case{KVSTATUS_DRV_GET_FREE_DISK_BYTES, "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_FREE_DISK_SPACE"},
                          Case{KVSTATUS_DRV_INVALID_PARAMETER, "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_INVALID_PARAMETER"},
                          Case{KVSTATUS_DRV_INVALID_DRIVE, "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_INVALID_DRIVE"},
                          Case{0x777, "ErrorHandler, DO NOT RUN... UNKNOWN Error occured!"}}) {
        EXPECT_EQ(drives.ErrorHandler(c.status), KVSTATUS_FAILED);
        EXPECT_TRUE(env.Log().Has(c.text, "CDriveManager")) << c.text;
    }
    // Success passes through without a message, which is why six messages are expected after seven
    // calls.
    EXPECT_EQ(drives.ErrorHandler(KVSTATUS_SUCCESS), KVSTATUS_SUCCESS);
    const auto shown = env.Messages().Texts();
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[1], "Fatal Error!!!, Check HDD Please... ErrorCode = 0x2");
    EXPECT_EQ(shown[5], "Fatal Error!!!, Check HDD Please... ErrorCode = 0x777");
}

TEST_F(DriveManagerTest, ADriveThatDisappearsFailsTheChoiceOfTheCurrentDrive)
{
    ASSERT_EQ(drives.Init(), KVSTATUS_SUCCESS);
    ASSERT_EQ(drives.SetStoreDrive("DE", 2), KVSTATUS_SUCCESS);
    EXPECT_EQ(Current(), 'D');
    // D is current and still has room, yet the next request fails: one unreadable chosen drive is
    // enough.
    env.Space().FailWith('E', ENOENT);
    EXPECT_EQ(Current(), '0'); // KVSTATUS_FAILED
    EXPECT_TRUE(env.Log().Has("ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_FREE_DISK_SPACE"));
    EXPECT_EQ(env.Messages().Texts().back(), "Fatal Error!!!, Check HDD Please... ErrorCode = 0x8");
    // The space check answers disk full here, where the path request reported a general failure.
    EXPECT_EQ(drives.IsSpaceLeft(), KVSTATUS_DRV_DISKFULL);
    env.Space().FailWith('E', 0);
    EXPECT_EQ(Current(), 'D');
}

TEST_F(DriveManagerTest, TheThresholdIsComparedExactlyAndBigVolumesAreJudgedByTheirBytes)
{
    // C: exactly the threshold free at start counts as room; D: 5 TiB with
    // 4.5 TiB free, whose KB no longer fit 32 bits.
    env.Space().SetUsed('C', 100 * kGB - kGB / 2);
    env.Space().SetCapacity('D', 5ull << 40);
    env.Space().SetUsed('D', 1ull << 39);
    ASSERT_EQ(drives.Init(), KVSTATUS_SUCCESS);
    EXPECT_EQ(Status('C'), 17u);
    EXPECT_EQ(Status('D'), 17u);
    std::uint32_t kb = 0;
    ASSERT_EQ(drives.GetDrvFullSize('D', &kb), KVSTATUS_SUCCESS);
    // 5 TiB is 5,368,709,120 KB, above the 32-bit limit of 4,294,967,295, so the KB result stops
    // at the maximum instead of wrapping.
    EXPECT_EQ(kb, 0xFFFFFFFFu);
    std::uint64_t bytes = 0;
    ASSERT_EQ(drives.GetDrvAvailSize('D', &bytes), KVSTATUS_SUCCESS);
    // 5 TiB is 10 x 2^39 bytes; less the 2^39 used, 9 x 2^39 remain.
    EXPECT_EQ(bytes, 9ull << 39);

    ASSERT_EQ(drives.SetStoreDrive("CD", 2), KVSTATUS_SUCCESS);
    EXPECT_EQ(Current(), 'C');
    EXPECT_EQ(Status('C'), 5u); // equal to the threshold: the space bit stays
    ASSERT_EQ(drives.SetThreshold(0.6), KVSTATUS_SUCCESS);
    // C's 0.5 GB is now under 0.6, so it loses its current bit before another path request is
    // made.
    EXPECT_EQ(Status('C'), 10u);
    EXPECT_EQ(Current(), 'D');
    double threshold = 0;
    ASSERT_EQ(drives.GetThreshold(&threshold), KVSTATUS_SUCCESS);
    EXPECT_EQ(threshold, 0.6);

    // Below one record file (16 MB) a drive could pass its threshold with no
    // room for the next file: refused, and the threshold stays.
    for (double refused : {0.0, -1.0, 0.015, 15.9 / 1024, std::nan("")}) {
        // Clearing each round means the log check after the loop can only match the last value,
        // NaN, for which every ordered comparison is false.
        env.Log().Clear();
        EXPECT_EQ(drives.SetThreshold(refused), KVSTATUS_DRV_INVALID_PARAMETER) << refused;
        ASSERT_EQ(drives.GetThreshold(&threshold), KVSTATUS_SUCCESS);
        EXPECT_EQ(threshold, 0.6);
    }
    EXPECT_TRUE(env.Log().Has("SetThreshold, nan GB Refused: The Threshold Must Be At Least One Record File (16 MB)",
                              "CDriveManager"))
        << env.Log().Dump();
    // Exactly 16 MB is the smallest threshold accepted.
    EXPECT_EQ(drives.SetThreshold(16.0 / 1024), KVSTATUS_SUCCESS);
}

TEST_F(DriveManagerTest, UnknownLettersAndBadBuffersAreRefused)
{
    ASSERT_EQ(drives.Init(), KVSTATUS_SUCCESS);
    std::uint32_t status = 0;
    EXPECT_EQ(drives.GetDrvStatus('F', &status), KVSTATUS_FAILED);
    // Letters are matched by case: D exists, 'd' does not.
    EXPECT_EQ(drives.GetDrvStatus('d', &status), KVSTATUS_FAILED);
    std::uint64_t bytes = 0;
    EXPECT_EQ(drives.GetDrvFullSize('F', &bytes), KVSTATUS_DRV_INVALID_DRIVE);
    // The cast selects the 64-bit overload, which a bare null pointer would leave ambiguous.
    EXPECT_EQ(drives.GetDrvFullSize('D', static_cast<std::uint64_t*>(nullptr)), KVSTATUS_DRV_INVALID_PARAMETER);
    EXPECT_TRUE(env.Log().Has("GetDrvFullSize, pqwSize == NULL, or Invalid Write Access!"));
    // Three letters fit, but their terminator does not.
    char small[3] = {};
    std::uint8_t size = sizeof(small);
    EXPECT_EQ(drives.GetDrvList(small, &size), KVSTATUS_DRV_INVALID_PARAMETER);
    EXPECT_TRUE(env.Log().Has("GetDrvList, szDrvList == NULL or Needed [3] Bytes... BUT NOT ENOUGH space allocated!"));
    char letter = 0;
    char directory[4] = {};
    EXPECT_EQ(drives.GetCurStorePath(&letter, directory, sizeof(directory)), KVSTATUS_DRV_INVALID_PARAMETER);
    std::uint32_t kb = 0;
    EXPECT_EQ(drives.GetFreeKB("D:\\", &kb), KVSTATUS_SUCCESS);
    // 100 GB is 100 x 2^20 KB.
    EXPECT_EQ(kb, 100u << 20);
    EXPECT_EQ(drives.GetFreeKB("Q:\\", &kb), KVSTATUS_DRV_GET_FREE_DISK_SPACE);
    EXPECT_EQ(drives.GetTotalKB("Q:\\", &kb), KVSTATUS_DRV_GET_TOTAL_DISK_SPACE);
}

TEST(DriveManagerNoDrivesTest, AMachineWithoutDrivesFailsInit)
{
    // An empty letter string gives a machine with no drives, so Init itself must go through the
    // error handler and fail.
    storetest::StoreEnvironment env("");
    CDriveManager drives;
    EXPECT_EQ(drives.Init(), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("ErrorHandler, DO NOT RUN... Error is KVSTATUS_DRV_NO_LOGICAL_DRVS"));
}

} // namespace
