// The panel's threads through 100 rounds of play, stop, time-bar jump and
// hour load with sixteen channels playing: run under ThreadSanitizer
// (scripts/test.sh), where a race, or a stop that waits for ever on a jump,
// shows. (The sound feeder runs under it in the playback sound tests; with a
// sound device every stop and play here would wait for the feeder's turn.)
#include <array>

#include "HourLoadFixture.h"

#include "media/SoundOutput.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CWaitDlg.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using namespace siftertest;
using namespace std::chrono_literals;

using PlayRounds = HourLoad;

TEST_F(PlayRounds, PlayStopJumpAndLoadWithSixteenChannels)
{
    // Sixteen channels from 10:10:00 to 10:11:00 and 10:11:30 to 10:12:00.
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        hours.Pictures(ch, hours.At(10, 10, 0), hours.At(10, 11, 0));
        hours.Pictures(ch, hours.At(10, 11, 30), hours.At(10, 12, 0));
    }
    soundDevice = []() -> std::unique_ptr<SoundDevice> { return std::make_unique<NullSoundDevice>(); };
    MakePanel(hours.At(10, 30, 0));
    panel->GetDisplay()->SetSplitMode(7);
    panel->LoadToday();
    ASSERT_EQ(panel->m_play.currentSecond.load(), 600);

    // Each round one operation, in this order; a stop follows two of the
    // jumps at once.
    enum Op { kPlay, kPlayX2, kBackPlay, kBackPlayX2, kStop, kJump, kLoad };
    constexpr std::array<Op, 10> kRounds = {kPlay, kJump, kStop,       kPlayX2, kJump,
                                            kBackPlay, kJump, kStop, kBackPlayX2, kLoad};
    // Jumps to recorded seconds (through the wait dialog) and into the gap
    // (on to 10:11:30), each onto an intra picture (one every 7.5 s), so
    // that the rounds go to the threads rather than to priming decodes.
    constexpr std::array<int, 5> kJumps = {630, 665, 615, 680, 645};
    std::size_t jumps = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        switch (kRounds[static_cast<std::size_t>(round) % kRounds.size()]) {
        case kPlay:
            panel->PlayByUser();
            break;
        case kPlayX2:
            panel->PlayX2ByUser();
            break;
        case kBackPlay:
            panel->PlayBackByUser();
            break;
        case kBackPlayX2:
            panel->PlayBackX2ByUser();
            break;
        case kStop:
            panel->StopByUser();
            for (int ch = 0; ch < 16; ++ch)
                ASSERT_EQ(StoreSpeed(ch), 0) << ch;
            break;
        case kJump:
            ClickTimeBar(kJumps[jumps++ % kJumps.size()]);
            break;
        case kLoad:
            panel->RunWaitDialog(CWaitDlg::kKindHourLoad, 10);
            ASSERT_EQ(panel->m_play.currentSecond.load(), 600);
            for (int ch = 0; ch < 16; ++ch)
                ASSERT_EQ(panel->m_play.ch[ch].fPlay.load(), 1) << ch;
            break;
        }
        // A little play time between rounds.
        for (int step = 0; step < 4; ++step) {
            hours.Env().Clock().AdvanceMs(50);
            uitest::pumpUntil([] { return false; }, 5ms);
        }
    }

    // Still whole: a play from the start moves every channel on.
    panel->RunWaitDialog(CWaitDlg::kKindHourLoad, 10);
    std::array<int, 16> before{};
    for (int ch = 0; ch < 16; ++ch)
        before[static_cast<std::size_t>(ch)] = panel->m_play.ch[ch].shown.load();
    auto everyChannelMoved = [&] {
        for (int ch = 0; ch < 16; ++ch)
            if (panel->m_play.ch[ch].shown.load() <= before[static_cast<std::size_t>(ch)])
                return false;
        return true;
    };
    for (int step = 0; step < 100 && !everyChannelMoved(); ++step) {
        hours.Env().Clock().AdvanceMs(50);
        uitest::pumpUntil(everyChannelMoved, 50ms);
    }
    EXPECT_TRUE(everyChannelMoved());
}

} // namespace
