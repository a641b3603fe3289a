// A store of two drives that fills up: the overwrite deletes the oldest hour
// of every channel on every store drive and recording goes on; with the
// overwrite off, or with a file of that hour held open by another process,
// the start fails as the storage manager says.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kFile = 16 * kMiB;
constexpr double kThresholdGB = 0.05;
constexpr int kChannels = 4;

// Room for `files` record files above the threshold (the drive takes files
// while its free space is above the threshold, so it ends with files + 1).
std::uint64_t Capacity(int files)
{
    const auto threshold = static_cast<std::uint64_t>(kThresholdGB * 1024 * 1024 * 1024);
    return threshold + files * kFile + kMiB;
}

// A process that holds a file open (a shared lock, as a reader of the store
// would) until it is told to let go.
class OtherProcessHolding {
public:
    explicit OtherProcessHolding(const std::string& path)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]); // so the parent's close is seen as the end
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char ok = fd >= 0 && ::flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 'n';
        m_holding = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~OtherProcessHolding()
    {
        if (m_pid > 0) {
            ::close(m_release);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

class StoreOverwriteTest : public ::testing::Test {
protected:
    StoreOverwriteTest()
    {
        env.Space().SetCapacity('D', Capacity(2));
        env.Space().SetCapacity('E', Capacity(8));
        env.Clock().Set(2024, 1, 15, 10, 0, 0);
    }

    void StartRecorder(bool overWrite)
    {
        storetest::RecorderSettings settings;
        settings.overWrite = overWrite;
        settings.thresholdGB = kThresholdGB;
        driver = std::make_unique<storetest::RecorderDriver>(settings);
        for (int channel = 0; channel < kChannels; ++channel)
            ASSERT_EQ(driver->StartChannel(channel), KVSTATUS_SUCCESS);
    }

    // One picture per channel at the clock's time.
    std::vector<KVSTATUS> PictureRound()
    {
        std::vector<KVSTATUS> results;
        for (int channel = 0; channel < kChannels; ++channel)
            results.push_back(driver->RecordPicture(channel, 500, 0x01, 0, [](std::uint8_t* p) { p[0] = 0x5A; }));
        return results;
    }

    // Hours 10, 11 and 12 fill both drives: hour 10 on D (channels 0-2) and E
    // (channel 3), hours 11 and 12 on E.
    void FillThreeHours()
    {
        for (int hour = 10; hour <= 12; ++hour) {
            env.Clock().Set(2024, 1, 15, hour, 0, 1);
            for (KVSTATUS status : PictureRound())
                ASSERT_EQ(status, KVSTATUS_SUCCESS) << "hour " << hour << "\n" << env.Log().Dump();
        }
        ASSERT_EQ(Files('D', "*2024011510*"), 3u);
        ASSERT_EQ(Files('E', "*2024011510*"), 1u);
        ASSERT_EQ(Files('E', "*2024011511*") + Files('E', "*2024011512*"), 8u);
    }

    std::size_t Files(char letter, const std::string& pattern)
    {
        std::vector<platform::FolderEntry> entries;
        platform::ListFolder(env.Root(letter) + "/ORBDATA/20240115", pattern, &entries);
        return entries.size();
    }

    std::string Day(char letter) { return env.Root(letter) + "/ORBDATA/20240115/"; }

    storetest::StoreEnvironment env;
    std::unique_ptr<storetest::RecorderDriver> driver;
};

TEST_F(StoreOverwriteTest, AFullStoreLosesExactlyItsOldestHourOnEveryDriveAndRecordingGoesOn)
{
    StartRecorder(true);
    FillThreeHours();
    ASSERT_FALSE(HasFatalFailure());
    // Foreign files in the oldest day, one of them with the hour in its name.
    storetest::WriteFile(Day('D') + "Thumbs.db", "x");
    storetest::WriteFile(Day('E') + "00-copy-2024011510.txt", "x");
    env.Log().Clear();

    env.Clock().Set(2024, 1, 15, 13, 0, 1);
    for (KVSTATUS status : PictureRound())
        EXPECT_EQ(status, KVSTATUS_SUCCESS);

    EXPECT_EQ(Files('D', "*2024011510*.ORB") + Files('E', "*2024011510*.ORB"), 0u);
    EXPECT_EQ(Files('E', "*2024011511*") + Files('E', "*2024011512*"), 8u);
    EXPECT_EQ(Files('D', "*2024011513*") + Files('E', "*2024011513*"), 4u);
    EXPECT_TRUE(storetest::Exists(Day('D') + "ID_2024011523.IDX"));
    EXPECT_TRUE(storetest::Exists(Day('D') + "Thumbs.db"));
    EXPECT_TRUE(storetest::Exists(Day('E') + "00-copy-2024011510.txt"));

    const auto& log = env.Log();
    EXPECT_EQ(log.Count("Store Drive is FULL!! Do OverWrite!", "CMasterORBManager"), 1) << log.Dump();
    EXPECT_TRUE(log.Has("Delete D:\\ORBDATA\\20240115\\*2024011510*.* Files...", "CMasterORBManager"));
    EXPECT_TRUE(log.Has("Delete E:\\ORBDATA\\20240115\\*2024011510*.* Files...", "CMasterORBManager"));
    EXPECT_TRUE(log.Has("Success OverWrite...", "CMasterORBManager"));
    EXPECT_TRUE(log.Has("ErrorHandler, if OverWrite is Successfully run continue save... Error Is KVSTATUS_DRV_DISKFULL",
                        "CDriveManager"));
    const auto entries = log.Entries();
    const auto deleted = std::find_if(entries.begin(), entries.end(),
                                      [](const auto& e) { return e.text.rfind("Delete D:", 0) == 0; });
    ASSERT_NE(deleted, entries.end());
    EXPECT_EQ(deleted->code, 0x20000000u);
    EXPECT_EQ(deleted->channel, -1);
    EXPECT_EQ(env.MmfMessages(), 0);
    EXPECT_TRUE(env.Messages().Texts().empty());

    // The next hour finds room again by the same way.
    env.Clock().Set(2024, 1, 15, 14, 0, 1);
    for (KVSTATUS status : PictureRound())
        EXPECT_EQ(status, KVSTATUS_SUCCESS);
    EXPECT_EQ(Files('E', "*2024011511*"), 0u);
    EXPECT_EQ(Files('E', "*2024011512*"), 4u);
}

TEST_F(StoreOverwriteTest, AForeignFileAloneInTheOldestDayFolderDoesNotStopTheOverwrite)
{
    // Older day folders, one with only a foreign file, one empty.
    const std::string foreign = env.Root('D') + "/ORBDATA/20240110/notes.txt";
    ASSERT_TRUE(platform::CreateFolder(env.Root('D') + "/ORBDATA").ok());
    ASSERT_TRUE(platform::CreateFolder(env.Root('D') + "/ORBDATA/20240110").ok());
    ASSERT_TRUE(platform::CreateFolder(env.Root('E') + "/ORBDATA").ok());
    ASSERT_TRUE(platform::CreateFolder(env.Root('E') + "/ORBDATA/20240112").ok());
    storetest::WriteFile(foreign, "x");
    StartRecorder(true);
    FillThreeHours();
    ASSERT_FALSE(HasFatalFailure());

    // Two hours in a row find the store full; both go on by the overwrite.
    for (int hour = 13; hour <= 14; ++hour) {
        env.Clock().Set(2024, 1, 15, hour, 0, 1);
        for (KVSTATUS status : PictureRound())
            EXPECT_EQ(status, KVSTATUS_SUCCESS) << "hour " << hour << "\n" << env.Log().Dump();
    }
    EXPECT_EQ(Files('D', "*2024011510*.ORB") + Files('E', "*2024011510*.ORB"), 0u);
    EXPECT_EQ(Files('E', "*2024011511*"), 0u);
    EXPECT_EQ(Files('D', "*2024011514*") + Files('E', "*2024011514*"), 4u);
    EXPECT_TRUE(storetest::Exists(foreign));
    EXPECT_FALSE(storetest::Exists(env.Root('E') + "/ORBDATA/20240112")); // an empty past day folder goes
}

TEST_F(StoreOverwriteTest, WithTheOverwriteOffAFullStoreRefusesTheStartAndKeepsEverything)
{
    StartRecorder(false);
    FillThreeHours();
    ASSERT_FALSE(HasFatalFailure());
    env.Log().Clear();

    env.Clock().Set(2024, 1, 15, 13, 0, 1);
    const auto results = PictureRound();
    for (KVSTATUS status : results)
        EXPECT_EQ(status, KVSTATUS_DRV_DISKFULL);
    EXPECT_EQ(driver->LastStart(0), KVSTATUS_DRV_DISKFULL);
    EXPECT_TRUE(env.Log().Has("Store Drive is FULL!! But Do NOT OverWrite!", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("File Create DISK_FULL Leave...", "CMasterORBManager"));
    EXPECT_FALSE(env.Log().Has("Success OverWrite..."));
    EXPECT_EQ(Files('D', "*.ORB") + Files('E', "*.ORB"), 12u);
    // StopSave tells the recorder the store is full.
    EXPECT_EQ(driver->Store().StopSave(0), KVSTATUS_DRV_DISKFULL);
}

TEST_F(StoreOverwriteTest, AFileHeldOpenByAnotherProcessSurvivesAndTheOverwriteReportsFailure)
{
    StartRecorder(true);
    FillThreeHours();
    ASSERT_FALSE(HasFatalFailure());
    const std::string held = Day('D') + "01-202401151000-0000.ORB";
    ASSERT_TRUE(storetest::Exists(held));
    {
        OtherProcessHolding other(held);
        ASSERT_TRUE(other.Holding());
        env.Log().Clear();

        env.Clock().Set(2024, 1, 15, 13, 0, 1);
        IOrb* orb = nullptr;
        driver->Store().GetCurrentOrb(0, &orb);
        EXPECT_EQ(orb, nullptr);
        driver->Store().StopSave(0);
        EXPECT_EQ(driver->StartChannel(0), KVSTATUS_FAILED);

        EXPECT_TRUE(storetest::Exists(held));
        EXPECT_EQ(Files('D', "*2024011510*.ORB") + Files('E', "*2024011510*.ORB"), 1u); // the others went
        EXPECT_EQ(env.MmfMessages(), 1);
        const auto entries = env.Log().Entries();
        const std::string prefix =
            "Delete D:\\ORBDATA\\20240115\\01-202401151000-0000.ORB File Error, Redelete Fail ErrorCode = 0x";
        const auto failure = std::find_if(entries.begin(), entries.end(),
                                          [&](const auto& e) { return e.text.rfind(prefix, 0) == 0; });
        ASSERT_NE(failure, entries.end()) << env.Log().Dump();
        EXPECT_EQ(failure->code, 0x20000001u);
        EXPECT_TRUE(env.Log().Has("Failed OverWrite...", "CMasterORBManager"));
        EXPECT_TRUE(env.Log().Has("File Create DISK_FULL Leave...", "CMasterORBManager"));
    }
    // What the overwrite did free is enough for the next start.
    for (KVSTATUS status : PictureRound())
        EXPECT_EQ(status, KVSTATUS_SUCCESS);
    EXPECT_EQ(Files('D', "*2024011513*") + Files('E', "*2024011513*"), 4u);
}

} // namespace
