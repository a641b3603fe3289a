// The panel's playback sound on the WAV back end, unpaced: the test plays
// the device sample by sample and reads what played from the file. Sound
// blocks of the recorded hours hold the second of the hour they were
// recorded in, in every 16-bit little-endian word; a block recorded in second
// s + 1 is the sound of second s (the store keeps it under the second it
// began).
#include <fstream>
#include <iterator>

#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "media/CSoundBuffer.h"
#include "media/SoundOutput.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using namespace siftertest;
using searchtest::RecordedHours;

constexpr std::size_t kSecond = 11025;
constexpr int kSilent = -1;

// One second as it must play: the sound of `second` (the block recorded a
// second later: every even byte the low byte of that second, every odd byte
// its high byte), or 128s.
std::vector<std::uint8_t> Expected(int second)
{
    std::vector<std::uint8_t> bytes(kSecond, 128);
    const int recorded = second + 1;
    if (second != kSilent)
        for (std::size_t i = 0; i < kSecond; ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 2 ? recorded >> 8 : recorded & 0xFF);
    return bytes;
}

// Whose sound each played second of `data` is: a second of the hour,
// kSilent, or -2 for anything else.
std::vector<int> Seconds(const std::vector<std::uint8_t>& data)
{
    std::vector<int> seconds;
    for (std::size_t at = 0; at + kSecond <= data.size(); at += kSecond) {
        const std::vector<std::uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                                              data.begin() + static_cast<std::ptrdiff_t>(at + kSecond));
        const int second = (chunk[0] | (chunk[1] << 8)) - 1;
        seconds.push_back(chunk == Expected(kSilent) ? kSilent : chunk == Expected(second) ? second : -2);
    }
    return seconds;
}

class PlaybackSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        hours.SetDay(2004, 5, 15);
        // Channel 0: sound of the seconds from 13:10:30, none of 13:10:32.
        hours.Pictures(0, hours.At(13, 10, 30), hours.At(13, 11, 0));
        hours.Sound(0, hours.At(13, 10, 31), hours.At(13, 10, 33));
        hours.Sound(0, hours.At(13, 10, 34), hours.At(13, 10, 41));
        // Channel 1: no sound.
        hours.Pictures(1, hours.At(13, 10, 30), hours.At(13, 11, 0));
        // Channel 2: sound of 59:55 to 59:58 (the block of 59:59 would be
        // recorded in the next hour, which the store does not keep).
        hours.Pictures(2, hours.At(13, 59, 50), hours.At(14, 0, 0));
        hours.Sound(2, hours.At(13, 59, 56), hours.At(14, 0, 0));
        // Channel 3: the board's blocks of 11,100 bytes.
        hours.Pictures(3, hours.At(13, 20, 0), hours.At(13, 20, 10));
        hours.Sound(3, hours.At(13, 20, 1), hours.At(13, 20, 6), 11100);
        ASSERT_TRUE(hours.Write());
        // A hidden start: a visible one loads today's hour of its own a
        // second after the panel is ready.
        host = std::make_unique<TestHost>(3, true, &hours.Master());
        CSearchDisplayThread::ClearCaptionBuffers();
        window.resize(800, 600);
    }

    // The panel on an unpaced WAV device (or the null device).
    std::unique_ptr<CDvrPManager> MakePanel(bool withSound = true)
    {
        auto panel = std::make_unique<CDvrPManager>(&window, install.path() + "/");
        panel->m_soundDeviceMaker = [this, withSound]() -> std::unique_ptr<SoundDevice> {
            if (!withSound)
                return std::make_unique<NullSoundDevice>();
            auto wav = std::make_unique<WavSoundDevice>(install / "sound.wav", false);
            device = wav.get();
            return wav;
        };
        panel->CreatePanel(0, 0, 800, 600, &window, host.get());
        EXPECT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        return panel;
    }

    // The store's hour 13 of the channel, its file open, as the hour loading
    // leaves it.
    void LoadHour(CDvrPManager& panel, int ch, int second)
    {
        CPlayBackManager* player = panel.GetPlayBackManager();
        SYSTEMTIME day = platform::testing::MakeSystemTime(2004, 5, 15);
        ASSERT_EQ(player->BuildDate(day), KVSTATUS_SUCCESS);
        const auto uch = static_cast<std::uint32_t>(ch);
        SYSTEMTIME hour = platform::testing::MakeSystemTime(2004, 5, 15, 13);
        ASSERT_EQ(player->BuildSecond(uch, hour), KVSTATUS_SUCCESS);
        ASSERT_EQ(player->SetPlayTime(uch, platform::testing::MakeSystemTime(2004, 5, 15, 13, second / 60, second % 60)),
                  KVSTATUS_SUCCESS);
        ASSERT_EQ(player->Play(uch), KVSTATUS_SUCCESS);
        panel.m_bDataLoaded = 1;
    }

    // Sound of channel `ch` from second t, as the play start sets it up.
    void StartSound(CDvrPManager& panel, int ch, int t)
    {
        ASSERT_EQ(panel.SetupChannelSound(ch, t), 1);
        for (auto& second : panel.m_nSoundSecond)
            second = t + 1;
        panel.SoundPlay(true);
    }

    // Plays `count` seconds of the device, letting the feeder refill each
    // half as it would in real time, and returns everything played so far.
    std::vector<std::uint8_t> Play(int count)
    {
        const std::uint64_t writes = device->WriteCount();
        const std::size_t end = kSecond * static_cast<std::size_t>(count);
        for (int k = 0;; ++k) {
            // Playing passes byte 11,026 of the first half or 22,049 of the second.
            const std::size_t event = 2 * kSecond * static_cast<std::size_t>(k / 2) + (k % 2 ? 22050 : 11027);
            if (event > end)
                break;
            device->Advance(event - played);
            played = event;
            EXPECT_TRUE(uitest::pumpUntil([&] { return device->WriteCount() >= writes + static_cast<std::uint64_t>(k + 1); }))
                << "the feeder did not refill half " << k % 2;
        }
        device->Advance(end - played);
        played = end;
        device->Flush();
        std::ifstream file(install / "sound.wav", std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return bytes.size() > 44 ? std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) : bytes;
    }

    RecordedHours hours;
    platform::testing::TempFolder install{"sifter-sound"};
    std::unique_ptr<TestHost> host;
    platform::testing::RecordingMessageSink boxes;
    QWidget window;
    WavSoundDevice* device = nullptr;
    std::size_t played = 0;
};

// The blocks of the sound channel in order from the picture second; a second
// without sound plays 128s.
TEST_F(PlaybackSound, SecondsPlayInOrderFromThePictureSecond)
{
    auto panel = MakePanel();
    LoadHour(*panel, 0, 630);
    StartSound(*panel, 0, 630);
    EXPECT_EQ(Seconds(Play(5)), (std::vector<int>{630, 631, kSilent, 633, 634}));
}

TEST_F(PlaybackSound, AChannelWithoutSoundPlaysSilenceWhileTheBufferLoops)
{
    auto panel = MakePanel();
    LoadHour(*panel, 1, 630);
    StartSound(*panel, 1, 630);
    EXPECT_EQ(Seconds(Play(6)), std::vector<int>(6, kSilent));
    EXPECT_TRUE(panel->GetSoundBuffer()->GetBuffer(0)->IsPlaying());
}

// Second 3599 is the last fed, by the set-up or by the feeder; silence
// follows. The store has no sound of 3599 (see the set-up): its table gives
// that second the block of 3598 here.
TEST_F(PlaybackSound, TheHoursLastSecondIsTheLastFed)
{
    for (const int t : {3597, 3598, 3599}) {
        auto panel = MakePanel();
        played = 0;
        LoadHour(*panel, 2, t);
        CPlayBackManager* player = panel->GetPlayBackManager();
        ASSERT_EQ(player->m_sound[2][3598].valid, 1u);
        ASSERT_NE(player->m_sound[2][3599].valid, 1u);
        player->m_sound[2][3599] = player->m_sound[2][3598];
        StartSound(*panel, 2, t);
        std::vector<int> want;
        for (int s = t; s < t + 5; ++s)
            want.push_back(s < 3599 ? s : s == 3599 ? 3598 : kSilent);
        EXPECT_EQ(Seconds(Play(5)), want) << t;
    }
}

// Blocks of 11,100 bytes play their first 11,025 (the rest of the block
// would run past the buffer's second).
TEST_F(PlaybackSound, LongBlocksPlayTheirFirstSecond)
{
    auto panel = MakePanel();
    LoadHour(*panel, 3, 1200);
    StartSound(*panel, 3, 1200);
    EXPECT_EQ(Seconds(Play(4)), (std::vector<int>{1200, 1201, 1202, 1203}));
}

// Feeding: halves 0 and 1 only, seconds 0 to 3600, where 3600 (one past the
// hour) plays silence.
TEST_F(PlaybackSound, FeedingTakesTwoHalvesAndTheSecondsOfTheHour)
{
    auto panel = MakePanel();
    LoadHour(*panel, 0, 630);
    ASSERT_EQ(panel->SetupChannelSound(0, 630), 1);
    struct Case {
        int half, second, result;
    };
    for (const Case c : {Case{2, 630, 0}, Case{-1, 630, 0}, Case{0, 3601, 0}, Case{0, -1, 0}, Case{0, 3600, 1},
                         Case{1, 634, 1}})
        EXPECT_EQ(panel->FeedSoundSecond(0, c.half, c.second), c.result) << c.half << " " << c.second;
    for (auto& second : panel->m_nSoundSecond)
        second = 634;
    panel->SoundPlay(true);
    EXPECT_EQ(Seconds(Play(4)), (std::vector<int>{kSilent, 634, 635, 636}));
}

TEST_F(PlaybackSound, VolumePositions)
{
    auto panel = MakePanel();
    LoadHour(*panel, 0, 630);
    StartSound(*panel, 0, 630);
    SoundPlatformBuffer* buffer = panel->GetSoundBuffer()->GetBuffer(0);
    EXPECT_EQ(buffer->Volume(), 0);
    const int want[] = {-6000, -4800, -3600, -2400, -1200, 0};
    for (int position = 0; position < 6; ++position) {
        EXPECT_EQ(CDvrPManager::SoundVolumeOf(position), want[position]);
        panel->OnScrollNotify(position, nullptr);
        EXPECT_EQ(buffer->Volume(), want[position]) << position;
    }
    // The position is kept for the next start.
    panel->OnScrollNotify(2, nullptr);
    panel->SoundPlay(false);
    panel->SoundPlay(true);
    EXPECT_EQ(buffer->Volume(), -3600);
}

// Without a sound device every sound operation returns at once.
TEST_F(PlaybackSound, WithoutADeviceThePanelIsSilent)
{
    auto panel = MakePanel(false);
    EXPECT_EQ(panel->m_bSoundAvailable.load(), 0);
    LoadHour(*panel, 0, 630);
    EXPECT_EQ(panel->SetupChannelSound(0, 630), 0);
    EXPECT_EQ(panel->FeedSoundSecond(0, 0, 630), 0);
    panel->SoundPlay(true);
    panel->OnScrollNotify(3, nullptr);
    EXPECT_EQ(panel->GetSoundBuffer(), nullptr);
    EXPECT_FALSE(panel->IsSoundReady());
}

} // namespace
