#pragma once
// A kernel model with the capture board on its bus, a private registry and
// the capture driver loaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/capture/KCaptureDevice.h"
#include "drivers/capture/KCaptureDriver.h"
#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace capture_testing {

inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters";

class CaptureTest : public ::testing::Test {
protected:
    explicit CaptureTest(std::size_t busMemoryBytes = 256u << 20)
        : m_registryFile((platform::SetRegistryFileForTesting(m_folder / "registry.ini"), true)),
          kernel(kmodel::Kernel::Options{busMemoryBytes})
    {
    }
    ~CaptureTest() override
    {
        if (m_driver)
            kernel.UnloadDriver(m_driver);
        board.reset();
        platform::SetRegistryFileForTesting({});
    }

    void SetChipCount(std::uint32_t chips, const std::string& key = kServiceKey)
    {
        ASSERT_TRUE(platform::Registry().WriteDword(platform::RegistryHive::LocalMachine, key, "ChipCount", chips));
    }
    void MakeBoard(hwmodel::CaptureBoardModel::Options options)
    {
        board = std::make_unique<hwmodel::CaptureBoardModel>(kernel, bus, options);
    }
    void LoadDriver() { ASSERT_EQ(kernel.LoadDriver("Osprey", OspreyDriverEntry, &m_driver), kmodel::STATUS_SUCCESS); }
    // The capture device attached to the bus device.
    static KCaptureDevice* DeviceOf(kmodel::DeviceObject* pdo)
    {
        kmodel::DeviceObject* top = pdo->attachedDevice;
        return top ? static_cast<KCaptureDevice*>(top->deviceExtension) : nullptr;
    }

    platform::testing::TempFolder m_folder{"capture-test"};
    bool m_registryFile;
    kmodel::Kernel kernel;
    kmodel::PciBus bus;
    std::unique_ptr<hwmodel::CaptureBoardModel> board;
    kmodel::DriverObject* m_driver = nullptr;
};

} // namespace capture_testing
