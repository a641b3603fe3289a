#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The end of a run that reboots or powers off the machine. Flags as the exit
// asks for them: reboot + force (6), power off + force (0x0C).
inline constexpr std::uint32_t kExitRebootForce = 0x06;
inline constexpr std::uint32_t kExitPowerOffForce = 0x0C;
inline constexpr std::uint32_t kExitPowerOffBit = 0x08;

class IPowerService {
public:
    virtual ~IPowerService() = default;
    // True when the request was carried out (or handed to the system).
    virtual bool Shutdown(std::uint32_t flags) = 0;
};

// Runs the system's reboot or power-off command (no shell) only when the
// installation setting Setup\AllowPowerControl is 1; otherwise it logs the
// request and reports false, and the program simply ends.
class SystemPower final : public IPowerService {
public:
    bool Shutdown(std::uint32_t flags) override;
    // The command for the flags: {"systemctl", "reboot"} or {"systemctl", "poweroff"}.
    static std::vector<std::string> CommandFor(std::uint32_t flags);
};

// The power service of the process (SystemPower unless a test set another).
IPowerService& CurrentPowerService();
void SetPowerServiceForTesting(IPowerService* service);
