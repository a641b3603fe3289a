// Frame stepping on recorded hours: "Play Previous Frame" through the
// back-step rings and "Play Next Frame" after it, in the single and the quad
// view, with the pictures compared against a fresh decoder's output.
#include <QDir>

#include <algorithm>
#include <cstring>

#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CLeapBuffer.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using namespace siftertest;
using searchtest::PictureFormat;
using searchtest::RecordedHours;

class BackStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        CSearchDisplayThread::ClearCaptionBuffers();
        window.resize(800, 600);
    }

    // Records the plan, makes the panel and opens 07:00 for every channel
    // with pictures at `start` (minute, second of 07:), stopped, each
    // channel showing picture `shown` of its open file.
    void Open(int minute, int second, int shown)
    {
        ASSERT_TRUE(hours.Write());
        // A hidden start: a visible one loads today's hour of its own a
        // second after the panel is ready, in the middle of the test's steps.
        host = std::make_unique<TestHost>(3, true, &hours.Master());
        panel = std::make_unique<CDvrPManager>(&window, install.path() + "/");
        panel->CreatePanel(0, 0, 800, 600, &window, host.get());
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        window.show();
        uitest::pumpEvents();
        SearchPlayState& state = panel->PlayState();
        CPlayBackManager* player = panel->GetPlayBackManager();
        panel->GetDisplayThread()->SetPause(1);
        SYSTEMTIME day = platform::testing::MakeSystemTime(2024, 1, 15);
        ASSERT_EQ(player->BuildDate(day), KVSTATUS_SUCCESS);
        const SYSTEMTIME start = platform::testing::MakeSystemTime(2024, 1, 15, 7, minute, second);
        for (int ch = 0; ch < 16; ++ch) {
            const auto uch = static_cast<std::uint32_t>(ch);
            state.ch[ch].speed = 0; // everything stopped
            if (hours.Recorded(uch).empty())
                continue;
            SYSTEMTIME hour = platform::testing::MakeSystemTime(2024, 1, 15, 7);
            ASSERT_EQ(player->BuildSecond(uch, hour), KVSTATUS_SUCCESS);
            player->SetPlayTime(uch, start);
            player->SetPlaySpeed(uch, PLAY_SPEED_FORWARD);
            player->Play(uch);
            player->Stop(uch);
            ASSERT_NE(player->IsFileOpen(uch), 0) << ch;
            state.ch[ch].speed = 0;
            state.ch[ch].fPlay = 1;
            state.ch[ch].shown = shown;
            state.ch[ch].current = shown;
        }
        state.allChannels = 1;
        panel->m_bDataLoaded = 1;
    }

    void Press(int id)
    {
        QWidget* button = panel->item(id);
        ASSERT_NE(button, nullptr);
        const QPoint centre = button->rect().center();
        uitest::mousePress(button, centre);
        uitest::mouseRelease(button, centre);
        uitest::pumpEvents();
    }

    int Shown(int ch) { return panel->PlayState().ch[ch].shown.load(); }

    // The frame the last step drew equals a fresh decoder's picture `index`
    // of the channel (counted over all its files).
    ::testing::AssertionResult DrewPicture(int ch, std::size_t index)
    {
        const std::vector<std::uint8_t> expected = hours.Decoded(static_cast<std::uint32_t>(ch), index);
        if (expected.empty())
            return ::testing::AssertionFailure() << "picture " << index << " does not decode";
        if (panel->StepFrame() == nullptr)
            return ::testing::AssertionFailure() << "nothing drawn";
        if (std::memcmp(panel->StepFrame(), expected.data(), expected.size()) != 0)
            return ::testing::AssertionFailure() << "picture " << index << " differs";
        return ::testing::AssertionSuccess();
    }

    RecordedHours hours;
    platform::testing::TempFolder install{"sifter-step"};
    platform::testing::RecordingMessageSink boxes;
    std::unique_ptr<TestHost> host;
    QWidget window;
    std::unique_ptr<CDvrPManager> panel;
};

TEST_F(BackStep, EachPressShowsThePictureBeforeAndCrossesIntoThePreviousRun)
{
    // 4 a second with an intra picture every 30: runs 0..29, 30..59, ...
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30));
    Open(5, 0, 45);
    panel->GetDisplay()->SetSplitMode(0);
    panel->GetDisplay()->SelectChannel(0);
    for (int index = 44; index >= 30; --index) {
        Press(CDvrPManager::kIdPrevFrame);
        ASSERT_EQ(Shown(0), index);
        EXPECT_TRUE(DrewPicture(0, static_cast<std::size_t>(index)));
    }
    EXPECT_EQ(panel->m_nLeapRunStart[0], 30);
    // At the run's intra picture: the run before it, from its last picture.
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 29);
    EXPECT_TRUE(DrewPicture(0, 29));
    EXPECT_EQ(panel->m_nLeapRunStart[0], 0);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 28);
    EXPECT_TRUE(DrewPicture(0, 28));
    // Forward again from the picture last shown backward.
    Press(CDvrPManager::kIdNextFrame);
    EXPECT_EQ(Shown(0), 29);
    EXPECT_TRUE(DrewPicture(0, 29));
    Press(CDvrPManager::kIdNextFrame);
    EXPECT_EQ(Shown(0), 30);
    EXPECT_TRUE(DrewPicture(0, 30));
    EXPECT_EQ(panel->m_bBackStepActive, 0);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(BackStep, CodedPicturesGoBackToTheRunsIntraPicture)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30), {640, 480, 4});
    Open(5, 0, 45);
    panel->GetDisplay()->SetSplitMode(0);
    panel->GetDisplay()->SelectChannel(0);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 30);
    EXPECT_TRUE(DrewPicture(0, 30));
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 0);
    EXPECT_TRUE(DrewPicture(0, 0));
    // "Play Next Frame" decodes from the intra picture on.
    Press(CDvrPManager::kIdNextFrame);
    EXPECT_EQ(Shown(0), 1);
    EXPECT_TRUE(DrewPicture(0, 1));
}

TEST_F(BackStep, TheQuadPageStepsTogetherEachFromItsRing)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30));
    hours.Pictures(1, hours.At(7, 5, 0), hours.At(7, 5, 30), {640, 480, 4});
    hours.Pictures(2, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 2});
    hours.Pictures(3, hours.At(7, 5, 0), hours.At(7, 5, 30), {720, 480, 4});
    Open(5, 0, 45);
    panel->GetDisplay()->SetSplitMode(1);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 44);
    EXPECT_EQ(Shown(1), 30);
    EXPECT_EQ(Shown(2), 44);
    EXPECT_EQ(Shown(3), 30);
    for (int k = 0; k < 4; ++k)
        ASSERT_NE(panel->GetLeapBuffer(k), nullptr) << k;
    EXPECT_EQ(panel->GetLeapBuffer(3)->m_nChannel, 3);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 43);
    EXPECT_EQ(Shown(1), 0);
    EXPECT_EQ(Shown(2), 43);
    EXPECT_EQ(Shown(3), 0);
    EXPECT_TRUE(DrewPicture(3, 0)) << "the last ring of the page drew last";
}

TEST_F(BackStep, TheFirstPressDuringPlayOnlyStops)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30));
    Open(5, 0, 45);
    panel->GetDisplay()->SetSplitMode(0);
    panel->PlayState().ch[0].speed = PLAY_SPEED_FORWARD;
    panel->setChecked(CDvrPManager::kIdPlay, true);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 45);
    EXPECT_EQ(panel->PlayState().ch[0].speed.load(), 0);
    EXPECT_TRUE(panel->isChecked(CDvrPManager::kIdStop));
    EXPECT_FALSE(panel->isChecked(CDvrPManager::kIdPlay));
    EXPECT_EQ(panel->GetLeapBuffer(0), nullptr);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 44);
}

TEST_F(BackStep, AFailingAllocationShowsTheMessageAndStepsNothing)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30));
    Open(5, 0, 45);
    panel->GetDisplay()->SetSplitMode(0);
    CLeapBuffer::FailAllocationsForTest(true);
    Press(CDvrPManager::kIdPrevFrame);
    CLeapBuffer::FailAllocationsForTest(false);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "Not Enough Virtual Memory\nYou Can't use BackFrame function ");
    EXPECT_EQ(Shown(0), 45);
    EXPECT_EQ(panel->GetLeapBuffer(0), nullptr);
}

TEST_F(BackStep, AFillReachesIntoThePreviousFileAndStopsAtTheHoursFirstFile)
{
    // Two files: 07:05:00..07:05:05 (20 pictures) and 07:05:10..07:05:15 of another scene.
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 5));
    hours.Pictures(0, hours.At(7, 5, 10), hours.At(7, 5, 15), {320, 240, 4, 2});
    Open(5, 10, 2);
    CPlayBackManager* player = panel->GetPlayBackManager();
    ASSERT_EQ(player->GetFileNum(0), 1);
    panel->GetDisplay()->SetSplitMode(0);
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 1);
    EXPECT_TRUE(DrewPicture(0, 21));
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(Shown(0), 0);
    EXPECT_TRUE(DrewPicture(0, 20));
    // Before the second file's first picture: the first file is opened and
    // the run ends at the store's limit index read after the change. Nothing
    // has played, so that is picture 0: nothing to fill, nothing drawn.
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(player->GetImageEnd(0), 0);
    EXPECT_EQ(Shown(0), 0);
    EXPECT_TRUE(DrewPicture(0, 20));
    // The hour's first file: the step stops there.
    Press(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(Shown(0), 0);
    EXPECT_TRUE(DrewPicture(0, 20));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(BackStep, StepsOverLargePicturesWriteNothingOutsideASlotOrBuffer)
{
    // 768 x 576 and 720 x 480 channels, and a noisy 640 x 480 scene whose
    // intra pictures are longer than a slot: the sanitizers watch.
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30), {768, 576, 4, 2});
    hours.Pictures(1, hours.At(7, 5, 0), hours.At(7, 5, 30), {720, 480, 4, 2});
    hours.Pictures(2, hours.At(7, 5, 0), hours.At(7, 5, 30), {640, 480, 4, 2});
    hours.Pictures(3, hours.At(7, 5, 0), hours.At(7, 5, 30), {768, 576, 4, 1});
    Open(5, 0, 45);
    std::size_t largest = 0;
    for (const auto& picture : hours.Recorded(2))
        largest = std::max(largest, picture.bytes->size());
    ASSERT_GT(largest, CLeapBuffer::kSlotBytes) << "the scene no longer has a picture longer than a slot";
    panel->GetDisplay()->SetSplitMode(1);
    for (int n = 0; n < 4; ++n)
        Press(CDvrPManager::kIdPrevFrame);
    for (int n = 0; n < 3; ++n)
        Press(CDvrPManager::kIdNextFrame);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_LE(Shown(ch), 46) << ch;
}

} // namespace
