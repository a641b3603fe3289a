// CD backups through the real burn layer onto a "stdio:" recorder (a file),
// read back with xorriso.
#include <unistd.h>

#include <map>
#include <sstream>

#include <QPushButton>

#include "BackupFixture.h"

namespace backuptest {
namespace {

using backup::IDC_CD_BACKUP;
using backup::IDC_FOLDER;
using backup::IDC_FREE_SIZE;
using backup::IDC_START;
using backup::IDC_STATUS1;
using platform::testing::QuietShell;

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.insert(line);
    return lines;
}

class DiscBackupTest : public BackupTest {
protected:
    void SetUp() override
    {
        BackupTest::SetUp();
        if (HasFatalFailure())
            return;
        image = out.path() + "/disc.iso";
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         backup::kRecordersValue, "stdio:" + image);
    }

    void ChooseRecorder(bool player)
    {
        CCdDeviceDlgScript([this, player](CCdDeviceDlg& dialog) {
            // The file recorder's row (a machine's optical drives come first).
            auto* list = dialog.itemAs<QTreeWidget>(backup::IDC_DEVICE_LIST);
            const auto rows = list->findItems(QString::fromStdString("stdio:" + image), Qt::MatchExactly, 2);
            ASSERT_EQ(rows.size(), 1);
            rows[0]->setSelected(true);
            dialog.setChecked(backup::IDC_PLAYER_OPTION, player);
            dialog.command(ui::kIdOk);
        });
        form->command(IDC_CD_BACKUP);
    }

    // Runs the backup; the second file waits until the first one's status
    // line has been seen.
    void RunBackup()
    {
        std::atomic<bool> seen{false};
        std::atomic<int> files{0};
        form->Engine()->SetCopyHookForTesting([&](const std::string&) {
            if (files++ == 1)
                platform::testing::WaitUntil([&] { return seen.load(); });
        });
        form->command(IDC_START);
        ASSERT_TRUE(WaitIdle([&] {
            if (Text(IDC_STATUS1) == "Add File To Stream    1/  4")
                seen = true;
        }));
        EXPECT_TRUE(seen.load());
        form->Engine()->SetCopyHookForTesting(nullptr);
    }

    std::set<std::string> Listing()
    {
        return Lines(QuietShell("xorriso -indev stdio:" + image + " -find / -type f"));
    }

    std::string Staging() const { return cache.path() + "/sentry/backup/BackupStorage"; }

    platform::testing::TempFolder out{"backup-disc"};
    std::string image;
};

TEST_F(DiscBackupTest, BurnsTheDayAsAnIsoImageWithJolietNames)
{
    ChooseRecorder(false);
    EXPECT_EQ(form->Target(), backup::kCdTarget);
    EXPECT_EQ(Text(IDC_FOLDER), "stdio:" + image);
    EXPECT_EQ(Text(IDC_FREE_SIZE).substr(Text(IDC_FREE_SIZE).size() - 2), "MB");
    AddNode({"C:\\", "2024/ 1/ 5"});
    RunBackup();
    EXPECT_EQ(Messages(), std::vector<std::string>{" Copy Success  4 File /  4 File "});
    EXPECT_FALSE(std::filesystem::exists(Staging()));
    EXPECT_EQ(form->Target(), backup::kCdTarget); // a second Start burns again

    // An ISO 9660 image: the volume descriptor at sector 16.
    const auto bytes = storetest::ReadFile(image);
    ASSERT_GT(bytes.size(), 16u * 2048 + 6);
    EXPECT_EQ(std::string(bytes.begin() + 16 * 2048 + 1, bytes.begin() + 16 * 2048 + 6), "CD001");

    std::set<std::string> expected;
    for (const std::string& name : DayFiles())
        expected.insert("'/BACKUPORBDATA/20240105/" + name + "'");
    EXPECT_EQ(Listing(), expected);
    EXPECT_EQ(Lines(QuietShell("xorriso -indev stdio:" + image + " -find / -name BACKUP_PLAYER")).size(), 0u);

    const std::string extracted = out.path() + "/extracted";
    int status = -1;
    QuietShell("xorriso -osirrox on -indev stdio:" + image + " -extract /BACKUPORBDATA " + extracted, &status);
    EXPECT_EQ(status, 0);
    for (const std::string& name : DayFiles())
        EXPECT_EQ(storetest::ReadFile(extracted + "/20240105/" + name), storetest::ReadFile(DayFolder() + "/" + name))
            << name;
}

// The shared libraries that `ldd` resolves for a program outside the
// system's folders, by file name.
std::map<std::string, std::string> ProjectLibraries(const std::string& program)
{
    std::map<std::string, std::string> libraries;
    std::istringstream in(QuietShell("ldd " + program));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, arrow, path;
        if (words >> name >> arrow >> path && arrow == "=>" && path.rfind("/lib", 0) != 0 &&
            path.rfind("/usr/", 0) != 0)
            libraries[name] = path;
    }
    return libraries;
}

TEST_F(DiscBackupTest, ThePlayerFolderHoldsThePlayerProgramsTheLibrariesTheLoaderFindsForThemAndTheLogos)
{
    // A real ELF object of this build stands for the search program: the
    // store library, which needs other libraries of the project.
    const auto ours = ProjectLibraries("/proc/" + std::to_string(::getpid()) + "/exe");
    ASSERT_TRUE(ours.count("libVault.so"));
    std::filesystem::copy_file(ours.at("libVault.so"), install.path() + "/Sifter");
    const auto needed = ProjectLibraries(install.path() + "/Sifter");
    ASSERT_FALSE(needed.empty());
    storetest::WriteFile(install.path() + "/Sigilview", "watermark viewer"); // no ELF object: itself only
    storetest::WriteFile(install.path() + "/libTether.so", "a library no player program needs");
    std::filesystem::create_directories(install.path() + "/Logo/folder");
    storetest::WriteFile(install.path() + "/Logo/logo1.bmp", "logo one");
    ChooseRecorder(true);
    AddNode({"C:\\", "2024/ 1/ 5"});
    RunBackup();
    EXPECT_EQ(Messages(), std::vector<std::string>{" Copy Success  4 File /  4 File "});
    std::set<std::string> player;
    for (const std::string& line : Listing())
        if (line.rfind("'/BACKUP_PLAYER", 0) == 0)
            player.insert(line);
    std::set<std::string> expected{"'/BACKUP_PLAYER/Sifter'", "'/BACKUP_PLAYER/Sigilview'",
                                   "'/BACKUP_PLAYER/Logo/logo1.bmp'"};
    for (const auto& [name, path] : needed)
        expected.insert("'/BACKUP_PLAYER/" + name + "'");
    EXPECT_EQ(player, expected);
    const std::string extracted = out.path() + "/player";
    QuietShell("xorriso -osirrox on -indev stdio:" + image + " -extract /BACKUP_PLAYER " + extracted);
    EXPECT_EQ(storetest::ReadFile(extracted + "/Sifter"), storetest::ReadFile(ours.at("libVault.so")));
    for (const auto& [name, path] : needed)
        EXPECT_EQ(storetest::ReadFile(extracted + "/" + name), storetest::ReadFile(path)) << name;
    EXPECT_EQ(platform::testing::ReadWholeFile(extracted + "/Logo/logo1.bmp"), "logo one");
    EXPECT_FALSE(std::filesystem::exists(Staging()));
}

TEST_F(DiscBackupTest, ARecorderThatCannotBeWrittenFailsAndRemovesTheStagedImage)
{
    ChooseRecorder(false);
    AddNode({"C:\\", "2024/ 1/ 5"});
    // The recorder's file becomes a folder: the disc cannot be written.
    std::filesystem::create_directories(image);
    form->command(IDC_START);
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back(), " Copy Success  4 File /  4 File ");
    EXPECT_FALSE(std::filesystem::exists(Staging()));
    EXPECT_EQ(form->Target(), "C:\\");
}

// The threads of this process by id.
std::set<std::string> Threads()
{
    std::set<std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(task.path().filename().string());
    return threads;
}

// The burn layer writes on a thread of its own that outlives the drive's idle
// state; a recording returns only when that thread has ended, whether the
// disc was written or not (a thread left behind runs on into the program's
// exit, where the burn layer's drives are gone).
TEST(BurnLayerTest, ARecordingReturnsOnlyWhenTheBurnLayersWriterHasEnded)
{
    const struct {
        const char* name;
        bool folderInTheWay;
        bool written;
    } cases[] = {
        {"a file recorder", false, true},
        {"a recorder whose file is a folder", true, false},
    };
    for (const auto& c : cases) {
        platform::testing::TempFolder folder{"backup-writer"};
        const std::string target = folder.path() + "/disc.iso";
        if (c.folderInTheWay)
            std::filesystem::create_directories(target);
        auto master = backup::MakeBurnDiscMaster();
        ASSERT_EQ(master->Open(), backup::S_OK);
        backup::RecorderInfo recorder;
        recorder.path = "stdio:" + target;
        ASSERT_EQ(master->SetActiveRecorder(recorder), backup::S_OK) << c.name;
        auto image = backup::MakeStagingImage(folder.path());
        backup::IImageBuilder::Handle root = 0, stream = 0;
        ASSERT_EQ(image->CreateRoot(&root), backup::S_OK);
        ASSERT_EQ(image->CreateStream(root, "hour.txt", &stream), backup::S_OK);
        std::size_t written = 0;
        ASSERT_EQ(image->Write(stream, "an hour", 7, &written), backup::S_OK);
        image->Release(stream);
        ASSERT_EQ(master->AddData(*image, true), backup::S_OK) << c.name;

        const std::set<std::string> before = Threads();
        EXPECT_EQ(backup::Succeeded(master->RecordDisc(false, false)), c.written) << c.name;
        std::string left;
        for (const std::string& thread : Threads())
            if (!before.count(thread))
                left += " " + platform::testing::ReadWholeFile("/proc/self/task/" + thread + "/comm");
        EXPECT_EQ(left, "") << c.name;
        EXPECT_EQ(std::filesystem::is_regular_file(target), c.written) << c.name;
    }
}

TEST(RealDiscTest, BurnsOntoTheDriveATestSettingNames)
{
    const char* drive = std::getenv("SENTRY_BACKUP_TEST_DRIVE");
    if (!drive || !*drive)
        GTEST_SKIP() << "no optical drive named in SENTRY_BACKUP_TEST_DRIVE: skipped";
    auto master = backup::MakeBurnDiscMaster();
    ASSERT_EQ(master->Open(), backup::S_OK);
    backup::RecorderInfo recorder;
    recorder.path = drive;
    ASSERT_EQ(master->SetActiveRecorder(recorder), backup::S_OK);
    platform::testing::TempFolder staging{"backup-real"};
    auto image = backup::MakeStagingImage(staging.path());
    backup::IImageBuilder::Handle root = 0, data = 0, stream = 0;
    ASSERT_EQ(image->CreateRoot(&root), backup::S_OK);
    ASSERT_EQ(image->CreateStorage(root, "BACKUPORBDATA", &data), backup::S_OK);
    ASSERT_EQ(image->CreateStream(data, "test.txt", &stream), backup::S_OK);
    std::size_t written = 0;
    ASSERT_EQ(image->Write(stream, "backup", 6, &written), backup::S_OK);
    image->Release(stream);
    ASSERT_EQ(master->AddData(*image, true), backup::S_OK);
    EXPECT_EQ(master->RecordDisc(false, true), backup::S_OK);
}

} // namespace
} // namespace backuptest
