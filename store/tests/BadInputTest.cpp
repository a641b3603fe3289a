// What goes wrong around a recording store: a drive that goes away, a folder
// the recorder may not write, a full disk, a foreign file in a day folder, a
// second writer of a channel. Each gives its failure code and a log record;
// none crashes or loses an hour already recorded.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/MappedFile.h"
#include "store/COrb.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;

constexpr char kTenOClock[] = "/ORBDATA/20240115/00-202401151000-0000.ORB";

class StoreBadInputTest : public ::testing::Test {
protected:
    StoreBadInputTest() { env.Clock().Set(2024, 1, 15, 10, 0, 0); }

    void Start(const std::string& drives = "DE")
    {
        storetest::RecorderSettings settings;
        settings.storeDrives = drives;
        driver = std::make_unique<storetest::RecorderDriver>(settings);
        ASSERT_EQ(driver->StartChannel(0), KVSTATUS_SUCCESS);
    }

    KVSTATUS Picture(std::uint32_t channel = 0)
    {
        return driver->RecordPicture(channel, 1000, 0x02, 0, [](std::uint8_t* p) { std::memset(p, 0x11, 1000); });
    }

    // Ten pictures in hour 10, then the clock moves into hour 11.
    void RecordTenOClock()
    {
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(Picture(), KVSTATUS_SUCCESS);
            env.Clock().AdvanceMs(100);
        }
        env.Clock().Set(2024, 1, 15, 11, 0, 0);
        env.Log().Clear();
    }

    // The hour-10 file, finalised with its ten pictures.
    void ExpectTenOClockKept(const std::string& path)
    {
        const auto f = storetest::ReadFile(path);
        ASSERT_EQ(f.size(), ORB_FILE_SIZE) << path;
        EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_FINALIZED);
        EXPECT_EQ(At<std::uint32_t>(f, 1094), 10u);
        EXPECT_EQ(f[726'414 + 9999], 0x11);
    }

    storetest::StoreEnvironment env;
    std::unique_ptr<storetest::RecorderDriver> driver;
};

TEST_F(StoreBadInputTest, ADriveThatDisappearsFailsTheNextStart)
{
    Start("D");
    RecordTenOClock();
    ASSERT_FALSE(HasFatalFailure());
    const std::string moved = env.Folder() + "/D-gone";
    std::filesystem::rename(env.Root('D'), moved);
    env.Space().FailWith('D', ENOENT);

    EXPECT_EQ(Picture(), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_FREE_DISK_SPACE"));
    EXPECT_TRUE(env.Log().Has("Error Unknown...", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("File Create DISK_FULL Leave...", "CMasterORBManager"));
    EXPECT_FALSE(env.Messages().Texts().empty()); // the operator is told, without blocking
    ExpectTenOClockKept(moved + kTenOClock);

    // The drive comes back: recording goes on.
    std::filesystem::rename(moved, env.Root('D'));
    env.Space().FailWith('D', 0);
    EXPECT_EQ(Picture(), KVSTATUS_SUCCESS);
}

TEST_F(StoreBadInputTest, AFolderWithoutWritePermissionFailsTheOpen)
{
    Start();
    RecordTenOClock();
    ASSERT_FALSE(HasFatalFailure());
    const std::string day = env.Root('D') + "/ORBDATA/20240115";
    ASSERT_EQ(::chmod(day.c_str(), 0555), 0);
    // The superuser writes anyway; the file system's refusal is then injected.
    platform::ScriptedMapFaults faults;
    if (::geteuid() == 0)
        faults.FailNext(platform::MapStep::Create, EACCES);
    platform::ScopedMapFaultHook hook(faults);

    EXPECT_EQ(Picture(), KVSTATUS_MMF_FILE_OPEN_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_OPEN_FAILED, For Writing", "CMmf"));
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_OPEN_FAILED", "COrb"));
    EXPECT_TRUE(env.Log().Has("Error : Open Failed Leave...", "COrb"));
    EXPECT_TRUE(env.Log().Has("File Create Open File Handler fail Leave...", "CMasterORBManager"));
    ::chmod(day.c_str(), 0750);
    ExpectTenOClockKept(env.Root('D') + kTenOClock);
    EXPECT_EQ(Picture(), KVSTATUS_SUCCESS);
}

// A drive above its threshold whose file system has no room for the next
// file (free space below one record file) is a full store: the reservation
// fails before anything is mapped, no empty file is left, and the overwrite
// makes room, or, with the overwrite off, the start reports the full store.
TEST_F(StoreBadInputTest, ADriveWithoutRoomForTheNextFileIsAFullStore)
{
    Start("D");
    RecordTenOClock();
    ASSERT_FALSE(HasFatalFailure());
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::Size, ENOSPC);
    {
        platform::ScopedMapFaultHook hook(faults);
        EXPECT_EQ(Picture(), KVSTATUS_SUCCESS) << env.Log().Dump();
    }
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_MAPPING_FAILED, For Writing", "CMmf"));
    EXPECT_TRUE(env.Log().Has("Store Drive is FULL!! Do OverWrite!", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("Success OverWrite...", "CMasterORBManager"));
    EXPECT_FALSE(storetest::Exists(env.Root('D') + kTenOClock)); // the oldest hour made room
    std::vector<platform::FolderEntry> files;
    platform::ListFolder(env.Root('D') + "/ORBDATA/20240115", "00-2024011511*.ORB", &files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(storetest::FileSize(env.Root('D') + "/ORBDATA/20240115/" + files[0].name), ORB_FILE_SIZE);
    EXPECT_EQ(Picture(), KVSTATUS_SUCCESS);
}

TEST_F(StoreBadInputTest, WithTheOverwriteOffADriveWithoutRoomForTheNextFileReportsAFullStore)
{
    storetest::RecorderSettings settings;
    settings.storeDrives = "D";
    settings.overWrite = false;
    driver = std::make_unique<storetest::RecorderDriver>(settings);
    ASSERT_EQ(driver->StartChannel(0), KVSTATUS_SUCCESS);
    RecordTenOClock();
    ASSERT_FALSE(HasFatalFailure());
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::Size, ENOSPC);
    {
        platform::ScopedMapFaultHook hook(faults);
        EXPECT_EQ(Picture(), KVSTATUS_DRV_DISKFULL);
    }
    EXPECT_TRUE(env.Log().Has("Store Drive is FULL!! But Do NOT OverWrite!", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("File Create DISK_FULL Leave...", "CMasterORBManager"));
    ExpectTenOClockKept(env.Root('D') + kTenOClock);
    std::vector<platform::FolderEntry> files;
    platform::ListFolder(env.Root('D') + "/ORBDATA/20240115", "00-2024011511*.ORB", &files);
    EXPECT_TRUE(files.empty()); // no empty file of the failed start
}

TEST_F(StoreBadInputTest, AForeignFileAloneInTheOldestDayLeavesTheOverwriteToTheOldestStoreHour)
{
    // D takes a single file; its oldest day folder holds only something foreign.
    constexpr std::uint64_t kThreshold = 1ull << 29; // 0.5 GB
    env.Space().SetCapacity('D', kThreshold + (1ull << 20));
    std::filesystem::create_directories(env.Root('D') + "/ORBDATA/20240114");
    storetest::WriteFile(env.Root('D') + "/ORBDATA/20240114/Thumbs.db", "x");
    storetest::WriteFile(env.Root('D') + "/ORBDATA/Thumbs.db", "x");
    storetest::RecorderSettings settings;
    settings.storeDrives = "D";
    driver = std::make_unique<storetest::RecorderDriver>(settings);
    ASSERT_EQ(driver->StartChannel(0), KVSTATUS_SUCCESS);
    RecordTenOClock();
    ASSERT_FALSE(HasFatalFailure());

    // The foreign day is passed over: hour 10 of the next day is the oldest.
    EXPECT_EQ(Picture(), KVSTATUS_SUCCESS) << env.Log().Dump();
    EXPECT_TRUE(env.Log().Has("Delete D:\\ORBDATA\\20240115\\*2024011510*.* Files...", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("Success OverWrite...", "CMasterORBManager"));
    EXPECT_TRUE(storetest::Exists(env.Root('D') + "/ORBDATA/20240114/Thumbs.db"));
    EXPECT_FALSE(storetest::Exists(env.Root('D') + kTenOClock));
    EXPECT_TRUE(storetest::Exists(env.Root('D') + "/ORBDATA/20240115/00-202401151100-0001.ORB"));
}

TEST_F(StoreBadInputTest, ASecondWriterOfAChannelNeverTakesOverItsFile)
{
    Start();
    ASSERT_EQ(Picture(), KVSTATUS_SUCCESS);
    // The same store: the running file stays the only one.
    EXPECT_EQ(driver->StartChannel(0), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("File Create Channel Already Recording Leave...", "CMasterORBManager"));
    for (int i = 1; i < 10; ++i) {
        env.Clock().AdvanceMs(100);
        ASSERT_EQ(Picture(), KVSTATUS_SUCCESS);
    }

    // Another store object over the same drives (a second recorder): its
    // file of the channel gets the next number, and both recordings stay whole.
    {
        storetest::RecorderDriver second;
        ASSERT_EQ(second.StartChannel(0), KVSTATUS_SUCCESS);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(second.RecordPicture(0, 300, 0, 1, [](std::uint8_t* p) { std::memset(p, 0x22, 300); }),
                      KVSTATUS_SUCCESS);
    }
    const auto second = storetest::ReadFile(env.Root('D') + "/ORBDATA/20240115/00-202401151000-0001.ORB");
    ASSERT_EQ(second.size(), ORB_FILE_SIZE);
    EXPECT_EQ(At<std::uint32_t>(second, 1094), 5u);
    env.Clock().Set(2024, 1, 15, 11, 0, 0);
    driver->StopChannel(0);
    ExpectTenOClockKept(env.Root('D') + kTenOClock);
}

TEST_F(StoreBadInputTest, OutOfRangeChannelsAndLateEntriesAreRefused)
{
    Start();
    CMasterORBManager& store = driver->Store();
    IOrb* orb = nullptr;
    EXPECT_EQ(store.GetCurrentOrb(16, &orb), KVSTATUS_FAILED);
    EXPECT_EQ(store.GetCurrentOrb(0xFFFFFFFF, &orb), KVSTATUS_FAILED);
    EXPECT_EQ(store.StartSave(16, 320, 240, FOURCC_KVVD, 0, 0), KVSTATUS_FAILED);
    EXPECT_EQ(store.StopSave(99), KVSTATUS_FAILED);
    EXPECT_EQ(store.UpdateIndex(16, 10, ORB_TYPE_VIDEO, 1, 0), KVSTATUS_FAILED);
    EXPECT_EQ(store.UpdateIndex(16, 10), KVSTATUS_FAILED);
    std::uint16_t w = 0, h = 0;
    EXPECT_EQ(store.GetResolution(1, &w, &h), KVSTATUS_FAILED); // no file yet
    ASSERT_EQ(store.GetResolution(0, &w, &h), KVSTATUS_SUCCESS);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // A picture written at 10:59:59 whose entry comes after 11:00:00 gets none.
    env.Clock().Set(2024, 1, 15, 10, 59, 59);
    ASSERT_EQ(store.GetCurrentOrb(0, &orb), KVSTATUS_SUCCESS);
    ASSERT_NE(orb, nullptr);
    std::uint8_t* p = orb->AcquireWritePointer(storetest::RecorderDriver::kPictureRoom);
    ASSERT_NE(p, nullptr);
    orb->ReleaseWritePointer(p, storetest::RecorderDriver::kPictureRoom);
    env.Clock().Set(2024, 1, 15, 11, 0, 0);
    EXPECT_EQ(store.UpdateIndex(0, 100, ORB_TYPE_VIDEO, 1, 0), KVSTATUS_FAILED);
    EXPECT_EQ(orb->GetCount(ORB_TYPE_VIDEO), 0u);
    EXPECT_EQ(store.GetCurrentOrb(0, &orb), KVSTATUS_SUCCESS);
    EXPECT_EQ(orb, nullptr);
}

} // namespace
