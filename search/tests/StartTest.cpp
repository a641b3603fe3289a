// The program's start as a process: the start kinds, one copy of each kind,
// the data path checks and the install folder.
#include "SifterTestSupport.h"

#include "platform/InstanceLock.h"
#include "search/shell/CSifterApp.h"

namespace {

using namespace siftertest;

// The two kinds of start take different locks, so a visible and a hidden copy can run side by
// side. Each process has its own hook file, which keeps its lines apart from those of the others.
TEST(SifterStart, OneVisibleAndOneHiddenCopyRunAndSecondCopiesEnd)
{
    Installation installation;
    SifterProcess visible(installation, "visible");
    ASSERT_TRUE(visible.Start({"-Y"}));
    // The first copy has to be ready before the next visible start, or the two would race for the
    // lock and either could be the one that ends.
    ASSERT_TRUE(visible.WaitFor("ready visible")) << visible.Dump();
    SifterProcess hidden(installation, "hidden");
    ASSERT_TRUE(hidden.Start({"-p"}));
    ASSERT_TRUE(hidden.WaitFor("ready hidden")) << hidden.Dump();

    // A second visible start says so and ends; a second hidden one ends
    // without a word.
    SifterProcess secondVisible(installation, "second-visible");
    // -R is a different switch from the first copy's -Y, yet both are visible starts and compete
    // for the same lock.
    ASSERT_TRUE(secondVisible.Start({"-R"}));
    ASSERT_TRUE(secondVisible.WaitForEnd());
    EXPECT_EQ(secondVisible.Messages(), std::vector<std::string>{"Already Running Search Program!"});
    EXPECT_FALSE(secondVisible.Said("ready visible"));
    SifterProcess secondHidden(installation, "second-hidden");
    ASSERT_TRUE(secondHidden.Start({"-P"}));
    ASSERT_TRUE(secondHidden.WaitForEnd());
    EXPECT_TRUE(secondHidden.Messages().empty()) << secondHidden.Dump();
    EXPECT_TRUE(secondHidden.Said("already running"));
    EXPECT_TRUE(visible.process.IsRunning());
    EXPECT_TRUE(hidden.process.IsRunning());

    // "View Mode" ends the visible start (status 0) and frees its lock.
    ASSERT_TRUE(::kill(visible.process.Id(), SIGUSR1) == 0);
    ASSERT_TRUE(visible.WaitForEnd());
    EXPECT_EQ(visible.Status(), 0);
    // Getting this lock shows that the ended visible copy let go of it; the null for the other
    // lock shows that the hidden copy still holds its own.
    EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
    EXPECT_EQ(platform::InstanceLock::Acquire(CSifterApp::kHiddenSearchMutex), nullptr);
    ASSERT_TRUE(hidden.process.End(std::chrono::seconds(20)));
}

TEST(SifterStart, ABadDataPathIsRefusedBeforeAnyLock)
{
    Installation installation;
    // A visible copy holds "KORVEL_SEARCH": a refused path never gets as far
    // as asking for it.
    auto holder = platform::InstanceLock::Acquire(CSifterApp::kSearchMutex);
    ASSERT_NE(holder, nullptr);
    const std::string folder = installation.Path("ORBDATA");
    // The bad paths cover a missing folder, channel 16, 30 February, hour 24, minute 60, a letter
    // in the channel number, and quotes around or in place of a path.
    for (const std::string& path : {std::string("record"), folder + "/16-200405151310-0000.ORB",
                                    folder + "/00-200402301310-0000.ORB", folder + "/00-200405152410-0000.ORB",
                                    folder + "/00-200405151360-0000.ORB", folder + "/0A-200405151310-0000.ORB",
                                    std::string("00-200405151310-0000.ORB"), std::string("\"x\""),
                                    std::string("\"")}) {
        SifterProcess sifter(installation, "bad");
        std::filesystem::remove(sifter.hook);
        ASSERT_TRUE(sifter.Start({path}));
        ASSERT_TRUE(sifter.WaitForEnd());
        // Messages() cuts off just the eight characters of "message ", so the blank that opens
        // this text stays and has to match. A start that had asked for the held lock would report
        // a running copy here instead.
        EXPECT_EQ(sifter.Messages(),
                  std::vector<std::string>{" Invalid Data Path Name. Please Input Absolute Path Name"})
            << path << "\n" << sifter.Dump();
        EXPECT_EQ(sifter.Status(), 1);
    }
}

// The folders of this path are never created: the start needs a well-formed name, not an existing
// file.
TEST(SifterStart, APathArrivesWholeWithItsBlanksAndWithoutItsQuotes)
{
    Installation installation;
    const std::string path = installation.Path("a b/ORBDATA 2/00-200405151310-0000.ORB");
    for (const std::string& argument : {"\"" + path + "\"", path}) {
        SifterProcess sifter(installation, "path");
        // Both rounds use the same hook file. A "ready visible" left from the first would satisfy
        // WaitFor before the second program has written anything.
        std::filesystem::remove(sifter.hook);
        ASSERT_TRUE(sifter.Start({argument}));
        ASSERT_TRUE(sifter.WaitFor("ready visible")) << sifter.Dump();
        EXPECT_TRUE(sifter.Said("start 2"));
        EXPECT_TRUE(sifter.Said("path " + path)) << sifter.Dump();
        ASSERT_EQ(::kill(sifter.process.Id(), SIGUSR1), 0);
        ASSERT_TRUE(sifter.WaitForEnd());
        EXPECT_EQ(sifter.Status(), 0);
    }
}

// The recorder's value is the test's install folder, which differs from the default, so a client
// start that fell back on it would show in the "install" line.
TEST(SifterStart, TheClientSwitchesReadTheClientsInstallFolder)
{
    Installation installation;
    installation.SetInstallPath(installation.install);
    const std::string client = installation.Path("client");
    // The order of the rows matters: the client's value stays in the registry once written, so the
    // rows without it come first. The last row then shows that -p still reads the recorder's
    // value.
    const struct {
        std::vector<std::string> arguments;
        bool clientValue;
        std::string expected;
    } cases[] = {
        // The recorder's value is not taken for the client.
        {{"-R"}, false, installation.defaultInstall},
        {{"-Y"}, false, installation.defaultInstall},
        {{"-R"}, true, client + "/"},
        {{"-p"}, true, installation.install},
    };
    for (const auto& c : cases) {
        if (c.clientValue)
            installation.SetInstallPath(client, true);
        SifterProcess sifter(installation, "client");
        std::filesystem::remove(sifter.hook);
        ASSERT_TRUE(sifter.Start(c.arguments));
        ASSERT_TRUE(sifter.WaitFor(c.arguments[0] == "-p" ? "ready hidden" : "ready visible")) << sifter.Dump();
        EXPECT_TRUE(sifter.Said("install " + c.expected)) << c.arguments[0] << "\n" << sifter.Dump();
        // The copy must be gone before the next round, since one left running would hold the lock
        // and the next visible start would end as a second copy.
        ASSERT_TRUE(sifter.process.End(std::chrono::seconds(20)));
    }
}

// Case counts for -R, as -r is taken as a path, but not for -p. Quotes come off only as a pair: a
// lone opening quote stays in the path, and a quoted empty argument still counts as a given path,
// unlike an empty one.
TEST(SifterStart, TheCommandLineGivesTheStartKind)
{
    const struct {
        std::vector<std::string> arguments;
        int kind;
        int hidden;
        int pathGiven;
        std::string path;
    } cases[] = {
        {{}, 1, 0, 0, ""},
        {{""}, 1, 0, 0, ""},
        {{"-p"}, 6, 1, 0, ""},
        {{"-P", "more"}, 6, 1, 0, ""},
        {{"-R"}, 26, 0, 0, ""},
        {{"-Y"}, 42, 0, 0, ""},
        {{"-r"}, 2, 0, 1, "-r"},
        {{"\"/d/x y.ORB\""}, 2, 0, 1, "/d/x y.ORB"},
        {{"/d/x.ORB"}, 2, 0, 1, "/d/x.ORB"},
        {{"\"/d/x.ORB"}, 2, 0, 1, "\"/d/x.ORB"},
        {{"x"}, 2, 0, 1, "x"},
        {{"\"\""}, 2, 0, 1, ""},
    };
    for (const auto& c : cases) {
        CSifterApp app;
        // Parsing returns 1 even for a path such as "x"; whether the name is acceptable is a
        // separate check, IsRecordFilePath.
        EXPECT_EQ(app.ParseCommandLine(c.arguments), 1);
        EXPECT_EQ(app.m_byStartKind, c.kind) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_EQ(app.m_bHidden, c.hidden);
        EXPECT_EQ(app.m_bPathGiven, c.pathGiven);
        EXPECT_EQ(app.m_strDataPath, c.path);
    }
}

// The check works on the text alone, and none of these files exist. It wants an absolute path, a
// two-digit channel from 00 to 15, a real calendar date and time, four more digits and the
// extension in either case.
TEST(SifterStart, ARecordFilePathNamesARealChannelAndTime)
{
    // Some rows sit right at a limit: channel 15 passes and 16 fails, 29 February passes in 2004
    // and fails in 2003. The row ending in -00000.ORB has the right length but its second dash one
    // place early, so length alone is not enough.
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/d/00-200405151310-0000.ORB", true},
        {"/d/15-200402292359-9999.orb", true},
        {"/00-200412310000-0001.ORB", true},
        {"/d/16-200405151310-0000.ORB", false},
        {"/d/00-200302291310-0000.ORB", false}, // 2003 has no 29 February
        {"/d/00-200404311310-0000.ORB", false},
        {"/d/00-200400151310-0000.ORB", false},
        {"/d/00-200405001310-0000.ORB", false},
        {"/d/00-200405152400-0000.ORB", false},
        {"/d/00-200405151260-0000.ORB", false},
        {"/d/00-200405151310-0000.AVI", false},
        {"/d/00-20040515131-00000.ORB", false},
        {"/d/ 0-200405151310-0000.ORB", false},
        {"d/00-200405151310-0000.ORB", false},
        {"00-200405151310-0000.ORB", false},
        {"/d/", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSifterApp::IsRecordFilePath(c.path), c.ok) << c.path;
}

} // namespace
