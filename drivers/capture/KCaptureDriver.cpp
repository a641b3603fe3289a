/*
 * Sets up driver-wide state once, then creates a capture device for each physical device handed to
 * AddDevice. Each add rereads the chip count from the registry, and that count bounds the index
 * the new device receives. A failure after construction deletes the device and leaves the counter
 * alone.
 */
#include "drivers/capture/KCaptureDriver.h"

#include <cstdio>

#include "drivers/capture/KCaptureDevice.h"
#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KConfig.h"
#include "outside/kernel/Io.h"

using namespace kmodel;

bool ReadChipCount(std::uint32_t& chipCount)
{
    const int kind = OsKind();
    if (kind != 2 && kind != 3)
        return ReadDword("\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Services\\Osprey\\Parameters", "ChipCount",
                         chipCount);
    // Tries keys 0000 to 0009 in order and stops at the first successful read.
    for (int folder = 0; folder < 10; ++folder) {
        char key[96];
        std::snprintf(key, sizeof key,
                      "\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Services\\Class\\Sentry\\%04d\\Parameters",
                      folder);
        if (ReadDword(key, "ChipCount", chipCount))
            return true;
    }
    return false;
}

NTSTATUS KCaptureDriver::Initialize(const std::string&)
{
    // A repeated call keeps the running counter and chip count.
    if (!m_initialized) {
        m_initialized = true;
        m_chipCount = 8;
        m_added = 0;
    }
    return STATUS_SUCCESS;
}

void KCaptureDriver::Unload()
{
    m_added = 0;
    KDriver::Unload();
}

NTSTATUS KCaptureDriver::AddDevice(DeviceObject* physicalDeviceObject)
{
    if (Context().deviceCounter >= kMaxDevices)
        return DRIVER_INVALID_CHIP_NUMBER;
    void* extension = CreateDevice(sizeof(KCaptureDevice), nullptr, FILE_DEVICE_UNKNOWN, nullptr, 0,
                                   DO_EXCLUSIVE | DO_DIRECT_IO | DO_POWER_PAGABLE);
    if (!extension)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Constructs in the storage CreateDevice returned, so later error exits use Delete() to undo
    // it.
    auto* device = new (extension) KCaptureDevice(KDeviceInit::Take(extension), physicalDeviceObject);

    std::uint32_t chipCount = 0;
    if (!ReadChipCount(chipCount)) {
        device->Delete();
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    m_chipCount = chipCount;
    // With a count of 4, a counter of 4 wraps to index 0. A zero count skips the division and
    // leaves the counter unwrapped.
    if (m_chipCount != 0)
        m_added = m_added % m_chipCount;
    device->SetInstanceIndex(m_added);
    if (NT_ERROR(device->Status())) {
        const NTSTATUS status = device->Status();
        device->Delete();
        return status;
    }
    // Advances only on success, so a failed add's index goes to the next device.
    ++m_added;
    IoRegisterShutdownNotification(device->Object());
    return device->Status();
}

NTSTATUS OspreyDriverEntry(DriverObject* driverObject, const std::string& registryPath)
{
    return KDriverEntry<KCaptureDriver>(driverObject, registryPath, kCaptureFlavour);
}
