#pragma once
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "drivers/framework/KDriver.h"

class KControlDevice;
class KDisplayDevice;
class KErrorLog;

// The display driver: one control device, created once, that takes every
// command, and the display device of the board added last, which the
// commands address.
class KDisplayDriver : public KDriver {
public:
    using KDriver::KDriver;

    kmodel::NTSTATUS Initialize(const std::string& registryPath) override;
    void Unload() override;
    kmodel::NTSTATUS AddDevice(kmodel::DeviceObject* physicalDeviceObject) override;

    // Created on first use, deleted at unload.
    KErrorLog* ErrorLog();

    // The display device for the length of a command: removal waits until
    // the commands that hold it are done.
    class DisplayHold {
    public:
        explicit DisplayHold(KDisplayDriver& driver) : m_lock(driver.m_displayLock), m_display(driver.m_display) {}
        KDisplayDevice* Device() const { return m_display; }

    private:
        std::shared_lock<std::shared_mutex> m_lock;
        KDisplayDevice* m_display;
    };
    // Commands no longer reach `device`.
    void ForgetDisplay(KDisplayDevice* device);

    KControlDevice* Control() const { return m_control; }
    int DisplaysAdded() const { return m_displaysAdded; }

private:
    bool m_controlCreated = false;
    KControlDevice* m_control = nullptr;
    std::shared_mutex m_displayLock;
    KDisplayDevice* m_display = nullptr;
    int m_displaysAdded = 0;
    KErrorLog* m_errorLog = nullptr;
};

// The driver entry of Prism.
kmodel::NTSTATUS PrismDriverEntry(kmodel::DriverObject* driverObject, const std::string& registryPath);
