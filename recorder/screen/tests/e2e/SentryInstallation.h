#pragma once
// A temporary installation of the recorder made by the install step
// (scripts/install.sh), with its own registry and runtime folder, and runs of
// the real Sentry program in it, offscreen; pictures of its window compared;
// the lines of the search program's test hook. The including test program
// defines INSTALL_SCRIPT, BUILD_FOLDER (the build tree whose programs the
// install step links) and SENTRY_PROGRAM.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"

namespace sentry_e2e {

class Installation {
public:
    Installation()
        : m_registry("SENTRY_REGISTRY", (m_folder / "registry.ini").c_str()),
          m_runtime("XDG_RUNTIME_DIR", m_runtimeFolder.path().c_str()), m_trace("SENTRY_TRACE", "1"),
          m_display("DISPLAY", nullptr), m_wayland("WAYLAND_DISPLAY", nullptr), m_platform("QT_QPA_PLATFORM", nullptr)
    {
        ::chmod(m_runtimeFolder.path().c_str(), 0700);
    }

    // The install step, as the main command runs it.
    bool Install()
    {
        using namespace std::chrono_literals;
        platform::ChildProcess step;
        if (!step.Start("/bin/bash", {INSTALL_SCRIPT, Folder(), BUILD_FOLDER}))
            return false;
        return step.Wait(60s) && step.ExitStatus() == 0;
    }

    std::string Folder() const { return m_folder.path(); }
    std::string Path(const std::string& name) const { return m_folder / name; }
    std::string RuntimeFolder() const { return m_runtimeFolder.path(); }

    // Sentry with its standard streams into "output<run>.txt".
    bool Start(const std::string& screenshots = {})
    {
        platform::testing::ScopedEnv shots("SENTRY_SCREENSHOT", screenshots.empty() ? nullptr : screenshots.c_str());
        m_output = Path("output" + std::to_string(++m_runs) + ".txt");
        m_program = platform::ChildProcess();
        return m_program.Start("/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", SENTRY_PROGRAM, m_output});
    }
    // Three window pictures, 8, 9 and 10 seconds after the main dialog is
    // up, and the hook of Start that takes them.
    std::vector<std::string> WindowShots() const
    {
        return {Path("window-0.png"), Path("window-1.png"), Path("window-2.png")};
    }
    static std::string ShotHook(const std::vector<std::string>& shots)
    {
        std::string hook;
        for (std::size_t i = 0; i < shots.size(); ++i)
            hook += std::to_string(8 + i) + ":" + shots[i] + ";";
        return hook;
    }
    platform::ChildProcess& Program() { return m_program; }
    std::string Output() const { return platform::testing::ReadWholeFile(m_output); }

    // Waits (at most `limit`) until the log holds a record with `text`.
    bool WaitForLog(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return platform::testing::WaitUntil([&] { return HasLog(text); }, limit);
    }
    std::vector<std::string> LogTexts() const
    {
        const std::vector<LOG_RECORD> records = ReadLogRecords(Path("log"));
        std::vector<std::string> texts;
        for (const LOG_RECORD& r : records)
            texts.emplace_back(r.szText, strnlen(r.szText, sizeof(r.szText)));
        return texts;
    }
    bool HasLog(const std::string& text) const
    {
        for (const std::string& line : LogTexts())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string LogDump() const
    {
        std::string dump;
        for (const std::string& line : LogTexts())
            dump += line + "\n";
        return dump;
    }

    std::uint32_t StartMode() const
    {
        return platform::Registry().ReadDword(platform::RegistryHive::CurrentUser, "SOFTWARE\\Overseer\\Sentry\\CheckSum",
                                              "ErrorCheck")
            .value_or(0);
    }

private:
    platform::testing::TempFolder m_folder{"sentry-e2e"};
    platform::testing::TempFolder m_runtimeFolder{"sentry-e2e-run"};
    platform::testing::ScopedEnv m_registry;
    platform::testing::ScopedEnv m_runtime;
    platform::testing::ScopedEnv m_trace;
    platform::testing::ScopedEnv m_display;
    platform::testing::ScopedEnv m_wayland;
    platform::testing::ScopedEnv m_platform;
    platform::ChildProcess m_program;
    std::string m_output;
    int m_runs = 0;
};

// The installation's store as the programs on the recorder's machine read it,
// for the life of the object: the install folder and its drive table for this
// process, and a storage manager on the store drive "C".
class InstalledStore {
public:
    explicit InstalledStore(const Installation& install) : m_drives(Drives(install.Folder()))
    {
        m_master.InitAddress();
        IDriveManager* driveManager = nullptr;
        m_ready = m_master.GetDriveManager(&driveManager) == KVSTATUS_SUCCESS && driveManager != nullptr;
        if (m_ready)
            driveManager->SetStoreDrive("C", 1);
    }
    ~InstalledStore() { platform::SetInstallFolderForTesting({}); }
    InstalledStore(const InstalledStore&) = delete;
    InstalledStore& operator=(const InstalledStore&) = delete;

    bool IsReady() const { return m_ready; }
    CMasterORBManager& Master() { return m_master; }

private:
    static platform::DriveTable Drives(const std::string& folder)
    {
        platform::SetInstallFolderForTesting(folder);
        std::vector<std::string> errors;
        return platform::DriveTable::LoadForInstallFolder(folder + "/", &errors);
    }

    platform::ScopedDriveTable m_drives;
    CMasterORBManager m_master;
    bool m_ready = false;
};

// The share of a rectangle's pixels that differ between two pictures of the
// program's window.
inline double ChangedShare(const QImage& a, const QImage& b, const QRect& box)
{
    int changed = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return double(changed) / (box.width() * box.height());
}

// A channel's record files of a day ("YYYYMMDD") in the store folder, in the
// order of their names, which is the order of their start times.
inline std::vector<std::filesystem::path> RecordFiles(const std::string& store, int channel, const std::string& day)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%02d-%s", channel, day.c_str());
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(store + "/ORBDATA/" + day, error))
        if (entry.path().extension() == ".ORB" && entry.path().filename().string().rfind(prefix, 0) == 0)
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The lines the search program's test hook wrote (search/shell/SifterTestHook.h).
inline std::vector<std::string> HookLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string HookDump(const std::string& file)
{
    std::string text;
    for (const std::string& line : HookLines(file))
        text += line + "\n";
    return text;
}

inline bool HookSaid(const std::string& file, const std::string& line)
{
    const auto lines = HookLines(file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The search program's process as its hook names it ("pid N"); 0 before.
inline pid_t HookPid(const std::string& file)
{
    pid_t pid = 0;
    for (const std::string& line : HookLines(file))
        if (line.rfind("pid ", 0) == 0)
            pid = static_cast<pid_t>(std::stol(line.substr(4)));
    return pid;
}

} // namespace sentry_e2e
