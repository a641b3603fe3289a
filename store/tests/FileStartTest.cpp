// How a record file begins and ends on the disk: two store objects never
// share a name (the file is created exclusively), and a file's header and
// indexes are flushed to the disk at every close, the hour's roll included.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/MappedFile.h"
#include "store/COrb.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;

constexpr char kDay[] = "/ORBDATA/20240115/";

KVSTATUS Picture(storetest::RecorderDriver& driver, std::uint32_t channel, std::uint8_t fill)
{
    return driver.RecordPicture(channel, 1000, 0, 0, [fill](std::uint8_t* p) { std::memset(p, fill, 1000); });
}

TEST(StoreFileStartTest, TwoStoresStartingTheSameNameNeverShareAFile)
{
    storetest::StoreEnvironment env("D");
    env.Clock().Set(2024, 1, 15, 10, 0, 0);
    const storetest::RecorderSettings settings{.storeDrives = "D"};
    storetest::RecorderDriver first(settings);
    storetest::RecorderDriver second(settings); // read today's numbers before the first store's file existed
    ASSERT_EQ(first.StartChannel(0), KVSTATUS_SUCCESS);
    ASSERT_EQ(Picture(first, 0, 0x11), KVSTATUS_SUCCESS);
    ASSERT_EQ(second.StartChannel(0), KVSTATUS_SUCCESS);
    ASSERT_EQ(Picture(second, 0, 0x22), KVSTATUS_SUCCESS);
    ASSERT_EQ(Picture(first, 0, 0x11), KVSTATUS_SUCCESS);
    first.StopChannel(0);
    second.StopChannel(0);

    const auto a = storetest::ReadFile(env.Root('D') + kDay + "00-202401151000-0000.ORB");
    const auto b = storetest::ReadFile(env.Root('D') + kDay + "00-202401151000-0001.ORB");
    ASSERT_EQ(a.size(), ORB_FILE_SIZE);
    ASSERT_EQ(b.size(), ORB_FILE_SIZE);
    EXPECT_EQ(At<std::uint32_t>(a, 1094), 2u); // both of the first store's pictures
    EXPECT_EQ(At<std::uint32_t>(b, 1094), 1u);
    EXPECT_EQ(a[ORB_DATA_START], 0x11);
    EXPECT_EQ(a[ORB_DATA_START + 1000], 0x11);
    EXPECT_EQ(b[ORB_DATA_START], 0x22);
}

TEST(StoreFileStartTest, ACreateThatFindsTheNameTakenLeavesTheFileAlone)
{
    storetest::StoreEnvironment env("D");
    const std::string path = env.Folder() + "/taken.ORB";
    storetest::WriteFile(path, "someone else's");
    platform::MappedFile file;
    EXPECT_EQ(file.Open(path, platform::MapMode::WriteNew, ORB_FILE_SIZE).code(), platform::FileCode::AlreadyExists);
    EXPECT_EQ(storetest::FileSize(path), 14u);

    // A new file whose length cannot be reserved is not left behind.
    const std::string fresh = env.Folder() + "/fresh.ORB";
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::Size, ENOSPC);
    platform::ScopedMapFaultHook hook(faults);
    EXPECT_EQ(file.Open(fresh, platform::MapMode::WriteNew, ORB_FILE_SIZE).code(), platform::FileCode::NoSpace);
    EXPECT_FALSE(storetest::Exists(fresh));
}

// The header area of a closed file as a separate descriptor reads it.
struct OnDisk {
    std::uint8_t status;
    std::uint32_t videoCount;
    std::uint32_t totalEntries;
};

OnDisk ReadHeader(const std::string& path)
{
    const auto bytes = storetest::ReadFile(path);
    return {At<std::uint8_t>(bytes, 116), At<std::uint32_t>(bytes, 1094),
            At<std::uint32_t>(bytes, 134)};
}

TEST(StoreFileStartTest, StopAndHourRollFlushTheHeaderAndIndexToTheDisk)
{
    storetest::StoreEnvironment env("D");
    env.Clock().Set(2024, 1, 15, 10, 59, 0);
    platform::ScriptedMapFaults faults; // counts the flushes, fails none
    platform::ScopedMapFaultHook hook(faults);
    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
    ASSERT_EQ(driver.StartChannel(1), KVSTATUS_SUCCESS);
    // The file's first record makes it durable on the storage manager's
    // flusher: the record, then the header and index, then the file itself.
    ASSERT_EQ(Picture(driver, 1, 0x33), KVSTATUS_SUCCESS);
    ASSERT_TRUE(driver.Store().WaitFlushed(30'000));
    EXPECT_EQ(faults.Calls(platform::MapStep::Flush), 2);
    EXPECT_EQ(faults.Calls(platform::MapStep::Sync), 1);
    for (int i = 1; i < 5; ++i)
        ASSERT_EQ(Picture(driver, 1, 0x33), KVSTATUS_SUCCESS);

    // The roll into hour 11 closes the 10:59 file: the records since, then
    // its header and index reach the disk (the file is durable already);
    // the 11:00 file's first record makes that file durable as above.
    env.Clock().Set(2024, 1, 15, 11, 0, 1);
    ASSERT_EQ(Picture(driver, 1, 0x44), KVSTATUS_SUCCESS);
    const OnDisk rolled = ReadHeader(env.Root('D') + kDay + "01-202401151059-0000.ORB");
    EXPECT_EQ(rolled.status, ORB_STATUS_FINALIZED);
    EXPECT_EQ(rolled.videoCount, 5u);
    EXPECT_EQ(rolled.totalEntries, 5u);
    ASSERT_TRUE(driver.Store().WaitFlushed(30'000));
    EXPECT_EQ(faults.Calls(platform::MapStep::Flush), 6);
    EXPECT_EQ(faults.Calls(platform::MapStep::Sync), 2);

    // The stop: only the header and index (its one record is durable).
    driver.StopChannel(1);
    EXPECT_EQ(faults.Calls(platform::MapStep::Flush), 7);
    EXPECT_EQ(faults.Calls(platform::MapStep::Sync), 2);
    const OnDisk stopped = ReadHeader(env.Root('D') + kDay + "01-202401151100-0001.ORB");
    EXPECT_EQ(stopped.status, ORB_STATUS_FINALIZED);
    EXPECT_EQ(stopped.videoCount, 1u);
}

TEST(StoreFileStartTest, AFailedFlushAtCloseIsReported)
{
    storetest::StoreEnvironment env("D");
    env.Clock().Set(2024, 1, 15, 10, 0, 0);
    g_dwAllocationGranularity.store(platform::AllocationGranularity()); // as the storage manager sets it
    COrb orb(0, 4);
    ASSERT_TRUE(platform::CreateFolder(env.Root('D') + "/ORBDATA").ok());
    ASSERT_TRUE(platform::CreateFolder(env.Root('D') + kDay).ok());
    ASSERT_EQ(orb.Open("D:\\ORBDATA\\20240115\\04-202401151000-0000.ORB", MMF_MODE_CREATE), KVSTATUS_SUCCESS);
    ASSERT_EQ(orb.WriteHeaderAt(320, 240, FOURCC_KVVD, 0, storetest::LocalTime(2024, 1, 15, 10, 0, 0)),
              KVSTATUS_SUCCESS);
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::Flush, EIO);
    platform::ScopedMapFaultHook hook(faults);
    EXPECT_EQ(orb.Close(), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : Flush Failed At Close 04-202401151000-0000.ORB", "COrb")) << env.Log().Dump();
    EXPECT_EQ(ReadHeader(env.Root('D') + kDay + "04-202401151000-0000.ORB").status, ORB_STATUS_FINALIZED);
}

} // namespace
