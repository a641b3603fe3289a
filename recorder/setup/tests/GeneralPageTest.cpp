// The General page: video standard, cameras, resolutions and their limit,
// audio inputs, the exit action, and its Apply on the running engine.
#include <filesystem>
#include <fstream>

#include <QListWidget>

#include "SetupTestSupport.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/setup/CConfigGeneralPage.h"

namespace {

using setuptest::Choose;
using setuptest::Click;
using setuptest::SetupRig;
using G = CConfigGeneralPage;

// Starts a rig and opens the dialog on its first page for each test. The page pointer belongs to
// the dialog and must not be used after it is gone.
class GeneralPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
        dialog = rig.Open();
        page = dynamic_cast<CConfigGeneralPage*>(dialog->Page(0));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
    }
    void TearDown() override
    {
        // The dialog is null when SetUp stopped at the start of the rig, and no longer visible
        // when a test has closed it, so both are checked before Cancel.
        if (dialog && dialog->isVisible())
            dialog->OnCancelButton();
    }
    CDeviceLayer& Devices() { return *rig.Manager().GetDeviceLayer(); }
    std::uint8_t DeviceStandard()
    {
        // The format is fetched only because GetVideoInput returns both values together.
        std::uint8_t standard = 0, format = 0;
        Devices().GetVideoInput(&standard, &format);
        return standard;
    }

    SetupRig rig;
    std::unique_ptr<CConfigDlg> dialog;
    CConfigGeneralPage* page = nullptr;
};

TEST_F(GeneralPageTest, PalSetsEveryChannelTo320x240AndReinitialisesAtApply)
{
    ASSERT_EQ(DeviceStandard(), 0);
    // Moves one channel away from the value PAL will set, so that the loop below shows a real
    // change. Combo entry 1 is code 4 and entry 0 is code 2.
    Choose(*page, G::kResolution[3], 1);
    EXPECT_EQ(page->m_byResolution[3], 4);
    Choose(*page, G::kIdVideoSource, 1);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(page->m_byResolution[ch], 2) << ch;
        EXPECT_EQ(page->curSel(G::kResolution[ch]), 0) << ch;
    }
    EXPECT_TRUE(dialog->item(CConfigDlg::kIdApply)->isEnabled());
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(DeviceStandard(), 1);
    std::uint32_t enable[kChannelCount];
    std::uint8_t codes[kChannelCount];
    // Read back from the device layer, not from the page, so the codes prove that Apply reached
    // the hardware side.
    Devices().GetChannelSettings(enable, codes);
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_EQ(codes[ch], 2) << ch;
    auto* screen = dynamic_cast<CScreenDisplay*>(rig.Manager().GetDisplayEngine());
    ASSERT_NE(screen, nullptr);
    // Reinitialising must leave the display with a surface to draw on and the capture running
    // again.
    EXPECT_NE(screen->BackBuffer(), nullptr);
    EXPECT_TRUE(Devices().IsCapturing());
}

TEST_F(GeneralPageTest, AnInputServesOneChannel)
{
    // Needs at least one input, from the board or the sound card; without one, combo entry 1 would
    // not exist.
    ASSERT_GE(page->m_nAudioDevices + (page->m_bSoundCard ? 1 : 0), 1);
    Choose(*page, G::kAudio[2], 1);
    EXPECT_TRUE(page->m_AudioInfo[2].enabled);
    EXPECT_EQ(page->m_AudioInfo[2].input, 0);
    // Entry 0 is no input and entry 1 is input 0. Channel 7 takes the input channel 2 was using,
    // so channel 2 must fall back to entry 0 and be disabled.
    Choose(*page, G::kAudio[7], 1);
    EXPECT_EQ(page->curSel(G::kAudio[2]), 0);
    EXPECT_FALSE(page->m_AudioInfo[2].enabled);
    EXPECT_TRUE(page->m_AudioInfo[7].enabled);
    EXPECT_EQ(page->m_AudioInfo[7].input, 0);
    page->command(G::kIdDisableAll);
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_FALSE(page->m_AudioInfo[ch].enabled) << ch;
}

TEST_F(GeneralPageTest, ApplyAllGivesEveryChannelTheLastUsedResolution)
{
    page->setCurSel(G::kResolution[5], 1);
    // Set by hand because setCurSel moves no focus, and Apply All takes its source channel from
    // this member.
    page->m_nLastFocused = 5; // the combo the operator used last
    Click(*page, G::kIdApplyAll);
    EXPECT_TRUE(page->m_bApplyAll);
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_EQ(page->m_byResolution[ch], 4) << ch;
    EXPECT_TRUE(dialog->item(CConfigDlg::kIdApply)->isEnabled());
}

TEST_F(GeneralPageTest, ResolutionCombosStayDisabledUntilTheWindowsTimerHasFired)
{
    Choose(*page, G::kResolution[0], 1);
    // Called directly, so the dialog stays out of it and only the page's own steps are tested.
    page->Apply();
    EXPECT_TRUE(page->m_bChanged[0]);
    EXPECT_FALSE(page->m_bChanged[1]);
    EXPECT_EQ(rig.Manager().m_nWidth[0], 640);
    EXPECT_FALSE(rig.owner->startupDone);
    EXPECT_EQ(rig.owner->timers[2], 10000u);
    // Three seconds pass, but the window's 10-second timer has not fired, so the combos stay
    // locked. Once it has, one more second is enough for the page to notice.
    rig.guiTimers.advance(3000);
    EXPECT_FALSE(page->item(G::kResolution[0])->isEnabled());
    rig.owner->FireStartupTimer();
    rig.guiTimers.advance(1000);
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_TRUE(page->item(G::kResolution[ch])->isEnabled()) << ch;
    // The channel records on into a file of the new size.
    EXPECT_TRUE(uitest::pumpUntil([&] { return rig.Manager().GetCaptureEngine()->GetEncodeThread(0) != nullptr; }));
}

TEST_F(GeneralPageTest, OnlyTheExitActionStillRestartsCaptureAndRewritesTheSettings)
{
    // With the old file gone, its existence after Apply proves that the settings were written
    // anew.
    std::filesystem::remove(rig.SettingsPath());
    Choose(*page, G::kIdExitMethod, 2);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(rig.Manager().GetConfigManager()->m_nExitMode, 2);
    EXPECT_TRUE(std::filesystem::exists(rig.SettingsPath()));
    std::int32_t stored = -1;
    EXPECT_TRUE(platform::ReadProfileStruct(rig.SettingsPath(), "GENERAL", "Exit Mode", stored));
    EXPECT_EQ(stored, 2);
    EXPECT_TRUE(Devices().IsCapturing());
}

TEST(GeneralPageSupportTest, SupportLinesLoseOnlyTheirLineBreak)
{
    SetupRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
    // A long line that must come back whole, neither cut nor split into two entries.
    const std::string full(259, 'x');
    {
        std::ofstream file(rig.Manager().m_strSupportPath, std::ios::binary);
        // Three line ends are covered: CR LF, LF alone, and none at the end of the file. Binary
        // mode writes them unchanged, and the file is closed before the dialog reads it.
        file << "Call us\r\n" << full << "\n" << "Last line";
    }
    auto dialog = rig.Open();
    auto* list = dialog->Page(0)->itemAs<QListWidget>(G::kIdTechList);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Call us");
    EXPECT_EQ(list->item(1)->text().toStdString(), full);
    EXPECT_EQ(list->item(2)->text(), "Last line");
    dialog->OnCancelButton();
}

} // namespace
