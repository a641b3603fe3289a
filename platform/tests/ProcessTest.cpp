/*
 * Starts real programs through ChildProcess and follows them from start to reaping. The checks
 * compare three views of the same process: the object's own state, a lookup by process id and a
 * search by name. Ending may come from a request, a kill, the program itself or the object's
 * destructor, and the process must be gone from the system afterwards.
 */
#include "platform/Process.h"

#include <algorithm>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ReadWholeFile;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WaitUntil;

bool Contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

TEST(ProcessTest, StartFindEndAndReap)
{
    TempFolder folder("sentry-process");
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    const std::string log = folder / "peer.log";
    ChildProcess child;
    ASSERT_TRUE(child.Start(SENTRY_BUS_PEER, {log, "Process Test"})) << child.ErrorText();
    EXPECT_FALSE(child.Start(SENTRY_BUS_PEER, {log, "Process Test"})) << "one child per object";
    // Text in the log proves that the new program is running. Right after a fork the process may
    // still carry the name of the parent, and the search by name below would miss it.
    ASSERT_TRUE(WaitUntil([&] { return !ReadWholeFile(log).empty(); }));
    // Kept separately, because the checks after End need the id once the object no longer has a
    // child.
    const pid_t pid = child.Id();
    EXPECT_TRUE(child.IsRunning());
    EXPECT_TRUE(IsProcessRunning(pid));
    EXPECT_TRUE(Contains(FindProcesses("platform_bus_peer"), pid));
    EXPECT_FALSE(Contains(FindProcesses("platform_bus"), pid)) << "the whole name counts";
    EXPECT_FALSE(child.Wait(10ms)) << "it runs until asked to end";

    EXPECT_TRUE(child.End(10s));
    EXPECT_EQ(child.ExitStatus(), 0) << "it ended on SIGTERM by itself";
    EXPECT_FALSE(child.Started());
    EXPECT_FALSE(child.IsRunning());
    EXPECT_FALSE(IsProcessRunning(pid)) << "reaped, not a zombie";
    EXPECT_FALSE(Contains(FindProcesses("platform_bus_peer"), pid));
    EXPECT_TRUE(child.Wait(0ms)) << "an ended child stays ended";
    EXPECT_FALSE(child.Terminate());
}

TEST(ProcessTest, ExitStatusesAndFailures)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int status;
    };
    // The argument vector reaches the program untouched, never through a
    // shell: "exit 3; false" is one argument of `test`.
    const Case cases[] = {
        {"/bin/true", {}, 0},
        {"/bin/false", {}, 1},
        {"/usr/bin/test", {"exit 3; false"}, 0},
        {"/usr/bin/test", {"a", "=", "b"}, 1},
    };
    // For `test`, a single non-empty argument is true and gives 0, while comparing "a" with "b"
    // gives 1.
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(c.program, c.arguments)) << child.ErrorText();
        EXPECT_TRUE(child.Wait(10s));
        EXPECT_EQ(child.ExitStatus(), c.status) << c.program;
    }

    ChildProcess missing;
    EXPECT_FALSE(missing.Start("/nonexistent/Medic", {"-n"}));
    EXPECT_NE(missing.ErrorText().find("Medic"), std::string::npos);
    EXPECT_FALSE(missing.Started());
    // An object that never started anything reports false, unlike the ended child above, which
    // reports true.
    EXPECT_FALSE(missing.Wait(0ms));
    TempFolder folder("sentry-process");
    EXPECT_FALSE(missing.Start(folder.path())) << "a folder is no program";

    ChildProcess killed;
    ASSERT_TRUE(killed.Start("/bin/sleep", {"60"}));
    EXPECT_TRUE(killed.Kill());
    EXPECT_TRUE(killed.Wait(10s));
    // Death by a signal is reported as a shell does it: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(killed.ExitStatus(), 128 + SIGKILL);
    // kill() takes 0 as the caller's own process group, so a bare probe with that id would
    // succeed. It has to be ruled out.
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_TRUE(IsProcessRunning(::getpid()));
}

TEST(ProcessTest, DroppingARunningChildEndsAndReapsIt)
{
    pid_t pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start("/bin/sleep", {"60"}));
        pid = child.Id();
        // Only the new owner may end the process. It is destroyed first, and the emptied object
        // after it must do nothing.
        ChildProcess moved(std::move(child));
        EXPECT_EQ(moved.Id(), pid);
        EXPECT_FALSE(child.Started());
    }
    EXPECT_FALSE(IsProcessRunning(pid));
}

} // namespace
} // namespace platform
