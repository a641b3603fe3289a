// The VideoOut tab: the single channel switched at once and put back by
// Cancel, the rotation with its channels and time gap, and the channels the
// device layer has off.
#include "DevicePageTestSupport.h"
#include "outside/capture/CDvrDriver.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CConfigVideoOutPage.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/SpinButton.h"

namespace {

using Page = CConfigVideoOutPage;
constexpr int kTab = 9;

class VideoOutPageTest : public setuptest::DevicePageTest {
protected:
    // The base class sets up the rig first. Every test then starts with all channels on, an empty
    // rotation list and channel 1 on the TV output.
    void SetUp() override
    {
        DevicePageTest::SetUp();
        device = rig.Manager().GetDeviceLayer();
        ASSERT_NE(device, nullptr);
        std::fill(std::begin(device->m_dwChannel), std::end(device->m_dwChannel), 1u);
        const std::uint8_t none[16] = {};
        ASSERT_TRUE(device->SetTvOutChannels(none, 0));
        ASSERT_TRUE(device->SetTvOutput(1, true));
    }
    // What the board puts out now. It can differ from device->GetTvOutChannel(), the remembered
    // channel, while a choice is only being previewed.
    int BoardChannel() const { return device->CaptureBoard()->TvOutChannel(); }
    // Only the first `count` entries are valid, so just those are copied.
    std::vector<int> StoredList() const
    {
        std::uint8_t list[16];
        int count = 0;
        device->GetTvOutChannels(list, &count);
        return std::vector<int>(list, list + count);
    }

    CDeviceLayer* device = nullptr;
};

TEST_F(VideoOutPageTest, AChosenChannelShowsAtOnceAndCancelPutsTheOldOneBack)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    EXPECT_EQ(page.curSel(Page::kIdChannel), 1);
    EXPECT_EQ(BoardChannel(), 1);
    Choose(page, Page::kIdChannel, 4);
    EXPECT_EQ(BoardChannel(), 4);
    // The choice has reached the board but not the remembered channel; Cancel goes back to that
    // remembered 1.
    EXPECT_EQ(device->GetTvOutChannel(), 1);
    EXPECT_EQ(page.PreviewChannel(), 4);
    dialog->OnCancelButton();
    EXPECT_EQ(BoardChannel(), 1);
    EXPECT_EQ(device->GetTvOutChannel(), 1);
}

TEST_F(VideoOutPageTest, RotationStoresTheTickedChannelsInOrderAndArmsTimerEight)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    Click(page, Page::kIdRotation);
    EXPECT_FALSE(page.item(Page::kIdChannel)->isEnabled());
    // These are channel numbers counted from 1, while boxes and stored channels count from 0.
    // Clicking 3, 1, 7 therefore stores 0, 2, 6: the list follows channel order, not click order.
    for (int channel : {3, 1, 7})
        Click(page, kChannelBoxIds[channel - 1]);
    auto* spin = page.itemAs<ui::SpinButton>(Page::kIdTimeGapSpin);
    ASSERT_NE(spin, nullptr);
    spin->setPos(9);
    // One step up from 9 gives 10 seconds, which the timer below shows as 10'000 ms.
    spin->step(1);
    // Nothing changes on the TV output before Apply.
    EXPECT_EQ(BoardChannel(), 1);
    EXPECT_FALSE(device->GetTvOutRotation());
    dialog->OnApplyButton();
    EXPECT_TRUE(device->GetTvOutRotation());
    EXPECT_EQ(StoredList(), (std::vector<int>{0, 2, 6}));
    EXPECT_EQ(device->GetTvOutSwitchTime(), 10);
    // Apply puts the first channel of the list on the output at once, without waiting for the
    // first timer tick.
    EXPECT_EQ(device->GetTvOutChannel(), 0);
    EXPECT_EQ(BoardChannel(), 0);
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerTvOut), 10'000);
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(VideoOutPageTest, WithoutRotationTheChosenChannelIsRememberedAndTimerEightKilled)
{
    // Arms the timer beforehand with the initial gap of 3 seconds, so that the test can see Apply
    // kill it.
    rig.Manager().SetTvOutTimer(true);
    ASSERT_EQ(rig.timers.Period(CVornManager::kTimerTvOut), 3'000);
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdChannel, 5);
    dialog->OnApplyButton();
    EXPECT_EQ(device->GetTvOutChannel(), 5);
    EXPECT_EQ(BoardChannel(), 5);
    // A period of -1 means that the timer is not running.
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerTvOut), -1);
}

TEST_F(VideoOutPageTest, RotationWithoutChannelsIsRefusedAndChangesNothing)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    Click(page, Page::kIdRotation);
    dialog->OnApplyButton();
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, "You don't select any channels.");
    EXPECT_EQ(messages.Boxes()[0].caption, "Notification");
    // The refusal comes before anything is stored: rotation flag, list, gap, board channel and
    // timer all keep their starting values.
    EXPECT_FALSE(device->GetTvOutRotation());
    EXPECT_TRUE(StoredList().empty());
    EXPECT_EQ(device->GetTvOutSwitchTime(), 3);
    EXPECT_EQ(BoardChannel(), 1);
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerTvOut), -1);
}

TEST_F(VideoOutPageTest, AChannelTheDeviceLayerHasOffCannotBeTickedAndLeavesTheRotation)
{
    const std::uint8_t stored[] = {2, 5};
    ASSERT_TRUE(device->SetTvOutChannels(stored, 2));
    // Switched off before the dialog opens, because the page takes the channel states when it is
    // filled.
    device->m_dwChannel[5] = 0;
    Open();
    Page& page = ShowTab<Page>(kTab);
    EXPECT_TRUE(page.isChecked(kChannelBoxIds[2]));
    EXPECT_FALSE(page.isChecked(kChannelBoxIds[5]));
    EXPECT_FALSE(page.item(kChannelBoxIds[5])->isEnabled());
    Click(page, Page::kIdRotation);
    dialog->OnApplyButton();
    // The stored list was 2 and 5. Apply writes back only the ticked boxes, so channel 5 drops
    // out.
    EXPECT_EQ(StoredList(), (std::vector<int>{2}));
}

} // namespace
