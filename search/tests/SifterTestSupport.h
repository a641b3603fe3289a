#pragma once
// What the search program's tests share: a private installation (install,
// data and runtime folders, registry file) set up in the environment so that
// the programs the tests start see it too, the program started as a process
// with its test hook, and the skin loaded for windows made in the test.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/logger/Logger.h"
#include "search/panel/CDvrPManager.h"
#include "search/shell/CSifterApp.h"
#include "search/testing/PanelBenchHost.h"
#include "platform/Drives.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include <QDir>
#include <QImage>

#include "ui/Module.h"
#include "ui/VideoWidget.h"
#include "ui/testing/GuiTestSupport.h"
#include "ui/testing/ReferencePicture.h"

namespace siftertest {

using platform::testing::ScopedEnv;
using platform::testing::TempFolder;

// The lines of a file, or none.
inline std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool HasLine(const std::string& path, const std::string& line)
{
    for (const std::string& l : Lines(path))
        if (l == line)
            return true;
    return false;
}

inline int CountLines(const std::string& path, const std::string& line)
{
    int n = 0;
    for (const std::string& l : Lines(path))
        n += l == line;
    return n;
}

// A real panel whose load of today's recordings (a second after a visible
// start, or when the outer window asks) only counts: the tests of the window
// and of the panel's set-up run on stores without recordings, where the load
// would open the calendar.
class CountingPanel : public CDvrPManager {
public:
    using CDvrPManager::CDvrPManager;
    void LoadToday() override { ++m_nLoadTodayCount; }
};

// The program's hooks with such a panel.
inline SifterAppHooks CountingHooks()
{
    SifterAppHooks hooks;
    hooks.makePanel = [](QWidget* parent, const std::string& install) {
        return std::make_unique<CountingPanel>(parent, install);
    };
    return hooks;
}

// The skin library in the resource search, once per test program.
inline std::shared_ptr<ui::Module> Skin() { return searchtest::SifterSkin(); }

// A private installation for one test.
class Installation {
    TempFolder m_root{"sifter-test"};

public:
    Installation()
        : m_registry("SENTRY_REGISTRY", (m_root / "registry.txt").c_str()),
          m_runtime("XDG_RUNTIME_DIR", Made(m_root / "run").c_str()),
          m_data("XDG_DATA_HOME", Made(m_root / "data").c_str())
    {
        install = Made(m_root / "install") + "/";
        defaultInstall = platform::DefaultInstallFolder();
        platform::SetInstallFolderForTesting(install);
        // One store drive, C, in the installation.
        platform::DriveTable drives;
        drives.Set('C', Made(m_root / "drives/C"));
        m_drives = std::make_unique<platform::ScopedDriveTable>(drives);
        CLogger::Instance()->SetLogFolderForTesting(m_root / "log");
    }
    ~Installation()
    {
        m_drives.reset();
        platform::CloseMessageBus();
        CLogger::Destroy();
        platform::SetInstallFolderForTesting("");
    }

    std::string Path(const std::string& name) const { return m_root / name; }
    // The recorder's (or, with `client`, the web client's) "InstallPath".
    void SetInstallPath(const std::string& path, bool client = false) const
    {
        ASSERT_TRUE(platform::Registry().WriteString(
            platform::RegistryHive::CurrentUser,
            client ? "SOFTWARE\\Overseer\\Outpost\\Setup" : "SOFTWARE\\Overseer\\Sentry\\Setup", "InstallPath", path));
    }

    std::string install;
    std::string defaultInstall;

private:
    static std::string Made(const std::string& path)
    {
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    ScopedEnv m_registry;
    ScopedEnv m_runtime;
    ScopedEnv m_data;
    std::unique_ptr<platform::ScopedDriveTable> m_drives;
};

// The program Sifter as a process, with its test hook's file.
class SifterProcess {
public:
    SifterProcess(const Installation& installation, std::string name) : hook(installation.Path(name + ".hook")) {}

    bool Start(const std::vector<std::string>& arguments)
    {
        ScopedEnv env("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
        return process.Start(SIFTER_PROGRAM, arguments);
    }
    bool Said(const std::string& line) const { return HasLine(hook, line); }
    // Waits until the hook has written `line` (or the program ended first).
    bool WaitFor(const std::string& line, std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        return platform::testing::WaitUntil([&] { return Said(line) || !process.IsRunning(); }, deadline) &&
               Said(line);
    }
    bool WaitForEnd(std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        return process.Wait(deadline);
    }
    int Status() const { return process.ExitStatus().value_or(-1); }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const std::string& line : Lines(hook))
            if (line.rfind("message ", 0) == 0)
                texts.push_back(line.substr(8));
        return texts;
    }
    std::string Dump() const
    {
        std::string text;
        for (const std::string& line : Lines(hook))
            text += line + "\n";
        return text;
    }

    std::string hook;
    platform::ChildProcess process;
};

// The fake recorder: runs `commands` and waits for it to end.
inline int RunFakeRecorder(const std::string& log, const std::vector<std::string>& commands,
                           platform::ChildProcess* keep = nullptr)
{
    std::vector<std::string> arguments{log};
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    platform::ChildProcess local;
    platform::ChildProcess& recorder = keep ? *keep : local;
    if (!recorder.Start(FAKE_RECORDER, arguments))
        return -1;
    if (keep)
        return 0;
    if (!recorder.Wait(std::chrono::seconds(60)))
        return -2;
    return recorder.ExitStatus().value_or(-3);
}

// Compares a window picture with its reference tests/data/<name>.png (the
// picture itself goes to the build's shots folder for looking at).
inline void CompareShot(const QImage& shot, const char* name)
{
    QDir().mkpath(QStringLiteral(SIFTER_TEST_OUTPUT));
    const QString file = QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_EQ(uitest::CompareWithReference(shot, QStringLiteral(SIFTER_TEST_DATA "/") + file,
                                           QStringLiteral(SIFTER_TEST_OUTPUT "/") + file),
              "")
        << name;
}

// After the pending events of `window` (a resized video widget starts
// empty; a window not shown takes its resizes when it is first drawn), two
// more presentations of the display on `video`.
inline bool WaitForPresentations(QWidget* window, ui::VideoWidget* video)
{
    uitest::render(window);
    uitest::pumpEvents();
    const long presented = video->frontBuffer()->presentCount();
    return uitest::pumpUntil([&] { return video->frontBuffer()->presentCount() > presented + 1; });
}

inline std::string Word(int high, int low) { return std::to_string((high << 16) | low); }

} // namespace siftertest
