/*
 * Drives CIoManager against a board whose sensor word the tests set by hand. The manager's own
 * polling thread turns that word into relay bits, alarm flags and alarm sounds, so the tests wait
 * for a result instead of reading it straight away. Hold times follow a fake clock that stands
 * still until a test advances it, while polling passes run in real time. Where a test must show
 * that nothing happened, it lets several passes go by first. The sounds block inside the player
 * until they are released, which keeps a sound under way for as long as a test needs it.
 */
#include "recorder/core/CIoManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CDvrDriver.h"
#include "platform/Clock.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/AlarmSound.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/EngineHost.h"

namespace {

using platform::testing::WaitUntil;

// Alarm sounds that last until the test ends them (or a guard time passes).
class HeldSounds : public IAlarmSounds {
public:
    // Blocks the calling thread until a permit from Release is there. Permits are counted, so a
    // Release that comes before the play lets that play through at once.
    void PlayResource(int waveId, bool wait) override
    {
        std::unique_lock lock(m_mutex);
        played.push_back(waveId);
        // One play without waiting turns this false for good, so a single check at the end covers
        // every play.
        waited = waited && wait;
        ++m_playing;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released > 0; });
        // After the guard time has run out there is no permit to take, and the count must not go
        // below 0.
        if (m_released > 0)
            --m_released;
        --m_playing;
        ++ended;
    }
    void PlayFile(const std::string& path, bool) override
    {
        std::lock_guard lock(m_mutex);
        files.push_back(path);
    }
    void Release(int count = 1)
    {
        std::lock_guard lock(m_mutex);
        m_released += count;
        m_changed.notify_all();
    }
    int Playing() const
    {
        std::lock_guard lock(m_mutex);
        return m_playing;
    }
    int Played() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(played.size());
    }
    int Ended() const
    {
        std::lock_guard lock(m_mutex);
        return ended;
    }

    // The tests may read these fields without the mutex only while no sound is playing.
    std::vector<int> played;
    std::vector<std::string> files;
    bool waited = true;
    int ended = 0;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_playing = 0;
    int m_released = 0;
};

// A capturing board with every channel on, a manager on it, the process
// clock standing still until the test moves it.
class IoRig : public ::testing::Test {
protected:
    IoRig()
    {
        // The table is shared by the whole process. Dropping it before and after each test keeps
        // request bits of one test out of the next.
        CRecordModeTable::Destroy();
        std::fill(std::begin(device.m_dwChannel), std::end(device.m_dwChannel), 1u);
        EXPECT_TRUE(device.Initialize(true));
        device.StartCapture();
        Board().SetRecording(true);
    }
    ~IoRig() override
    {
        // A sound still held would keep its thread in PlayResource for up to 10 seconds, so the
        // permits come before the stop. The manager then stops before the device it polls is shut
        // down.
        sounds.Release(1000);
        io.Start(false, nullptr, nullptr, nullptr);
        device.Initialize(false);
        CRecordModeTable::Destroy();
    }

    CDvrDriver& Board() { return *device.CaptureBoard(); }
    void StartIo()
    {
        io.SetAlarmSounds(&sounds);
        ASSERT_TRUE(io.Start(true, &device, &display, nullptr));
    }
    // Counts the relay writes in the board's call list, so ClearCalls starts the count again from
    // 0.
    int RelayWrites()
    {
        const auto calls = Board().Calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("SetIoData", 0) == 0;
        }));
    }
    // Waits until the polling thread has written the relays `passes` more times.
    void LetPass(int passes = 3)
    {
        // A write already under way may still carry the state from before the test's last change.
        // Waiting for several more makes sure that a whole pass has seen the change.
        const int start = RelayWrites();
        ASSERT_TRUE(WaitUntil([&] { return RelayWrites() >= start + passes; }));
    }

    // Members are destroyed in reverse order: the manager goes first, then the sounds, display and
    // device it was given pointers to, and the clock last.
    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    CDeviceLayer device;
    CDisplayEngine display;
    HeldSounds sounds;
    CIoManager io;
};

TEST_F(IoRig, SensorSwitchesTheRelayAtOnceAndHoldsItForTheHoldTimeEvenWithTheInputHeld)
{
    device.SetEnableDI(2, 1);
    device.SetStatusDI(2, 0x0010);
    device.SetStatusDO(2, 0x0004);
    StartIo();
    LetPass();
    EXPECT_EQ(Board().Relays(), 0x0000);
    EXPECT_FALSE(io.IsSensorAlarm(2));

    Board().SetSensorBits(0x0010);
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x0004; }));
    EXPECT_TRUE(io.IsSensorAlarm(2));
    EXPECT_FALSE(io.IsSensorAlarm(1));

    // The input stays set: one event at the change only, which ends with its
    // hold time (5,000 ms by default).
    clock.AdvanceMs(4'999);
    // The fake clock now stands 1 ms before the end of the hold time, so these passes can't end
    // the event, however long they really take.
    LetPass();
    EXPECT_EQ(Board().Relays(), 0x0004);
    clock.AdvanceMs(1);
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x0000; }));
    EXPECT_FALSE(io.IsSensorAlarm(2));

    // A new word with the input again is a new event, with its own hold time.
    Board().SetSensorBits(0x0000);
    LetPass();
    // Channel 2 listens to 0x0010 only; the added bit 0x0001 belongs to no input enabled here.
    Board().SetSensorBits(0x0011);
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x0004; }));
}

TEST_F(IoRig, ASharedSensorRaisesEveryChannelAndOnlyItsOwnRequestsRecord)
{
    struct Channel {
        int channel;
        std::uint32_t enableDI;
        std::uint16_t statusDI, statusDO;
        std::uint32_t eventRecording;
        bool scheduledSensor; // request 0x80
        bool alarm, records;
    };
    const Channel channels[] = {
        {0, 1, 0x0001, 0x0001, 1, false, true, true},   // shares input 1 with channel 5
        {5, 1, 0x0003, 0x0002, 0, false, true, false},  // alarm without recording
        {7, 0, 0x0001, 0x0008, 0, true, true, true},    // input off, but scheduled
        {9, 0, 0x0001, 0x0010, 1, false, false, false}, // input off, not scheduled
        {11, 1, 0x0004, 0x0020, 1, false, false, false}, // another input
    };
    for (const Channel& c : channels) {
        device.SetEnableDI(c.channel, c.enableDI);
        device.SetStatusDI(c.channel, c.statusDI);
        device.SetStatusDO(c.channel, c.statusDO);
        io.SetEventRecording(c.channel, c.eventRecording);
        if (c.scheduledSensor)
            CRecordModeTable::Instance()->SetBits(c.channel, kReqScheduleSensor);
    }
    StartIo();
    Board().SetSensorBits(0x0001);
    // 0x000B is 0x0001 of channel 0, 0x0002 of channel 5 and 0x0008 of channel 7. Channel 9 would
    // add 0x0010 and channel 11 would add 0x0020.
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x000B; }));
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(io.IsSensorAlarm(c.channel), c.alarm);
        EXPECT_EQ(io.IsSensorRecording(c.channel), c.records);
        EXPECT_EQ(io.m_bSensorRecord[c.channel].load(), c.records);
    }
}

TEST_F(IoRig, AMotionAlarmSwitchesRelaysOnlyWhereTheSensorInputIsEnabled)
{
    device.SetEnableDI(3, 0);
    device.SetStatusDO(3, 0x0040);
    device.SetEnableDI(4, 1);
    device.SetStatusDO(4, 0x0100);
    StartIo();
    io.SetMotionAlarm(3, true);
    LetPass();
    EXPECT_EQ(Board().Relays(), 0x0000);
    io.SetMotionAlarm(4, true);
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x0100; }));
    io.SetMotionAlarm(4, false);
    ASSERT_TRUE(WaitUntil([&] { return Board().Relays() == 0x0000; }));
}

TEST_F(IoRig, TheAlarmRepeatsWhileAChannelAsksAndTheSoundUnderWayEndsWhenNoneDoes)
{
    device.SetEnableDI(6, 1);
    device.SetStatusDI(6, 0x0200);
    io.SetEventSound(6, 1);
    StartIo();
    Board().SetSensorBits(0x0200);
    ASSERT_TRUE(WaitUntil([&] { return sounds.Playing() == 1; }));
    EXPECT_FALSE(io.IsSoundIdle());
    // The mask has one bit for each channel: 1 << 6 is 0x0040.
    EXPECT_EQ(io.GetSoundMask(), 0x0040);
    sounds.Release();
    ASSERT_TRUE(WaitUntil([&] { return sounds.Played() == 2; })) << "repeats while the channel asks";

    // The hold time ends the request while the second sound plays: that
    // sound plays to its end, and none follows.
    clock.AdvanceMs(5'000);
    // The second sound is still held here, so the mask clears while it plays.
    ASSERT_TRUE(WaitUntil([&] { return io.GetSoundMask() == 0; }));
    EXPECT_EQ(sounds.Ended(), 1) << "the sound under way is not cut";
    sounds.Release();
    ASSERT_TRUE(WaitUntil([&] { return io.IsSoundIdle(); }));
    // Six more relay writes give a wrongly repeated third sound time to start.
    LetPass();
    LetPass();
    EXPECT_EQ(sounds.Played(), 2);
    EXPECT_EQ(sounds.Ended(), 2);
    EXPECT_EQ(sounds.played, (std::vector<int>{kWaveSensorAlarm, kWaveSensorAlarm}));
    EXPECT_TRUE(sounds.waited) << "each play is waited for";
}

TEST_F(IoRig, StartRefusesMissingObjectsAndWithoutCaptureNothingIsWritten)
{
    EXPECT_EQ(io.GetLastErrorText(), "No Error");
    EXPECT_FALSE(io.Start(true, nullptr, &display, nullptr));
    EXPECT_FALSE(io.Start(true, &device, nullptr, nullptr));
    EXPECT_EQ(io.GetLastErrorText(), "Wrong driver or display pointer.");
    EXPECT_FALSE(io.IsRunning());
    // Channels run from 0 to 15, so 16 and -1 lie just outside and read as off.
    EXPECT_FALSE(io.GetEventSound(16));
    EXPECT_EQ(io.GetEventRecording(-1), 0u);

    device.StopCapture();
    device.SetEnableDI(0, 1);
    device.SetStatusDI(0, 0x0001);
    device.SetStatusDO(0, 0x0001);
    Board().ClearCalls();
    StartIo();
    Board().SetSensorBits(0x0001);
    // This wait is meant to run out: the test spends the full 1.2 seconds to show that no relay is
    // written.
    EXPECT_FALSE(WaitUntil([&] { return RelayWrites() > 0; }, std::chrono::milliseconds(1200)));
    EXPECT_FALSE(io.IsSensorAlarm(0));
    EXPECT_TRUE(io.Start(false, nullptr, nullptr, nullptr));
    EXPECT_FALSE(io.IsRunning());
}

TEST_F(IoRig, ASensorWordEveryMillisecondNeitherHangsNorLeaksThreads)
{
    // Counted before StartIo, so the manager's threads are not part of the number to return to.
    const int threads = platform::testing::CountThreads();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        device.SetEnableDI(channel, 1);
        device.SetStatusDI(channel, static_cast<std::uint16_t>(1u << channel));
        device.SetStatusDO(channel, static_cast<std::uint16_t>(1u << (15 - channel)));
    }
    Board().SetRecording(false);
    StartIo();
    for (int i = 0; i < 1000; ++i) {
        // The factor is odd, so the low 16 bits differ in all 1000 rounds: 0, 40503, then 81006 -
        // 65536 = 15470, and so on. Each step is therefore a change of the sensor word.
        Board().SetSensorBits(static_cast<std::uint16_t>(i * 40503u));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sounds.Release(1000);
    EXPECT_TRUE(io.Start(false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return platform::testing::CountThreads() <= threads; }));
}

} // namespace
