// The play buttons on recorded hours, on the settable clock: "Play X2" goes
// farther than "Play" in the same time, "Back Play" goes back, and a channel
// whose play the store refuses stays stopped while the others play.
#include <filesystem>
#include <vector>

#include "HourLoadFixture.h"

#include "search/panel/CDisplay.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using namespace siftertest;
using namespace std::chrono_literals;

class PlayControl : public HourLoad {
protected:
    static constexpr int kRecorded = 4; // channels 0 to 3

    // Channels 0 to 3 from 10:10:00 to 10:14:00, channel 2 in two record
    // files (to 10:12:00 and from 10:12:30).
    void SetUp() override
    {
        HourLoad::SetUp();
        for (const std::uint32_t ch : {0, 1, 3})
            hours.Pictures(ch, hours.At(10, 10, 0), hours.At(10, 14, 0));
        hours.Pictures(2, hours.At(10, 10, 0), hours.At(10, 12, 0));
        hours.Pictures(2, hours.At(10, 12, 30), hours.At(10, 14, 0));
    }

    // The panel on all sixteen cells with hour 10 loaded (playing at speed 1
    // from 10:10:00).
    void Load()
    {
        MakePanel(hours.At(10, 30, 0));
        panel->GetDisplay()->SetSplitMode(7);
        panel->LoadToday();
        ASSERT_EQ(Second(), 600);
    }

    int Second() const { return panel->m_play.currentSecond.load(); }
    std::vector<int> Shown() const
    {
        std::vector<int> shown;
        for (int ch = 0; ch < CDvrPManager::kChannels; ++ch)
            shown.push_back(panel->m_play.ch[ch].shown.load());
        return shown;
    }
    // The store's clock `ms` on, in steps of 50 ms, the decode thread running
    // after each.
    void Run(int ms)
    {
        for (int t = 0; t < ms; t += 50) {
            hours.Env().Clock().AdvanceMs(50);
            uitest::pumpUntil([] { return false; }, 20ms);
        }
    }
};

TEST_F(PlayControl, PlayX2GoesFartherThanPlayAndBackPlayGoesBack)
{
    Load();
    // Speed 1 for three seconds of the clock. (The store hands out only the
    // pictures due by its clock, so waiting longer cannot take it farther.)
    const int s0 = Second();
    Run(3000);
    uitest::pumpUntil([&] { return Second() >= s0 + 2; });
    const int s1 = Second();
    EXPECT_GT(s1, s0);

    // Speed 2 for the same three seconds.
    panel->PlayX2ByUser();
    for (int ch = 0; ch < kRecorded; ++ch)
        ASSERT_EQ(StoreSpeed(ch), PLAY_SPEED_FAST) << ch;
    Run(3000);
    uitest::pumpUntil([&] { return Second() - s1 > s1 - s0; });
    const int s2 = Second();
    EXPECT_GT(s2 - s1, s1 - s0) << s0 << " " << s1 << " " << s2;

    // Backward: the time and every recorded channel's picture go back.
    panel->PlayBackByUser();
    for (int ch = 0; ch < kRecorded; ++ch)
        ASSERT_EQ(StoreSpeed(ch), PLAY_SPEED_BACK) << ch;
    const std::vector<int> before = Shown();
    auto wentBack = [&] {
        const std::vector<int> now = Shown();
        for (int ch = 0; ch < kRecorded; ++ch)
            if (now[ch] < 0 || now[ch] >= before[ch])
                return false;
        return Second() < s2;
    };
    Run(6000);
    uitest::pumpUntil(wentBack);
    EXPECT_LT(Second(), s2);
    const std::vector<int> after = Shown();
    for (int ch = 0; ch < kRecorded; ++ch) {
        EXPECT_GE(after[ch], 0) << ch;
        EXPECT_LT(after[ch], before[ch]) << ch;
    }
}

// Channel 2's second record file of the hour cannot be read (a folder stands
// where it was) and channel 4 has no file in the hour: a play from a second
// of that file logs both and leaves them stopped while channels 0, 1 and 3
// play on.
TEST_F(PlayControl, AChannelWhosePlayFailsStaysStoppedWhileTheOthersPlay)
{
    hours.Pictures(4, hours.At(9, 10, 0), hours.At(9, 10, 10));
    Load();
    EXPECT_EQ(panel->m_play.ch[4].fPlay.load(), 0);
    std::filesystem::path second;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(hours.Env().Folder()))
        if (entry.path().filename().string().rfind("02-202401151012-", 0) == 0)
            second = entry.path();
    ASSERT_FALSE(second.empty());
    std::filesystem::remove(second);
    std::filesystem::create_directory(second);

    // The jump's play from 10:13:00, a second channel 2's table holds.
    ASSERT_TRUE(SecondHasVideo(panel->m_play.ch[2].secondTable, 780));
    EXPECT_EQ(panel->sendMessage(CDvrPManager::kWmJumpTime, 780, PLAY_SPEED_FORWARD), 1);
    for (const int ch : {2, 4}) {
        EXPECT_TRUE(log.Has(std::to_string(ch) + "CH ( USER ) PlayByUSer :: Playback : Other errorss....")) << ch;
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), 0) << ch;
        EXPECT_EQ(panel->m_play.ch[ch].speed.load(), 0) << ch;
    }
    for (const int ch : {0, 1, 3}) {
        EXPECT_TRUE(log.Has("[PLAYBYUSER]   " + std::to_string(ch) +
                            " Channel ( USER ) PlayByUser :: Playback : SUCCEESS"))
            << ch;
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), 1) << ch;
    }

    const std::vector<int> before = Shown();
    auto othersMoved = [&] {
        const std::vector<int> now = Shown();
        return now[0] > before[0] && now[1] > before[1] && now[3] > before[3];
    };
    Run(2000);
    uitest::pumpUntil(othersMoved);
    EXPECT_TRUE(othersMoved()) << ::testing::PrintToString(before) << " " << ::testing::PrintToString(Shown());
    EXPECT_GE(Second(), 780);
    EXPECT_EQ(Shown()[2], before[2]);
    EXPECT_EQ(Shown()[4], -1);
}

} // namespace
