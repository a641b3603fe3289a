// The window's wait for a worker of the panel: it wakes on the worker's
// word, never misses a word given before it began, ends at its limit, and
// on the window thread handles the window's events while it waits.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "search/panel/WorkerWait.h"

namespace {

using namespace std::chrono_literals;

// A worker that sets its flag after `delay`, then wakes the waits.
class Worker {
public:
    explicit Worker(std::chrono::milliseconds delay)
        : m_thread([this, delay] {
              std::this_thread::sleep_for(delay);
              m_done.store(true);
              searchpanel::WakeWaiters();
          })
    {
    }
    ~Worker() { m_thread.join(); }
    bool Done() const { return m_done.load(); }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct WaitCase {
    const char* name;
    bool onWindowThread;
    std::chrono::milliseconds workerDelay;
};

TEST(WorkerWait, WakesOnTheWorkersWordFromEitherThread)
{
    // A delay of 0 sets the flag before the wait begins, as often as not.
    const WaitCase cases[] = {
        {"window thread, worker late", true, 100ms},
        {"window thread, worker at once", true, 0ms},
        {"other thread, worker late", false, 100ms},
        {"other thread, worker at once", false, 0ms},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Worker worker(c.workerDelay);
        bool woke = false;
        // A limit far beyond any load: only the worker's word can end the wait
        // before it, and the wait must not take it.
        const auto limit = 60s;
        const auto started = std::chrono::steady_clock::now();
        if (c.onWindowThread) {
            woke = searchpanel::AwaitWorker([&] { return worker.Done(); }, limit);
        } else {
            std::thread waiter([&] { woke = searchpanel::AwaitWorker([&] { return worker.Done(); }, limit); });
            waiter.join();
        }
        EXPECT_TRUE(woke);
        EXPECT_TRUE(worker.Done());
        EXPECT_LT(std::chrono::steady_clock::now() - started, limit);
    }
}

TEST(WorkerWait, EndsAtTheLimitWhenNoWordComes)
{
    for (const bool onWindowThread : {true, false}) {
        SCOPED_TRACE(onWindowThread ? "window thread" : "other thread");
        const auto started = std::chrono::steady_clock::now();
        bool woke = true;
        if (onWindowThread) {
            woke = searchpanel::AwaitWorker([] { return false; }, 200ms);
        } else {
            std::thread waiter([&] { woke = searchpanel::AwaitWorker([] { return false; }, 200ms); });
            waiter.join();
        }
        EXPECT_FALSE(woke);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    }
}

TEST(WorkerWait, TheWindowsEventsRunWhileItWaits)
{
    // The worker ends only once a queued call of the window thread has run:
    // a wait that did not handle the window's events would reach its limit.
    std::promise<void> eventRan;
    std::future<void> eventSeen = eventRan.get_future();
    std::atomic<bool> done{false};
    QTimer::singleShot(50, QCoreApplication::instance(), [&] { eventRan.set_value(); });
    std::thread worker([&] {
        if (eventSeen.wait_for(20s) != std::future_status::ready)
            return;
        done.store(true);
        searchpanel::WakeWaiters();
    });
    const bool woke = searchpanel::AwaitWorker([&] { return done.load(); }, 20s);
    worker.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(done.load());
}

} // namespace
