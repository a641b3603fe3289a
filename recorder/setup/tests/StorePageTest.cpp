// The Store page: drives and their space, the minimum free space in MB and
// GB, rates and qualities, the watermark, the preview's period, and a
// machine without a store drive.
#include <QSlider>

#include "SetupTestSupport.h"
#include "platform/Drives.h"
#include "platform/Profile.h"
#include "recorder/setup/CConfigStorePage.h"
#include "recorder/setup/CPreviewWorker.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "ui/controls/CDriveListCtrl.h"

namespace {

using setuptest::Choose;
using setuptest::Click;
using setuptest::SetupRig;
using S = CConfigStorePage;

// Starts an engine for each test but leaves opening the dialog to the test, because the page takes
// its values over when it opens. Engine settings and drive sizes are therefore set before
// OpenStore().
class StorePageTest : public ::testing::Test {
protected:
    // One drive per letter, so the default gives the tests two drives, C and E. A derived fixture
    // passes other letters.
    explicit StorePageTest(const std::string& letters = "CE") : rig(letters) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
    }
    // Closes a dialog that a test left open, also when an assertion ended the test early.
    void TearDown() override
    {
        if (dialog && dialog->isVisible())
            dialog->OnCancelButton();
    }
    // Opens the dialog on the Store page.
    void OpenStore()
    {
        // The dialog has to outlive page, which only points into it. It is declared after rig and
        // so destroyed before the engine and windows it uses.
        dialog = rig.Open();
        page = dynamic_cast<CConfigStorePage*>(dialog->Page(2));
        ASSERT_NE(page, nullptr);
        dialog->setRadioIndex(1033, 2);
        // The tab buttons are numbered from 1033, so 1033 + 2 = 1035 is the Store tab. The radio
        // index is set first and the command then switches the page.
        dialog->command(1035);
        ASSERT_TRUE(page->isVisible());
    }
    IDriveManager& Drives()
    {
        IDriveManager* drives = nullptr;
        rig.Manager().GetStorageManager()->GetDriveManager(&drives);
        return *drives;
    }
    std::string StoreDrives()
    {
        // Room for 26 drive letters and the closing zero.
        char letters[27] = {};
        std::uint8_t count = 0;
        Drives().GetStoreDrive(letters, &count);
        return letters;
    }
    CDriveListCtrl& List() { return *page->itemAs<CDriveListCtrl>(S::kIdDriveList); }
    // Moves the slider and then reports the end of the drag. The page gets the new value through
    // that second step, as it would when the operator lets go.
    void Release(int id, int value)
    {
        page->itemAs<QSlider>(id)->setValue(value);
        page->command(id, ui::kNmReleasedCapture);
    }

    SetupRig rig;
    std::unique_ptr<CConfigDlg> dialog;
    CConfigStorePage* page = nullptr;
};

// The page converts by 1024 in both directions: 0.5 GB is shown as 512, and 1024 typed in is
// stored as 1.0. The value is checked in the engine and again in the settings file.
TEST_F(StorePageTest, MinimumFreeSpaceIsMegabytesHereAndGigabytesInTheEngine)
{
    rig.Manager().m_dOverwriteSize = 0.5;
    OpenStore();
    EXPECT_EQ(page->itemText(S::kIdMinFree), "512");
    page->setItemText(S::kIdMinFree, "1024");
    Click(*page, S::kIdOverwrite);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_DOUBLE_EQ(rig.Manager().m_dOverwriteSize, 1.0);
    double stored = 0;
    EXPECT_TRUE(platform::ReadProfileStruct(rig.SettingsPath(), "Store", "Overwrite size", stored));
    EXPECT_DOUBLE_EQ(stored, 1.0);
}

// The edits are made on one channel and Apply All spreads them, so the loop expects 12 frames and
// level 3 on every channel. The engine keeps both the level and its code, 6 for level 3.
TEST_F(StorePageTest, QualityLevelsStoreTheirCodesAndApplyAllCopiesRateAndLevel)
{
    OpenStore();
    Choose(*page, S::kIdChannel, 4);
    Release(S::kIdFps, 12);
    Release(S::kIdQuality, 3);
    EXPECT_EQ(page->itemText(S::kIdFpsText), "12FPS");
    EXPECT_EQ(page->itemText(S::kIdQualityText), "Medium");
    page->command(S::kIdApplyAll);
    dialog->command(CConfigDlg::kIdApply);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(rig.Manager().m_nStoreFps[ch], 12) << ch;
        EXPECT_EQ(rig.Manager().m_nQualityLevel[ch], 3) << ch;
        EXPECT_EQ(rig.Manager().m_nCompressQuality[ch], 6) << ch;
    }
    // Indexed by level. From 1 to 5 the code falls as the level rises, and both ends, 0 and 6,
    // give code 0.
    const int codes[] = {0, 14, 11, 6, 4, 3, 0};
    for (int level = 0; level <= 6; ++level)
        EXPECT_EQ(S::QualityCode(level), codes[level]) << level;
}

// The engine is never left without a store drive: with no tick at all, Apply falls back to C and
// sets the drive list, the record directory and the count to match.
TEST_F(StorePageTest, ClearingEveryTickStoresDriveCAlone)
{
    OpenStore();
    List().SetCheckedMask(0);
    Click(*page, S::kIdSound);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(StoreDrives(), "C");
    EXPECT_STREQ(rig.Manager().m_szRecordDir, "C");
    EXPECT_EQ(rig.Manager().m_byDriveCount, 1);
}

TEST_F(StorePageTest, SelectingATickedDriveShowsItsFolderAndSpace)
{
    // 10 << 30 bytes are 10240 MB and 2560 << 20 are 2560 MB, which leaves the 7680 MB expected as
    // free. Both are set before the page opens.
    rig.env.store.Space().SetCapacity('E', 10ull << 30);
    rig.env.store.Space().SetUsed('E', 2560ull << 20);
    OpenStore();
    List().SetCheckedLetters("E");
    ASSERT_EQ(List().topLevelItemCount(), 2);
    // The list holds C and E in that order, so item 1 is E. Making it current is not enough; the
    // click notification below is what updates the folder and space texts.
    List().setCurrentItem(List().topLevelItem(1));
    page->command(S::kIdDriveList, ui::kNmClick);
    EXPECT_EQ(page->itemText(S::kIdDirectory), "E:\\ORBDATA");
    EXPECT_EQ(page->itemText(S::kIdTotal), "10240");
    EXPECT_EQ(page->itemText(S::kIdFree), "7680");
    Click(*page, S::kIdSound);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(StoreDrives(), "E");
}

// The period is 1000 ms divided by the stored rate, without the fraction: 5 frames give 200 and 30
// give 33.
TEST_F(StorePageTest, PreviewSleepsAsLongAsTheChannelsStoredRateAsks)
{
    rig.Manager().m_nStoreFps[3] = 5;
    rig.Manager().m_nStoreFps[4] = 30;
    OpenStore();
    Choose(*page, S::kIdChannel, 3);
    EXPECT_EQ(page->PreviewPeriod(), 200);
    // The worker takes a new period over in its own time, so the test waits for it instead of
    // reading it once.
    ASSERT_TRUE(uitest::pumpUntil([&] { return page->Preview()->LastPeriod() == 200; }));
    Choose(*page, S::kIdChannel, 4);
    EXPECT_EQ(page->PreviewPeriod(), 33);
    // Switches to the first tab; leaving the Store page has to end the preview worker.
    dialog->command(1033);
    EXPECT_FALSE(page->Preview()->IsAlive());
}

// The mark starts switched off with a zeroed pattern, so the built-in pattern found afterwards
// must have been written by Apply.
TEST_F(StorePageTest, MarkOnWithNormalStoresTheBuiltInMarkAndSignalsEveryChannel)
{
    rig.Manager().m_byWaterMarkInsert = 0;
    std::memset(rig.Manager().m_WmMask, 0, sizeof rig.Manager().m_WmMask);
    OpenStore();
    std::vector<std::shared_ptr<platform::Event>> events;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        // Opens each channel's event by name and clears it, so a signal left from the start-up
        // cannot pass for one sent by Apply. With manual reset, an event stays set until somebody
        // resets it, and checking it changes nothing.
        events.push_back(platform::OpenNamedEvent("ChangeWMEvent" + std::to_string(ch), platform::ResetMode::Manual,
                                                  false));
        events.back()->Reset();
    }
    Click(*page, S::kIdUseMark);
    EXPECT_EQ(page->radioIndex(S::kIdNormal), 0);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(rig.Manager().m_byWaterMarkInsert, 1);
    EXPECT_EQ(rig.Manager().m_nUseUserDefineMark, 0);
    EXPECT_EQ(std::memcmp(rig.Manager().m_WmMask, kBuiltInWmPattern, sizeof(WmMask)), 0);
    // No channel records here, so no encode thread has taken its event yet.
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_TRUE(events[ch]->IsSet()) << ch;
}

// Starts the engine with drive C alone; its test takes that drive away before the dialog opens.
class NoDriveStorePageTest : public StorePageTest {
protected:
    NoDriveStorePageTest() : StorePageTest("C") {}
};

TEST_F(NoDriveStorePageTest, WithoutAFixedDriveTheStorePageFailsAndTheDialogStillOpens)
{
    // The empty table replaces the drives only after SetUp has started the engine, so the failure
    // belongs to the page and not to the start-up. It lasts until the end of the test body.
    platform::ScopedDriveTable none{platform::DriveTable()};
    rig.env.messages.Clear();
    dialog = rig.Open();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_FALSE(rig.env.messages.Boxes().empty());
    EXPECT_EQ(rig.env.messages.Boxes()[0].text, "Not have any fix disk that can be stored.");
    EXPECT_EQ(rig.env.messages.Boxes()[0].caption, "General Error");
    // The failure stays within the page: the dialog keeps the error text, the pages before it
    // exist, and the Store page itself exists but reports that it is not ready.
    EXPECT_NE(dialog->GetLastErrorText(), "No Error");
    EXPECT_NE(dialog->Page(0), nullptr);
    EXPECT_NE(dialog->Page(1), nullptr);
    ASSERT_NE(dialog->Page(2), nullptr);
    EXPECT_FALSE(dialog->Page(2)->IsReady());
}

} // namespace
