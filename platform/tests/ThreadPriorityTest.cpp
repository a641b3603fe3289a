/*
 * Checks that each priority level maps to its nice value and that setting it affects only the
 * thread that asks. Each level runs in a new thread, which reports the nice value it ends up with.
 */
#include "platform/ThreadPriority.h"

#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The nice value the calling thread runs at.
int CurrentNice()
{
    // On Linux the nice value belongs to a thread, so the thread id is passed instead of the
    // process id.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(ThreadPriorityTest, EachLevelSetsItsOwnThreadOnly)
{
    struct Case {
        platform::ThreadPriority priority;
        int nice;
    };
    const Case cases[] = {
        {platform::ThreadPriority::Normal, 0},
        {platform::ThreadPriority::AboveNormal, -5},
        {platform::ThreadPriority::Highest, -10},
        {platform::ThreadPriority::TimeCritical, -15},
    };
    const int before = CurrentNice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nice);
        EXPECT_EQ(platform::NiceValueOf(c.priority), c.nice);
        bool set = false;
        // Lies outside the nice range of -20 to 19, so it can't pass for a real reading.
        int seen = 99;
        std::thread([&] {
            set = platform::SetCurrentThreadPriority(c.priority);
            seen = CurrentNice();
        }).join();
        // Raising a priority needs the right to; without it nothing changes.
        if (set)
            EXPECT_EQ(seen, c.nice);
        else
            EXPECT_EQ(seen, before);
    }
    EXPECT_EQ(CurrentNice(), before);
}

} // namespace
