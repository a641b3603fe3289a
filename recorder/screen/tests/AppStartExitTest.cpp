// The recorder's start and exit: the start/exit mode and its log records, the
// refusals, the language switch, the exit modes and the failed engine start.
#include <cstring>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "recorder/core/CConfigManager.h"

namespace {

using screentest::ScreenRig;

// The raw record with this text, checked field by field at the offsets of
// the log record.
void ExpectRecord(const std::vector<LOG_RECORD>& records, const char* text, std::uint32_t code, const char* module,
                  std::int32_t channel, std::int32_t flag)
{
    // Checks the first record whose text matches and then returns, so later duplicates are not
    // looked at; rig.Count is the way to prove how often a text was logged.
    for (const LOG_RECORD& r : records) {
        if (std::strcmp(r.szText, text) != 0)
            continue;
        // Reading bytes instead of members makes the test fail if the layout shifts: code at 0,
        // flag at 12, module text from 16, channel at 40, message from 44. That leaves the module
        // text 24 bytes, terminator included. memcpy avoids alignment and aliasing trouble in the
        // number reads.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        std::uint32_t rawCode;
        std::int32_t rawFlag, rawChannel;
        std::memcpy(&rawCode, bytes + 0, 4);
        std::memcpy(&rawFlag, bytes + 12, 4);
        std::memcpy(&rawChannel, bytes + 40, 4);
        EXPECT_EQ(rawCode, code) << text;
        EXPECT_EQ(rawFlag, flag) << text;
        EXPECT_EQ(rawChannel, channel) << text;
        EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 16), module) << text;
        EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 44), text);
        return;
    }
    ADD_FAILURE() << "no record \"" << text << "\"";
}

// One rig serves a whole test, so registry, log, message boxes and power flags carry over from one
// application run to the next. Tests rely on this to check what a second start reads.
class AppStartExit : public ::testing::Test {
protected:
    // Runs the whole start with `hooks`, `inDialog` on the main dialog, and the exit.
    int RunApp(const std::function<void(CSentryApp&, CSentryDlg&)>& inDialog, const std::string& commandLine = "")
    {
        SentryAppHooks hooks;
        hooks.factory = &rig.factory;
        // The hook is handed to the constructor before the application exists, so it captures this
        // pointer by reference and finds it filled when InitInstance runs the dialog.
        CSentryApp* appPointer = nullptr;
        hooks.onMainDialog = [&](CSentryDlg& dialog) {
            ranDialog = true;
            startModeWhileRunning = ReadStartMode();
            inDialog(*appPointer, dialog);
        };
        CSentryApp app(hooks);
        appPointer = &app;
        // False is expected after a good run as well as after a refusal; the status from
        // ExitInstance, 0 or 1, tells them apart.
        EXPECT_FALSE(app.InitInstance(commandLine));
        records = rig.Log().Records();
        const int status = app.ExitInstance();
        rig.ReattachLog();
        records = rig.Log().Records();
        return status;
    }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : rig.env.messages.Boxes())
            texts.push_back(box.text + "|" + box.caption);
        return texts;
    }

    ScreenRig rig;
    bool ranDialog = false;
    std::uint32_t startModeWhileRunning = 0;
    std::vector<LOG_RECORD> records;
};

TEST_F(AppStartExit, ABrokenInstallationIsRefusedAndStaysBroken)
{
    // The missing case has to come first: it relies on no start mode having been written, and the
    // other two write one into the same registry.
    const struct {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"missing", [] {}},
        {"five", [] { WriteStartMode(5); }},
        {"zero", [] { WriteStartMode(0); }},
    };
    for (const auto& c : cases) {
        c.setUp();
        // Comparing with the value before shows that a refusal does not repair the mode: a 5 is
        // still 5 afterwards.
        const std::uint32_t before = ReadStartMode();
        CSentryApp app;
        EXPECT_FALSE(app.InitInstance("")) << c.name;
        EXPECT_EQ(app.ExitInstance(), 1) << c.name;
        rig.ReattachLog();
        EXPECT_EQ(BoxTexts().back(), "Install is not correct.\nPlease reInstall.|Fatal Error") << c.name;
        EXPECT_EQ(ReadStartMode(), before) << c.name;
    }
    EXPECT_EQ(rig.Count(">>> Start Sentry Version 2.7 Build 0514b [FIRST]"), 0);
}

TEST_F(AppStartExit, AnUnreadableRegistryReadsAsABrokenInstallation)
{
    const std::string path = platform::RegistryFilePath();
    // A folder at the path of the registry file cannot be read as a file, even by root, whom
    // permission bits would not stop.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    CSentryApp app;
    EXPECT_FALSE(app.InitInstance(""));
    EXPECT_EQ(app.ExitInstance(), 1);
    EXPECT_EQ(BoxTexts().back(), "Install is not correct.\nPlease reInstall.|Fatal Error");
    ::rmdir(path.c_str());
}

TEST_F(AppStartExit, FirstStartRunsAndANormalExitWritesOne)
{
    WriteStartMode(kStartModeFirst);
    const int status = RunApp([](CSentryApp&, CSentryDlg& dialog) { dialog.postMessage(CSentryDlg::kWmShutdown); });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ranDialog);
    // 2 stands in the registry during the run; it would stay behind if the program died before its
    // exit could write 1.
    EXPECT_EQ(startModeWhileRunning, 2u);
    ExpectRecord(records, ">>> Start Sentry Version 2.7 Build 0514b [FIRST]", 0x10000000, "CSentryApp", -1, 0);
    ExpectRecord(records, "<<< Exit Sentry [NORMAL]", 0x10000000, "CSentryApp", -1, 0);
    ExpectRecord(records, ("InstallPath:" + rig.install).c_str(), 0x10000000, "CSentryApp", -1, 1);
    EXPECT_EQ(ReadStartMode(), 1u);
    EXPECT_TRUE(rig.power.flags_.empty());
    // The next start reads the normal end.
    RunApp([](CSentryApp&, CSentryDlg& dialog) { dialog.postMessage(CSentryDlg::kWmShutdown); });
    ExpectRecord(records, ">>> Start Sentry Version 2.7 Build 0514b [NORMAL]", 0x10000000, "CSentryApp", -1, 0);
}

TEST_F(AppStartExit, TheRebootExitWritesThreeAndReboots)
{
    WriteStartMode(kStartModeNormal);
    // No shutdown message is posted here: the engine's request alone has to end the dialog.
    RunApp([](CSentryApp&, CSentryDlg& dialog) { dialog.Window()->Engine()->RequestReboot(); });
    ExpectRecord(records, "<<< Exit Sentry [AUTO_REBOOT]", 0x10000000, "CSentryApp", -1, 0);
    EXPECT_EQ(ReadStartMode(), 3u);
    EXPECT_EQ(rig.power.flags_, std::vector<std::uint32_t>{6u});
    RunApp([](CSentryApp&, CSentryDlg& dialog) { dialog.postMessage(CSentryDlg::kWmShutdown); });
    ExpectRecord(records, ">>> Start Sentry Version 2.7 Build 0514b [AUTO_REBOOT]", 0x10000000, "CSentryApp", -1, 0);
}

TEST_F(AppStartExit, ExitModesRebootOrPowerOff)
{
    const struct {
        int exitMode;
        std::vector<std::uint32_t> flags;
    } cases[] = {{0, {}}, {1, {6u}}, {2, {0x0Cu}}};
    // Exit mode 0 makes no power call, 1 passes 6 and 2 passes 0x0C. All three leave start mode 1,
    // whereas a requested reboot passes the same 6 but leaves 3.
    for (const auto& c : cases) {
        WriteStartMode(kStartModeNormal);
        // The rig keeps flags from earlier cases; without this the last case would see 6 and 0x0C
        // together.
        rig.power.flags_.clear();
        RunApp([&](CSentryApp&, CSentryDlg& dialog) {
            dialog.Window()->Engine()->GetConfigManager()->m_nExitMode = c.exitMode;
            dialog.postMessage(CSentryDlg::kWmShutdown);
        });
        EXPECT_EQ(rig.power.flags_, c.flags) << c.exitMode;
        EXPECT_EQ(ReadStartMode(), 1u);
    }
}

TEST_F(AppStartExit, AFailingEngineStartShowsItsErrorAndExitsNormally)
{
    WriteStartMode(kStartModeNormal);
    rig.factory.failAt = "ConfigManager";
    const int status = RunApp([](CSentryApp&, CSentryDlg&) { ADD_FAILURE() << "the dialog must not run"; });
    EXPECT_FALSE(ranDialog);
    // Unlike a refused start, which gives 1, a failed engine start still counts as a normal end:
    // status 0 and start mode 1.
    EXPECT_EQ(status, 0);
    const auto boxes = rig.env.messages.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "Error");
    EXPECT_NE(boxes.back().text.find("ConfigManager"), std::string::npos) << boxes.back().text;
    EXPECT_EQ(ReadStartMode(), 1u);
}

TEST_F(AppStartExit, TheLanguageSwitchTakesTheWholeCommandLine)
{
    const struct {
        const char* line;
        unsigned language;
    } cases[] = {{"-l:german", ui::kGerman}, {"-L:GERMAN x", ui::kEnglish}, {"-L:KOREAN", ui::kKorean}};
    // Letter case does not matter but extra text does: "-l:german" selects German, while
    // "-L:GERMAN x" matches nothing and leaves English.
    for (const auto& c : cases) {
        WriteStartMode(kStartModeNormal);
        // The language is global to the process, so German from the first case would otherwise
        // show up in the second.
        ui::StringTable::setLanguage(ui::kEnglish);
        unsigned seen = 0;
        std::string text;
        RunApp(
            [&](CSentryApp&, CSentryDlg& dialog) {
                seen = ui::StringTable::language();
                text = ui::StringTable::utf8(119); // English for every language
                dialog.postMessage(CSentryDlg::kWmShutdown);
            },
            c.line);
        EXPECT_EQ(seen, c.language) << c.line;
        EXPECT_EQ(text, "Exit DVR");
    }
    ui::StringTable::setLanguage(ui::kEnglish);
}

TEST_F(AppStartExit, StartRefusalsEndWithTheirText)
{
    WriteStartMode(kStartModeNormal);
    // Each case breaks one condition and keeps the other good: 0x800 satisfies the 8.0
    // requirement, 0 reads as none installed and 0x700 appears in the text as 7.0. The skin
    // message names SentryArt.dll though the hook asked for NoSuchArt.dll.
    const struct {
        const char* name;
        SentryAppHooks hooks;
        const char* box;
    } cases[] = {
        {"skin", {nullptr, 0x800, "NoSuchArt.dll", {}}, "SentryArt.dll, File not find.|Sentry"},
        {"no graphics", {nullptr, 0, "SentryArt.dll", {}},
         "No DirectX installed.\nSentry require DirectX 8.0 or better.\nPlease install DirectX 8.0 or better.|Fatal "
         "Error"},
        {"old graphics", {nullptr, 0x700, "SentryArt.dll", {}},
         "Low version of DirectX installed(7.0).\nSentry require DirectX 8.0 or better.\nPlease install DirectX 8.0 or "
         "better.|Fatal Error"},
    };
    for (const auto& c : cases) {
        CSentryApp app(c.hooks);
        EXPECT_FALSE(app.InitInstance("")) << c.name;
        EXPECT_EQ(app.ExitInstance(), 1) << c.name;
        rig.ReattachLog();
        EXPECT_EQ(BoxTexts().back(), c.box) << c.name;
        EXPECT_EQ(ReadStartMode(), 1u) << c.name; // never read, never replaced
    }
}

TEST_F(AppStartExit, AnUnreadableSettingsFileGivesTheDisplayDefaults)
{
    WriteStartMode(kStartModeNormal);
    // A folder where the settings file belongs.
    ASSERT_TRUE(std::filesystem::create_directories(platform::SettingsFilePath()));
    CSentryApp app;
    // Prepare alone is enough here: the defaults are in place before any dialog runs.
    ASSERT_TRUE(app.Prepare(""));
    EXPECT_TRUE(app.m_bDisplayChanged); // MaxWindow 1 and ResMode 0
    EXPECT_EQ(app.m_nCheckStart, 1);
    EXPECT_EQ(app.m_nCheckMode, 1);
    app.ExitInstance();
    rig.ReattachLog();
}

} // namespace
