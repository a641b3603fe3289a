/*
 * Test fixtures that run the real capture driver against a modelled kernel, PCI bus and capture
 * board. The base fixture redirects the registry to a temporary file and leaves the steps to the
 * test: write the chip count, make the board, then load the driver. The derived fixture performs
 * them all, starts the first chip's device and opens a handle to it. Requests then travel through
 * that handle as byte records, which the small helpers read and patch. Teardown runs in reverse,
 * from handle to driver to board.
 */
#pragma once
// A kernel model with the capture board on its bus, a private registry and
// the capture driver loaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <cstring>
#include <vector>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDevice.h"
#include "drivers/capture/KCaptureDriver.h"
#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace capture_testing {

inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters";

class CaptureTest : public ::testing::Test {
protected:
    // The comma expression switches the registry file as a side effect of initialising a member,
    // so the switch happens before the kernel is built. The default bus memory is 256 MiB.
    explicit CaptureTest(std::size_t busMemoryBytes = 256u << 20)
        : m_registryFile((platform::SetRegistryFileForTesting(m_folder / "registry.ini"), true)),
          kernel(kmodel::Kernel::Options{busMemoryBytes})
    {
    }
    ~CaptureTest() override
    {
        // The driver goes before the board, so it can still reach its hardware while unloading.
        // `m_driver` stays null in tests that load none.
        if (m_driver)
            kernel.UnloadDriver(m_driver);
        board.reset();
        platform::SetRegistryFileForTesting({});
    }

    // A failed ASSERT leaves just this helper; the calling test carries on.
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
        // Null until AddDevice has attached a device. The cast is unchecked, so the attached
        // device must belong to the capture driver.
        kmodel::DeviceObject* top = pdo->attachedDevice;
        return top ? static_cast<KCaptureDevice*>(top->deviceExtension) : nullptr;
    }

    platform::testing::TempFolder m_folder{"capture-test"};
    // Declaration order matters here: after `m_folder`, whose path it needs, and before `kernel`.
    bool m_registryFile;
    kmodel::Kernel kernel;
    kmodel::PciBus bus;
    std::unique_ptr<hwmodel::CaptureBoardModel> board;
    kmodel::DriverObject* m_driver = nullptr;
};

using namespace kmodel;

// Function 0x803 gives 0x0022200E: device type 0x22 in the high word, the function shifted left by
// two, method 2 in the low bits.
inline std::uint32_t Code(std::uint32_t function)
{
    return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_OUT_DIRECT, 0);
}

// The caller keeps offset + 4 within the record; memcpy avoids alignment trouble at odd offsets.
inline std::uint32_t Get32(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, record.data() + offset, 4);
    return value;
}
inline void Put32(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value)
{
    std::memcpy(record.data() + offset, &value, 4);
}

// Four chips of four channels each; the first is started and opened.
class OpenedChipTest : public CaptureTest {
protected:
    explicit OpenedChipTest(hwmodel::CaptureBoardModel::Options options = {.chips = 4})
    {
        // The same options feed the registry and the board, so the two chip counts agree.
        SetChipCount(std::uint32_t(options.chips));
        MakeBoard(options);
        LoadDriver();
        pdo = board->BusDevice(0);
        // GoogleTest's fatal assertions cannot be used in a constructor, hence EXPECT; later steps
        // run even after a failure.
        EXPECT_EQ(PnpManager::AddDevice(m_driver, pdo), STATUS_SUCCESS);
        EXPECT_EQ(PnpManager::Start(pdo), STATUS_SUCCESS);
        device = DeviceOf(pdo);
        EXPECT_EQ(process.OpenInterface(kCaptureInterfaceGuids[0], 0, &handle), STATUS_SUCCESS);
    }
    // Runs before the base destructor, so the handle is closed while the driver is still loaded.
    ~OpenedChipTest() override { process.Close(handle); }

    // Sends the record (filled with 0xEE past what the caller set) and returns the request's status.
    NTSTATUS Send(std::uint32_t function, std::vector<std::uint8_t>& record)
    {
        // The record is passed as the output buffer with no input buffer, so the caller's fields
        // and the driver's answer share the same bytes. An empty record is sent as null with
        // length 0.
        return process.DeviceIoControl(handle, Code(function), nullptr, 0, record.empty() ? nullptr : record.data(),
                                       std::uint32_t(record.size()), nullptr);
    }
    // The fill makes an untouched field read 0xEEEEEEEE, which a test can tell from a zero the
    // driver wrote.
    static std::vector<std::uint8_t> Record(std::size_t length = 68) { return std::vector<std::uint8_t>(length, 0xEE); }

    CallerProcess process;
    HANDLE handle = 0;
    DeviceObject* pdo = nullptr;
    KCaptureDevice* device = nullptr;
};

} // namespace capture_testing
