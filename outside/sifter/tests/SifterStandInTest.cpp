// The search program's stand-in against a fake recorder: this test process,
// on the real bus.
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::testing::ReadWholeFile;
using platform::testing::ScopedEnv;
using platform::testing::TempFolder;
using platform::testing::WaitUntil;

// Plays the recorder's side. Each test gets its own runtime folder and log file through the
// environment, which has to be in place before a child starts, since the child reads both from
// there. Messages that come back are collected for the tests to inspect.
class SifterStandInTest : public ::testing::Test {
protected:
    SifterStandInTest()
    {
        // The callback runs on the bus's thread while the test reads the vector on its own, so
        // both sides take the mutex.
        m_token = platform::AddMessageListener(m_fromSearch, [this](std::uintptr_t w, std::intptr_t l) {
            std::lock_guard lock(m_mutex);
            m_fromSearchReceived.emplace_back(w, l);
            return 0L;
        });
        EXPECT_TRUE(platform::AcceptMessageFromOtherProcesses(m_fromSearch));
    }
    // The body runs before the members are destroyed, so the listener, which captures this, is
    // removed while the mutex and the vector still exist.
    ~SifterStandInTest() override
    {
        platform::RemoveMessageListener(m_token);
        platform::CloseMessageBus();
    }

    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadWholeFile(m_log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Looks at the last line only, so an equal line from an earlier step cannot satisfy a later
    // wait once something else has been logged.
    bool LogEndsWith(const std::string& line) const
    {
        return WaitUntil([&] {
            const auto lines = Log();
            return !lines.empty() && lines.back() == line;
        });
    }
    // A failed start is reported without leaving the test, because ASSERT needs a void function;
    // the caller's wait for "ready" then stops it.
    ChildProcess Start(const std::vector<std::string>& arguments)
    {
        ChildProcess child;
        EXPECT_TRUE(child.Start(SENTRY_SIFTER_STANDIN, arguments)) << child.ErrorText();
        return child;
    }
    std::size_t FromSearchCount()
    {
        std::lock_guard lock(m_mutex);
        return m_fromSearchReceived.size();
    }

    // Members are initialised in this order: the folder has to come before the variables and the
    // log path built from it.
    TempFolder m_folder{"sentry-sifter"};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_folder.path().c_str()};
    std::string m_log = m_folder / "sifter.log";
    ScopedEnv m_logEnv{"SENTRY_SEARCH_STANDIN_LOG", m_log.c_str()};
    const platform::MessageId m_toSearch = platform::RegisterMessage("WM_MSG_TO_SEARCH");
    const platform::MessageId m_fromSearch = platform::RegisterMessage("WM_MSG_FROM_SEARCH");
    std::mutex m_mutex;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> m_fromSearchReceived;
    std::uint64_t m_token = 0;
};

TEST_F(SifterStandInTest, HiddenModeHandOverAndBack)
{
    ChildProcess sifter = Start({"-p"});
    // "ready" is written after the listener is registered and opened to other processes; a message
    // sent earlier could be missed.
    ASSERT_TRUE(LogEndsWith("ready"));

    // A second hidden start ends at once and leaves the first alone.
    ChildProcess second = Start({"-P"});
    EXPECT_TRUE(second.Wait(10s));
    EXPECT_EQ(second.ExitStatus(), 0);
    EXPECT_TRUE(sifter.IsRunning());

    // The recorder's window at x = -10, y = 0, 800 x 600: the left edge
    // travels as 0xFFF6 and is read unsigned, beyond the screen, so 0.
    EXPECT_EQ(platform::SendMessageToAll(m_toSearch, 3, (-10 << 16) | (0 & 0xFFFF)), 1);
    EXPECT_EQ(platform::SendMessageToAll(m_toSearch, 4, (800 << 16) | 600), 1);
    EXPECT_EQ(platform::PostMessageToAll(m_toSearch, 1, 0), 1);
    EXPECT_EQ(platform::PostMessageToAll(m_toSearch, 9, 0), 1) << "other values are ignored";
    // Value 9 reaches the default branch, which logs nothing, so the show line stays last.
    ASSERT_TRUE(LogEndsWith("show 0 0 800 600"));
    // Both processes append to the same file, and the second logs its start before it tries the
    // lock, hence the two extra lines.
    EXPECT_EQ(Log(), (std::vector<std::string>{"start hidden", "ready", "start hidden", "already running",
                                               "position 65526 0", "size 800 600", "show 0 0 800 600"}));

    // "View Mode" hides it and tells the recorder; it stays loaded.
    ASSERT_EQ(::kill(sifter.Id(), SIGUSR1), 0);
    // The answer comes from another process at its own pace. FromSearchCount takes the mutex
    // itself, so it must not be held during this wait.
    ASSERT_TRUE(WaitUntil([&] { return FromSearchCount() == 1; }));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_fromSearchReceived[0], (std::pair<std::uintptr_t, std::intptr_t>{0, 0}));
    }
    EXPECT_TRUE(sifter.IsRunning());

    // 2 ends it, and its lock is free for the next hidden start.
    EXPECT_EQ(platform::PostMessageToAll(m_toSearch, 2, 0), 1);
    EXPECT_TRUE(sifter.Wait(10s));
    EXPECT_EQ(sifter.ExitStatus(), 0);
    ChildProcess next = Start({"-p"});
    ASSERT_TRUE(LogEndsWith("ready"));
    EXPECT_TRUE(next.End(10s));
    EXPECT_EQ(Log().back(), "terminated");
}

TEST_F(SifterStandInTest, ShowClampsToTheScreen)
{
    ScopedEnv screen("SENTRY_SEARCH_STANDIN_SCREEN", "1024x768");
    ChildProcess sifter = Start({"-p"});
    ASSERT_TRUE(LogEndsWith("ready"));
    struct Case {
        int x, y, width, height;
        const char* shown;
    };
    // For the second case 900 + 800 = 1700 exceeds 1024, so x becomes 0. The fourth ends at
    // exactly 1024 and 768 and is left alone. In the last, 200 + 600 = 800 exceeds 768, so y
    // becomes 0, while the full width of 1024 is kept.
    const Case cases[] = {
        {100, 50, 640, 480, "show 100 50 800 600"},  // too small: 800 x 600
        {900, 0, 800, 600, "show 0 0 800 600"},      // off the right edge
        {100, 100, 1700, 1300, "show 100 100 800 600"}, // larger than the screen
        {224, 168, 800, 600, "show 224 168 800 600"},   // fits exactly
        {0, 200, 1024, 600, "show 0 0 1024 600"},       // off the bottom
    };
    // One process serves all cases and remembers the last position and size, so both are sent anew
    // before each show.
    for (const Case& c : cases) {
        platform::SendMessageToAll(m_toSearch, 3, (c.x << 16) | c.y);
        platform::SendMessageToAll(m_toSearch, 4, (c.width << 16) | c.height);
        platform::PostMessageToAll(m_toSearch, 1, 0);
        EXPECT_TRUE(LogEndsWith(c.shown)) << c.shown;
    }
}

TEST_F(SifterStandInTest, AVisibleStartEndsOnViewMode)
{
    ChildProcess sifter = Start({});
    ASSERT_TRUE(LogEndsWith("ready"));
    ASSERT_EQ(::kill(sifter.Id(), SIGUSR1), 0);
    EXPECT_TRUE(sifter.Wait(10s));
    EXPECT_EQ(sifter.ExitStatus(), 0);
    EXPECT_EQ(Log().back(), "end");
    // The signal branch that posts to the recorder is taken in hidden mode only.
    EXPECT_EQ(FromSearchCount(), 0u);
}

} // namespace
