// The Channel page: switching time, caption flags, video values live and
// stored, "Apply All", place names, and its Apply and Cancel.
#include <algorithm>

#include <QSlider>

#include "CDvrDriver.h"

#include "SetupTestSupport.h"
#include "platform/Event.h"
#include "platform/Profile.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/setup/CConfigChannelPage.h"
#include "recorder/setup/CPreviewWorker.h"

namespace {

using setuptest::Click;
using setuptest::SetupRig;
using P = CConfigChannelPage;

// Opens the dialog on the Channel page of a started engine and drives the controls as an operator
// would. Video values exist in three places that the tests keep apart: the page's m_Video, the
// values stored in the device layer, and the SetColor calls sent to the board. A slider move
// changes the first and the board at once, while the stored values change only with Apply. Tests
// that need a fresh page close the dialog, open another and fetch the page pointer again.
class ChannelPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
        // Set before the dialog opens, because the page takes its seconds from the manager then.
        // 3500 is deliberately not a whole number of seconds.
        rig.Manager().m_nSwitchingTime = 3500;
        dialog = rig.Open();
        page = dynamic_cast<CConfigChannelPage*>(dialog->Page(1));
        ASSERT_NE(page, nullptr);
        dialog->setRadioIndex(1033, 1);
        dialog->command(1034);
        ASSERT_TRUE(page->isVisible());
    }
    void TearDown() override
    {
        // Tests that end the dialog by Apply or Cancel leave it hidden, so only one that is still
        // open is cancelled here.
        if (dialog && dialog->isVisible())
            dialog->OnCancelButton();
    }
    CDeviceLayer& Devices() { return *rig.Manager().GetDeviceLayer(); }
    // Reads what the device layer holds for the channel, which stays unchanged while a slider is
    // only being tried out.
    P::Video Stored(int channel)
    {
        P::Video v{};
        Devices().GetColor(channel, &v.brightness, &v.contrast, &v.hue, &v.saturation, &v.sharpness);
        return v;
    }
    // setValue places the slider and the scroll call then reports the position to the page.
    // Positions are not the values themselves: brightness is the negated position (-40 gives 40)
    // and contrast is 511 minus the position.
    void MoveSlider(int index, int position)
    {
        auto* slider = page->itemAs<QSlider>(P::kSliders[index]);
        slider->setValue(position);
        page->scroll({P::kSliders[index], ui::kSbThumbPosition, position, true});
    }

    // Declared before the dialog so that it is destroyed after it; the dialog works on the rig's
    // owner window and engine.
    SetupRig rig;
    std::unique_ptr<CConfigDlg> dialog;
    // Belongs to the current dialog, so it must be fetched again whenever a test opens a new one.
    CConfigChannelPage* page = nullptr;
};

// 3500 ms is shown as 3, and the 3 is written back as 3 * 1000 = 3000 ms, so applying the page
// drops the half second. The manager, the owner window's rotation and the settings file must all
// agree on 3000.
TEST_F(ChannelPageTest, SwitchingTimeShowsWholeSecondsAndIsStoredBackInMilliseconds)
{
    EXPECT_EQ(page->itemText(P::kIdSeconds), "3");
    // An edit is needed to mark the page as modified; Apply passes over untouched pages and the
    // time would stay at 3500.
    Click(*page, P::kIdChannelNumber);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(rig.Manager().m_nSwitchingTime, 3000);
    EXPECT_EQ(rig.owner->rotation, 3000);
    std::int32_t stored = 0;
    EXPECT_TRUE(platform::ReadProfileStruct(rig.SettingsPath(), "Display", "Switching Time", stored));
    EXPECT_EQ(stored, 3000);
}

// 0 and 121 lie just outside each end of the range. The recorded messages are cleared on each
// pass, so the count of one belongs to the value being tried.
TEST_F(ChannelPageTest, SecondsOutsideOneTo120BringTheRangeMessage)
{
    for (const char* text : {"0", "121"}) {
        rig.env.messages.Clear();
        page->setItemText(P::kIdSeconds, text);
        EXPECT_FALSE(page->UpdateData(true)) << text;
        ASSERT_EQ(rig.env.messages.Boxes().size(), 1u) << text;
        EXPECT_EQ(rig.env.messages.Texts()[0], "Please enter an integer between 1 and 120.");
    }
}

TEST_F(ChannelPageTest, ApplySetsTheSameCaptionFlagsOnEveryChannelStoresThePlaceNamesAndSignalsEveryCaptionEvent)
{
    CDisplayEngine* display = rig.Manager().GetDisplayEngine();
    // Channels 1, 5, 9 and so on get 0x13 and the others 0x01. The page is expected to show 0x03,
    // the combination of both without bit 0x10, and Apply then writes that single value to every
    // channel.
    for (int ch = 0; ch < kChannelCount; ++ch)
        display->m_byCaption[ch] = static_cast<std::uint8_t>(ch % 4 == 1 ? 0x13 : 0x01);
    // The open page still holds the flags it read earlier, so the dialog is closed and opened
    // again to pick up the new ones.
    dialog->OnCancelButton();
    dialog = rig.Open();
    page = dynamic_cast<CConfigChannelPage*>(dialog->Page(1));
    dialog->command(1034);
    EXPECT_EQ(page->m_byCaption, 0x03);
    page->setItemText(P::kIdPlace, "Gate");
    EXPECT_EQ(page->m_strPlace[0], "Gate");
    std::vector<std::shared_ptr<platform::Event>> events;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        events.push_back(platform::OpenNamedEvent("ChangeCAPEvent" + std::to_string(ch),
                                                  platform::ResetMode::Manual, false));
        // Clears any earlier signal so that a set event can only come from the Apply below. Being
        // manual-reset, the event then stays set until the loop looks at it.
        events.back()->Reset();
    }
    dialog->command(CConfigDlg::kIdApply);
    // Every channel's caption event, changed name or not (no channel records
    // here, so none has been taken yet).
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_TRUE(events[ch]->IsSet()) << ch;
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_EQ(display->m_byCaption[ch], 0x03) << ch;
    EXPECT_STREQ(display->m_strPlace[0], "Gate");
    char places[kChannelCount][32] = {};
    ASSERT_TRUE(platform::ReadProfileStruct(rig.SettingsPath(), "Display", "Caption Place", places));
    EXPECT_STREQ(places[0], "Gate");
}

TEST_F(ChannelPageTest, ApplyAllCopiesTheVideoValuesAndKeepsThePlaceNames)
{
    // Channel 4 gets a name of its own, which would be lost if Apply All copied the selected
    // channel's name along with its video values.
    page->m_strPlace[4] = "Yard";
    MoveSlider(0, -40); // brightness 40
    MoveSlider(4, 1);   // sharpness 2
    page->command(P::kIdApplyAll);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_EQ(page->m_Video[ch].brightness, 40) << ch;
        EXPECT_EQ(page->m_Video[ch].sharpness, 2) << ch;
    }
    EXPECT_EQ(page->m_strPlace[4], "Yard");
}

TEST_F(ChannelPageTest, CancelKeepsTheStoredVideoValuesAndApplyStoresTheLiveOnes)
{
    const P::Video before = Stored(0);
    // The slider runs against the value: position 511 - 300 = 211 stands for contrast 300.
    MoveSlider(1, 511 - 300); // contrast 300, on the board only
    EXPECT_EQ(page->m_Video[0].contrast, 300);
    EXPECT_EQ(Stored(0).contrast, before.contrast);
    dialog->OnCancelButton();
    EXPECT_EQ(Stored(0).contrast, before.contrast);

    // The cancelled dialog is finished, so the same edit is repeated in a new one, this time
    // ending with Apply.
    dialog = rig.Open();
    page = dynamic_cast<CConfigChannelPage*>(dialog->Page(1));
    dialog->command(1034);
    MoveSlider(1, 511 - 300);
    dialog->command(CConfigDlg::kIdApply);
    EXPECT_EQ(Stored(0).contrast, 300);
}

TEST_F(ChannelPageTest, CancelAfterLiveEditsPutsTheStoredValuesBackOnEveryChannel)
{
    CDvrDriver* board = Devices().CaptureBoard();
    ASSERT_NE(board, nullptr);
    // Taken before any edit, as these are the values Cancel has to send back to the board.
    P::Video stored[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch)
        stored[ch] = Stored(ch);
    board->SetRecording(true);
    MoveSlider(0, -60);          // brightness 60 on channel 1, live
    page->command(P::kIdApplyAll); // and on every channel
    // Drops the calls made by the live edits, so the ones found afterwards come from Cancel.
    board->ClearCalls();
    dialog->OnCancelButton();
    board->SetRecording(false);
    const std::vector<std::string> calls = board->Calls();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const P::Video& v = stored[ch];
        const std::string expected = CallLog::Text("SetColor", ch, v.brightness, v.contrast, v.hue, v.saturation,
                                                   v.sharpness);
        // Looks for the full call anywhere in the log; the order of the channels and repeated
        // calls do not matter.
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
        EXPECT_EQ(Stored(ch).brightness, v.brightness) << ch;
    }
}

TEST_F(ChannelPageTest, PreviewRunsWhileThePageIsShownAndStopsWhenItIsLeft)
{
    ASSERT_NE(page->Preview(), nullptr);
    // The picture arrives some time after the page is shown, so the event loop is pumped until
    // there is one.
    EXPECT_TRUE(uitest::pumpUntil([&] { return !page->PreviewPicture().isNull(); }));
    EXPECT_EQ(page->PreviewPicture().size(), QSize(CPreviewWorker::kWidth, CPreviewWorker::kHeight));
    EXPECT_EQ(page->Preview()->LastPeriod(), 60);
    dialog->command(1033);
    // Checked without pumping events, so the worker must already have ended when the tab command
    // returns.
    EXPECT_FALSE(page->Preview()->IsAlive());
    EXPECT_FALSE(page->isVisible());
}

} // namespace
