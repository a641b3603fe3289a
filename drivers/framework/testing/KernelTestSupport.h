#pragma once
// Shared by the framework's tests: a kernel model with a PCI bus and a
// private registry file, and a helper that builds a device object in place.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "drivers/framework/KDevice.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace kernel_testing {

class KernelTest : public ::testing::Test {
protected:
    KernelTest()
    {
        platform::SetRegistryFileForTesting(m_folder / "registry.ini");
    }
    ~KernelTest() override { platform::SetRegistryFileForTesting({}); }

    // A bus device with an interrupt and a register window.
    kmodel::DeviceObject* AddSlot(kmodel::PciSlotConfig config = {}) { return bus.AddSlot(std::move(config)); }

    platform::testing::TempFolder m_folder{"kernel-test"};
    kmodel::Kernel kernel;
    kmodel::PciBus bus;
};

// Creates a device object and builds a T (whose constructor takes the
// KDeviceInit first) in its extension; null when creation failed.
template <class T, class... Args>
T* MakeDevice(KDriver& driver, const char* name, const char* link, Args&&... args)
{
    void* extension = driver.CreateDevice(sizeof(T), name, kmodel::FILE_DEVICE_UNKNOWN, link, 0, 0);
    if (!extension)
        return nullptr;
    return new (extension) T(KDeviceInit::Take(extension), std::forward<Args>(args)...);
}

} // namespace kernel_testing
