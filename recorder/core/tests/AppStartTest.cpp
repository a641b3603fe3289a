// The start's decisions without a window: version text, language switch,
// start/exit mode, install folder, the single-instance lock, the system check
// and the helper programs' command lines.
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/ChildProgram.h"
#include "platform/InstanceLock.h"
#include "recorder/core/PowerService.h"

namespace {

TEST(VersionText, FormatsTheProductVersion)
{
    // The third number is padded to four digits and the fourth becomes a letter, 0 for a up to 25
    // for z. So 2,7,514,1 ends in 0514b, while 26 has no letter and makes the whole text unknown,
    // as does a missing field.
    const struct {
        const char* version;
        const char* text;
    } cases[] = {
        {"2,7,514,1", "2.7 Build 0514b"},
        {"1,2,123,0", "1.2 Build 0123a"},
        {"3,0,7,25", "3.0 Build 0007z"},
        {"2,7,514", "Unknown Version"},
        {"", "Unknown Version"},
        {"2,7,514,26", "Unknown Version"},
        {"a,b,c,d", "Unknown Version"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVersionText(c.version), c.text) << c.version;
    EXPECT_EQ(FormatVersionText(kSentryProductVersion), "2.7 Build 0514b");
}

TEST(LanguageSwitch, OnlyAWholeCommandLineSelects)
{
    // The values are Windows language identifiers. Case does not matter, but a space before the
    // switch or text after it already makes it no match.
    const struct {
        const char* line;
        std::optional<unsigned> language;
    } cases[] = {
        {"-l:german", 0x407u},     {"-L:GERMAN", 0x407u},   {"-L:English", 0x409u}, {"-L:KOREAN", 0x412u},
        {"-L:JAPANESE", 0x411u},   {"-L:CHINESE", 0x404u},  {"-L:PORTUGUESE", 0x416u},
        {"-L:GERMAN x", std::nullopt}, {" -L:GERMAN", std::nullopt}, {"-L:RUSSIAN", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageOfCommandLine(c.line), c.language) << c.line;
}

TEST(StartMode, TagsAndTheRegistryValue)
{
    enginetest::EngineEnvironment env;
    EXPECT_STREQ(StartModeTag(1), "[NORMAL]");
    EXPECT_STREQ(StartModeTag(2), "[ABNORMAL]");
    EXPECT_STREQ(StartModeTag(3), "[AUTO_REBOOT]");
    EXPECT_STREQ(StartModeTag(4), "[FIRST]");
    // 0 is also what ReadStartMode gives for a missing value, so a start without a stored mode
    // gets a null tag, which callers must not print as a string.
    for (std::uint32_t broken : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(StartModeTag(broken), nullptr) << broken;

    EXPECT_EQ(ReadStartMode(), 0u); // missing
    ASSERT_TRUE(WriteStartMode(4));
    EXPECT_EQ(ReadStartMode(), 4u);
    // Reads past the helper functions, to pin the key and value name under which the mode is
    // stored.
    EXPECT_EQ(platform::Registry().ReadDword(platform::RegistryHive::CurrentUser, "SOFTWARE\\Overseer\\Sentry\\CheckSum",
                                             "ErrorCheck"),
              4u);
    // A registry file that cannot be read reads as missing.
    const std::string path = platform::RegistryFilePath();
    ::unlink(path.c_str());
    // A folder in the file's place cannot be read even by root, whom file permissions would not
    // stop. The unlink has to come first, as mkdir fails on a path that exists.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(ReadStartMode(), 0u);
    ::rmdir(path.c_str());
}

TEST(StartInstallPath, CreatesAFolderThatDoesNotExistYet)
{
    enginetest::EngineEnvironment env;
    const std::string folder = env.store.Folder() + "/not/yet/there";
    // Clears the folder set for tests, so that the path written to the registry next decides.
    platform::SetInstallFolderForTesting({});
    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 platform::kInstallPathValue, folder));
    // The result gains a closing slash that the stored value lacks, and the missing parent folders
    // are made along with the last one.
    EXPECT_EQ(StartInstallPath(), folder + "/");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(OsVersion, DescribesTheKernel)
{
    // The name and the release; the kernel's build text is left out.
    EXPECT_EQ(COsVersion("Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)").GetVersionText(),
              "Linux 6.1.0-18-amd64");
    EXPECT_EQ(COsVersion("Linux", "5.15.7", "#2").GetVersionText(), "Linux 5.15.7");
    // An empty release must not leave a space behind the name.
    EXPECT_EQ(COsVersion("Linux", "", "x").GetVersionText(), "Linux");
    // The default constructor describes the running machine, whose release differs from host to
    // host, so the test is for the prefix alone.
    EXPECT_EQ(COsVersion().GetVersionText().rfind("Linux ", 0), 0u);
    EXPECT_EQ(COsVersion::kOsKind, 6);
}

TEST(InstanceLock, OneHolderAtATimeAndReleasedWithTheObject)
{
    platform::testing::TempFolder temp;
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    // The runtime folder now points into the temporary one, so the test cannot collide with a
    // recorder running on the same machine.
    auto first = platform::InstanceLock::Acquire("VORN_40");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Held());
    EXPECT_EQ(first->Path(), temp.path() + "/sentry/VORN_40.lock");
    struct stat st {};
    ASSERT_EQ(::stat((temp.path() + "/sentry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The second attempt comes from the same process and must still fail; a POSIX record lock
    // would be granted again here.
    EXPECT_EQ(platform::InstanceLock::Acquire("VORN_40"), nullptr);
    first.reset();
    EXPECT_NE(platform::InstanceLock::Acquire("VORN_40"), nullptr);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ChildProgram, CommandsNameInstallFolderPrograms)
{
    // The .exe ending is dropped in either case and extra spaces between the arguments vanish. A
    // slash or backslash in the program's name is refused, which keeps the command inside the
    // install folder.
    const struct {
        const char* command;
        bool ok;
        const char* executable;
        std::vector<std::string> arguments;
    } cases[] = {
        {"Sifter.exe -p", true, "/opt/s/Sifter", {"-p"}},
        {"WatchDog.exe", true, "/opt/s/WatchDog", {}},
        {"Medic.EXE  -n", true, "/opt/s/Medic", {"-n"}},
        {"Medic -f", true, "/opt/s/Medic", {"-f"}},
        {"", false, "", {}},
        {"../bin/sh -c x", false, "", {}},
        {"a\\b.exe", false, "", {}},
    };
    for (const auto& c : cases) {
        std::string executable;
        std::vector<std::string> arguments;
        EXPECT_EQ(ChildProgram::ParseCommand("/opt/s", c.command, &executable, &arguments), c.ok) << c.command;
        if (c.ok) {
            EXPECT_EQ(executable, c.executable);
            EXPECT_EQ(arguments, c.arguments);
        }
    }
}

// A stand-in program: a script that writes its arguments to a file.
void WriteArgumentRecorder(const std::string& path, const std::string& output)
{
    // Each run appends one line, so the file shows how often the program ran as well as its
    // arguments. The output path stands in single quotes in the script and must not contain one
    // itself.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << output << "'\n";
    ::chmod(path.c_str(), 0755);
}

std::string ReadAll(const std::string& path)
{
    // A file that does not exist reads as empty, the same as a program that has not run.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SystemCheck, RunsMedicByTheVerifySettingsAndWaits)
{
    enginetest::EngineEnvironment env;
    const std::string install = platform::InstallFolder();
    platform::CreateFolderTree(install + "Config");
    const std::string output = env.store.Folder() + "/medic-args";
    WriteArgumentRecorder(install + "Medic", output);
    // The logger keeps a pointer into env, so the sink is taken away again at the end of the test,
    // before env is destroyed.
    CLogger::Instance()->SetRecordSinkForTesting(&env.store.Log());

    // [Verify] missing: "-n", and the program has ended when the call returns.
    RunSystemCheck(install, platform::SettingsFilePath());
    EXPECT_EQ(ReadAll(output), "-n\n") << env.store.Log().Dump();
    EXPECT_EQ(env.store.Log().Count("Start Medic.", "CSentryApp"), 1);

    // The first value turns the check on and the second picks the switch: {1, 0} runs with -f, and
    // {0, 0} below starts nothing, which leaves the output unchanged.
    ASSERT_TRUE(WriteVerify(platform::SettingsFilePath(), {1, 0}));
    RunSystemCheck(install, platform::SettingsFilePath());
    EXPECT_EQ(ReadAll(output), "-n\n-f\n");

    ASSERT_TRUE(WriteVerify(platform::SettingsFilePath(), {0, 0}));
    RunSystemCheck(install, platform::SettingsFilePath());
    EXPECT_EQ(ReadAll(output), "-n\n-f\n");

    ASSERT_TRUE(WriteVerify(platform::SettingsFilePath(), {1, 1}));
    ::unlink((install + "Medic").c_str());
    RunSystemCheck(install, platform::SettingsFilePath());
    EXPECT_EQ(env.store.Log().Count("Failed to start Medic.", "CSentryApp"), 1);
    // The two are the -n and -f runs; neither the switched-off check nor the failed start adds a
    // record of a start.
    EXPECT_EQ(env.store.Log().Count("Start Medic."), 2);
    CLogger::Instance()->SetRecordSinkForTesting(nullptr);
}

TEST(ChildProgram, QuitEndsAProgramAndReapsIt)
{
    platform::testing::TempFolder temp;
    // With exec the sleep replaces the shell, so the signal from Quit reaches it directly. Its 30
    // seconds exceed the 10-second wait below, so ending by itself could not pass for a quit.
    std::ofstream(temp.path() + "/Sleeper") << "#!/bin/sh\nexec sleep 30\n";
    ::chmod((temp.path() + "/Sleeper").c_str(), 0755);
    ChildProgram program;
    ASSERT_TRUE(program.Start(temp.path(), "Sleeper.exe"));
    EXPECT_TRUE(program.IsRunning());
    EXPECT_FALSE(program.Wait(0));
    program.Quit();
    EXPECT_TRUE(program.Wait(10000));
    EXPECT_FALSE(program.IsRunning());
    // An end by signal is reported as a shell does, 128 plus the signal's number: 143 for SIGTERM.
    EXPECT_EQ(program.ExitStatus(), 128 + SIGTERM);
    ChildProgram missing;
    // A program that is not there fails in Start itself, not as a child that ends at once.
    EXPECT_FALSE(missing.Start(temp.path(), "Nothing.exe"));
    EXPECT_FALSE(missing.Started());
}

TEST(SystemPower, RunsNothingUnlessTheInstallationAllowsIt)
{
    enginetest::EngineEnvironment env;
    CLogger::Instance()->SetRecordSinkForTesting(&env.store.Log());
    EXPECT_FALSE(SystemPower().Shutdown(kExitRebootForce));
    EXPECT_EQ(env.store.Log().Count("Shutdown request 0x6 not carried out (AllowPowerControl off)"), 1);
    // CommandFor just builds the command line, so the reboot and power-off commands can be
    // compared without running them.
    EXPECT_EQ(SystemPower::CommandFor(kExitRebootForce), (std::vector<std::string>{"systemctl", "reboot"}));
    EXPECT_EQ(SystemPower::CommandFor(kExitPowerOffForce), (std::vector<std::string>{"systemctl", "poweroff"}));
    CLogger::Instance()->SetRecordSinkForTesting(nullptr);
}

} // namespace
