// The export program as a process beside the search program: one of them at
// a time, and a relative record file path refused.
#include <csignal>

#include "SifterTestSupport.h"

#include "platform/InstanceLock.h"
#include "search/shell/CSifterApp.h"

namespace {

using namespace siftertest;

// Clipper started with the search program's test hook, so that its message
// boxes become lines of the hook's file.
bool StartClipper(SifterProcess& clipper, const std::vector<std::string>& arguments)
{
    ScopedEnv env("SENTRY_SIFTER_TEST_HOOK", clipper.hook.c_str());
    return clipper.process.Start(CLIPPER_PROGRAM, arguments);
}

TEST(ClipperProcess, RefusedWhileAVisibleSearchProgramRuns)
{
    Installation installation;
    SifterProcess sifter(installation, "sifter");
    ASSERT_TRUE(sifter.Start({"-Y"}));
    ASSERT_TRUE(sifter.WaitFor("ready visible")) << sifter.Dump();

    SifterProcess clipper(installation, "clipper");
    ASSERT_TRUE(StartClipper(clipper, {}));
    ASSERT_TRUE(clipper.WaitForEnd()) << clipper.Dump();
    EXPECT_EQ(clipper.Messages(), std::vector<std::string>{"Already Running Search Program!"}) << clipper.Dump();
    EXPECT_EQ(clipper.Status(), 1);
    EXPECT_TRUE(sifter.process.IsRunning());

    // The search program ends ("View Mode"); a record file path without a
    // folder is refused, and the refusal keeps no lock.
    ASSERT_EQ(::kill(sifter.process.Id(), SIGUSR1), 0);
    ASSERT_TRUE(sifter.WaitForEnd());
    EXPECT_EQ(sifter.Status(), 0);
    SifterProcess relative(installation, "relative");
    ASSERT_TRUE(StartClipper(relative, {"00-200405151300-0000.ORB"}));
    ASSERT_TRUE(relative.WaitForEnd()) << relative.Dump();
    EXPECT_EQ(relative.Messages(),
              std::vector<std::string>{" Invalid Data Path Name. Please Input Absolute Path Name"})
        << relative.Dump();
    EXPECT_EQ(relative.Status(), 1);
    EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
}

// SIGTERM and SIGINT end the export program in order, as its EXIT does.
TEST(ClipperProcess, TerminationSignalsEndItInOrder)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Installation installation;
        SifterProcess clipper(installation, "clipper");
        ASSERT_TRUE(StartClipper(clipper, {}));
        ASSERT_TRUE(clipper.WaitFor("ready visible")) << clipper.Dump();
        ASSERT_EQ(::kill(clipper.process.Id(), signal), 0);
        ASSERT_TRUE(clipper.WaitForEnd()) << clipper.Dump();
        EXPECT_EQ(clipper.Status(), 0) << clipper.Dump();
        EXPECT_TRUE(clipper.Said("quit")) << clipper.Dump();
        EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
    }
}

} // namespace
