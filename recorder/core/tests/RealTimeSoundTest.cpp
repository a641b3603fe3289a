/*
 * Runs the live sound feeder against devices that write what they play to a WAV file, then
 * compares that file byte by byte with the expected sound. In the fixture the device is unpaced:
 * time passes when a test advances it, and the test then waits for the feeder thread to refill the
 * half just played, so results don't depend on timing. A selected channel is therefore heard one
 * half later than it is fed. Further tests cover an output without a device, the buffer class
 * alone, and a device that paces itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/logger/Logger.h"
#include "platform/Event.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "media/CSoundBuffer.h"
#include "media/CSoundManager.h"
#include "media/SoundOutput.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using platform::testing::TempFolder;
using platform::testing::WaitUntil;

// One-second blocks per channel; a channel without a block has no board sound.
class BlockSource : public ISoundBlockSource {
public:
    // The channel must be 0 to 15, as the index isn't checked here. An empty block makes the
    // channel soundless again.
    void SetBlock(int channel, std::vector<std::uint8_t> block)
    {
        std::lock_guard lock(m_mutex);
        m_blocks[static_cast<std::size_t>(channel)] = std::move(block);
    }
    // Hands out a pointer into the stored block, but the mutex is released on return, so a
    // channel's block must not be replaced while the caller still reads it.
    bool LockAndGetSound(int channel, const std::uint8_t** data, std::size_t* length) override
    {
        std::lock_guard lock(m_mutex);
        const auto& block = m_blocks.at(static_cast<std::size_t>(channel));
        if (block.empty())
            return false;
        *data = block.data();
        *length = block.size();
        // Counts successful locks alone: a channel without a block returns earlier and needs no
        // unlock, so equal counts mean that locks and unlocks were paired.
        ++m_locked;
        return true;
    }
    void UnlockSound(int) override
    {
        std::lock_guard lock(m_mutex);
        ++m_unlocked;
    }
    int Locked() const
    {
        std::lock_guard lock(m_mutex);
        return m_locked;
    }
    int Unlocked() const
    {
        std::lock_guard lock(m_mutex);
        return m_unlocked;
    }

private:
    // Shared by the feeder thread, which fetches sound, and the test thread, which sets blocks and
    // reads the counts; mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::array<std::vector<std::uint8_t>, 16> m_blocks;
    int m_locked = 0;
    int m_unlocked = 0;
};

// A one-second block: byte i is 0x20 + i % 61, never silence.
std::vector<std::uint8_t> Tone()
{
    // One block fills exactly one half of the play buffer, so played halves can be compared with
    // it whole.
    std::vector<std::uint8_t> block(CRealTimeSoundThread::kHalfSize);
    // Values run from 0x20 to 0x5C, clear of the silence byte 0x80. The period of 61 makes a
    // shifted start show up as a mismatch, unless the shift is a multiple of 61.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(0x20 + i % 61);
    return block;
}

// The data of the WAV file after its 44-byte header.
std::vector<std::uint8_t> Played(WavSoundDevice& device)
{
    // The device still has the file open, so it is flushed before the file is read back by path.
    device.Flush();
    const std::string file = platform::testing::ReadWholeFile(device.Path());
    EXPECT_GE(file.size(), 44u);
    return std::vector<std::uint8_t>(file.begin() + 44, file.end());
}

class RealTimeSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink goes in before the sound object exists, so that records from its set-up are
        // captured too.
        CLogger::Instance()->SetRecordSinkForTesting(&m_log);
        // The maker keeps the device's address before giving up ownership, which lets the tests
        // advance the device and read its file.
        m_sound = std::make_unique<CRealTimeSoundThread>(&m_source, [this] {
            auto device = std::make_unique<WavSoundDevice>(m_folder / "out.wav", false);
            m_device = device.get();
            return device;
        });
        ASSERT_TRUE(m_sound->Initialize(true));
        ASSERT_TRUE(m_sound->IsReady());
        ASSERT_NE(m_device, nullptr);
        m_sound->StartThread();
        m_sound->SetPlay(true);
    }
    void TearDown() override
    {
        // The feeder has to be gone before the log sink is taken away. From here on m_device
        // points to a destroyed device.
        m_sound.reset();
        CLogger::Instance()->SetRecordSinkForTesting(nullptr);
    }

    // Plays `samples` and, when playing passed a half's end, waits for the
    // feeder's write of the next half.
    void Play(std::size_t samples, bool halfEnds = true)
    {
        // Taken before advancing: the feeder may write at once, and a count taken afterwards could
        // already include that write, leaving the wait to time out.
        const auto writes = m_device->WriteCount();
        m_device->Advance(samples);
        if (halfEnds) {
            ASSERT_TRUE(WaitUntil([&] { return m_device->WriteCount() > writes; }));
        }
    }
    int Volume() const { return m_sound->OutputBuffer()->GetBuffer(0)->Volume(); }

    TempFolder m_folder{"sound-test"};
    storetest::CapturedLog m_log;
    BlockSource m_source;
    // Not owned; valid from Initialize until m_sound is reset.
    WavSoundDevice* m_device = nullptr;
    // Declared last, so it is destroyed before the source, log and folder it uses.
    std::unique_ptr<CRealTimeSoundThread> m_sound;
};

// Five halves are played: silence, tone, tone, silence, silence. The third is still tone because
// it was fed before channel 4 was selected.
TEST_F(RealTimeSoundTest, ChannelWithoutSoundPlaysSilenceNotThePreviousSecond)
{
    const auto tone = Tone();
    m_source.SetBlock(3, tone);
    m_sound->SelectChannel(3);
    Play(CRealTimeSoundThread::kHalfSize); // silence of set-up; half 1 gets the tone
    Play(CRealTimeSoundThread::kHalfSize); // the tone; half 0 gets the tone
    m_sound->SelectChannel(4);
    Play(CRealTimeSoundThread::kHalfSize); // the tone; half 1 gets channel 4: nothing
    Play(CRealTimeSoundThread::kHalfSize); // silence; half 0 silence
    Play(CRealTimeSoundThread::kHalfSize); // silence

    const auto played = Played(*m_device);
    const std::size_t half = CRealTimeSoundThread::kHalfSize;
    ASSERT_EQ(played.size(), 5 * half);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin(), played.begin() + half),
              std::vector<std::uint8_t>(half, 0x80));
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + half, played.begin() + 2 * half), tone);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + 2 * half, played.begin() + 3 * half), tone);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + 3 * half, played.end()),
              std::vector<std::uint8_t>(2 * half, 0x80));
    // The first two refills took channel 3's block; the three after the switch found no block and
    // aren't counted.
    EXPECT_EQ(m_source.Locked(), 2);
    EXPECT_EQ(m_source.Unlocked(), 2);
}

TEST_F(RealTimeSoundTest, VolumeIsHeldBetweenSilenceAndFull)
{
    // 0 is full volume and -10000 is silence; values outside are clamped, so 500 becomes 0 and
    // -12000 becomes -10000.
    const struct {
        int asked;
        int applied;
    } cases[] = {{500, 0}, {1, 0}, {0, 0}, {-2000, -2000}, {-10000, -10000}, {-10001, -10000}, {-12000, -10000}};
    for (const auto& c : cases) {
        m_sound->SetVolume(c.asked);
        EXPECT_EQ(Volume(), c.applied) << c.asked;
    }
}

TEST_F(RealTimeSoundTest, PlayRestartsFromTheBufferStartAtFullVolume)
{
    const auto tone = Tone();
    m_source.SetBlock(0, tone);
    // Both halves are filled first, since the buffer starts out silent and the later restart at
    // its beginning must find the tone there.
    Play(CRealTimeSoundThread::kHalfSize); // half 1 gets the tone
    Play(CRealTimeSoundThread::kHalfSize); // half 0 gets the tone; playing is at 0 again
    // Stays inside the half, so no refill follows and there is nothing to wait for.
    Play(100, false);
    m_sound->SetVolume(-10000);
    Play(100, false);
    m_sound->SetPlay(false);
    EXPECT_TRUE(m_sound->IsPaused());
    // The device's time runs on while the sound is paused, adding 50 samples of silence to the
    // file.
    Play(50, false);
    m_sound->SetPlay(true);
    EXPECT_FALSE(m_sound->IsPaused());
    // Starting again undoes the earlier -10000.
    EXPECT_EQ(Volume(), 0);
    Play(200, false);

    const auto played = Played(*m_device);
    const std::size_t at = 2 * CRealTimeSoundThread::kHalfSize;
    // 100 audible, 100 muted, 50 paused and 200 restarted samples make 450.
    ASSERT_EQ(played.size(), at + 450);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + at, played.begin() + at + 100),
              std::vector<std::uint8_t>(tone.begin(), tone.begin() + 100));
    // Muted, then stopped: silence.
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + at + 100, played.begin() + at + 250),
              std::vector<std::uint8_t>(150, 0x80));
    // From the buffer's start again, at full volume.
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin() + at + 250, played.end()),
              std::vector<std::uint8_t>(tone.begin(), tone.begin() + 200));
}

TEST_F(RealTimeSoundTest, StopThreadEndsTheFeederAndSetsTheEndEvent)
{
    ASSERT_TRUE(m_sound->IsRunning());
    m_sound->StopThread();
    // Checked without waiting, so StopThread must return after the feeder has ended.
    EXPECT_FALSE(m_sound->IsRunning());
    EXPECT_TRUE(m_sound->EndEvent()->IsSet());
}

// A missing device isn't a start failure: Start succeeds, the thread runs, and the output calls do
// nothing harmful.
TEST(RealTimeSoundNoDevice, LogsOnceAndLeavesTheOutputOff)
{
    // No sound card: the null device, and the ALSA back end on a card that
    // is not there.
    const CSoundManager::DeviceMaker makers[] = {
        [] { return std::make_unique<NullSoundDevice>(); },
        [] { return std::make_unique<AlsaSoundDevice>("hw:63,0"); },
    };
    for (const auto& maker : makers) {
        storetest::CapturedLog log;
        CLogger::Instance()->SetRecordSinkForTesting(&log);
        {
            // The inner scope destroys the object while the sink is still set, so a record logged
            // during destruction would also break the count of one.
            CRealTimeSoundThread sound(nullptr, maker);
            EXPECT_TRUE(sound.Start());
            EXPECT_FALSE(sound.IsReady());
            sound.StartFeed();
            EXPECT_TRUE(sound.IsRunning());
            sound.SetVolume(-500);
            sound.Resume();
            sound.SetPlay(false);
            // With no output there is nothing to pause, so the state stays unpaused.
            EXPECT_FALSE(sound.IsPaused());
            EXPECT_EQ(sound.OutputBuffer(), nullptr);
            sound.Stop();
            EXPECT_FALSE(sound.IsRunning());
        }
        CLogger::Instance()->SetRecordSinkForTesting(nullptr);
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 1u) << log.Dump();
        EXPECT_EQ(entries[0].code, 0x10000000u);
        EXPECT_EQ(entries[0].module, "CVornManager");
        EXPECT_EQ(entries[0].channel, -1);
        EXPECT_EQ(entries[0].flag, 0);
        EXPECT_EQ(entries[0].text, " Sound Driver Not Detected... Not Supported Sound Initialize Failed");
    }
}

TEST(SoundBuffer, FillRefusesALengthAboveTheSizeAndKeepsTheOldContents)
{
    TempFolder folder("sound-buffer");
    CSoundManager manager([&] { return std::make_unique<WavSoundDevice>(folder / "b.wav", false); });
    ASSERT_TRUE(manager.Initialize(nullptr, 2));
    ASSERT_TRUE(manager.SetPrimaryBufferFormat(1, 8000, 8));
    const SoundFormat format{1, 8000, 8};
    // A zero size, a zero count and a null format are each refused.
    EXPECT_EQ(manager.CreateBuffer(0, 0, 1, &format), nullptr);
    EXPECT_EQ(manager.CreateBuffer(8, 0, 0, &format), nullptr);
    EXPECT_EQ(manager.CreateBuffer(8, 0, 1, nullptr), nullptr);
    auto buffer = manager.CreateBuffer(8, CSoundBuffer::kCtrlVolume, 2, &format);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Count(), 2);
    // With two buffers the valid indexes are 0 and 1.
    EXPECT_EQ(buffer->GetBuffer(2), nullptr);
    EXPECT_EQ(buffer->GetBuffer(-1), nullptr);

    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(buffer->FillBuffer(data, 0, 8, 8, 0));
    // Length 5 doesn't fit the 4-byte region; the refusal must leave the earlier 1 to 8 untouched.
    EXPECT_FALSE(buffer->FillBuffer(data, 0, 4, 5, 0));
    // Overwrites bytes 4 to 7 with 1, 2, 0x80, 0x80; bytes 0 to 3 keep 1, 2, 3, 4.
    EXPECT_TRUE(buffer->FillBuffer(data, 4, 4, 2, 0)); // 1, 2 then silence
    platform::Event event(platform::ResetMode::Manual);
    const SoundNotifyPosition five[5] = {{0, &event}, {1, &event}, {2, &event}, {3, &event}, {4, &event}};
    EXPECT_FALSE(buffer->SetNotificationPositions(five));
    // Both buffers play (the second one silent); one pass, not looping.
    EXPECT_TRUE(buffer->Play(0, 0, 0, -1, 0));
    EXPECT_TRUE(buffer->Play(0, 0, 0, -1, 0));
    auto* device = static_cast<WavSoundDevice*>(manager.Device());
    // Two samples more than the 8-byte buffer holds, so the last two show the silence after a
    // single pass.
    device->Advance(10);
    const auto played = Played(*device);
    EXPECT_EQ(played, (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 0x80, 0x80, 0x80, 0x80}));
}

TEST(WavSoundDevice, PacedDevicePlaysOnItsOwnAndWritesAWholeWavFile)
{
    TempFolder folder("sound-paced");
    // Paced, so the device advances by itself and the test has to poll.
    WavSoundDevice device(folder / "p.wav", true);
    ASSERT_TRUE(device.Open());
    ASSERT_TRUE(device.SetPrimaryFormat(SoundFormat{1, 8000, 8}));
    auto buffer = device.CreateBuffer(4, SoundFormat{1, 8000, 8});
    ASSERT_NE(buffer, nullptr);
    const std::uint8_t tone[] = {0x10, 0x20, 0x30, 0x40};
    ASSERT_TRUE(buffer->Write(0, tone, sizeof tone));
    ASSERT_TRUE(buffer->Play(true));
    std::vector<std::uint8_t> played;
    // At 8000 samples a second, 400 bytes take about 50 ms. The last byte must also be tone,
    // because silence may have been written before Play took effect.
    ASSERT_TRUE(WaitUntil([&] {
        played = Played(device);
        return played.size() >= 400 && played.back() != 0x80;
    }));
    const std::string file = platform::testing::ReadWholeFile(device.Path());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(file.substr(36, 4), "data");
    // Rate 8000 at offset 24, data size at offset 40.
    EXPECT_EQ(static_cast<std::uint8_t>(file[24]) | static_cast<std::uint8_t>(file[25]) << 8, 8000);
    // Skips leading silence. 0x10 occurs once in the pattern, so finding it fixes the phase.
    const auto first = std::find(played.begin(), played.end(), 0x10);
    ASSERT_NE(first, played.end());
    // The loop must repeat without a gap: 6 bytes after the first 0x10, for example, comes
    // tone[2], 0x30.
    for (auto it = first; it < played.end(); ++it)
        EXPECT_EQ(*it, tone[(it - first) % 4]);
}

} // namespace
