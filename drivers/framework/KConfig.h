#pragma once
#include <cstdint>
#include <string>

#include "drivers/framework/KDriver.h"

// Readers of the device's configuration: the OS generation probe, registry
// numbers, device properties and PCI configuration space.

// 4, 0, 1, 2 or 3 by the WDM version the system offers (1.30, 1.20, 1.10,
// 1.05, older). The power handler treats 3 specially.
int OsKind();

// Reads a REG_DWORD of length 4; anything else (a missing key or value,
// another type, another length) returns false and leaves `value` unchanged.
bool ReadDword(const std::string& keyPath, const std::string& valueName, std::uint32_t& value);

// Description, location and legacy bus type of a bus device.
class KDeviceProperties {
public:
    KDeviceProperties(KDriverContext& context, kmodel::DeviceObject* physicalDeviceObject);
    ~KDeviceProperties();
    KDeviceProperties(const KDeviceProperties&) = delete;
    KDeviceProperties& operator=(const KDeviceProperties&) = delete;

    const char* Description() const { return m_description; }
    const char* Location() const { return m_location; }
    std::uint32_t LegacyBusType() const { return m_legacyBusType; }

private:
    char* Read(kmodel::DeviceProperty property);

    KDriverContext& m_context;
    kmodel::DeviceObject* m_pdo;
    char* m_description = nullptr;
    char* m_location = nullptr;
    std::uint32_t m_legacyBusType = 0xFFFFFFFF;
};

// PCI configuration space through the bus driver.
class _KPci {
public:
    explicit _KPci(kmodel::DeviceObject* target) : m_target(target) {}

    // Display driver form: a request allocated for the target's stack.
    bool Access(bool read, void* buffer, std::uint32_t offset, std::uint32_t length);
    bool ReadDword(std::uint32_t offset, std::uint32_t& value);
    bool WriteDword(std::uint32_t offset, std::uint32_t value);
    // Capture driver form: the target is the driver's own device; the request
    // goes to the top of its stack.
    kmodel::NTSTATUS Config(bool write, void* buffer, std::uint32_t offset, std::uint32_t length);

private:
    kmodel::DeviceObject* m_target;
};
