#pragma once
// What the benchmarks that run the recorder's engine stand on: a temporary
// installation (the install folder, the registry file and drive "C", all in
// a temporary folder and given back at the end of the scope) and window
// timers that never fire.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/EngineHost.h"

class NoTimers : public IEngineTimers {
public:
    void SetTimer(int, std::uint32_t, std::function<void()>) override {}
    bool KillTimer(int) override { return false; }
};

class BenchInstall {
public:
    explicit BenchInstall(const char* name) : m_folder(name), m_drives(MakeDrives(m_folder.path()))
    {
        platform::SetInstallFolderForTesting(m_folder.path() + "/install");
        platform::SetRegistryFileForTesting(m_folder.path() + "/registry.ini");
    }
    ~BenchInstall()
    {
        platform::SetRegistryFileForTesting({});
        platform::SetInstallFolderForTesting({});
    }
    BenchInstall(const BenchInstall&) = delete;
    BenchInstall& operator=(const BenchInstall&) = delete;

private:
    static platform::DriveTable MakeDrives(const std::string& folder)
    {
        std::filesystem::create_directories(folder + "/C");
        platform::DriveTable table;
        table.Set('C', folder + "/C");
        return table;
    }

    platform::testing::TempFolder m_folder;
    platform::ScopedDriveTable m_drives;
};
