// The recording budget: the allocation, the pacing within each second, the
// load steps and the budget they move; the request table.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CLoadController.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/tests/EngineTestSupport.h"

namespace {

using enginetest::EngineRig;
using enginetest::FakeEngineTimers;

// These tests pin the arithmetic that turns processor load into picture rates. A sampled load
// gives a step, the step moves a total between 0 and 480, the allocator splits that total over the
// channels' requests, and TestFrame admits pictures by the resulting rates. The allocator and the
// request table are process-wide singletons, so tests destroy them to keep state from leaking into
// the next one. Time comes from a fake clock or from explicit ticks, which keeps counts
// repeatable.
class BudgetTest : public ::testing::Test {
protected:
    void SetUp() override { m_allocator = CFrameRateAllocator::Instance(); }
    void TearDown() override { CFrameRateAllocator::DestroyInstance(); }

    // Clears every channel first, so a shorter list does not inherit rates from the previous case.
    // It only writes the requests; the tests call SetTotal afterwards to have the allowed rates
    // worked out from them.
    void Request(std::initializer_list<int> rates)
    {
        int channel = 0;
        for (auto& rate : m_allocator->m_nRequestRate)
            rate = 0;
        for (int rate : rates)
            m_allocator->m_nRequestRate[channel++] = rate;
    }

    platform::FakeClock m_clock;
    // Declared after m_clock because it refers to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its installation.
    platform::ScopedClock m_scoped{m_clock};
    CFrameRateAllocator* m_allocator = nullptr;
};

TEST_F(BudgetTest, TheTotalIsSharedInProportionToTheRequests)
{
    struct Case {
        int total;
        std::initializer_list<int> requests;
        std::vector<int> allowed;
    };
    // Shares are cut to whole pictures, not rounded: 10 over requests of 30 and 10 gives 7.5 and
    // 2.5, stored as 7 and 2. A total above the sum does not raise a rate beyond its request, and
    // an empty request list gives 0 although the sum to divide by is 0.
    const Case cases[] = {
        {60, {30, 30, 30, 30}, {15, 15, 15, 15}},
        {480, {30, 30, 30, 10}, {30, 30, 30, 10}},
        {10, {30, 10}, {7, 2}},
        {0, {30, 5}, {0, 0}},
        {480, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        Request(c.requests);
        m_allocator->SetTotal(c.total);
        EXPECT_EQ(m_allocator->GetTotal(), c.total);
        for (std::size_t channel = 0; channel < c.allowed.size(); ++channel)
            EXPECT_EQ(m_allocator->GetAllowedRate(static_cast<int>(channel)), c.allowed[channel]) << channel;
    }
}

TEST_F(BudgetTest, EachChannelStoresItsAllowedRateSpreadOverTheSecond)
{
    FakeEngineTimers timers;
    // The four requests add up to 120 against a total of 60, so each is halved to 15; the fifth
    // channel asks for 0.
    Request({30, 30, 30, 30, 0});
    m_allocator->SetTotal(60);
    m_allocator->Start(timers);
    EXPECT_EQ(timers.Period(CFrameRateAllocator::kResetTimerId), 1000);

    // Pictures offered every millisecond for five seconds; the reset timer
    // fires on every whole second.
    for (int second = 0; second < 5; ++second) {
        int admitted[5] = {};
        int firstAt = -1;
        for (int ms = 0; ms < 1000; ++ms) {
            for (int channel = 0; channel < 5; ++channel)
                if (m_allocator->TestFrame(channel)) {
                    ++admitted[channel];
                    if (channel == 4)
                        firstAt = ms;
                }
            // All five channels are asked at the same millisecond before time moves, so none gains
            // from its place in the loop.
            m_clock.AdvanceMs(1);
        }
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(admitted[channel], 15, 1) << "second " << second << " channel " << channel;
        EXPECT_EQ(admitted[4], 1) << "a channel that asks for nothing stores the first picture of each second";
        EXPECT_EQ(firstAt, 0);
        // The fake timer fires only when told to. After 1000 steps the clock stands on a whole
        // second, so each round begins with a fresh count.
        timers.Fire(CFrameRateAllocator::kResetTimerId);
    }
    m_allocator->Stop();
    EXPECT_EQ(timers.Period(CFrameRateAllocator::kResetTimerId), -1);
    // Channels run from 0 to 15; an index past the end is refused.
    EXPECT_FALSE(m_allocator->TestFrame(16));
}

TEST_F(BudgetTest, ABudgetCoveringTheRequestsKeepsEveryRate)
{
    FakeEngineTimers timers;
    Request({30, 25, 20, 15, 10});
    m_allocator->SetTotal(480);
    m_allocator->Start(timers);
    int admitted[5] = {};
    // Thirty steps of 33 ms make 990 ms, so the run stays inside one second and needs no reset.
    // The requests add up to 100, well under 480.
    for (int frame = 0; frame < 30; ++frame) { // 30 pictures a second from the capture
        for (int channel = 0; channel < 5; ++channel)
            admitted[channel] += m_allocator->TestFrame(channel) ? 1 : 0;
        m_clock.AdvanceMs(33);
    }
    const int expected[5] = {30, 25, 20, 15, 10};
    for (int channel = 0; channel < 5; ++channel)
        EXPECT_NEAR(admitted[channel], expected[channel], 1) << channel;
    m_allocator->Stop();
}

TEST(BudgetStepTest, TheBudgetFollowsTheLoadStep)
{
    struct Case {
        int budget, step, next;
    };
    // A step of -1 means down: 40 is taken off in the cases from 80 up, while small budgets are
    // halved in whole numbers, so 5 gives 2 and 1 gives 0. A positive step is added and capped, as
    // in 470 + 16 = 486, which becomes 480.
    const Case cases[] = {
        {480, -1, 440}, {120, -1, 80}, {100, -1, 60}, {80, -1, 40}, {5, -1, 2}, {1, -1, 0}, {0, -1, 0},
        {476, 8, 480},  {480, 16, 480}, {0, 16, 16},  {440, 0, 440}, {470, 16, 480},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVornManager::NextBudget(c.budget, c.step), c.next) << c.budget << " " << c.step;
}

// The window's 500 ms ticks with a sampler at a set load: one step every five
// ticks (2.5 s), from 480 down to 0 under overload; 85 % holds, 84 % climbs.
TEST(BudgetTickTest, TheLoadMovesTheBudgetEveryFiveTicks)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    CVornManager& engine = *rig.engine;
    SYSTEMTIME now{2026, 12, 4, 17, 12, 0, 0, 0};
    int tick = 0;
    std::vector<std::pair<int, int>> changes; // tick, budget
    // The tick number runs on across calls, so distances between recorded changes stay true. Only
    // ticks that really alter the budget are recorded.
    const auto runTicks = [&](int count) {
        for (int i = 0; i < count; ++i, ++tick) {
            const int before = engine.GetRecordingBudget();
            EXPECT_EQ(engine.OnClockTick(now), 1);
            if (engine.GetRecordingBudget() != before)
                changes.push_back({tick, engine.GetRecordingBudget()});
            // Two ticks of 500 ms make a second, so the seconds move on every other tick.
            now.wSecond = static_cast<std::uint16_t>((now.wSecond + (i % 2)) % 60);
        }
    };
    *rig.factory.load = 95;
    runTicks(100);
    // Eleven steps of 40 lead from 480 to 40, then six halvings reach 0. These 17 steps need about
    // 85 of the 100 ticks; later steps leave 0 as it is and record nothing.
    const std::vector<int> expected = {440, 400, 360, 320, 280, 240, 200, 160, 120, 80, 40, 20, 10, 5, 2, 1, 0};
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(changes[i].second, expected[i]);
        if (i > 0) {
            EXPECT_EQ(changes[i].first - changes[i - 1].first, 5) << "a step every 2.5 s";
        }
    }
    EXPECT_EQ(CFrameRateAllocator::Instance()->GetTotal(), 0);

    // Climb back a little, then hold at 85 %, then 84 % adds 8 per step.
    *rig.factory.load = 10;
    changes.clear();
    runTicks(10);
    ASSERT_FALSE(changes.empty());
    const int held = engine.GetRecordingBudget();
    *rig.factory.load = 85;
    // These ticks may still change the budget because of the earlier low load, so only the next
    // thirty are required to show no change.
    runTicks(30);
    *rig.factory.load = 85;
    changes.clear();
    runTicks(30);
    EXPECT_TRUE(changes.empty());
    EXPECT_GE(engine.GetRecordingBudget(), held);
    const int before = engine.GetRecordingBudget();
    *rig.factory.load = 84;
    // 25 ticks hold five steps, which add 40 in all. The budget is still low here, so the cap of
    // 480 does not cut the sum.
    runTicks(25);
    EXPECT_EQ(engine.GetRecordingBudget(), before + 5 * 8);
    EXPECT_EQ(CFrameRateAllocator::Instance()->GetTotal(), before + 5 * 8);
}

TEST(LoadControllerTest, TheKernelsStatisticsGiveTheLoad)
{
    platform::testing::TempFolder folder("load-test");
    const std::string stat = folder / "stat";
    ProcStatSampler sampler(stat);
    EXPECT_EQ(sampler.Sample(), -1) << "no statistics";
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // sampler reads complete text. The first line sets the base: 1000 ticks in all, 800 of them
    // idle.
    std::ofstream(stat) << "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    EXPECT_EQ(sampler.Sample(), 0) << "the first sample";
    // 1000 more ticks, 800 of them idle or waiting: 20 %.
    std::ofstream(stat) << "cpu  200 0 200 1500 100 0 0 0 0 0\n";
    EXPECT_EQ(sampler.Sample(), 20);
    // 1000 more, 1 idle: 99.9 % rounds to 100.
    std::ofstream(stat) << "cpu  700 0 699 1501 100 0 0 0 0 0\n";
    EXPECT_EQ(sampler.Sample(), 100);
    std::ofstream(stat) << "garbage\n";
    EXPECT_EQ(sampler.Sample(), -1);

    CLoadController family0(std::make_unique<ProcStatSampler>(stat));
    EXPECT_FALSE(family0.Start(true, 0));
    EXPECT_EQ(family0.GetCpuUsage(), -1);
    EXPECT_EQ(family0.GetLoadStep(), 0) << "not started";
    CLoadController later(std::make_unique<ProcStatSampler>(stat));
    // The file still holds garbage, yet starting succeeds and the usage reads 0; -1 is what the
    // controller that refused to start reports.
    EXPECT_TRUE(later.Start(true, 7));
    EXPECT_EQ(later.GetCpuUsage(), 0);
    CLoadController real;
    EXPECT_TRUE(real.Start(true, CLoadController::kOsFamily));
    EXPECT_GE(real.GetCpuUsage(), 0) << "this machine's statistics can be read";
}

TEST(RecordModeTableTest, BitsTheirSavedCopyAndChannelsOutOfRange)
{
    CRecordModeTable* table = CRecordModeTable::Instance();
    EXPECT_EQ(CRecordModeTable::Instance(), table);
    table->SetBits(2, kReqManual | kReqSchedule);
    table->SetBits(2, kReqSensor);
    table->ClearBits(2, kReqManual);
    EXPECT_EQ(table->GetMode(2), kReqSchedule | kReqSensor);
    table->SaveMode(2);
    table->SetMode(2, 0);
    EXPECT_EQ(table->GetSavedMode(2), kReqSchedule | kReqSensor);
    EXPECT_EQ(table->GetMode(2), 0);
    // Writes outside the table are dropped and reads outside it give 0, so callers may pass a bad
    // channel without touching another one's bits.
    table->SetBits(16, 0xFF);
    table->SetBits(-1, 0xFF);
    EXPECT_EQ(table->GetMode(16), 0);
    EXPECT_EQ(table->GetSavedMode(-1), 0);
    CRecordModeTable::Destroy();
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(2), 0) << "a new table starts empty";
    CRecordModeTable::Destroy();
}

} // namespace

// The one filler of the budget: every channel requests its Store FPS when the
// device layer has it on, else 0, and is allocated at once; the running
// second is kept, begun anew, or begun with the one-second timer started.
TEST(FrameBudgetFillTest, RequestsAreTheStoreRatesOfTheChannelsOnAndTheSecondGoesAsAsked)
{
    using Second = CVornManager::BudgetSecond;
    struct Case {
        Second second;
        bool secondBegunAnew;
        bool timerStarted;
    };
    const Case cases[] = {{Second::kKeep, false, false}, {Second::kNew, true, false}, {Second::kStart, true, true}};
    for (const Case& c : cases) {
        EngineRig rig;
        ASSERT_TRUE(rig.Start());
        CVornManager& engine = *rig.engine;
        std::uint32_t enable[kChannelCount] = {};
        for (int ch = 0; ch < kChannelCount; ++ch) {
            enable[ch] = ch % 3 == 0 ? 0 : 1;
            // Each channel gets a different rate, so a mix-up between channels would show. The
            // channels that are on ask for 85 in total.
            engine.m_nStoreFps[ch] = ch + 1;
        }
        ASSERT_TRUE(engine.GetDeviceLayer()->SetChannelSettings(enable, nullptr));
        CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
        allocator->SetTotal(1000);
        // Channel 3 (off, so allowed nothing): the first picture of a second
        // passes, every later one of that second does not, however late.
        allocator->ResetSecond();
        ASSERT_TRUE(allocator->TestFrame(3));
        ASSERT_FALSE(allocator->TestFrame(3));

        engine.FillFrameBudget(c.second);
        for (int ch = 0; ch < kChannelCount; ++ch) {
            const int expected = ch % 3 == 0 ? 0 : ch + 1; // a budget of 1000 covers every request
            EXPECT_EQ(allocator->m_nRequestRate[ch], expected) << ch;
            EXPECT_EQ(allocator->GetAllowedRate(ch), expected) << ch;
        }
        // Channel 3 has already spent its single picture, so another passes only if the fill began
        // a new second.
        EXPECT_EQ(allocator->TestFrame(3), c.secondBegunAnew) << int(c.second);
        EXPECT_EQ(rig.timers.Period(CFrameRateAllocator::kResetTimerId) == 1000, c.timerStarted) << int(c.second);
        // Dropped for each case, so a count or timer from one mode cannot decide the next.
        CFrameRateAllocator::DestroyInstance();
    }
}
