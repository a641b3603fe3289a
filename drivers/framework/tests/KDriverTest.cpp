// The driver object and request dispatch, through a small test driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/framework/KDevice.h"
#include "drivers/framework/KDriver.h"
#include "drivers/framework/testing/KernelTestSupport.h"
#include "outside/kernel/IoManager.h"

using namespace kmodel;
using kernel_testing::MakeDevice;

namespace {

// Collects constructor and destructor events from the statics, the driver and the devices in one
// list, so that tests can check their order across objects. The fixture's constructor empties it
// before each test.
std::vector<std::string> g_log;
constexpr std::uint32_t kDdk = PoolTag("Ddk ");
constexpr std::uint32_t kWdm = PoolTag("Wdm ");

// Handles device control only.
class ControlDevice : public KDevice {
public:
    // The name passed here is just the label used in the log; the kernel name and the link go to
    // CreateDevice through MakeDevice.
    ControlDevice(KDeviceInit init, std::string name) : KDevice(std::move(init)), m_name(std::move(name)) {}
    ~ControlDevice() override { g_log.push_back("device " + m_name); }
    NTSTATUS OnDeviceControl(Irp* irp) override
    {
        // The status block must be filled before IofCompleteRequest, because completion hands the
        // Irp back to the sender. That is also why the return value is a constant and is not read
        // from the Irp afterwards.
        irp->ioStatus = {STATUS_SUCCESS, 0};
        IofCompleteRequest(irp);
        return STATUS_SUCCESS;
    }

private:
    std::string m_name;
};

// A device class that answers reads itself, put into the table when its
// first object is built.
class ReaderDevice : public KDevice {
public:
    explicit ReaderDevice(KDeviceInit init) : KDevice(std::move(init))
    {
        // The table sits in the driver's context and not in the object, so this entry serves every
        // device of the same driver. The cast is unchecked and holds because ReaderDriver creates
        // no other device class.
        Context().majorTable[IRP_MJ_READ] = [](KDevice& device, Irp* irp) {
            return static_cast<ReaderDevice&>(device).OnRead(irp);
        };
    }
    NTSTATUS OnRead(Irp* irp) override
    {
        // The 42 marks the answer, so that a test can tell this handler ran and not the default
        // one.
        irp->ioStatus = {STATUS_SUCCESS, 42};
        IofCompleteRequest(irp);
        return STATUS_SUCCESS;
    }
};

// Three devices: a named control device with a link, then two unnamed ones.
class ToyDriver : public KDriver {
public:
    using KDriver::KDriver;
    ~ToyDriver() override { g_log.push_back("driver"); }
    NTSTATUS Initialize(const std::string&) override
    {
        void* owned = KAllocate(Context(), 100); // freed by the destructor below
        m_block = owned;
        named = MakeDevice<ControlDevice>(*this, "\\Device\\Toy", "\\DosDevices\\Toy", "first");
        second = MakeDevice<ControlDevice>(*this, nullptr, nullptr, "second");
        third = MakeDevice<ControlDevice>(*this, nullptr, nullptr, "third");
        // All three creations are attempted even if an earlier one gave null; a single null is
        // enough to fail the load.
        return named && second && third ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    void Delete() override
    {
        // The block is released before the base call, because m_block is a member of the object
        // that the unload destroys. The pool balance checked after unloading depends on this
        // KFree.
        KFree(m_block);
        KDriver::Delete();
    }
    NTSTATUS AddDevice(DeviceObject*) override { return STATUS_SUCCESS; }

    ControlDevice* named = nullptr;
    ControlDevice* second = nullptr;
    ControlDevice* third = nullptr;

private:
    void* m_block = nullptr;
};

class ReaderDriver : public KDriver {
public:
    using KDriver::KDriver;
    NTSTATUS Initialize(const std::string&) override
    {
        device = MakeDevice<ReaderDevice>(*this, "\\Device\\Reader", nullptr);
        return STATUS_SUCCESS;
    }
    NTSTATUS AddDevice(DeviceObject*) override { return STATUS_SUCCESS; }
    ReaderDevice* device = nullptr;
};

// Uses the capture flavour while ReaderEntry uses the display flavour, so the test that loads both
// drivers also runs the two flavours side by side.
NTSTATUS ToyEntry(DriverObject* driver, const std::string& path)
{
    return KDriverEntry<ToyDriver>(driver, path, kCaptureFlavour);
}

NTSTATUS ReaderEntry(DriverObject* driver, const std::string& path)
{
    return KDriverEntry<ReaderDriver>(driver, path, kDisplayFlavour);
}

void StaticDestructor() { g_log.push_back("static destructor"); }
// Logs before registering, because a failed AtExit runs the destructor on the spot; the log then
// still reads constructor, destructor.
void StaticConstructor(KDriverContext& context)
{
    g_log.push_back("static constructor");
    context.AtExit(StaticDestructor);
}
constexpr KStaticConstructor kConstructors[] = {StaticConstructor};

NTSTATUS ToyEntryWithStatics(DriverObject* driver, const std::string& path)
{
    return KDriverEntry<ToyDriver>(driver, path, kCaptureFlavour, kConstructors);
}

ToyDriver& Toy(DriverObject* driver)
{
    // Valid from a successful load until the unload, and only for a driver loaded through one of
    // the Toy entries, since the cast is not checked.
    return static_cast<ToyDriver&>(*KDriverContext::Of(driver).driver);
}

class KDriverTest : public kernel_testing::KernelTest {
protected:
    KDriverTest() { g_log.clear(); }

    // Sends one request straight to a device, with a status block the
    // handler may or may not touch.
    NTSTATUS SendDirect(DeviceObject* device, std::uint8_t major, IoStatusBlock* ioStatus)
    {
        // The Irp needs a stack location for the target and for each device below it, which is
        // what stackSize counts.
        Irp* irp = IoAllocateIrp(device->stackSize);
        irp->ioStatus = *ioStatus;
        bool completed = false;
        irp->onComplete = [&](Irp*) { completed = true; };
        IoGetNextIrpStackLocation(irp)->majorFunction = major;
        NTSTATUS status = IofCallDriver(device, irp);
        // The handler has to complete the request before IofCallDriver returns: the callback
        // refers to a local variable, and the Irp is freed just below. The status block is
        // therefore copied out first.
        EXPECT_TRUE(completed);
        *ioStatus = irp->ioStatus;
        IoFreeIrp(irp);
        return status;
    }
};

TEST_F(KDriverTest, ARequestWithoutAHandlerIsCompletedUntouchedAndAnsweredNotImplemented)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &driver), STATUS_SUCCESS);
    // Both values are ones that no handler here would set, so finding them unchanged proves that
    // the default handler completed the Irp without writing to it. The error shows up in the
    // return value alone.
    IoStatusBlock ioStatus{MakeStatus(0x12345678), 77};
    EXPECT_EQ(SendDirect(Toy(driver).second->Object(), IRP_MJ_READ, &ioStatus), MakeStatus(0xC0000002));
    EXPECT_EQ(ioStatus.status, MakeStatus(0x12345678));
    EXPECT_EQ(ioStatus.information, 77u);
    // The handled kind still works.
    ioStatus = {STATUS_PENDING, 5};
    EXPECT_EQ(SendDirect(Toy(driver).second->Object(), IRP_MJ_DEVICE_CONTROL, &ioStatus), STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.status, STATUS_SUCCESS);
    kernel.UnloadDriver(driver);
}

TEST_F(KDriverTest, OpenAndCloseOfADeviceWithoutThoseHandlersSucceed)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &driver), STATUS_SUCCESS);
    EXPECT_EQ(Toy(driver).named->Status(), STATUS_SUCCESS); // the link was created
    EXPECT_EQ(Toy(driver).named->LinkName(), "\\DosDevices\\Toy");
    {
        // The inner scope ends the caller process before the driver is unloaded.
        CallerProcess caller;
        HANDLE file = 0;
        ASSERT_EQ(caller.Open("\\\\.\\Toy", &file), STATUS_SUCCESS);
        // Starts at 99 so that the 0 expected below must have been written by the call, from the
        // information field the handler set to 0.
        std::uint32_t returned = 99;
        EXPECT_EQ(caller.DeviceIoControl(file, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_OUT_DIRECT, 0), nullptr,
                                         0, nullptr, 0, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(caller.Close(file), STATUS_SUCCESS);
    }
    kernel.UnloadDriver(driver);
    EXPECT_EQ(kernel.LiveIrps(), 0);
}

TEST_F(KDriverTest, AnUnnamedDeviceHasNoLinkAndItsDeletionDeletesOnlyTheDeviceObject)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &driver), STATUS_SUCCESS);
    ControlDevice* unnamed = Toy(driver).third;
    EXPECT_EQ(unnamed->LinkName(), "");
    EXPECT_EQ(unnamed->Status(), STATUS_SUCCESS);
    // Counted just before the deletion, so the difference of one covers the device object and
    // nothing else.
    int devices = kernel.LiveDevices();
    Toy(driver).third = nullptr;
    // Delete also runs the C++ destructor, as the log below shows, so the pointer must not be used
    // after this call. The driver's own pointer was cleared beforehand for the same reason.
    unnamed->Delete();
    EXPECT_EQ(kernel.LiveDevices(), devices - 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"device third"});
    // The named device's link is still there.
    CallerProcess caller;
    HANDLE file = 0;
    EXPECT_EQ(caller.Open("\\\\.\\Toy", &file), STATUS_SUCCESS);
    caller.Close(file);
    kernel.UnloadDriver(driver);
}

TEST_F(KDriverTest, UnloadDeletesTheDevicesLastFirstThenTheDriverWithEveryTagBalanced)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntryWithStatics, &driver), STATUS_SUCCESS);
    // Shows that the driver's allocations are counted under this tag while it is loaded; without
    // it, the zero after the unload would prove nothing.
    EXPECT_GT(kernel.PoolBlocks(kDdk), 0);
    kernel.UnloadDriver(driver);
    // Teardown mirrors construction: the statics come up first, then the driver, then the first,
    // second and third device, and they go down in reverse. Devices must go before the driver
    // object, whose context they use, and static destructors after both.
    EXPECT_EQ(g_log, (std::vector<std::string>{"static constructor", "device third", "device second",
                                               "device first", "driver", "static destructor"}));
    EXPECT_EQ(kernel.PoolBlocks(kDdk), 0);
    EXPECT_EQ(kernel.PoolBlocks(kWdm), 0);
    EXPECT_EQ(kernel.LiveDevices(), 0);
    // The link went with its device.
    CallerProcess caller;
    HANDLE file = 0;
    EXPECT_EQ(caller.Open("\\\\.\\Toy", &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KDriverTest, AllocationOfZeroBytesGivesNullAndFreeingNullDoesNothing)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &driver), STATUS_SUCCESS);
    // Both overloads are covered, the one that takes the driver's context and the one that takes a
    // pool type.
    EXPECT_EQ(KAllocate(KDriverContext::Of(driver), 0), nullptr);
    EXPECT_EQ(KAllocate(PoolType::NonPagedPool, 0), nullptr);
    KFree(nullptr);
    // With a pool type the tag is "Wdm " whatever the driver's own.
    void* block = KAllocate(PoolType::PagedPool, 8);
    EXPECT_EQ(kernel.PoolBlocks(kWdm), 1);
    KFree(block);
    EXPECT_EQ(kernel.PoolBlocks(kWdm), 0);
    kernel.UnloadDriver(driver);
}

TEST_F(KDriverTest, AFailingStaticDestructorRegistrationRunsItAtOnceAndFailsTheEntry)
{
    // The first allocation with the driver's tag is the node in which AtExit records the
    // destructor, made before the driver object exists. Failing it therefore stops the entry
    // before any driver or device is built.
    kernel.FailPoolAllocation(kDdk, 1);
    DriverObject* driver = nullptr;
    EXPECT_EQ(kernel.LoadDriver("Toy", ToyEntryWithStatics, &driver), MakeStatus(0xC000009A));
    // A failed load leaves the pointer null, so there is nothing to unload here.
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"static constructor", "static destructor"}));
    EXPECT_EQ(kernel.PoolBlocks(kDdk), 0);
}

TEST_F(KDriverTest, AFailedDriverObjectAllocationFailsTheEntryAndRunsTheStaticDestructors)
{
    kernel.FailPoolAllocation(kDdk, 2); // the destructor node succeeds, the driver object does not
    DriverObject* driver = nullptr;
    EXPECT_EQ(kernel.LoadDriver("Toy", ToyEntryWithStatics, &driver), STATUS_INSUFFICIENT_RESOURCES);
    // No "driver" or "device" entry appears because neither object was ever constructed. The
    // static destructor was registered successfully, so this time it runs from the failing entry's
    // cleanup, which frees its node too.
    EXPECT_EQ(g_log, (std::vector<std::string>{"static constructor", "static destructor"}));
    EXPECT_EQ(kernel.PoolBlocks(kDdk), 0);
}

TEST_F(KDriverTest, TwoDriversInOneProcessKeepSeparateTables)
{
    DriverObject* toy = nullptr;
    DriverObject* reader = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &toy), STATUS_SUCCESS);
    ASSERT_EQ(kernel.LoadDriver("Reader", ReaderEntry, &reader), STATUS_SUCCESS);
    IoStatusBlock ioStatus{STATUS_SUCCESS, 0};
    // Goes through the entry that the ReaderDevice constructor put into its own driver's table.
    EXPECT_EQ(SendDirect(static_cast<ReaderDriver&>(*KDriverContext::Of(reader).driver).device->Object(),
                         IRP_MJ_READ, &ioStatus),
              STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.information, 42u);
    ioStatus = {STATUS_SUCCESS, 0};
    // The toy driver still answers from its default entry, although the reader's table was changed
    // in the same process. A table shared between drivers would send this read to
    // ReaderDevice::OnRead with a device of the wrong class.
    EXPECT_EQ(SendDirect(Toy(toy).named->Object(), IRP_MJ_READ, &ioStatus), STATUS_NOT_IMPLEMENTED);
    kernel.UnloadDriver(reader);
    kernel.UnloadDriver(toy);
    // Loaded again, the reader driver starts from the initial table.
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &toy), STATUS_SUCCESS);
    // Compares the newly loaded toy driver's read entry with the class-wide initial table, which
    // the reader's change must have left alone.
    EXPECT_EQ(KDriverContext::Of(toy).majorTable[IRP_MJ_READ], KDevice::kInitialTable[IRP_MJ_READ]);
    kernel.UnloadDriver(toy);
}

TEST_F(KDriverTest, AddDeviceClearsInitialisingOnEveryDeviceOfTheDriver)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Toy", ToyEntry, &driver), STATUS_SUCCESS);
    // The flag is still set after loading, which makes the check after AddDevice meaningful.
    EXPECT_TRUE(Toy(driver).second->Object()->flags & DO_DEVICE_INITIALIZING);
    // ToyDriver's own AddDevice does nothing but return success, so the flag is cleared by the
    // framework code around the hook. A driver need not clear it itself.
    EXPECT_EQ(PnpManager::AddDevice(driver, AddSlot()), STATUS_SUCCESS);
    for (DeviceObject* device = driver->deviceObject; device; device = device->nextDevice)
        EXPECT_FALSE(device->flags & DO_DEVICE_INITIALIZING);
    kernel.UnloadDriver(driver);
}

TEST_F(KDriverTest, NameTables)
{
    // The values include the edges of the tables: 15 is the last bus type with a name, and 16
    // falls through to the text for unknown buses.
    EXPECT_EQ(MajorFunctionName(0x00), "IRP_MJ_CREATE");
    EXPECT_EQ(MajorFunctionName(0x1B), "IRP_MJ_PNP");
    EXPECT_EQ(MajorFunctionName(0x1C), "IRP_MJ_PNP_POWER");
    EXPECT_EQ(PnpMinorName(0x00), "IRP_MN_START_DEVICE");
    EXPECT_EQ(PnpMinorName(0x17), "IRP_MN_SURPRISE_REMOVAL");
    EXPECT_EQ(IrqlName(2), "DISPATCH_LEVEL");
    EXPECT_EQ(BusTypeName(5), "PCIBus");
    EXPECT_EQ(BusTypeName(15), "PNPBus");
    EXPECT_EQ(BusTypeName(16), "Unknown Bus");
}

} // namespace
