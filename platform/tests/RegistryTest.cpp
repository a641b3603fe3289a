/*
 * Exercises the file-backed registry by writing through one Registry object and reading through
 * others, then by looking at the raw file text and its permissions. The fixture gives each test
 * its own temporary folder and a file path inside it, and most tests pass that path to the
 * constructor. The location test instead relies on process-wide state, namely environment
 * variables and a path override, which teardown clears. The last test has threads and forked
 * processes write to one file at the same time and counts what is left.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr auto HKCU = RegistryHive::CurrentUser;
constexpr auto HKLM = RegistryHive::LocalMachine;
constexpr char kSetup[] = "SOFTWARE\\Overseer\\Sentry\\Setup";
constexpr char kGullwingParameters[] = "SYSTEM\\CurrentControlSet\\Services\\Gullwing\\Parameters";

using platform::testing::ScopedEnv;

class RegistryTest : public ::testing::Test {
protected:
    // The override is global to the process, so one left set would redirect later tests that ask
    // for the default location. An empty path removes it.
    void TearDown() override { SetRegistryFileForTesting({}); }

    // The order of these three members matters: they are initialised in declaration order, and
    // each path is built from the one before.
    platform::testing::TempFolder m_folder{"registry-test"};
    const std::string m_dir = m_folder.path();
    const std::string m_path = m_dir + "/sentry/registry.ini";
};

TEST_F(RegistryTest, ValuesRoundTrip)
{
    Registry reg(m_path);
    ASSERT_TRUE(reg.WriteString(HKCU, kSetup, "InstallPath", "/srv/sentry/"));
    ASSERT_TRUE(reg.WriteDword(HKLM, kGullwingParameters, "ChipCount", 8));
    ASSERT_TRUE(reg.WriteDword(HKCU, "SOFTWARE\\Overseer\\Sentry\\CheckSum", "ErrorCheck", 0xFFFFFFFFu));

    // This reader is created once and used to the end of the test, so the later checks also prove
    // that it sees changes made by `reg` after its construction.
    Registry other(m_path); // another reader of the same file
    EXPECT_EQ(other.ReadString(HKCU, kSetup, "InstallPath"), "/srv/sentry/");
    EXPECT_EQ(other.ReadDword(HKLM, kGullwingParameters, "ChipCount"), 8u);
    EXPECT_EQ(other.ReadDword(HKCU, "SOFTWARE\\Overseer\\Sentry\\CheckSum", "ErrorCheck"), 0xFFFFFFFFu);

    // Key paths and value names are matched without regard to case.
    EXPECT_EQ(other.ReadString(HKCU, "software\\overseer\\SENTRY\\setup", "installpath"), "/srv/sentry/");
    // One leading and one trailing backslash are ignored too, so this path names the same key as
    // kGullwingParameters.
    EXPECT_EQ(other.ReadDword(HKLM, "\\system\\currentcontrolset\\services\\gullwing\\parameters\\", "CHIPCOUNT"),
              8u);

    // Texts of any content survive the file.
    const std::string odd = "C:\\SENTRY\\ \"quoted\"\ttab\nline ; # [x] =y é";
    // The file is line-based with quoted texts, so the quote, backslash and newline in this value
    // would break its line if they were stored raw.
    ASSERT_TRUE(reg.WriteString(HKCU, kSetup, "Odd", odd));
    EXPECT_EQ(other.ReadString(HKCU, kSetup, "Odd"), odd);

    // Writing again replaces the value, whatever its type was.
    ASSERT_TRUE(reg.WriteDword(HKCU, kSetup, "installpath", 3));
    EXPECT_EQ(other.ReadDword(HKCU, kSetup, "InstallPath"), 3u);
    EXPECT_EQ(other.ReadString(HKCU, kSetup, "InstallPath"), std::nullopt);
    // Two values remain, InstallPath and Odd. Three would mean that the lower-case write had added
    // an entry instead of replacing the first.
    EXPECT_EQ(other.Values(HKCU, kSetup).size(), 2u);

    // The mask drops the file type bits. Both the file and the folder that the write created must
    // be closed to users outside the group.
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat((m_dir + "/sentry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(RegistryTest, MissingValuesReadAsAbsent)
{
    Registry reg(m_path);
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "InstallPath"), std::nullopt) << "no file";
    // Deleting a value that isn't there counts as success, even with no file at all.
    EXPECT_TRUE(reg.DeleteValue(HKCU, kSetup, "InstallPath"));
    EXPECT_FALSE(fs::exists(m_path)) << "deleting from nothing creates nothing";

    ASSERT_TRUE(reg.WriteString(HKCU, kSetup, "InstallPath", "/srv/sentry/"));
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "Other"), std::nullopt);
    EXPECT_EQ(reg.ReadString(HKLM, kSetup, "InstallPath"), std::nullopt) << "other hive";
    EXPECT_EQ(reg.ReadString(HKCU, "SOFTWARE\\Overseer\\Sentry", "InstallPath"), std::nullopt) << "parent key";
    EXPECT_EQ(reg.ReadDword(HKCU, kSetup, "InstallPath"), std::nullopt) << "other type";

    EXPECT_TRUE(reg.DeleteValue(HKCU, kSetup, "INSTALLPATH"));
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "InstallPath"), std::nullopt);
    // Once its last value is deleted, the key lists as empty, just like a key that was never
    // written.
    EXPECT_TRUE(reg.Values(HKCU, kSetup).empty());

    // An empty value name, an empty key path and a line break in a name are each refused, although
    // a line break in a value's text is accepted.
    EXPECT_FALSE(reg.WriteString(HKCU, kSetup, "", "x"));
    EXPECT_FALSE(reg.WriteString(HKCU, "", "v", "x"));
    EXPECT_FALSE(reg.WriteString(HKCU, kSetup, "two\nlines", "x"));
}

TEST_F(RegistryTest, ForeignLinesAreSkippedAndForeignHivesKept)
{
    // The folder has to be made by hand here because an ofstream doesn't create missing
    // directories.
    fs::create_directories(m_dir + "/sentry");
    {
        std::ofstream out(m_path);
        // The mix covers a line before any section, a hive that the API isn't asked for, CRLF line
        // ends, a number that isn't hexadecimal and a text without its closing quote.
        out << "garbage line\n"
               "[HKEY_USERS\\S-1-5\\Keep]\n"
               "\"Kept\"=dword:0000002A\n"
               "[HKEY_CURRENT_USER\\SOFTWARE\\Overseer\\Sentry\\Setup]\r\n"
               "\"InstallPath\"=\"/opt/sentry\"\r\n"
               "\"Broken\"=dword:XYZ\n"
               "\"Unterminated\"=\"abc\n";
    }
    Registry reg(m_path);
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "InstallPath"), "/opt/sentry");
    // Read takes a value of either type, so absence here means the line was dropped, not merely
    // that the type differed.
    EXPECT_EQ(reg.Read(HKCU, kSetup, "Broken"), std::nullopt);
    EXPECT_EQ(reg.Read(HKCU, kSetup, "Unterminated"), std::nullopt);
    // This write makes the registry save a file it has only partly understood, which is when a
    // foreign section could get lost.
    ASSERT_TRUE(reg.WriteDword(HKCU, kSetup, "AutoRun", 1));

    const std::string text = platform::testing::ReadWholeFile(m_path);
    EXPECT_NE(text.find("[HKEY_USERS\\S-1-5\\Keep]\n\"Kept\"=dword:0000002A\n"), std::string::npos) << text;
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "InstallPath"), "/opt/sentry");
}

TEST_F(RegistryTest, RepeatedKeysAndValuesMergeWithoutRegardToCase)
{
    fs::create_directories(m_dir + "/sentry");
    {
        std::ofstream out(m_path);
        // The Setup key appears twice, the second time in lower case with a trailing backslash,
        // and another key with its own Port stands between the two.
        out << "[HKEY_CURRENT_USER\\SOFTWARE\\Overseer\\Sentry\\Setup]\n"
               "\"InstallPath\"=\"/opt/one\"\n"
               "\"Port\"=dword:00000001\n"
               "[HKEY_CURRENT_USER\\Software\\Other]\n"
               "\"Port\"=dword:00000007\n"
               "[hkey_current_user\\software\\overseer\\sentry\\setup\\]\n"
               "\"installpath\"=\"/opt/two\"\n"
               "\"AutoRun\"=dword:00000001\n";
    }
    // The later value of a name wins, under the first spelling of the key.
    Registry reg(m_path);
    EXPECT_EQ(reg.ReadString(HKCU, kSetup, "InstallPath"), "/opt/two");
    // Port is set only in the first Setup section, so it must survive the merge and must not pick
    // up the 7 from the other key.
    EXPECT_EQ(reg.ReadDword(HKCU, kSetup, "Port"), 1u);
    EXPECT_EQ(reg.ReadDword(HKCU, kSetup, "AutoRun"), 1u);
    EXPECT_EQ(reg.ReadDword(HKCU, "Software\\Other", "PORT"), 7u);
    // The write goes to a different key, so the merged Setup section checked below results from
    // saving the file, not from a change to Setup itself.
    ASSERT_TRUE(reg.WriteDword(HKCU, "Software\\Other", "Port", 8));
    const std::string text = platform::testing::ReadWholeFile(m_path);
    // InstallPath keeps its first place and spelling but carries the later text, while AutoRun,
    // new in the second section, comes after Port.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Overseer\\Sentry\\Setup]\n\"InstallPath\"=\"/opt/two\"\n"
                        "\"Port\"=dword:00000001\n\"AutoRun\"=dword:00000001\n"),
              std::string::npos)
        << text;
}

TEST_F(RegistryTest, LocationFollowsOverrideThenEnvironmentThenHome)
{
    const std::string envPath = m_dir + "/env.ini";
    const std::string apiPath = m_dir + "/api.ini";
    {
        // Both higher-ranking variables have to be out of the way before HOME decides the path.
        ScopedEnv registry("SENTRY_REGISTRY", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", m_dir.c_str());
        EXPECT_EQ(RegistryFilePath(), m_dir + "/.config/sentry/registry.ini");
        {
            ScopedEnv xdgSet("XDG_CONFIG_HOME", (m_dir + "/xdg").c_str());
            EXPECT_EQ(RegistryFilePath(), m_dir + "/xdg/sentry/registry.ini");
        }
        // This variable names the file itself, whereas the two folder variables get
        // sentry/registry.ini appended. It wins although HOME is still set.
        ScopedEnv registrySet("SENTRY_REGISTRY", envPath.c_str());
        EXPECT_EQ(RegistryFilePath(), envPath);

        // A Registry built without a path uses the current default location, which the next line
        // confirms by opening the same file by name.
        ASSERT_TRUE(Registry().WriteString(HKCU, kSetup, "InstallPath", "/from/env/"));
        EXPECT_EQ(Registry(envPath).ReadString(HKCU, kSetup, "InstallPath"), "/from/env/");

        SetRegistryFileForTesting(apiPath);
        EXPECT_EQ(RegistryFilePath(), apiPath);
        // Nothing was written to the override's file, so an absent value shows that the
        // environment's file is no longer consulted.
        EXPECT_EQ(Registry().ReadString(HKCU, kSetup, "InstallPath"), std::nullopt);
        SetRegistryFileForTesting({});
        EXPECT_EQ(Registry().ReadString(HKCU, kSetup, "InstallPath"), "/from/env/");
    }
}

TEST_F(RegistryTest, WritersInThreadsAndProcessesLoseNothing)
{
    // Counts the threads only; two child processes write as well.
    constexpr int kWriters = 4;
    constexpr int kValues = 15;
    // Each writer builds its own Registry, so no object is shared and the updates have to be
    // coordinated between instances and between processes.
    auto writeAll = [this](const std::string& prefix) {
        Registry reg(m_path);
        for (int v = 0; v < kValues; ++v)
            reg.WriteDword(HKCU, kSetup, prefix + std::to_string(v), static_cast<std::uint32_t>(v));
    };

    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // The children are forked before any thread starts. A fork copies only the calling thread,
        // so a lock held by another one would stay locked in the child for good.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, which skips destructors and exit handlers; otherwise
            // it would go on to run the fixture's teardown and the remaining tests.
            writeAll("P" + std::to_string(p) + "_");
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back(writeAll, "T" + std::to_string(t) + "_");
    for (auto& thread : threads)
        thread.join();
    // The children have to finish before the count, or values still being written would look lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    Registry reg(m_path);
    // The prefixes make every name unique, so the total is (4 + 2) * 15 = 90. A write that saved
    // over another's update would lower it, which is why writeAll needn't check its results.
    EXPECT_EQ(reg.Values(HKCU, kSetup).size(), static_cast<std::size_t>((kWriters + 2) * kValues));
    EXPECT_EQ(reg.ReadDword(HKCU, kSetup, "P1_14"), 14u);
    EXPECT_EQ(reg.ReadDword(HKCU, kSetup, "T3_7"), 7u);
}

} // namespace
} // namespace platform
