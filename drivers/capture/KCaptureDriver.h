#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "drivers/framework/KDriver.h"

// The capture driver: one KCaptureDevice per capture chip, numbered by the
// added-device counter modulo the chip count.
class KCaptureDriver : public KDriver {
public:
    // At most this many capture devices: one interface class each.
    static constexpr int kMaxDevices = 16;

    using KDriver::KDriver;

    kmodel::NTSTATUS Initialize(const std::string& registryPath) override;
    void Unload() override;
    kmodel::NTSTATUS AddDevice(kmodel::DeviceObject* physicalDeviceObject) override;

    std::uint32_t ChipCount() const { return m_chipCount; }

private:
    bool m_initialized = false;
    std::atomic<std::uint32_t> m_added{0};
    std::uint32_t m_chipCount = 8;
};

// "ChipCount" from the service key, or on the older systems (OsKind 2 and 3)
// from the first of the ten device-class instance keys that holds it.
bool ReadChipCount(std::uint32_t& chipCount);

// The driver entry of Osprey.
kmodel::NTSTATUS OspreyDriverEntry(kmodel::DriverObject* driverObject, const std::string& registryPath);
