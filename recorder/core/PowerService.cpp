/*
 * Runs systemctl to reboot or power off, if the setting allows it, and logs whether the command
 * was refused, failed to start or started. CurrentPowerService picks the service: the test's when
 * one is set, else SystemPower.
 */
#include "recorder/core/PowerService.h"

#include <atomic>

#include "outside/logger/Logger.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/ChildProgram.h"

namespace {

std::atomic<IPowerService*> g_testService{nullptr};

} // namespace

std::vector<std::string> SystemPower::CommandFor(std::uint32_t flags)
{
    // Only bit 0x08 decides: 0x0C has it and gives poweroff, 0x06 lacks it and gives reboot.
    return {"systemctl", (flags & kExitPowerOffBit) != 0 ? "poweroff" : "reboot"};
}

bool SystemPower::Shutdown(std::uint32_t flags)
{
    const auto allowed = platform::Registry().ReadDword(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                        kAllowPowerValue);
    const std::vector<std::string> command = CommandFor(flags);
    CLogger* log = CLogger::Instance();
    // A missing value counts as 0, so power control stays off until it is set to 1.
    if (allowed.value_or(0) != 1) {
        log->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 1, "Shutdown request 0x%X not carried out (%s off)",
                 flags, kAllowPowerValue);
        return false;
    }
    ChildProgram program;
    if (!program.Start("/usr/bin/", command[0] + " " + command[1]) &&
        !program.Start("/bin/", command[0] + " " + command[1])) {
        log->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 1, "Failed to run %s %s", command[0].c_str(),
                 command[1].c_str());
        return false;
    }
    log->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 1, "Shutdown: %s %s", command[0].c_str(), command[1].c_str());
    return program.Wait(10000) && program.ExitStatus() == 0;
}

IPowerService& CurrentPowerService()
{
    static SystemPower system;
    IPowerService* test = g_testService.load();
    return test ? *test : system;
}

// The pointer is only stored, not owned: service must outlive its use, and null brings SystemPower
// back.
void SetPowerServiceForTesting(IPowerService* service)
{
    g_testService.store(service);
}
