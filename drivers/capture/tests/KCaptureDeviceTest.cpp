// The capture devices: adding with the chip count, the interface classes,
// the start and its failures, on the capture board model.
#include <gtest/gtest.h>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/testing/CaptureTestSupport.h"
#include "drivers/framework/DriverStatus.h"
#include "outside/kernel/IoManager.h"

using namespace kmodel;
using capture_testing::CaptureTest;

namespace {

class KCaptureDeviceTest : public CaptureTest { };

TEST_F(KCaptureDeviceTest, FourChipsTakeInstanceIndexesAndInterfacesInOrderAndAFifthWrapsAround)
{
    SetChipCount(4);
    MakeBoard({.chips = 4});
    LoadDriver();
    // A bare slot outside the board model. It is added but not started, to see which index a fifth
    // device gets once 0 to 3 are taken.
    DeviceObject* fifth = bus.AddSlot({});
    const char* guids[] = {"{7E155BAB-8829-47AF-96FA-0A1304FEB7EE}", "{69577888-CD63-40CE-BA5F-BE1BA3B2B69D}",
                           "{CE872AE0-26FE-4542-8ED6-E41D2F0B0F58}", "{165D62A5-2BC1-4371-AA83-857696C7512A}"};
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(k)), STATUS_SUCCESS);
        KCaptureDevice* device = DeviceOf(board->BusDevice(k));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->InstanceIndex(), std::uint32_t(k));
        EXPECT_NE(device->InterfaceName().find(guids[k]), std::string::npos) << device->InterfaceName();
        // DO_DEVICE_INITIALIZING is in the mask but not in the expected value, so the check also
        // fails when the add leaves that flag set.
        EXPECT_EQ(device->Object()->flags & (DO_EXCLUSIVE | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_DEVICE_INITIALIZING),
                  DO_EXCLUSIVE | DO_DIRECT_IO | DO_POWER_PAGABLE);
        ASSERT_EQ(PnpManager::Start(board->BusDevice(k)), STATUS_SUCCESS);
        EXPECT_EQ(device->ChipCount(), 4u);
        // Sixteen channels are shared out among the chips: 16 / 4 gives 4 here, and the two-chip
        // test below expects 16 / 2 = 8.
        EXPECT_EQ(device->ChannelsPerChip(), 4);
        EXPECT_EQ(device->PnpState(), KCaptureDevice::kPnpStarted);
    }
    ASSERT_EQ(PnpManager::AddDevice(m_driver, fifth), STATUS_SUCCESS);
    // Indexes run from 0 to 3 for four chips, so the fifth device starts again at 0 although the
    // first device still holds that index.
    EXPECT_EQ(DeviceOf(fifth)->InstanceIndex(), 0u);
}

TEST_F(KCaptureDeviceTest, ASeventeenthDeviceIsRefusedAndLeavesNoDevice)
{
    SetChipCount(16);
    MakeBoard({.chips = 16});
    LoadDriver();
    for (int k = 0; k < 16; ++k)
        ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(k)), STATUS_SUCCESS);
    DeviceObject* extra = bus.AddSlot({});
    // Counted after AddSlot, so that whatever the slot itself creates is in both readings and a
    // difference can come only from the refused add.
    const int devices = kernel.LiveDevices();
    EXPECT_EQ(PnpManager::AddDevice(m_driver, extra), DRIVER_INVALID_CHIP_NUMBER);
    EXPECT_EQ(kernel.LiveDevices(), devices);
    EXPECT_EQ(extra->attachedDevice, nullptr);
}

TEST_F(KCaptureDeviceTest, TheChipCountDecidesAddAndStart)
{
    // No SetChipCount comes first, so the driver finds no count at all. The later call takes
    // effect without a second LoadDriver, which shows that the count is read during the add and
    // not just at load.
    MakeBoard({.chips = 1});
    LoadDriver();
    const int devices = kernel.LiveDevices();
    // None anywhere: the add fails and leaves no device.
    EXPECT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(0)), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(kernel.LiveDevices(), devices);
    EXPECT_EQ(board->BusDevice(0)->attachedDevice, nullptr);
    // Three: added, but no start.
    SetChipCount(3);
    // The second registration of the bus device's interface reports that it exists already.
    ASSERT_TRUE(NT_SUCCESS(PnpManager::AddDevice(m_driver, board->BusDevice(0))));
    // The add accepts a count of three; the start is the step that turns it down, with the same
    // status that the add gives when there is no count.
    EXPECT_EQ(PnpManager::Start(board->BusDevice(0)), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_FALSE(kernel.RaiseInterrupt(0x30)); // nothing left connected
}

TEST_F(KCaptureDeviceTest, OlderSystemsTakeTheFirstClassFolderThatHoldsTheCount)
{
    kernel.SetWdmVersion(1, 0x05); // OsKind 2
    SetChipCount(4); // the service key is not read there
    // Three keys hold three different counts, so the result tells which one was read: 4 would mean
    // the service key, 8 the later folder, and the expected 2 means 0003.
    SetChipCount(2, "SYSTEM\\CurrentControlSet\\Services\\Class\\Sentry\\0003\\Parameters");
    SetChipCount(8, "SYSTEM\\CurrentControlSet\\Services\\Class\\Sentry\\0004\\Parameters");
    MakeBoard({.chips = 2});
    LoadDriver();
    ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(0)), STATUS_SUCCESS);
    ASSERT_EQ(PnpManager::Start(board->BusDevice(0)), STATUS_SUCCESS);
    EXPECT_EQ(DeviceOf(board->BusDevice(0))->ChipCount(), 2u);
    EXPECT_EQ(DeviceOf(board->BusDevice(0))->ChannelsPerChip(), 8);
}

TEST_F(KCaptureDeviceTest, AStartWithoutAMemoryResourceFailsAndConnectsNothing)
{
    SetChipCount(1);
    MakeBoard({.chips = 1, .memoryResource = false});
    LoadDriver();
    // The add succeeds because it does not need the hardware resources; these reach the driver
    // with the start.
    ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(0)), STATUS_SUCCESS);
    EXPECT_EQ(PnpManager::Start(board->BusDevice(0)), DRIVER_STARTDEVICE_RESOURCE);
    EXPECT_FALSE(kernel.RaiseInterrupt(0x30));
    EXPECT_TRUE(CallerProcess::InterfacePaths(kCaptureInterfaceGuids[0]).empty());
}

TEST_F(KCaptureDeviceTest, AStartedChipHasItsOutputsLatencyAndPllTestProgrammed)
{
    SetChipCount(1);
    MakeBoard({.chips = 1, .subsystemVendor = 0x1234, .subsystemId = 0x5678});
    LoadDriver();
    DeviceObject* pdo = board->BusDevice(0);
    ASSERT_EQ(PnpManager::AddDevice(m_driver, pdo), STATUS_SUCCESS);
    ASSERT_EQ(PnpManager::Start(pdo), STATUS_SUCCESS);
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_OUT_EN), 0xB8FFu);
    EXPECT_EQ(chip.Peek(hwmodel::INT_MASK), 0u);
    // Writes returns the history of the register, where Peek gives its present value. Bit 7 goes
    // on and off twice, and both the order and the number of writes count.
    EXPECT_EQ(chip.Writes(0x058), (std::vector<std::uint32_t>{0x80, 0x00, 0x80, 0x00}));
    EXPECT_EQ(PciBus::Slot(pdo).config.configSpace[0x0D], 0);
    EXPECT_EQ(CallerProcess::InterfacePaths(kCaptureInterfaceGuids[0]).size(), 1u);
    // Sixteen channel slots of buffers for one chip.
    KBufferManager* buffers = DeviceOf(pdo)->Buffers();
    ASSERT_NE(buffers, nullptr);
    EXPECT_EQ(buffers->Channels(), 16);
    EXPECT_EQ(buffers->Frame(15, 1).Length(), 615'680u);
    EXPECT_EQ(buffers->Program(15, 1).Length(), 0x10000u);
    EXPECT_EQ(buffers->StatusPage().Length(), 4096u);

    EXPECT_EQ(PnpManager::SendPnp(pdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(DeviceOf(pdo)->PnpState(), KCaptureDevice::kPnpStopped);
    // Stopping gives the buffers back while the device stays, so the pointer fetched above must
    // not be used from here on.
    EXPECT_EQ(DeviceOf(pdo)->Buffers(), nullptr);
}

class SmallBusMemoryTest : public CaptureTest {
protected:
    // 1u << 20 is 1,048,576 bytes. One frame of 615,680 bytes, the length checked in the test
    // above, would fit, but two need 1,231,360.
    SmallBusMemoryTest() : CaptureTest(1u << 20) { }
};

TEST_F(SmallBusMemoryTest, ACommonBufferThatCannotBeAllocatedFailsTheStart)
{
    SetChipCount(16);
    MakeBoard({.chips = 16});
    LoadDriver();
    ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(0)), STATUS_SUCCESS);
    EXPECT_EQ(PnpManager::Start(board->BusDevice(0)), DRIVER_ALLOCATE_COMMON_BUFFER_ERROR);
    EXPECT_EQ(DeviceOf(board->BusDevice(0))->Buffers(), nullptr);
    EXPECT_FALSE(kernel.RaiseInterrupt(0x30));
}

} // namespace
