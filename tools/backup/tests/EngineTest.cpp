// The engine with the burn layer's test doubles: every failure row's
// messages and reset, the device dialog, progress and the closing display.
#include <cerrno>

#include <QProgressBar>
#include <QPushButton>

#include "BackupFakes.h"
#include "BackupFixture.h"

namespace backuptest {
namespace {

using namespace backup;

class EngineTest : public BackupTest {
protected:
    void SetUp() override
    {
        BackupTest::SetUp();
        if (HasFatalFailure())
            return;
        recorders = {{"VENDOR", "WRITER", "1.0", "/dev/sr0", "VENDOR WRITER", 2},
                     {"OTHER", "BURNER", "2.0", "/dev/sr1", "OTHER BURNER", 1}};
        form->Engine()->SetDiscMasterFactory(
            [this] { return std::make_unique<FakeDiscMaster>(recorders, faults, &recordings); });
        form->Engine()->SetImageFactory([this] { return std::make_unique<FakeImage>(faults, &releases, &live); });
        form->Engine()->SetInstallFolder(install.path() + "/");
    }

    void ChooseRow(int row, bool player = false)
    {
        CCdDeviceDlgScript([row, player](CCdDeviceDlg& dialog) {
            auto* list = dialog.itemAs<QTreeWidget>(IDC_DEVICE_LIST);
            if (row >= 0)
                list->topLevelItem(row)->setSelected(true);
            dialog.setChecked(IDC_PLAYER_OPTION, player);
            dialog.command(ui::kIdOk);
        });
        form->command(IDC_CD_BACKUP);
    }

    std::vector<RecorderInfo> recorders;
    Faults faults;
    int recordings = 0;
    std::map<IImageBuilder::Handle, int> releases;
    std::set<IImageBuilder::Handle> live;
};

struct FailureCase {
    const char* name;
    std::function<void(Faults&)> arm;
    bool player;
    std::vector<std::string> messages;
    bool reset;
};

TEST_F(EngineTest, EveryFailureShowsItsMessagesInOrderAndReleasesTheImageOnce)
{
    storetest::WriteFile(install.path() + "/Sifter", "search program");
    const std::string kStorage = "Storage (IStorage) initialize Failed.";
    const std::vector<FailureCase> cases = {
        {"open", [](Faults& f) { f.open = E_FAIL; }, false, {" Can't Open CD-Recorder Device"}, true},
        {"image file", [](Faults& f) { f.createRoot = STG_E_ACCESSDENIED; }, false,
         {"StgCreateStorageEx BackupStorage Create Failed....", kStorage}, false},
        {"data storage", [](Faults& f) { f.createStorage["BACKUPORBDATA"] = E_FAIL; }, false,
         {"CDiscBurnDlg :: BACKUPORBDATA CreateDirectory Failed ..... ", kStorage}, false},
        {"player storage", [](Faults& f) { f.createStorage["BACKUP_PLAYER"] = E_FAIL; }, true,
         {"CDiscBurnDlg :: BACKUP_PLAYER CreateDirectory Failed ..... ", kStorage}, false},
        {"no medium", [](Faults& f) { f.setActive = IMAPI_E_MEDIUM_NOTPRESENT; }, false,
         {"\t\nThere is no medium in the burner. ", "Set CD Recorder Failed...", "Active Recording Set Failed..."}, true},
        {"stash in use", [](Faults& f) { f.setActive = IMAPI_E_STASHINUSE; }, false,
         {"\nSetActiveDiscRecorder relies on exclusive access to MSDiscStashObj. Subsequent calls to Open through other "
          "instances of SetActiveDiscRecorder fail with IMAPI_E_STASHINUSE",
          "If You Want to Backup CD , Please Reboot.... or End Process 'imapi.exe' ", "Set CD Recorder Failed...",
          "Active Recording Set Failed..."},
         true},
        {"recorder, other result", [](Faults& f) { f.setActive = E_FAIL; }, false,
         {"Set CD Recorder Failed...", "Active Recording Set Failed..."}, true},
        {"day storage denied", [](Faults& f) { f.createStorage["20240105"] = STG_E_ACCESSDENIED; }, false,
         {"Insufficient permissions to create storage object."}, true},
        {"day storage exists", [](Faults& f) { f.createStorage["20240105"] = STG_E_FILEALREADYEXISTS; }, false,
         {" The name specified for the storage object already exists in the storage object and the grfmode flag "
          "includes the flag STGM_FAILIFTHERE. "},
         true},
        {"day storage, other result", [](Faults& f) { f.createStorage["20240105"] = E_FAIL; }, false, {""}, true},
        {"stream", [](Faults& f) { f.createStream = STG_E_TOOMANYOPENFILES; }, false,
         {"The stream was not created because there are too many open files. "}, true},
        {"stream pending", [](Faults& f) { f.createStream = E_PENDING; }, false,
         {"Asynchronous Storage only: Part or all of the necessary data is currently unavailable. For more information "
          "see IFillLockBytes and Asynchronous Storage. "},
         true},
        {"write", [](Faults& f) { f.write = STG_E_MEDIUMFULL; }, false, {"Write Failed"}, true},
        {"short write", [](Faults& f) { f.shortWrite = true; }, false, {}, true},
        {"player file", [](Faults& f) { f.createStream = STG_E_ACCESSDENIED, f.streamName = "Sifter"; }, true,
         {"Insufficient permissions to create stream. "}, true},
        {"clear", [](Faults& f) { f.clear = E_FAIL; }, false, {"COM DiscMaster Not Clear"}, true},
        {"add data, disc full", [](Faults& f) { f.addData = IMAPI_E_DISCFULL; }, false,
         {"Add Data Failed :: IMAPI_E_DISCFULL"}, true},
        {"add data, denied", [](Faults& f) { f.addData = STG_E_ACCESSDENIED; }, false,
         {"Add Data Failed :: IMAPI_ACCESS_DENIED"}, true},
        {"add data, other result", [](Faults& f) { f.addData = E_FAIL; }, false, {"Add Data Failed :: "}, true},
        {"record, generic", [](Faults& f) { f.record = IMAPI_E_GENERIC; }, false,
         {"An unexpected and unexplained failure ended the recording. ", "Record Disc Failed"}, true},
        {"record, lost streaming", [](Faults& f) { f.record = IMAPI_E_LOSS_OF_STREAMING; }, false,
         {"Content streaming was lost; a buffer under-run may have occurred. ", "Record Disc Failed"}, true},
        {"record, other result", [](Faults& f) { f.record = E_FAIL; }, false, {"", "Record Disc Failed"}, true},
    };
    AddNode({"C:\\", "2024/ 1/ 5"});
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        faults = Faults{};
        ChooseRow(0, c.player);
        ASSERT_EQ(form->Target(), kCdTarget);
        c.arm(faults);
        const std::size_t before = Messages().size();
        form->command(IDC_START);
        ASSERT_TRUE(WaitIdle());
        const auto all = Messages();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.messages);
        EXPECT_EQ(form->Target(), c.reset ? "C:\\" : kCdTarget);
        EXPECT_TRUE(live.empty());
        for (const auto& [handle, count] : releases)
            EXPECT_EQ(count, 1) << "handle " << handle;
        EXPECT_TRUE(form->itemAs<QPushButton>(IDC_START)->isEnabled());
        EXPECT_FALSE(form->itemAs<QPushButton>(IDC_STOP)->isEnabled());
        EXPECT_TRUE(form->itemAs<QPushButton>(IDC_ADD)->isEnabled());
        EXPECT_EQ(recordings, 0);
    }
    // And the same backup without a fault burns.
    faults = Faults{};
    ChooseRow(0, true);
    form->command(IDC_START);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Messages().back(), " Copy Success  4 File /  4 File ");
    EXPECT_EQ(recordings, 1);
    EXPECT_TRUE(live.empty());
}

TEST_F(EngineTest, TheDeviceDialogListsRecordersAndRefusesOkWithoutARow)
{
    std::vector<std::vector<std::string>> rows;
    CCdDeviceDlgScript([&rows](CCdDeviceDlg& dialog) {
        auto* list = dialog.itemAs<QTreeWidget>(IDC_DEVICE_LIST);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back({list->topLevelItem(i)->text(0).toStdString(), list->topLevelItem(i)->text(1).toStdString(),
                            list->topLevelItem(i)->text(2).toStdString()});
        dialog.command(ui::kIdCancel);
    });
    const std::string freeC = Text(IDC_FREE_SIZE);
    form->command(IDC_CD_BACKUP);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"VENDOR WRITER", "CD-RW", "/dev/sr0"},
                                                           {"OTHER BURNER", "CD-R", "/dev/sr1"}}));
    EXPECT_TRUE(Messages().empty()); // Cancel says nothing

    ChooseRow(-1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"No Device were selected!!"});
    EXPECT_EQ(form->Target(), "C:\\");
    EXPECT_EQ(Text(IDC_FOLDER), "C:\\");
    EXPECT_EQ(Text(IDC_FREE_SIZE), freeC);

    // A chosen recorder: its path in the Folder field, the capacity in 64 bits.
    ChooseRow(1);
    EXPECT_EQ(form->Target(), kCdTarget);
    EXPECT_EQ(Text(IDC_FOLDER), "/dev/sr1");
    EXPECT_EQ(Text(IDC_FREE_SIZE), "5859.38MB"); // 3,000,000 x 2,048 bytes
}

TEST_F(EngineTest, ProgressCallsSetTheBarAndTheStatusLines)
{
    auto* bar = form->itemAs<QProgressBar>(IDC_BACKUP_PROGRESS);
    bar->setRange(0, 1000);
    form->Engine()->NotifyBlockProgress(50, 100);
    form->Engine()->NotifyTrackProgress(1, 1);
    form->Engine()->RunPosted();
    EXPECT_EQ(form->ProgressPosition(), 499);
    EXPECT_EQ(bar->value(), 499);
    EXPECT_EQ(Text(IDC_STATUS1), "50/100 Block(s)");
    EXPECT_EQ(Text(IDC_STATUS2), "1/1 Track(s)");

    // Closing estimates: 0 and 400 seconds keep 666; 30 moves by 11 a second.
    struct Tick {
        int estimate;
        std::vector<int> positions;
        std::string status;
    };
    for (const Tick& t : std::vector<Tick>{{0, {666, 666}, " Closing Disc...  0 Remain "},
                                           {400, {666, 666, 666}, " Closing Disc... 397 Remain "},
                                           {30, {666, 677, 688}, " Closing Disc... 27 Remain "}}) {
        SCOPED_TRACE(t.estimate);
        form->Engine()->NotifyClosingDisc(t.estimate);
        form->Engine()->RunPosted();
        char text[64];
        std::snprintf(text, sizeof text, " Closing Disc... %2d Remain ", t.estimate);
        EXPECT_EQ(Text(IDC_STATUS1), text);
        for (int expected : t.positions) {
            form->OnTimer(1);
            EXPECT_EQ(form->ProgressPosition(), expected);
        }
        EXPECT_EQ(Text(IDC_STATUS1), t.status);
        form->stopTimer(1);
    }
}

TEST_F(EngineTest, ACdBackupNeedsRoomForItsImageWhereTheImageIsStaged)
{
    // The staging folder lies on drive T, whose size the test sets.
    platform::testing::ScopedEnv stagedOnT("XDG_CACHE_HOME", (env.Root('T') + "/cache").c_str());
    AddNode({"C:\\", "2024/ 1/ 5"});
    ChooseRow(0);
    ASSERT_EQ(form->Target(), kCdTarget);
    const std::uint64_t total = static_cast<std::uint64_t>(form->BackupTotalMB()) << 20;
    env.Space().SetCapacity('T', total); // MB of free space not above the total
    form->command(IDC_START);
    env.Space().FailWith('T', EIO);
    form->command(IDC_START);
    EXPECT_EQ(Text(IDC_FREE_SIZE), "No Space");
    env.Space().FailWith('T', 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Not Enough Hdd Disk Free Space to Create CD IMAGE"});
    EXPECT_TRUE(form->Engine()->IsIdle());
    EXPECT_TRUE(form->itemAs<QPushButton>(IDC_START)->isEnabled());

    env.Space().SetCapacity('T', total + (2u << 20));
    form->command(IDC_START);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Messages().back(), " Copy Success  4 File /  4 File ");
    EXPECT_EQ(recordings, 1);
}

TEST_F(EngineTest, StartWhileABackupRunsSaysSoAndStartsNothing)
{
    ChooseFolder(env.Root('T'));
    AddNode({"C:\\", "2024/ 1/ 5"});
    std::atomic<int> copies{0};
    StartSlowedBackup(*form, copies);
    form->Engine()->StartBackup();
    EXPECT_EQ(Messages(), std::vector<std::string>{" Now Copy ... "});
    form->command(IDC_STOP);
    EXPECT_EQ(copies.load(), 1);
}

} // namespace
} // namespace backuptest
