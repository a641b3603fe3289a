// Reference pictures of the playback panel playing recorded hours (offscreen,
// 800 x 600): sixteen channels in the 16-cell layout with their captions, the
// quad layout and the single view. The store's clock moves only when the test
// moves it, so every channel stops at the same picture on every run.
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/VideoWidget.h"

namespace {

using namespace siftertest;
using searchtest::RecordedHours;

constexpr int kLastShown = 2; // the picture of 07:05:00.500, at four a second

class PlayingPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        // Each channel its own scene and caption, from 07:05:00 for four seconds.
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            hours.Pictures(ch, hours.At(7, 5, 0), hours.At(7, 5, 4), {320, 240, 4, static_cast<int>(ch % 3)});
            hours.Caption(ch, hours.At(7, 5, 0), (ch % 2 ? "Yard " : "Gate ") + std::to_string(ch + 1));
        }
        ASSERT_TRUE(hours.Write());
        host = std::make_unique<TestHost>(3, false, &hours.Master());
        hours.Env().Clock().Set(hours.At(7, 5, 0));
        CSearchDisplayThread::ClearCaptionBuffers();
        window.resize(800, 600);
    }

    // Loads 07:00 of the recorded day for every channel and plays it from
    // 07:05:00 at speed 1, as the hour loading and "Play" drive the store.
    void LoadAndPlay(CDvrPManager& panel)
    {
        SearchPlayState& state = panel.PlayState();
        CPlayBackManager* player = panel.GetPlayBackManager();
        panel.GetDisplayThread()->SetPause(1);
        SYSTEMTIME day = platform::testing::MakeSystemTime(2024, 1, 15);
        ASSERT_EQ(player->BuildDate(day), KVSTATUS_SUCCESS);
        player->SetPlayResolution(static_cast<std::uint32_t>(panel.m_nPlayResolution));
        const SYSTEMTIME start = platform::testing::MakeSystemTime(2024, 1, 15, 7, 5, 0);
        for (int ch = 0; ch < 16; ++ch) {
            const auto uch = static_cast<std::uint32_t>(ch);
            SYSTEMTIME hour = platform::testing::MakeSystemTime(2024, 1, 15, 7);
            ASSERT_EQ(player->BuildSecond(uch, hour), KVSTATUS_SUCCESS);
            for (std::uint32_t s = 0; s < 3600; ++s)
                if (player->IsSecondDataValid(uch, s) != 0) { // a nonzero cell: video in the second
                    state.ch[ch].secondTable[s] = 1;
                    state.allSeconds[s] = 1;
                }
            player->SetPlayTime(uch, start);
            player->SetPlaySpeed(uch, PLAY_SPEED_FORWARD);
            player->Play(uch);
            player->PlayTimerStart(uch);
            state.ch[ch].speed = PLAY_SPEED_FORWARD;
            state.ch[ch].startTicks = FileTimeTicks(hours.At(7, 5, 0));
            state.ch[ch].second = 300;
            state.ch[ch].fPlay = 1;
            state.master = ch;
        }
        state.currentSecond = 300;
        panel.GetDisplayThread()->SetPause(0);
    }

    // The panel in `layout` once every channel has drawn its pictures up to
    // 07:05:00.500 and the screen shows them.
    QImage Shot(int layout)
    {
        CountingPanel panel(&window, install.path() + "/");
        panel.CreatePanel(0, 0, 800, 600, &window, host.get());
        EXPECT_TRUE(panel.IsReady()) << panel.GetLastErrorText();
        if (!panel.IsReady())
            return {};
        // The presentation thread's first picture (it clears the screen
        // first) before anything plays.
        ui::VideoWidget* video = panel.GetDisplay()->VideoWidget();
        EXPECT_TRUE(uitest::pumpUntil([&] { return video->frontBuffer()->presentCount() > 0; }));
        hours.Env().Clock().Set(hours.At(7, 5, 0));
        panel.GetDisplay()->SetSplitMode(layout);
        LoadAndPlay(panel);
        SearchPlayState& state = panel.PlayState();
        auto drawn = [&](int upTo) {
            for (int ch = 0; ch < 16; ++ch)
                if (state.ch[ch].shown.load() < upTo || panel.GetDisplay()->GetPictureFlag(ch) != 1)
                    return false;
            return true;
        };
        EXPECT_TRUE(uitest::pumpUntil([&] { return drawn(0); })) << layout;
        // On in steps of 50 ms to 07:05:00.600: the next two pictures and the
        // captions are due, the picture of 07:05:00.750 not.
        for (int ms = 0; ms < 600 && !drawn(kLastShown); ms += 50) {
            hours.Env().Clock().AdvanceMs(50);
            uitest::pumpUntil([&] { return drawn(kLastShown); }, std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(uitest::pumpUntil([&] { return drawn(kLastShown); })) << layout;
        for (int ch = 0; ch < 16; ++ch)
            EXPECT_EQ(state.ch[ch].shown.load(), kLastShown) << "channel " << ch;
        panel.GetDisplayThread()->SetPause(1);
        EXPECT_TRUE(WaitForPresentations(&panel, video));
        return uitest::render(&panel);
    }

    RecordedHours hours;
    platform::testing::TempFolder install{"sifter-panel"};
    std::unique_ptr<TestHost> host;
    platform::testing::RecordingMessageSink boxes;
    QWidget window;
};

TEST_F(PlayingPanel, SixteenChannelsWithTheirCaptions)
{
    CompareShot(Shot(7), "playing-16");
}

TEST_F(PlayingPanel, TheQuadLayout)
{
    CompareShot(Shot(1), "playing-4");
}

TEST_F(PlayingPanel, TheSingleView)
{
    CompareShot(Shot(0), "playing-single");
}

} // namespace
