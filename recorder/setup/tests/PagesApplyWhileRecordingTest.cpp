// The set-up pages change what the recording and drawing threads read while
// sixteen channels record and draw: quality and rate (Store), captions and
// place texts (Channel), a channel's resolution (General), a motion zone and
// motion recording (Event), applied round after round from the window thread.
// Run under ThreadSanitizer it shows the shared fields' races.
#include <QSlider>

#include "PageTestSupport.h"
#include "platform/Profile.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/setup/CConfigChannelPage.h"
#include "recorder/setup/CConfigEventPage.h"
#include "recorder/setup/CConfigGeneralPage.h"
#include "recorder/setup/CConfigStorePage.h"

namespace {

using setuptest::PageTest;

constexpr int kGeneralTab = 0, kChannelTab = 1, kStoreTab = 2, kEventTab = 6;

class PagesApplyWhileRecordingTest : public PageTest {
protected:
    // The engine starts with every channel on.
    void SetUp() override
    {
        std::uint32_t channels[kChannelCount];
        std::fill(std::begin(channels), std::end(channels), 1u);
        ASSERT_TRUE(platform::WriteProfileStruct(rig.SettingsPath(), "Driver", "Channel", channels));
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
    }
    void TearDown() override
    {
        for (int ch = 0; ch < kChannelCount; ++ch)
            CRecordModeTable::Instance()->ClearBits(ch, kReqManual);
    }
    static void Release(ui::Dialog& page, int id, int value)
    {
        page.itemAs<QSlider>(id)->setValue(value);
        page.command(id, ui::kNmReleasedCapture);
    }
};

TEST_F(PagesApplyWhileRecordingTest, QualityRateResolutionCaptionsAndMotionChangeWhileSixteenChannelsRecord)
{
    rig.Manager().StartRecording();
    for (int ch = 0; ch < kChannelCount; ++ch)
        CRecordModeTable::Instance()->SetBits(ch, kReqManual);
    ASSERT_TRUE(uitest::pumpUntil([&] {
        for (int ch = 0; ch < kChannelCount; ++ch)
            if (setuptest::RecordFiles(rig, ch).empty())
                return false;
        return true;
    }));

    // Store FPS and quality level of each round, and the encoder codes of
    // those levels (High 11, Medium 6).
    struct Round {
        int fps, level, code;
        const char* place;
    };
    constexpr Round kRounds[] = {{8, 2, 11, "Gate A"}, {15, 3, 6, "Gate B"}};
    for (const Round& round : kRounds) {
        auto dialog = Open();
        auto* store = Show<CConfigStorePage>(*dialog, kStoreTab);
        ASSERT_NE(store, nullptr);
        Release(*store, CConfigStorePage::kIdFps, round.fps);
        Release(*store, CConfigStorePage::kIdQuality, round.level);
        store->command(CConfigStorePage::kIdApplyAll);

        auto* channel = Show<CConfigChannelPage>(*dialog, kChannelTab);
        ASSERT_NE(channel, nullptr);
        channel->setItemText(CConfigChannelPage::kIdPlace, round.place);
        Click(*channel, CConfigChannelPage::kIdChannelNumber);

        auto* general = Show<CConfigGeneralPage>(*dialog, kGeneralTab);
        ASSERT_NE(general, nullptr);
        if (general->item(CConfigGeneralPage::kResolution[3])->isEnabled())
            setuptest::Choose(*general, CConfigGeneralPage::kResolution[3], 1); // 640 x 480

        auto* event = Show<CConfigEventPage>(*dialog, kEventTab);
        ASSERT_NE(event, nullptr);
        const QPoint from(event->PreviewLeft() + 20, CConfigEventPage::kPreviewTop + 20);
        const QPoint to(event->PreviewLeft() + 60, CConfigEventPage::kPreviewTop + 60);
        uitest::mousePress(event, from);
        uitest::mouseMove(event, to, Qt::LeftButton);
        uitest::mouseRelease(event, to);
        uitest::pumpEvents();
        if (!event->isChecked(CConfigEventPage::kIdMotionRecording))
            Click(*event, CConfigEventPage::kIdMotionRecording);

        dialog->OnApplyButton();
        // The channel's encode thread writes the new place text into its record.
        EXPECT_TRUE(uitest::pumpUntil([&] {
            const auto files = setuptest::RecordFiles(rig, 0);
            return !files.empty() && setuptest::RecordHolds(files.back(), round.place);
        })) << round.place;
        rig.owner->FireStartupTimer();
        rig.guiTimers.advance(1000);
    }

    const Round& last = kRounds[1];
    CDisplayEngine& display = *rig.Manager().GetDisplayEngine();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(rig.Manager().m_nStoreFps[ch], last.fps) << ch;
        EXPECT_EQ(rig.Manager().m_nCompressQuality[ch], last.code) << ch;
    }
    EXPECT_EQ(display.GetPlace(0), last.place);
    EXPECT_EQ(display.GetRegion(0).count, 2); // one zone a round
    EXPECT_EQ(display.m_byUseMd[0] & 1, 1);
    EXPECT_EQ(rig.Manager().m_nWidth[3], 640);
}

} // namespace
