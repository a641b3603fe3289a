/*
 * Checks where the platform layer places its folders and how it creates folders and replaces
 * files. The path functions take their input from environment variables, the registry and a
 * desktop settings file, so the tests redirect all of these into a temporary folder. The file
 * tests then look at modes and directory contents on disk. Replacing a file is also interrupted at
 * chosen steps through a hook, to show that the old content survives until the final rename.
 */
#include "platform/Paths.h"

#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using platform::testing::ScopedEnv;

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override { SetRegistryFileForTesting(m_dir + "/registry.ini"); }
    // Both overrides would otherwise outlive the test and point later ones at a folder that has
    // been removed.
    void TearDown() override
    {
        SetRegistryFileForTesting({});
        SetInstallFolderForTesting({});
    }

    static mode_t ModeOf(const std::string& path)
    {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is not mistaken for the folder it
        // points to. A missing entry gives 0, which matches none of the expected modes.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    platform::testing::TempFolder m_folder{"paths-test"};
    // Initialised from m_folder, so it must stay declared after it.
    const std::string m_dir = m_folder.path();
};

TEST_F(PathsTest, InstallFolderComesFromTheRegistryWhenItIsAPathOfThisSystem)
{
    ScopedEnv home("HOME", m_dir.c_str());
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    const std::string fallback = m_dir + "/.local/share/sentry/";

    struct Case {
        const char* value; // nullptr: no value
        std::string expected;
    };
    // An accepted value is absolute in the sense of this system, and gets a closing slash if it
    // has none. The Windows path, the relative one and the empty one do not start with a slash, so
    // they count as if no value were set.
    const Case cases[] = {
        {nullptr, fallback},
        {"/srv/sentry/", "/srv/sentry/"},
        {"/srv/sentry", "/srv/sentry/"},
        {"C:\\SENTRY\\", fallback},
        {"sentry/relative", fallback},
        {"", fallback},
    };
    Registry reg;
    for (const Case& c : cases) {
        // The first case deletes a value that was never written, so DeleteValue has to report
        // success when there is nothing to delete.
        if (c.value)
            ASSERT_TRUE(reg.WriteString(RegistryHive::CurrentUser, kSetupKey, kInstallPathValue, c.value));
        else
            ASSERT_TRUE(reg.DeleteValue(RegistryHive::CurrentUser, kSetupKey, kInstallPathValue));
        EXPECT_EQ(InstallFolder(), c.expected) << (c.value ? c.value : "(none)");
    }

    ASSERT_TRUE(reg.WriteString(RegistryHive::CurrentUser, kSetupKey, kInstallPathValue, "/srv/sentry"));
    // The registry value has no closing slash here; the joined path is right because InstallFolder
    // adds it.
    EXPECT_EQ(SettingsFilePath(), "/srv/sentry/Config/DvrConfig.ini");
    EXPECT_EQ(LogFolder(), "/srv/sentry/log/");

    SetInstallFolderForTesting(m_dir + "/pinned");
    // The registry still says /srv/sentry, so this shows that the pinned folder takes precedence.
    EXPECT_EQ(InstallFolder(), m_dir + "/pinned/");
}

TEST_F(PathsTest, DefaultInstallFolderHonoursXdgDataHome)
{
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(DefaultInstallFolder(), "/home/someone/.local/share/sentry/");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/");
        // The closing slash of the variable must not be doubled in the result.
        EXPECT_EQ(DefaultInstallFolder(), "/data/sentry/");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative"); // not absolute: ignored, as the standard says
        EXPECT_EQ(DefaultInstallFolder(), "/home/someone/.local/share/sentry/");
    }
}

TEST_F(PathsTest, DesktopFolderIsTheUsersDesktopWhenItExistsElseHome)
{
    const std::string home = m_dir + "/home";
    fs::create_directories(home);
    fs::create_directories(m_dir + "/config");
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (m_dir + "/config").c_str());
    // The config folder exists but holds no user-dirs.dirs yet.
    EXPECT_EQ(DesktopFolder(), home); // no folder settings
    // $HOME is expanded and a closing slash is dropped. A folder that is named but does not exist
    // gives the home folder. In the last case $HOME/Desktop does exist, made by the first case, so
    // getting home proves that the commented line was ignored.
    const struct {
        std::string line;
        std::string desktop; // created when not empty
        std::string expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home + "/Desktop", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau/\"", home + "/Bureau", home + "/Bureau"},
        {"XDG_DESKTOP_DIR=\"" + m_dir + "/elsewhere\"", m_dir + "/elsewhere", m_dir + "/elsewhere"},
        {"XDG_DESKTOP_DIR=\"$HOME/Missing\"", "", home},
        {"XDG_DESKTOP_DIR=\"relative\"", "", home},
        {"# XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "", home},
    };
    for (const auto& c : cases) {
        if (!c.desktop.empty())
            fs::create_directories(c.desktop);
        // Opening the stream truncates the file, so a case never sees the line of the one before.
        // The music entry comes first to show that other keys are skipped.
        std::ofstream(m_dir + "/config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n" << c.line << "\n";
        EXPECT_EQ(DesktopFolder(), c.expected) << c.line;
    }
}

TEST_F(PathsTest, RuntimeFolderIsPrivate)
{
    const std::string base = m_dir + "/run";
    ASSERT_TRUE(CreateFolderTree(base).ok());
    ScopedEnv xdg("XDG_RUNTIME_DIR", base.c_str());

    // Asking for the folder also creates it: nothing has made "sentry" under the base before this
    // call.
    EXPECT_EQ(RuntimeFolder(), base + "/sentry/");
    EXPECT_EQ(ModeOf(base + "/sentry"), 0700u);

    ::chmod((base + "/sentry").c_str(), 0755);
    EXPECT_EQ(RuntimeFolder(), base + "/sentry/");
    EXPECT_EQ(ModeOf(base + "/sentry"), 0700u) << "opened-up folder closed again";

    // Something planted in its place is not used.
    fs::remove(base + "/sentry");
    fs::create_directory(m_dir + "/elsewhere");
    fs::create_directory_symlink(m_dir + "/elsewhere", base + "/sentry");
    // The link leads to a real folder, yet it is refused, because whoever made the link would
    // decide where the runtime files go. An empty string means that there is no usable folder.
    EXPECT_EQ(RuntimeFolder(), "");
    fs::remove(base + "/sentry");
    {
        std::FILE* f = std::fopen((base + "/sentry").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(RuntimeFolder(), "");
}

TEST_F(PathsTest, FolderTreesAreMadeWithTheMode)
{
    const std::string deep = m_dir + "/a/b/c/";
    ASSERT_TRUE(CreateFolderTree(deep).ok());
    // The default mode applies to the parents made on the way, not just to the last folder.
    EXPECT_EQ(ModeOf(m_dir + "/a"), 0750u);
    EXPECT_EQ(ModeOf(m_dir + "/a/b/c"), 0750u);
    EXPECT_TRUE(CreateFolderTree(deep).ok()) << "existing folder";

    ASSERT_TRUE(ReplaceFileAtomically(m_dir + "/a/file", "x").ok());
    EXPECT_FALSE(CreateFolderTree(m_dir + "/a/file").ok()) << "a file is in the way";
    // Here the file stands in the middle of the path, above it at the end; both must fail.
    EXPECT_FALSE(CreateFolderTree(m_dir + "/a/file/sub").ok());
}

TEST_F(PathsTest, ReplaceFileAtomicallyFailsCleanlyWithoutAFolder)
{
    EXPECT_FALSE(ReplaceFileAtomically(m_dir + "/missing/file", "x").ok());
    // Unlike CreateFolderTree, a replace does not make missing parents.
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));

    ASSERT_TRUE(ReplaceFileAtomically(m_dir + "/file", "one").ok());
    ASSERT_TRUE(ReplaceFileAtomically(m_dir + "/file", "two", 0600).ok());
    // The mode comes from the second call, not from the file that was replaced.
    EXPECT_EQ(ModeOf(m_dir + "/file"), 0600u);
    EXPECT_EQ(fs::file_size(m_dir + "/file"), 3u);
}

// Stops the n-th step of one kind (counted from 0) with an errno value.
class StopAtStep : public ReplaceFaultHook {
public:
    StopAtStep(ReplaceStep step, int index, int error) : m_step(step), m_index(index), m_error(error) {}
    int Fault(ReplaceStep step, std::string_view) override
    {
        if (step != m_step)
            return 0;
        // Steps of other kinds are not counted. The old count is compared, so index 1 fires at the
        // second matching step, and counting goes on afterwards. A result of 0 lets the step
        // proceed.
        return m_seen++ == m_index ? m_error : 0;
    }
    int Seen() const { return m_seen; }

private:
    ReplaceStep m_step;
    int m_index;
    int m_error;
    int m_seen = 0;
};

TEST_F(PathsTest, AReplaceStoppedAtAnyStepLeavesTheOldFileAndNoTemporary)
{
    const std::string path = m_dir + "/file";
    const std::string oldText(5000, 'o');
    // Three full blocks plus 10 bytes, so the writes have indexes 0 to 3 and the last one is
    // short. The cases below stop the first, the second and the last.
    const std::string newText(3 * kReplaceWriteBlock + 10, 'n'); // four writes
    struct Case {
        ReplaceStep step;
        int index;
    };
    const Case cases[] = {{ReplaceStep::Create, 0}, {ReplaceStep::Write, 0}, {ReplaceStep::Write, 1},
                          {ReplaceStep::Write, 3},  {ReplaceStep::Sync, 0},  {ReplaceStep::Rename, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step) * 10 + c.index);
        // Done before the hook is installed, so restoring the old content cannot be hit by the
        // fault.
        ASSERT_TRUE(ReplaceFileAtomically(path, oldText).ok());
        StopAtStep hook(c.step, c.index, ENOSPC);
        {
            ScopedReplaceFaultHook scoped(hook);
            const FileStatus status = ReplaceFileAtomically(path, newText);
            EXPECT_EQ(status.code(), FileCode::NoSpace);
        }
        EXPECT_EQ(ReadSmallFile(path, 1 << 20), oldText);
        // The one entry is "file" itself. The registry file that SetUp names does not appear, as
        // nothing in this test writes to the registry.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
    // Without a fault the four writes all happen and the new file is whole.
    StopAtStep counter(ReplaceStep::Write, 99, ENOSPC);
    {
        ScopedReplaceFaultHook scoped(counter);
        ASSERT_TRUE(ReplaceFileAtomically(path, newText).ok());
    }
    // Index 99 is never reached, so this hook injects nothing and serves as a counter of writes.
    EXPECT_EQ(counter.Seen(), 4);
    EXPECT_EQ(ReadSmallFile(path, 1 << 20), newText);
}

} // namespace
} // namespace platform
