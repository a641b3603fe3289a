/*
 * Creates the driver's device objects and keeps the pointer through which commands reach the
 * display. Initialize makes the named control device, and each AddDevice call makes an unnamed
 * display device and publishes it in m_display. That pointer changes only under the exclusive side
 * of m_displayLock; DisplayHold takes the shared side, so ForgetDisplay waits for commands in
 * progress.
 */
#include "drivers/display/KDisplayDriver.h"

#include <mutex>

#include "drivers/display/KControlDevice.h"
#include "drivers/display/KDisplayDevice.h"
#include "drivers/display/KErrorLog.h"
#include "drivers/display/OverlayInterface.h"
#include "outside/kernel/Io.h"

using namespace kmodel;

NTSTATUS KDisplayDriver::Initialize(const std::string&)
{
    if (m_controlCreated)
        return STATUS_SUCCESS;
    void* extension = CreateDevice(sizeof(KControlDevice), overlay::kControlDeviceName, FILE_DEVICE_UNKNOWN,
                                   overlay::kControlLinkName, 0, 0);
    if (!extension)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The object is constructed inside the device extension that CreateDevice returned, so its
    // storage belongs to the device object.
    m_control = new (extension) KControlDevice(KDeviceInit::Take(extension), *this);
    m_controlCreated = true;
    return STATUS_SUCCESS;
}

void KDisplayDriver::Unload()
{
    delete m_errorLog;
    m_errorLog = nullptr;
    KDriver::Unload();
    m_control = nullptr;
}

KErrorLog* KDisplayDriver::ErrorLog()
{
    if (!m_errorLog)
        m_errorLog = new (std::nothrow) KErrorLog;
    return m_errorLog;
}

NTSTATUS KDisplayDriver::AddDevice(DeviceObject* physicalDeviceObject)
{
    void* extension
        = CreateDevice(sizeof(KDisplayDevice), nullptr, FILE_DEVICE_UNKNOWN, nullptr, 0, DO_POWER_PAGABLE);
    if (!extension)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* device = new (extension) KDisplayDevice(KDeviceInit::Take(extension), physicalDeviceObject);
    const NTSTATUS status = device->Status();
    if (NT_ERROR(status)) {
        // A failed device is deleted before m_display is set, so no command can pick it up.
        device->Delete();
        return status;
    }
    {
        std::unique_lock lock(m_displayLock);
        m_display = device;
    }
    ++m_displaysAdded;
    device->devicePowerState = PowerDeviceD0;
    IoRegisterShutdownNotification(device->Object());
    return status;
}

void KDisplayDriver::ForgetDisplay(KDisplayDevice* device)
{
    std::unique_lock lock(m_displayLock);
    // With two boards added, removing the first must leave the pointer to the second in place.
    if (m_display == device)
        m_display = nullptr;
}

NTSTATUS PrismDriverEntry(DriverObject* driverObject, const std::string& registryPath)
{
    return KDriverEntry<KDisplayDriver>(driverObject, registryPath, kDisplayFlavour);
}
