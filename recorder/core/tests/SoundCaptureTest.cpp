// The sound card's microphone capture and the mixer controls, on the
// simulated sound card and a settable clock.
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CSoundCapture.h"
#include "recorder/core/SimulatedSoundCard.h"

namespace {

using sound::SimulatedSoundCard;

// The day is fixed, so callers vary only the time of day. The result of ToFileTime is dereferenced
// at once, so the parts passed in must form a real time, such as hour 0 to 23 and ms 0 to 999.
FILETIME At(int hour, int minute, int second, int ms)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 17;
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    st.wSecond = static_cast<std::uint16_t>(second);
    st.wMilliseconds = static_cast<std::uint16_t>(ms);
    return *platform::ToFileTime(st);
}

// 440 Hz at 11025 samples per second, 8-bit unsigned around 128.
std::uint8_t Tone(std::uint64_t index)
{
    // In 11025 samples 440 full cycles fit, so wrapping the index at 11025 keeps the phase: sample
    // 11025 is sample 0 again, value 128. The swing of 100 keeps the result between 28 and 228,
    // inside a byte.
    return static_cast<std::uint8_t>(128 + std::lround(100.0 * std::sin(2.0 * 3.14159265358979323846 * 440.0 *
                                                                          static_cast<double>(index % 11025) / 11025.0)));
}

// Runs the capture on a fake clock that starts 400 ms into a second. Because the injected sleep
// moves that clock instead of waiting, Start takes no real time and each wait it asks for can be
// read from sleeps.
class SoundCaptureTest : public testing::Test {
protected:
    // Moves the clock a second and waits (with a deadline) for its block.
    bool NextSecond(CSoundCapture& capture)
    {
        // Read before the clock moves. Read afterwards, the count might already include the new
        // block, and the loop would wait for one that does not come until the clock moves again.
        const auto want = capture.BlocksCaptured() + 1;
        clock.AdvanceMs(1000);
        // Measured on the steady clock, since the fake one stands still during the wait and would
        // never reach a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (capture.BlocksCaptured() < want) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    platform::FakeClock clock{At(12, 0, 0, 400)};
    platform::ScopedClock scoped{clock};
    std::vector<std::uint32_t> sleeps;
    // Advancing the clock by the requested time lets the code that slept find the time it was
    // waiting for.
    CSoundCapture::SleepFn sleep = [this](std::uint32_t ms) {
        sleeps.push_back(ms);
        clock.AdvanceMs(ms);
    };
};

TEST_F(SoundCaptureTest, StartWaitsForTheNextWholeSecondAndBlocksHoldOneSecond)
{
    auto card = std::make_shared<SimulatedSoundCard>();
    CSoundCapture capture(card, sleep);
    ASSERT_TRUE(capture.Open(0));
    ASSERT_TRUE(capture.Start());
    // From 400 ms the wait of 597 ms ends at 997, three milliseconds before the whole second.
    // Comparing the whole vector also proves that there was exactly one sleep.
    ASSERT_EQ(sleeps, std::vector<std::uint32_t>{597});
    const auto started = platform::ToSystemTime(card->CaptureStartedAt());
    ASSERT_TRUE(started);
    EXPECT_EQ(started->wSecond, 0);
    EXPECT_EQ(started->wMilliseconds, 997);

    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    EXPECT_FALSE(capture.GetBlock(&data, &length)) << "nothing before a whole second was captured";
    ASSERT_TRUE(NextSecond(capture));
    ASSERT_TRUE(capture.GetBlock(&data, &length));
    // One second at 11025 one-byte samples per second.
    ASSERT_EQ(length, 11025u);
    for (std::uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(data[i], Tone(i)) << "sample " << i;
    EXPECT_FALSE(capture.GetBlock(&data, &length)) << "a block is handed out once";
    capture.ReleaseBlock();
    // There is no new block at this point, and the data pointer is null: the answer is false, not
    // a crash.
    EXPECT_FALSE(capture.GetBlock(nullptr, &length));
    EXPECT_TRUE(capture.Close());
}

TEST_F(SoundCaptureTest, StartWaitTable)
{
    struct Case {
        int ms;
        std::uint32_t sleep;
    };
    // Before ms 997 the wait ends at 997: 400 + 597, 0 + 997, 995 + 2, 996 + 1. From 997 on it
    // ends at the whole second instead: 997 + 3 and 999 + 1 both give 1000. The wait is therefore
    // at least 1 ms in these cases, never zero.
    for (const Case c : {Case{400, 597}, Case{0, 997}, Case{995, 2}, Case{996, 1}, Case{997, 3}, Case{999, 1}}) {
        clock.Set(At(12, 0, 0, c.ms));
        // The vector is shared by the cases, so the wait of the previous one must go before the
        // comparison.
        sleeps.clear();
        CSoundCapture capture(std::make_shared<SimulatedSoundCard>(), sleep);
        ASSERT_TRUE(capture.Open(0));
        ASSERT_TRUE(capture.Start());
        EXPECT_EQ(sleeps, std::vector<std::uint32_t>{c.sleep}) << "at ms " << c.ms;
    }
}

TEST_F(SoundCaptureTest, AConsumerThatNeverTakesABlockLosesOnlyTheUnclaimedSecond)
{
    CSoundCapture capture(std::make_shared<SimulatedSoundCard>(), sleep);
    ASSERT_TRUE(capture.Open(0));
    ASSERT_TRUE(capture.Start());
    // Three blocks are captured with no GetBlock between them. They begin at samples 0, 11025 and
    // 22050, and the one handed out below is the last.
    for (int second = 0; second < 3; ++second)
        ASSERT_TRUE(NextSecond(capture));
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(capture.GetBlock(&data, &length));
    ASSERT_EQ(length, 11025u);
    // The newest second (the third), not a stale one.
    for (std::uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(data[i], Tone(2 * 11025 + i)) << "sample " << i;
    capture.ReleaseBlock();
    // The ring goes round: twenty more seconds, the consumer taking each.
    for (int second = 3; second < 23; ++second) {
        ASSERT_TRUE(NextSecond(capture));
        ASSERT_TRUE(capture.GetBlock(&data, &length));
        ASSERT_EQ(length, 11025u);
        // Second 3 begins at sample 33075 and ends at sample 44099; comparing both ends shows that
        // the block is neither shifted nor cut.
        EXPECT_EQ(data[0], Tone(static_cast<std::uint64_t>(second) * 11025));
        EXPECT_EQ(data[length - 1], Tone(static_cast<std::uint64_t>(second) * 11025 + length - 1));
        // Each block is released before the clock moves on, the order a consumer that keeps up
        // would follow.
        capture.ReleaseBlock();
    }
}

TEST_F(SoundCaptureTest, OpenNeedsASoundCardButNotAMixer)
{
    // Without a card both modes fail to open, and Start after a failed Open reports failure as
    // well.
    CSoundCapture none(std::make_shared<SimulatedSoundCard>(SimulatedSoundCard::Options{.present = false}), sleep);
    EXPECT_FALSE(none.Open(0));
    EXPECT_FALSE(none.Open(1));
    EXPECT_FALSE(none.Start());

    CSoundCapture noMixer(std::make_shared<SimulatedSoundCard>(SimulatedSoundCard::Options{.mixer = false}), sleep);
    // Mode 1 wants to select the microphone through the mixer, yet a card without one still opens:
    // the selection is not a condition for capturing.
    EXPECT_TRUE(noMixer.Open(1));
    EXPECT_TRUE(noMixer.Close());
}

TEST_F(SoundCaptureTest, ModeOneMakesTheMicrophoneTheRecordingSource)
{
    // The simulated card begins with CD chosen, {0, 0, 1}, as the mode 0 check at the end shows. A
    // multiplexer therefore drops the CD when the microphone is chosen, and a mixer keeps it.
    for (const bool mux : {true, false}) {
        auto card = std::make_shared<SimulatedSoundCard>(SimulatedSoundCard::Options{.muxSelector = mux});
        CSoundCapture capture(card, sleep);
        ASSERT_TRUE(capture.Open(1));
        // Line in, microphone, CD: a multiplexer chooses the microphone alone,
        // a mixer adds it to what was chosen.
        EXPECT_EQ(card->SelectorValues(), (mux ? std::vector<std::uint32_t>{0, 1, 0} : std::vector<std::uint32_t>{0, 1, 1}));
    }
    // Mode 0 leaves the selection alone.
    auto card = std::make_shared<SimulatedSoundCard>();
    CSoundCapture capture(card, sleep);
    ASSERT_TRUE(capture.Open(0));
    EXPECT_EQ(card->SelectorValues(), (std::vector<std::uint32_t>{0, 0, 1}));
}

using Writes = std::vector<SimulatedSoundCard::Write>;

// Compares the card's control writes, in order, with pairs of control type and value. A failed
// ASSERT in here leaves only this helper, and the calling test goes on.
void ExpectWrites(const SimulatedSoundCard& card, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& want)
{
    const Writes writes = card.Writes();
    // Must hold before the loop, which indexes writes by the length of want.
    ASSERT_EQ(writes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(writes[i].controlType, want[i].first) << "write " << i;
        // A write has to carry exactly one value, not one for each audio channel.
        EXPECT_EQ(writes[i].values, std::vector<std::uint32_t>{want[i].second}) << "write " << i;
    }
}

TEST(MixerTest, VolumeLevelsWriteTheirValuesAndOtherLevelsApplyTheCurrentOne)
{
    auto card = std::make_shared<SimulatedSoundCard>();
    CMixer volume(card);
    ASSERT_TRUE(volume.Open(CMixer::kVolume));
    EXPECT_TRUE(volume.SetVolumeLevel(3));
    EXPECT_TRUE(volume.SetVolumeLevel(5));
    EXPECT_TRUE(volume.SetVolumeLevel(7));
    EXPECT_TRUE(volume.SetVolumeLevel(0));
    EXPECT_TRUE(volume.SetVolumeLevel(-1));
    EXPECT_TRUE(volume.SetVolumeLevel(1));
    EXPECT_TRUE(volume.SetVolumeLevel(4));
    constexpr auto V = MIXERCONTROL_CONTROLTYPE_VOLUME;
    // Levels 1, 3 and 4 are multiples of 13094 (3 * 13094 = 39282), while level 5 writes 65472,
    // slightly more than 5 * 13094 = 65470. Levels 7 and -1 have no value of their own: they
    // succeed and repeat the last one, 65472 after level 5 and 0 after level 0.
    ExpectWrites(*card, {{V, 39282}, {V, 65472}, {V, 65472}, {V, 0}, {V, 0}, {V, 13094}, {V, 52376}});
}

TEST(MixerTest, SetOnFalseThenApplyMutesTheMicrophone)
{
    auto card = std::make_shared<SimulatedSoundCard>();
    CMixer mute(card);
    ASSERT_TRUE(mute.Open(CMixer::kMute));
    EXPECT_TRUE(card->Writes().empty()) << "SetOn writes nothing by itself";
    mute.SetOn(false);
    EXPECT_TRUE(card->Writes().empty());
    EXPECT_TRUE(mute.ApplyValue());
    mute.SetOn(true);
    EXPECT_TRUE(mute.ApplyValue());
    constexpr auto M = MIXERCONTROL_CONTROLTYPE_MUTE;
    // The values are inverted, because the control is a mute switch: SetOn(false) writes 1 and
    // silences the microphone, SetOn(true) writes 0.
    ExpectWrites(*card, {{M, 1}, {M, 0}});
}

TEST(MixerTest, FailuresGiveTheirTextsAndTurnTheMixerOff)
{
    struct Case {
        SimulatedSoundCard::Options options;
        std::uint32_t destination;
        std::uint32_t control;
        const char* text;
    };
    const Case cases[] = {
        {{.mixer = false}, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE, "No mixer device present"},
        {{.present = false}, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE, "No mixer device present"},
        {{.microphoneLine = false}, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
         "Warning: the source line \nMIXERLINE_COMPONENTTYPE_SRC_MICROPHONE\n not found.\n\n(Associated to Destination "
         "line \nMIXERLINE_COMPONENTTYPE_DST_SPEAKERS)"},
        {{}, 5, MIXERCONTROL_CONTROLTYPE_MUTE, "Warning: the destination line \n---- UNKNOWN LINE TYPE ----\nwas not found."},
        {{}, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUX,
         "Could not find specified mixer control. Associated Windows control will be disabled.\nControl type: "
         "MIXERCONTROL_CONTROLTYPE_MUX,\n\nDest line type: MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,\nSrc  line type: "
         "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE\n"},
    };
    for (const Case& c : cases) {
        // A new card for each case, so the check for no writes at the end sees this case alone.
        auto card = std::make_shared<SimulatedSoundCard>(c.options);
        CMixer mixer(card);
        EXPECT_FALSE(mixer.Open(true, c.destination, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, c.control));
        EXPECT_EQ(mixer.LastError(), c.text);
        EXPECT_FALSE(mixer.IsUsable());
        // Off: setting and applying do nothing.
        EXPECT_FALSE(mixer.SetVolumeLevel(3));
        mixer.SetOn(false);
        // On a mixer that is off, applying counts as done and returns true, whereas SetVolumeLevel
        // returns false. Neither reaches the card.
        EXPECT_TRUE(mixer.ApplyValue());
        EXPECT_TRUE(card->Writes().empty());
    }
}

} // namespace
