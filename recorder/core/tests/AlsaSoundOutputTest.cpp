// The sound output on ALSA without a sound card: ALSA's "null" device takes
// what plays (as fast as it is given), a device that is not there does not
// open (the live monitor's case is in RealTimeSoundTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Event.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/AlarmSound.h"
#include "media/SoundOutput.h"

namespace {

using platform::testing::WaitUntil;

TEST(AlsaSoundOutput, PlaysBuffersToTheirEndOnTheNullDevice)
{
    AlsaSoundDevice device("null");
    ASSERT_TRUE(device.Open());
    // The order matters: the refused stereo format must leave the rate unset, or the mono format
    // after it would be turned down too.
    EXPECT_FALSE(device.SetPrimaryFormat(SoundFormat{2, 11025, 8})) << "8-bit mono only";
    ASSERT_TRUE(device.SetPrimaryFormat(SoundFormat{1, 11025, 8}));
    EXPECT_FALSE(device.SetPrimaryFormat(SoundFormat{1, 22050, 8})) << "the card's rate is set once";

    auto buffer = device.CreateBuffer(2000, SoundFormat{1, 11025, 8});
    ASSERT_NE(buffer, nullptr);
    const std::vector<std::uint8_t> tone(2000, 0xA0);
    ASSERT_TRUE(buffer->Write(0, tone.data(), tone.size()));
    // Manual reset keeps half set after its position has passed, so it can still be checked once
    // end has come.
    platform::Event half(platform::ResetMode::Manual);
    platform::Event end(platform::ResetMode::Manual);
    // Positions are byte offsets from zero, one byte per sample here: 999 ends the first half and
    // 1999 is the buffer's last byte.
    const SoundNotifyPosition positions[] = {{999, &half}, {1999, &end}};
    ASSERT_TRUE(buffer->SetNotifications(positions));
    ASSERT_TRUE(buffer->Play(false));
    ASSERT_TRUE(end.Wait(10000));
    EXPECT_TRUE(half.IsSet());
    // Polled, since the end event may come shortly before the buffer reports that it has stopped.
    EXPECT_TRUE(WaitUntil([&] { return !buffer->IsPlaying(); }));
}

TEST(AlsaSoundOutput, AlarmSoundsPlayOnTheNullDevice)
{
    CAlarmSound sound(std::make_unique<AlsaSoundDevice>("null"));
    ASSERT_TRUE(sound.HasDevice());
    // No Advance is needed as with the WAV device: the null device consumes the sound by itself,
    // which lets the synchronous call return.
    EXPECT_TRUE(sound.PlayResource(kWaveMotionAlarm, SoundWait::Sync));
    EXPECT_FALSE(sound.IsPlaying());
}

TEST(AlsaSoundOutput, AMissingCardIsNoOutput)
{
    // Rests on the machine having no card number 63. After the failed Open, the calls below must
    // fail cleanly as well.
    AlsaSoundDevice device("hw:63,0");
    EXPECT_FALSE(device.Open());
    EXPECT_EQ(device.CreateBuffer(100, SoundFormat{1, 11025, 8}), nullptr);
    EXPECT_FALSE(device.SetPrimaryFormat(SoundFormat{1, 11025, 8}));

    CAlarmSound alarm(std::make_unique<AlsaSoundDevice>("hw:63,0"));
    EXPECT_FALSE(alarm.HasDevice());
    EXPECT_FALSE(alarm.PlayResource(kWaveSensorAlarm, SoundWait::Sync));
}

} // namespace
