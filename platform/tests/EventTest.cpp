/*
 * Checks events and a waitable timer, often from several threads at once. Tests that need a thread
 * to be waiting first spin on the waiter count, and those that send a run of auto-reset signals
 * spin until each is taken, so that results don't hang on scheduling. A wait of 0 merely polls the
 * state. The first timer test drives a fake clock; the second uses real time.
 */
#include "platform/Event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/WaitableTimer.h"

namespace platform {
namespace {

TEST(EventTest, ManualResetWakesEveryWaiterEvenIfResetAtOnce)
{
    Event event(ResetMode::Manual);
    constexpr int kWaiters = 8;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            if (event.Wait(60'000))
                ++woken;
        });
    // A signal that is reset at once helps only threads already waiting, so all 8 must be counted
    // before Set. A late thread would sit out its 60 seconds and leave woken short.
    while (event.WaiterCount() < kWaiters)
        std::this_thread::yield();
    // Nothing separates Set from Reset, so a waiter may run again only after the state is clear.
    // It must still return true, which merely rechecking the state on waking would not give.
    event.Set();
    event.Reset();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(woken, kWaiters);
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, AutoResetWakesOneWaiterPerSet)
{
    Event event(ResetMode::Auto);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads share two signals, so two waits succeed and the other two end with
            // false after their 1000 ms.
            if (event.Wait(1000))
                ++woken;
        });
    for (int signal = 0; signal < 2; ++signal) {
        event.Set();
        // A second Set on an event that is still set would add nothing, and one thread would be
        // woken instead of two.
        while (event.IsSet()) // until a waiter has taken it
            std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();
    // Each Set either wakes one waiter or stays set until one comes.
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, StateWithoutWaiters)
{
    Event manual(ResetMode::Manual, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)) << "a manual-reset event stays set";
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    Event automatic(ResetMode::Auto);
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0)) << "an auto-reset event resets when taken";

    automatic.Pulse();
    EXPECT_FALSE(automatic.Wait(0)) << "a pulse without waiters is lost";
    manual.Pulse();
    EXPECT_FALSE(manual.IsSet());
}

TEST(EventTest, TimedWaitTimesOut)
{
    Event event(ResetMode::Manual);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(WaitAny({&event}, 0), kWaitTimeout);
}

TEST(EventTest, PulseWakesPresentWaiters)
{
    Event event(ResetMode::Manual);
    bool woken = false;
    std::thread waiter([&] { woken = event.Wait(60'000); });
    // A pulse leaves no state behind, so the waiter must be counted before it is sent.
    while (event.WaiterCount() == 0)
        std::this_thread::yield();
    event.Pulse();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, WaitAnyReturnsTheSignalledIndexAndConsumesOnlyIt)
{
    Event a(ResetMode::Auto), b(ResetMode::Auto), c(ResetMode::Auto);
    b.Set();
    c.Set();
    // With b and c both set, the lower index wins: 1 first, then 2, then a timeout as both are
    // used up.
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_TRUE(c.IsSet()) << "only the returned event is consumed";
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 2);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitTimeout);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.Set();
    });
    EXPECT_EQ(WaitAny({&a, &b, &c}, 10'000), 2);
    setter.join();
    EXPECT_FALSE(c.IsSet());
}

TEST(EventTest, AutoResetSignalGoesToExactlyOneOfTwoMultiWaiters)
{
    // Many rounds of two threads waiting on the same pair: each signal is taken once.
    Event shared(ResetMode::Auto), stop(ResetMode::Manual);
    std::atomic<int> taken{0};
    auto worker = [&] {
        // stop comes first in the list: its index 0 ends the loop, as does a timeout, and only
        // index 1 counts as a signal.
        while (WaitAny({&stop, &shared}, 10'000) == 1)
            ++taken;
    };
    std::thread t1(worker), t2(worker);
    constexpr int kSignals = 2000;
    for (int i = 0; i < kSignals; ++i) {
        shared.Set();
        while (shared.IsSet())
            std::this_thread::yield();
    }
    // IsSet turns false when a worker takes the signal, which is before it adds to taken, so the
    // count may lag behind the last round.
    while (taken < kSignals)
        std::this_thread::yield();
    stop.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(taken, kSignals);
}

TEST(EventTest, NamedEventsAreSharedByName)
{
    // Starts as true so that the check below proves the call wrote false.
    bool existed = true;
    auto first = OpenNamedEvent("SendWaitEvent[3]", ResetMode::Manual, false, &existed);
    EXPECT_FALSE(existed);
    auto second = OpenNamedEvent("SendWaitEvent[3]", ResetMode::Auto, true, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second->Mode(), ResetMode::Manual) << "opening keeps the creator's mode";
    EXPECT_FALSE(second->IsSet());
    auto other = OpenNamedEvent("SendWaitEvent[4]", ResetMode::Manual, false);
    EXPECT_NE(first.get(), other.get());
}

TEST(WaitableTimerTest, FiresAtOnceThenPeriodicallyAndCollapsesMissedPeriods)
{
    // The timer runs on the process clock: a clock that moves only when told
    // makes every signal and every missing one certain.
    FakeClock clock;
    ScopedClock scoped(clock);
    WaitableTimer timer;
    EXPECT_FALSE(timer.Wait(0)) << "an unarmed timer never signals";
    timer.Set(0, 20);
    EXPECT_TRUE(timer.Wait(0)) << "due at once";
    EXPECT_FALSE(timer.Wait(0)) << "one signal per period";
    clock.AdvanceMs(19);
    EXPECT_FALSE(timer.Wait(0)) << "not before its period";
    clock.AdvanceMs(1);
    EXPECT_TRUE(timer.Wait(0));
    // From 20 to 90 the periods due at 40, 60 and 80 pass, yet one signal remains. Ten more reach
    // 100, the next multiple of 20, not 90 + 20.
    clock.AdvanceMs(70);
    EXPECT_TRUE(timer.Wait(0));
    EXPECT_FALSE(timer.Wait(0)) << "missed periods collapse into one signal";
    clock.AdvanceMs(10);
    EXPECT_TRUE(timer.Wait(0)) << "the period goes on from its own schedule (due at 100)";
    timer.Cancel();
    clock.AdvanceMs(100);
    EXPECT_FALSE(timer.Wait(0)) << "a cancelled timer never signals";

    // A waiter sees the clock move while it waits.
    timer.Set(50);
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.AdvanceMs(50);
    });
    EXPECT_TRUE(timer.Wait(60'000));
    mover.join();
}

TEST(WaitableTimerTest, OneShotAndRearmWakeAWaiter)
{
    WaitableTimer timer;
    timer.Set(10);
    EXPECT_TRUE(timer.Wait(1000));
    EXPECT_FALSE(timer.IsArmed());
    std::thread arm([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The main thread waits without limit on an unarmed timer, so arming it must itself wake
        // the waiter.
        timer.Set(0);
    });
    EXPECT_TRUE(timer.Wait(kInfinite));
    arm.join();
}

} // namespace
} // namespace platform
