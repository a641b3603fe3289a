/*
 * Checks alarm playback down to the single sample, by letting a WAV-writing device take the place
 * of the card and comparing the file it leaves with the tones that went in. Time on that device
 * moves when a test calls Advance, so a test can tell how much silence and how much tone to
 * expect, and a synchronous play needs a second thread to do the advancing. The first test checks
 * the embedded tones themselves, which the later ones then use as reference. MakeWave and
 * WriteFile build user files, sound and broken, and Played reads back what came out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "recorder/core/AlarmSound.h"
#include "media/SoundOutput.h"

namespace {

using platform::testing::TempFolder;
using platform::testing::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

// Starts at the highest byte and shifts down, so the bytes 11 2B give 0x2B11, which is 11025. The
// result holds 32 bits, so count may be at most 4. The checked at() makes an image that is too
// short throw instead of being read past its end.
std::uint32_t Le(const Bytes& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

Bytes Resource(int id)
{
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    // An unknown id gives an empty vector; the tone test catches that with its check for 44 bytes
    // before it reads a field.
    if (!FindAlarmWave(ui::kResourceWave, id, &data, &size))
        return {};
    return Bytes(data, data + size);
}

// The samples of a canonical 44-byte-header WAV image.
Bytes Samples(const Bytes& wave)
{
    // Offset 40 holds the data size as long as the fmt chunk is 16 bytes and data follows it
    // directly. The iterators are unchecked, so the image must really hold the size it claims.
    const std::size_t size = Le(wave, 40, 4);
    return Bytes(wave.begin() + 44, wave.begin() + 44 + static_cast<std::ptrdiff_t>(size));
}

// A WAV file image with the given format fields around `data`.
Bytes MakeWave(int tag, int channels, int rate, int bits, const Bytes& data, std::uint32_t dataSize)
{
    // The claimed dataSize is kept apart from data.size(), so that a case can promise more samples
    // than the file holds.
    Bytes out;
    auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    auto tag4 = [&](const char* text) { out.insert(out.end(), text, text + 4); };
    tag4("RIFF");
    // The 36 counts what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk
    // with its header, 8 for the data header.
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    tag4("WAVE");
    tag4("fmt ");
    put(16, 4);
    put(static_cast<std::uint32_t>(tag), 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    // Bytes per second, then bytes per frame: 22050 at 16-bit stereo gives 88200 and 4.
    put(static_cast<std::uint32_t>(rate * channels * bits / 8), 4);
    put(static_cast<std::uint32_t>(channels * bits / 8), 2);
    put(static_cast<std::uint32_t>(bits), 2);
    tag4("data");
    put(dataSize, 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    // Opening truncates, so a path used again for the next case holds nothing of the case before.
    // Binary mode keeps the bytes as they are.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(AlarmWaveTest, TheProgramCarriesItsThreeTones)
{
    struct Case {
        int id;
        std::size_t samples;  // at 11025 per second
        double firstHertz;    // the tone that opens the sound
        std::size_t firstLength;
    };
    // Each part is rounded down before adding: 150 ms is 1653.75 samples and 100 ms is 1102.5, so
    // 1653 + 1102 + 1653 makes 4408.
    const Case cases[] = {
        {202, 4408, 880, 1653},  // 150 ms, 100 ms pause, 150 ms (each rounded down)
        {303, 5512, 660, 2205},  // 200 ms, 300 ms
        {474, 5512, 1000, 2756}, // 250 ms, 250 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Bytes wave = Resource(c.id);
        ASSERT_GE(wave.size(), 44u);
        EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(Le(wave, 4, 4), wave.size() - 8);
        EXPECT_EQ(Le(wave, 20, 2), 1u);     // PCM
        EXPECT_EQ(Le(wave, 22, 2), 1u);     // mono
        EXPECT_EQ(Le(wave, 24, 4), 11025u); // rate
        EXPECT_EQ(Le(wave, 34, 2), 8u);     // bits
        EXPECT_EQ(std::string(wave.begin() + 36, wave.begin() + 40), "data");
        const Bytes samples = Samples(wave);
        ASSERT_EQ(samples.size(), c.samples);
        // Loud and never clipped; the opening tone has its pitch (two
        // crossings of the middle per period).
        int peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The middle of unsigned 8-bit sound is 128, so a peak below 127 means that the
            // samples stay within 2 to 254, clear of both ends.
            peak = std::max(peak, std::abs(samples[i] - 128));
            // Counting stops at firstLength, since the pause or second tone after it would spoil
            // the pitch.
            if (i > 0 && i < c.firstLength && (samples[i - 1] < 128) != (samples[i] < 128))
                ++crossings;
        }
        EXPECT_GE(peak, 60);
        EXPECT_LT(peak, 127);
        // For 202 this is 2 * 880 * 1653 / 11025, about 263.9, and the 5 percent margin accepts
        // 251 to 277 crossings.
        const double expected = 2 * c.firstHertz * static_cast<double>(c.firstLength) / 11025;
        EXPECT_NEAR(crossings, expected, 0.05 * expected);
    }
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    // Three lookups that must fail: an id without a wave, a wave's id under another resource type,
    // and a null output pointer.
    EXPECT_EQ(FindAlarmWave(ui::kResourceWave, 400, &data, &size), 0);
    EXPECT_EQ(FindAlarmWave(ui::kResourceBitmap, 202, &data, &size), 0);
    EXPECT_EQ(FindAlarmWave(ui::kResourceWave, 202, nullptr, &size), 0);
}

class AlarmSoundTest : public ::testing::Test {
protected:
    AlarmSoundTest()
    {
        // The raw pointer is taken before the device moves into the alarm sound, which owns it
        // from then on; m_device is good for as long as m_sound lives. m_folder is declared first
        // and so destroyed last, after the device that writes into it.
        auto device = std::make_unique<WavSoundDevice>(m_folder / "alarm.wav", false);
        m_device = device.get();
        m_sound = std::make_unique<CAlarmSound>(std::move(device));
    }
    // What the device played so far, after the 44-byte header.
    Bytes Played()
    {
        m_device->Flush();
        const std::string file = platform::testing::ReadWholeFile(m_device->Path());
        EXPECT_GE(file.size(), 44u);
        EXPECT_EQ(Le(Bytes(file.begin(), file.begin() + 44), 24, 4), 11025u);
        return Bytes(file.begin() + 44, file.end());
    }
    // Silence in unsigned 8-bit sound is the middle value 0x80, not zero.
    static Bytes Silence(std::size_t count) { return Bytes(count, 0x80); }
    static Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count)
    {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
    }

    TempFolder m_folder{"alarm-test"};
    WavSoundDevice* m_device = nullptr;
    std::unique_ptr<CAlarmSound> m_sound;
};

TEST_F(AlarmSoundTest, AsynchronousSoundPlaysWhereItStarted)
{
    ASSERT_TRUE(m_sound->HasDevice());
    // A stretch of silence before the start gives the tone an offset to be found at. The later
    // 6000 samples outlast its 5512 and leave 488 of silence.
    m_device->Advance(1000);
    ASSERT_TRUE(m_sound->PlayResource(kWaveStorageNotice, SoundWait::Async));
    EXPECT_TRUE(m_sound->IsPlaying());
    m_device->Advance(6000);
    EXPECT_FALSE(m_sound->IsPlaying());

    const Bytes tone = Samples(Resource(303));
    const Bytes played = Played();
    ASSERT_EQ(played.size(), 7000u);
    EXPECT_EQ(Slice(played, 0, 1000), Silence(1000));
    EXPECT_EQ(Slice(played, 1000, tone.size()), tone);
    EXPECT_EQ(Slice(played, 1000 + tone.size(), 6000 - tone.size()), Silence(6000 - tone.size()));
}

TEST_F(AlarmSoundTest, ASoundStartedWhileAnotherPlaysDoesNotInterruptIt)
{
    bool firstPlayed = false;
    // A synchronous play returns when its sound has ended, so it needs a thread of its own while
    // this one moves the device.
    std::thread first([&] { firstPlayed = m_sound->PlayResource(kWaveMotionAlarm, SoundWait::Sync); });
    // Without this wait the device could advance before the sound starts, or the second sound
    // could get in first, and the offsets below would not hold.
    ASSERT_TRUE(WaitUntil([&] { return m_sound->IsPlaying(); }));
    // 2000 of the 4408 samples: the first sound is still in the middle when the others are tried.
    m_device->Advance(2000);

    // Both return at once, unplayed: this thread does not advance the device,
    // so a call that waited for its sound would hang here.
    EXPECT_FALSE(m_sound->PlayResource(kWaveSensorAlarm, SoundWait::Sync));
    EXPECT_FALSE(m_sound->PlayResource(kWaveStorageNotice, SoundWait::Async));
    EXPECT_TRUE(m_sound->IsPlaying());

    m_device->Advance(3000);
    // The join comes before firstPlayed is read, because it is a plain bool written by the other
    // thread.
    first.join();
    EXPECT_TRUE(firstPlayed);
    EXPECT_FALSE(m_sound->IsPlaying());

    // Once it ended, the next sound plays.
    ASSERT_TRUE(m_sound->PlayResource(kWaveSensorAlarm, SoundWait::Async));
    m_device->Advance(6000);

    const Bytes motion = Samples(Resource(202));
    const Bytes sensor = Samples(Resource(474));
    const Bytes played = Played();
    ASSERT_EQ(played.size(), 11000u);
    EXPECT_EQ(Slice(played, 0, motion.size()), motion);
    // Silence from 4408 to 5000 shows that the two refused sounds were not queued to play later
    // either.
    EXPECT_EQ(Slice(played, motion.size(), 5000 - motion.size()), Silence(5000 - motion.size()));
    EXPECT_EQ(Slice(played, 5000, sensor.size()), sensor);
}

TEST_F(AlarmSoundTest, UserFileIsPlayedAsEightBitMono)
{
    // 16-bit stereo at 22050 per second: every second frame plays, the two
    // channels averaged and cut to their high byte.
    Bytes data;
    for (int frame = 0; frame < 4000; ++frame) {
        const int left = (frame % 50 - 25) * 256;
        // The right channel lies four high-byte steps above the left, so their average lies two
        // above it; a player that took one channel alone would give other values.
        const int right = left + 4 * 256;
        for (int value : {left, right}) {
            data.push_back(static_cast<std::uint8_t>(value & 0xFF));
            data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
    }
    const std::string path = m_folder / "user.wav";
    WriteFile(path, MakeWave(1, 2, 22050, 16, data, static_cast<std::uint32_t>(data.size())));
    ASSERT_TRUE(m_sound->PlayFile(path, SoundWait::Async));
    m_device->Advance(2100);

    Bytes expected;
    // Output sample 3 comes from frame 6: left is 6 - 25 = -19, right -15, the average -17, and
    // 128 - 17 gives 111.
    for (int i = 0; i < 2000; ++i)
        expected.push_back(static_cast<std::uint8_t>(128 + (2 * i % 50 - 25) + 2));
    const Bytes played = Played();
    ASSERT_EQ(played.size(), 2100u);
    EXPECT_EQ(Slice(played, 0, 2000), expected);
    EXPECT_EQ(Slice(played, 2000, 100), Silence(100));
}

TEST_F(AlarmSoundTest, FilesThatAreNoSoundArePlayedAsNothing)
{
    const Bytes tone(500, 0x90);
    struct Case {
        const char* name;
        Bytes file;
        bool plays;
    };
    const Bytes plain = MakeWave(1, 1, 11025, 8, tone, 500);
    Bytes dataFirst = plain;
    // The fmt chunk fills bytes 12 to 35, so turning the rest around byte 36 puts the data chunk
    // first and leaves the 12-byte RIFF header in place.
    std::rotate(dataFirst.begin() + 12, dataFirst.begin() + 36, dataFirst.end()); // data before fmt
    // The oversized data size is the one case that plays, cut to the 500 samples present. The last
    // case ends 10 bytes into the 16-byte fmt body.
    const Case cases[] = {
        {"empty", {}, false},
        {"not RIFF", Bytes(100, 'x'), false},
        {"ADPCM", MakeWave(2, 1, 11025, 8, tone, 500), false},
        {"24-bit", MakeWave(1, 1, 11025, 24, Bytes(600, 0), 600), false},
        {"no samples", MakeWave(1, 1, 11025, 8, {}, 0), false},
        {"data before fmt", dataFirst, false},
        {"rate 0", MakeWave(1, 1, 0, 8, tone, 500), false},
        {"data size beyond the file", MakeWave(1, 1, 11025, 8, tone, 0x7FFFFFFF), true},
        {"cut inside fmt", Bytes(plain.begin(), plain.begin() + 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder / "case.wav";
        WriteFile(path, c.file);
        EXPECT_EQ(m_sound->PlayFile(path, SoundWait::Async), c.plays);
        // 600 samples outlast the 500 of the case that plays; a sound still running would make the
        // next case fail for the wrong reason.
        m_device->Advance(600);
        EXPECT_FALSE(m_sound->IsPlaying());
    }
    // Nothing advances the device during these synchronous calls, so their return also shows that
    // they waited for no sound.
    EXPECT_FALSE(m_sound->PlayFile(m_folder / "missing.wav", SoundWait::Sync));
    EXPECT_FALSE(m_sound->PlayFile(m_folder.path(), SoundWait::Sync)); // a folder
    EXPECT_FALSE(m_sound->PlayResource(400, SoundWait::Sync));

    // Only the case that plays left sound: its 500 samples, as they are.
    const Bytes played = Played();
    std::size_t loud = 0;
    for (std::uint8_t byte : played)
        loud += byte == 0x90;
    EXPECT_EQ(loud, 500u);
}

TEST(AlarmSoundDeviceTest, WithoutASoundCardNothingPlays)
{
    CAlarmSound sound(std::make_unique<NullSoundDevice>());
    EXPECT_FALSE(sound.HasDevice());
    // Even the synchronous call has to return at once, as there is no playback whose end it could
    // wait for.
    EXPECT_FALSE(sound.PlayResource(kWaveMotionAlarm, SoundWait::Sync));
    EXPECT_FALSE(sound.PlayResource(kWaveSensorAlarm, SoundWait::Async));
    EXPECT_FALSE(sound.IsPlaying());
}

} // namespace
