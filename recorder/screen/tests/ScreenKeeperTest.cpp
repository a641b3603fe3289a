// The display kept awake through stand-ins for xset and xrandr that print a
// display's answers and note every call: the user's values saved, blanking
// off, the size switched only where the screen offers 800 x 600, and
// everything back at the end, also after a run that was killed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "recorder/screen/ScreenKeeper.h"

namespace {

// The expected restoring calls are read off these numbers: timeout 420 and cycle 30 come back as
// "xset s 420 30", blanking "no" as "s noblank", exposures "yes" as "s expose", and the three
// power times as "xset dpms 300 400 500". A value changed here must change there too.
const char kQueryWithDpms[] = "Screen Saver:\n"
                              "  prefer blanking:  no    allow exposures:  yes\n"
                              "  timeout:  420    cycle:  30\n"
                              "DPMS (Energy Star):\n"
                              "  Standby: 300    Suspend: 400    Off: 500\n"
                              "  DPMS is Enabled\n"
                              "  Monitor is On\n";
// Without a line saying that DPMS is enabled, neither the switching off nor the restoring may
// contain a dpms call.
const char kQueryWithoutDpms[] = "Screen Saver:\n"
                                 "  prefer blanking:  yes    allow exposures:  yes\n"
                                 "  timeout:  600    cycle:  600\n"
                                 "DPMS (Energy Star):\n"
                                 "  Server does not have the DPMS Extension\n";
// The current size, 1280 x 1024, is the one the tests expect back after a switch to 800 x 600.
const char kScreenWith800[] = "Screen 0: minimum 320 x 200, current 1280 x 1024, maximum 8192 x 8192\n"
                              "VGA-1 connected primary 1280x1024+0+0 376mm x 301mm\n"
                              "   1280x1024     60.02*+\n"
                              "   1024x768      60.00  \n"
                              "   800x600       60.32    56.25  \n"
                              "   640x480       59.94  \n";
const char kScreenWithout800[] = "Screen 0: minimum 1 x 1, current 1024 x 768, maximum 1024 x 768\n"
                                 "screen connected 1024x768+0+0 0mm x 0mm\n"
                                 "   1024x768       0.00* \n";

class ScreenKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The answer is printed only for a query; a call that sets something is just noted.
        Tool("xset", "[ \"$1\" = q ] && cat \"$here/xset.out\"");
        Tool("xrandr", "[ \"$1\" = --current ] && cat \"$here/xrandr.out\"");
    }
    // A stand-in that notes "name arguments" and then runs `body`.
    void Tool(const std::string& name, const std::string& body)
    {
        const std::string path = folder.path() + "/" + name;
        // The call is noted before the body runs, so calls.txt keeps the order of the calls. The
        // closing "exit 0" matters because the test in the body is false for a setting call and
        // would otherwise make the tool report failure.
        std::ofstream(path) << "#!/bin/sh\nhere=$(dirname \"$0\")\necho \"" << name
                            << " $*\" >>\"$here/calls.txt\"\n" << body << "\nexit 0\n";
        ::chmod(path.c_str(), 0755);
    }
    void Answers(const std::string& xset, const std::string& xrandr)
    {
        std::ofstream(folder.path() + "/xset.out") << xset;
        std::ofstream(folder.path() + "/xrandr.out") << xrandr;
    }
    // Returns the calls since the last take and deletes the notes, so each list covers one step.
    // When no tool was called there is no file, and the result is empty.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls;
        std::ifstream in(folder.path() + "/calls.txt");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        std::filesystem::remove(folder.path() + "/calls.txt");
        return calls;
    }
    ScreenKeeper Keeper() const { return ScreenKeeper(state, folder.path() + "/"); }

    platform::testing::TempFolder folder{"screen-keeper"};
    // Must stay below `folder`, since members are initialised in the order of their declaration.
    std::string state = folder.path() + "/screen.state";
};

TEST_F(ScreenKeeperTest, BlankingGoesOffAndTheUsersValuesComeBack)
{
    const struct {
        const char* name;
        const char* query;
        std::vector<std::string> off;
        std::vector<std::string> back;
    } cases[] = {
        {"with power management", kQueryWithDpms,
         {"xset q", "xset s off", "xset -dpms"},
         {"xset s 420 30", "xset s noblank", "xset s expose", "xset dpms 300 400 500", "xset +dpms"}},
        {"without power management", kQueryWithoutDpms,
         {"xset q", "xset s off"},
         {"xset s 600 600", "xset s blank", "xset s expose"}},
    };
    for (const auto& c : cases) {
        Answers(c.query, kScreenWithout800);
        ScreenKeeper keeper = Keeper();
        EXPECT_TRUE(keeper.KeepAwake()) << c.name;
        EXPECT_EQ(TakeCalls(), c.off) << c.name;
        // The file has to exist while blanking is off, because it is all that a start after a kill
        // can restore from.
        EXPECT_TRUE(std::filesystem::exists(state)) << c.name;
        keeper.Restore();
        EXPECT_EQ(TakeCalls(), c.back) << c.name;
        EXPECT_FALSE(std::filesystem::exists(state)) << c.name;
    }
}

TEST_F(ScreenKeeperTest, AStartAfterAKilledRunRestoresItsSavedValuesFirst)
{
    Answers(kQueryWithoutDpms, kScreenWith800);
    {
        ScreenKeeper first = Keeper();
        ASSERT_TRUE(first.KeepAwake());
        ASSERT_TRUE(first.SwitchTo800x600());
        // Killed: no Restore.
    }
    // Drops the first keeper's calls, so that the next list holds the second one's alone.
    TakeCalls();
    ScreenKeeper second = Keeper();
    ASSERT_TRUE(second.KeepAwake());
    // The saved values go back before the new query. In the other order the keeper would save the
    // killed run's settings as the user's own.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"xset s 600 600", "xset s blank", "xset s expose",
                                                     "xrandr -s 1280x1024", "xset q", "xset s off"}));
    second.Restore();
    // No xrandr call here: the second keeper never switched the size.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"xset s 600 600", "xset s blank", "xset s expose"}));
}

TEST_F(ScreenKeeperTest, TheSizeSwitchesOnlyWhereTheScreenOffers800x600)
{
    const struct {
        const char* name;
        const char* screen;
        // The expected result tells whether the screen is at 800 x 600 afterwards, not whether it
        // was switched: "already" gives true with no switch and nothing to put back.
        bool at800;
        std::vector<std::string> calls;
        std::vector<std::string> back;
    } cases[] = {
        {"offered", kScreenWith800, true, {"xrandr --current", "xrandr -s 800x600"}, {"xrandr -s 1280x1024"}},
        {"not offered", kScreenWithout800, false, {"xrandr --current"}, {}},
        {"already", "Screen 0: minimum 1 x 1, current 800 x 600, maximum 800 x 600\n   800x600   0.00*\n", true,
         {"xrandr --current"}, {}},
    };
    for (const auto& c : cases) {
        Answers(kQueryWithoutDpms, c.screen);
        std::filesystem::remove(state);
        ScreenKeeper keeper = Keeper();
        EXPECT_EQ(keeper.SwitchTo800x600(), c.at800) << c.name;
        EXPECT_EQ(TakeCalls(), c.calls) << c.name;
        keeper.Restore();
        EXPECT_EQ(TakeCalls(), c.back) << c.name;
    }
}

TEST_F(ScreenKeeperTest, WithoutTheToolsNothingChanges)
{
    // This folder does not exist, so neither tool can be started; with no values read, no state
    // file may remain for a later start to restore.
    ScreenKeeper keeper(state, folder.path() + "/none/");
    EXPECT_FALSE(keeper.KeepAwake());
    EXPECT_FALSE(keeper.SwitchTo800x600());
    keeper.Restore();
    EXPECT_FALSE(std::filesystem::exists(state));
}

} // namespace
