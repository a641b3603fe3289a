// The recording schedule's clock thread and the camera tours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "PtyFixture.h"
#include "RecordingSerialDriver.h"
#include "devices/ptz/ControlPTZ.h"
#include "platform/Clock.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CScenarioThread.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/tests/EngineTestSupport.h"

namespace {

using enginetest::EngineRig;
using platform::testing::WaitUntil;

TEST(ScheduleTest, TheHoursCellSetsItsRequestsAndSwitchingTheScheduleOffClearsOnlyThose)
{
    EngineRig rig;
    // Thursday 17 December 2026, 10:20 local, on the store's test clock.
    rig.env.store.Clock().Set(2026, 12, 17, 10, 20, 0);
    rig.NewSettings();
    rig.SetValue("SCHEDULE", "Use Schedule", std::int32_t{1});
    std::uint8_t table[kChannelCount][7][24] = {};
    table[3][4][10] = 3; // continuous and sensor, this hour
    table[3][3][10] = 4; // Wednesday: motion
    table[3][4][11] = 4; // the next hour: motion
    table[2][4][9] = 1;  // another channel, the hour before
    rig.SetValue("SCHEDULE", "Schedule Data", table);
    rig.factory.scheduleThread = true;
    ASSERT_TRUE(rig.Start());
    CRecordModeTable* requests = CRecordModeTable::Instance();
    requests->SetBits(3, kReqManual | kReqSensor);

    ASSERT_TRUE(WaitUntil([&] { return (requests->GetMode(3) & 0xE0) == (kReqSchedule | kReqScheduleSensor); }));
    EXPECT_EQ(requests->GetMode(3), kReqManual | kReqSensor | kReqSchedule | kReqScheduleSensor);
    EXPECT_EQ(requests->GetMode(2), 0);

    // The next hour's cell takes over.
    rig.env.store.Clock().AdvanceMs(40 * 60 * 1000);
    ASSERT_TRUE(WaitUntil([&] { return (requests->GetMode(3) & 0xE0) == kReqScheduleMotion; }));

    rig.engine->GetScheduler()->SetUseSchedule(false);
    ASSERT_TRUE(WaitUntil([&] { return (requests->GetMode(3) & 0xE0) == 0; }));
    EXPECT_EQ(requests->GetMode(3), kReqManual | kReqSensor) << "manual and event requests stay";
    rig.engine->GetScheduler()->Stop();
    EXPECT_EQ(rig.window.dateText, "2026-12-17") << "the ticks show the clock's time";
    rig.engine->Initialize(false);
}

TEST(ScheduleTest, CallbacksAreRequiredAndTheTableIsCopiedWhole)
{
    CScheduler scheduler;
    EXPECT_EQ(scheduler.GetLastErrorText(), "No Error");
    EXPECT_FALSE(scheduler.SetCallbackFunc(true, nullptr, [](int, std::uint8_t, bool) { return 1; }));
    EXPECT_FALSE(scheduler.Start([](const SYSTEMTIME&) { return 1; }, nullptr));
    EXPECT_EQ(scheduler.GetLastErrorText(), "Wrong callback pointer. Maybe SetCallbackFunc was not called.");
    EXPECT_FALSE(scheduler.IsRunning());

    std::vector<std::uint8_t> table(CScheduler::kTableSize);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint8_t>(i % 7);
    EXPECT_FALSE(scheduler.SetScheduleData(table.data(), CScheduler::kTableSize + 1));
    EXPECT_FALSE(scheduler.SetScheduleData(table.data(), -1));
    EXPECT_EQ(scheduler.m_byScheduleData[0][0][1], 0) << "a bad size copies nothing";
    EXPECT_TRUE(scheduler.SetScheduleData(table.data(), CScheduler::kTableSize));
    // Cell (channel x 7 + weekday) x 24 + hour.
    EXPECT_EQ(scheduler.m_byScheduleData[5][2][13], ((5 * 7 + 2) * 24 + 13) % 7);
    std::vector<std::uint8_t> back(CScheduler::kTableSize, 0xFF);
    EXPECT_TRUE(scheduler.GetScheduleData(back.data(), CScheduler::kTableSize));
    EXPECT_EQ(back, table);

    // The thread gives every channel its cell before each tick.
    std::atomic<int> ticks{0}, channelsBeforeTick{0};
    std::atomic<int> calls{0};
    ASSERT_TRUE(scheduler.Start(
        [&](const SYSTEMTIME&) {
            if (ticks++ == 0)
                channelsBeforeTick = calls.load();
            return 1;
        },
        [&](int, std::uint8_t, bool) {
            ++calls;
            return 1;
        }));
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    scheduler.Stop();
    EXPECT_FALSE(scheduler.IsRunning());
    EXPECT_EQ(channelsBeforeTick, kChannelCount);
}

// A camera tour on a clock that moves when the test moves it. The receiver's
// side is the medium's: what it has received so far, and the frame each
// go-to-preset is.
class TourRig : public ::testing::Test {
protected:
    static constexpr int kChannel = 4;

    // What the receiver has received since the last ClearBytes.
    virtual std::vector<std::uint8_t> Bytes() = 0;
    virtual void ClearBytes() = 0;
    // Lets what is on its way reach the receiver.
    virtual void Drain() {}
    virtual std::vector<std::uint8_t> Frame(int preset) const = 0;
    // The receiver control on the medium's line (declared after the line, so
    // that it closes its port before the line goes).
    virtual CControlPTZ& Ptz() = 0;

    void SetSteps(std::initializer_list<std::pair<int, int>> steps)
    {
        int index = 0;
        for (auto [preset, dwell] : steps) {
            m_preset[index] = static_cast<std::uint8_t>(preset);
            m_dwell[index] = static_cast<std::uint8_t>(dwell);
            ++index;
        }
    }
    void Start()
    {
        m_tour.Attach({m_preset, m_dwell, &m_pause, &m_reverse, &Ptz()});
        ASSERT_TRUE(m_tour.CreateSuspended());
        m_tour.Resume();
    }
    std::vector<std::uint8_t> Expected(const std::vector<int>& presets) const
    {
        std::vector<std::uint8_t> bytes;
        for (int preset : presets) {
            const std::vector<std::uint8_t> frame = Frame(preset);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        return bytes;
    }
    // Moves the clock 100 ms; returns once the tour has done what was due,
    // back in its wait.
    void Step()
    {
        m_clock.AdvanceMs(100);
        AwaitTour(m_clock.MonotonicMs());
    }
    static void AwaitTour(std::uint64_t now)
    {
        EXPECT_TRUE(WaitUntil([&] { return platform::ClockSleeper::WaitingSince(now) >= 1; }))
            << "the tour did not wait again";
    }
    // Moves the clock 100 ms at a time until the receiver has got `presets`;
    // the clock's time at each command.
    std::vector<std::uint64_t> RunUntil(const std::vector<int>& presets)
    {
        std::vector<std::uint64_t> times;
        std::size_t seen = 0;
        std::vector<std::uint8_t> bytes;
        AwaitTour(m_clock.MonotonicMs());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen < presets.size() && std::chrono::steady_clock::now() < deadline) {
            bytes = Bytes();
            while (seen < presets.size() &&
                   bytes.size() >= Expected(std::vector<int>(presets.begin(), presets.begin() + seen + 1)).size()) {
                ++seen;
                times.push_back(m_clock.MonotonicMs());
            }
            if (seen < presets.size())
                Step();
        }
        EXPECT_EQ(seen, presets.size());
        EXPECT_EQ(bytes, Expected(presets));
        return times;
    }
    void AdvanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i)
            Step();
    }
    void SetPause(std::uint32_t on) { std::atomic_ref<std::uint32_t>(m_pause).store(on); }

    // Tours for ever with the clock moving and stops it at random moments;
    // every stop leaves whole commands only: 1, 2, 3, 1, 2, ... up to some count.
    void StopAtRandomMoments(int rounds)
    {
        SetSteps({{1, 5}, {2, 5}, {3, 5}});
        std::mt19937 random(7);
        for (int round = 0; round < rounds; ++round) {
            ClearBytes();
            CScenarioThread tour(kChannel);
            tour.Attach({m_preset, m_dwell, &m_pause, &m_reverse, &Ptz()});
            tour.Resume();
            std::atomic<bool> moving{true};
            std::thread mover([&] {
                while (moving) {
                    m_clock.AdvanceMs(1000);
                    std::this_thread::yield();
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
            tour.Stop();
            moving = false;
            mover.join();
            Drain();
            const std::vector<std::uint8_t> sent = Bytes();
            std::vector<int> presets;
            while (Expected(presets).size() < sent.size())
                presets.push_back(static_cast<int>(presets.size() % 3) + 1);
            EXPECT_EQ(sent, Expected(presets)) << "round " << round;
        }
    }

    platform::FakeClock m_clock;
    platform::ScopedClock m_useClock{m_clock};
    std::uint8_t m_preset[30] = {};
    std::uint8_t m_dwell[30] = {};
    std::uint32_t m_pause = 0;
    std::uint32_t m_reverse = 0;
    CScenarioThread m_tour{kChannel};
};

// A tour over a recording serial port, which logs each write as it is made.
class TourTest : public TourRig {
protected:
    TourTest()
    {
        serial::SetDriverForTesting(&m_driver);
        m_driver.AddPort("COM1");
        EXPECT_TRUE(m_ptz.SetPort(nullptr));
        // What the receiver gets for each preset, as the control sends it.
        for (int preset = 1; preset <= 9; ++preset) {
            m_driver.ClearLog();
            m_ptz.SendPTZCommandTo(kChannel, 40, preset);
            m_frames[preset] = Bytes();
            EXPECT_FALSE(m_frames[preset].empty());
        }
        m_driver.ClearLog();
    }
    ~TourTest() override
    {
        m_tour.Stop();
        serial::SetDriverForTesting(nullptr);
    }

    std::vector<std::uint8_t> Bytes() override
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& entry : m_driver.Log())
            if (entry.kind == RecordingSerialDriver::Entry::Kind::Write)
                bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
        return bytes;
    }
    void ClearBytes() override { m_driver.ClearLog(); }
    std::vector<std::uint8_t> Frame(int preset) const override { return m_frames.at(preset); }
    CControlPTZ& Ptz() override { return m_ptz; }

    RecordingSerialDriver m_driver;
    CControlPTZ m_ptz;
    std::map<int, std::vector<std::uint8_t>> m_frames;
};

// A tour over a real serial line to a pseudo-terminal, with receiver model
// 16: its address is the camera number plus one, and its go-to-preset frame
// is AA 63, the address and the preset each as an ASCII digit, and four 00.
class PtyTourTest : public TourRig {
protected:
    PtyTourTest()
    {
        m_map.Map("COM1", m_pty.SlavePath());
        const tagRECEIVERTYPE row16{16, 1};
        EXPECT_TRUE(m_ptz.SetPort(&row16));
    }
    ~PtyTourTest() override { m_tour.Stop(); }

    std::vector<std::uint8_t> Bytes() override
    {
        // Bytes on their way through the terminal arrive within the quiet time.
        const std::vector<std::uint8_t> more = m_pty.ReadAvailable(2);
        m_received.insert(m_received.end(), more.begin(), more.end());
        return m_received;
    }
    void ClearBytes() override
    {
        m_pty.ReadAvailable(20);
        m_received.clear();
    }
    void Drain() override
    {
        const std::vector<std::uint8_t> more = m_pty.ReadAvailable(20);
        m_received.insert(m_received.end(), more.begin(), more.end());
    }
    std::vector<std::uint8_t> Frame(int preset) const override
    {
        return {0xAA, 0x63, 0x30 + kChannel + 1, static_cast<std::uint8_t>(0x30 + preset), 0x00, 0x00, 0x00, 0x00};
    }

    CControlPTZ& Ptz() override { return m_ptz; }

    Pty m_pty;
    TempComMap m_map;
    CControlPTZ m_ptz;
    std::vector<std::uint8_t> m_received;
};

TEST_F(TourTest, BackAndForthVisitsTheEndsOncePerPassAndDwellsAtEachStep)
{
    SetSteps({{1, 5}, {2, 7}, {3, 5}});
    m_reverse = 1;
    Start();
    const std::vector<int> presets = {1, 2, 3, 2, 1, 2, 3, 2};
    const std::vector<std::uint64_t> times = RunUntil(presets);
    ASSERT_EQ(times.size(), presets.size());
    const std::map<int, std::uint64_t> dwell = {{1, 5000}, {2, 7000}, {3, 5000}};
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], dwell.at(presets[i - 1]) + 100) << i;
}

TEST_F(TourTest, TheStepsEndBeforeTheFirstDwellBelowFiveSeconds)
{
    SetSteps({{1, 4}, {2, 9}});
    Start();
    AdvanceSeconds(40);
    EXPECT_TRUE(Bytes().empty()) << "a first dwell of 4 moves nothing";
    m_tour.Stop();

    CScenarioThread second(kChannel);
    SetSteps({{5, 5}, {6, 4}, {7, 9}});
    second.Attach({m_preset, m_dwell, &m_pause, &m_reverse, &Ptz()});
    second.Resume();
    RunUntil({5, 5, 5});
    second.Stop();
}

TEST_F(TourTest, PauseHoldsTheCurrentPresetAndTheTourGoesOnWithTheSameStep)
{
    SetSteps({{1, 5}, {2, 5}, {3, 5}});
    Start();
    RunUntil({1});
    SetPause(1);
    AdvanceSeconds(30);
    EXPECT_EQ(Bytes(), Expected({1})) << "held at preset 1";
    SetPause(0);
    RunUntil({1, 2, 3, 1});
}

TEST_F(TourTest, StoppingATourNeverCutsACommandNorLeavesAThread)
{
    const int threads = platform::testing::CountThreads();
    StopAtRandomMoments(20);
    EXPECT_TRUE(WaitUntil([&] { return platform::testing::CountThreads() <= threads; }));
}

// The same tours on the receiver's line, byte for byte.
TEST_F(PtyTourTest, BackAndForthSendsTheStepsPresetsInTurn)
{
    SetSteps({{1, 5}, {2, 7}, {3, 5}});
    m_reverse = 1;
    Start();
    RunUntil({1, 2, 3, 2, 1, 2, 3, 2});
}

TEST_F(PtyTourTest, AFirstDwellOfFourMovesNothing)
{
    SetSteps({{1, 4}, {2, 9}});
    Start();
    AdvanceSeconds(20);
    Drain();
    EXPECT_TRUE(Bytes().empty()) << Hex(Bytes());
}

TEST_F(PtyTourTest, PauseHoldsThePresetAndTheTourGoesOnWithTheSameStep)
{
    SetSteps({{1, 5}, {2, 5}, {3, 5}});
    Start();
    RunUntil({1});
    SetPause(1);
    AdvanceSeconds(20);
    Drain();
    EXPECT_EQ(Bytes(), Expected({1})) << "held at preset 1";
    SetPause(0);
    RunUntil({1, 2, 3, 1});
}

TEST_F(PtyTourTest, StoppingATourThroughItsFlagNeverCutsAFrame)
{
    StopAtRandomMoments(5);
}

} // namespace
