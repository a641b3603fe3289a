// The PnP device: start, removal, the state gate and the power handler, on
// the model's PCI bus.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KConfig.h"
#include "drivers/framework/KPnpDevice.h"
#include "drivers/framework/testing/KernelTestSupport.h"
#include "outside/kernel/IoManager.h"

using namespace kmodel;
using kernel_testing::MakeDevice;

namespace {

constexpr Guid kInterface{0x7E155BAB, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr std::uint32_t kWdm = PoolTag("Wdm ");

// What the device's hooks saw, and what they should answer. It is global because a removal deletes
// the device object, so results kept in the device would be gone before the test could read them.
struct HookLog {
    std::vector<std::string> calls;
    bool interfaceEnabledAtRemove = false;
    NTSTATUS requestDuringRemove = 0;
    NTSTATUS powerDuringRemove = 0;
    // Set by a test to make the StartDevice hook fail; the fixture resets it to success.
    NTSTATUS startAnswer = STATUS_SUCCESS;
};
HookLog g_hooks;

// Calls the given device itself and returns what its dispatch returned, not the status stored in
// the Irp. The request must be finished when the call returns, since the Irp is freed at once.
NTSTATUS SendDirect(DeviceObject* device, std::uint8_t major, std::uint8_t minor = 0)
{
    Irp* irp = IoAllocateIrp(device->stackSize);
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->majorFunction = major;
    next->minorFunction = minor;
    NTSTATUS status = IofCallDriver(device, irp);
    IoFreeIrp(irp);
    return status;
}

class TestPnpDevice : public KPnpDevice {
public:
    TestPnpDevice(KDeviceInit init, DeviceObject* pdo) : KPnpDevice(std::move(init), pdo, kInterface) {}
    NTSTATUS StartDevice(Irp*) override
    {
        g_hooks.calls.push_back("start");
        // The hook only reports a status and leaves the Irp alone. Its answer decides whether the
        // device counts as started and whether its interface is enabled.
        return g_hooks.startAnswer;
    }
    NTSTATUS QueryRemoveDevice(Irp*) override
    {
        g_hooks.calls.push_back("query remove");
        return STATUS_SUCCESS;
    }
    NTSTATUS RemoveDevice(Irp*) override
    {
        g_hooks.calls.push_back("remove");
        // Samples the state in the middle of the removal, the last moment at which the object
        // still exists. The interface is still enabled here for the capture flavour and already
        // disabled for the display flavour.
        g_hooks.interfaceEnabledAtRemove = !CallerProcess::InterfacePaths(kInterface).empty();
        // Sent from inside the hook to find out whether the state gate already turns requests
        // away. The capture flavour answers STATUS_DELETE_PENDING, while the display flavour lets
        // the request through to OnDeviceControl.
        g_hooks.requestDuringRemove = SendDirect(Object(), IRP_MJ_DEVICE_CONTROL);
        g_hooks.powerDuringRemove = SendDirect(Object(), IRP_MJ_POWER, IRP_MN_SET_POWER);
        return STATUS_SUCCESS;
    }
    // Succeeds for every control code, so any other status that a test sees for such a request was
    // produced by the gate and not by this handler.
    NTSTATUS OnDeviceControl(Irp* irp) override { return Complete(irp, STATUS_SUCCESS); }
    NTSTATUS OnPower(Irp* irp) override { return HandlePower(irp); }
};

template <const KDriverFlavour& Flavour>
class TestPnpDriver : public KDriver {
public:
    using KDriver::KDriver;
    NTSTATUS AddDevice(DeviceObject* pdo) override
    {
        TestPnpDevice* device = MakeDevice<TestPnpDevice>(*this, nullptr, nullptr, pdo);
        // The constructor cannot return an error, so a failed interface registration reaches the
        // PnP manager through Status(). A null device means that creation itself failed.
        return device ? device->Status() : STATUS_INSUFFICIENT_RESOURCES;
    }
};

// The flavour is a template argument so that each instance is a plain function, which can be
// handed to LoadDriver as an entry point without carrying any state.
template <const KDriverFlavour& Flavour>
NTSTATUS Entry(DriverObject* driver, const std::string& path)
{
    return KDriverEntry<TestPnpDriver<Flavour>>(driver, path, Flavour);
}

class KPnpDeviceTest : public kernel_testing::KernelTest {
protected:
    // The log is global, so what an earlier test recorded or set must be wiped here.
    KPnpDeviceTest() { g_hooks = {}; }
    ~KPnpDeviceTest() override
    {
        // Tests that unload the driver themselves set m_driver to null afterwards, which keeps
        // this from unloading it twice.
        if (m_driver)
            kernel.UnloadDriver(m_driver);
    }

    // Loads the driver, adds the device of one bus slot and (optionally) starts it.
    TestPnpDevice& Add(bool capture, bool start)
    {
        EXPECT_EQ(kernel.LoadDriver("Test", capture ? Entry<kCaptureFlavour> : Entry<kDisplayFlavour>, &m_driver),
                  STATUS_SUCCESS);
        // Each call adds a fresh bus slot, so the requests recorded by the slot in m_pdo belong to
        // the current device alone.
        m_pdo = AddSlot();
        EXPECT_EQ(PnpManager::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        if (start) {
            EXPECT_EQ(PnpManager::Start(m_pdo), STATUS_SUCCESS);
        }
        return Device();
    }
    // MakeDevice builds the object at the start of the extension, so the extension pointer is the
    // object pointer. This works while the test device heads the driver's device list; after a
    // removal deviceObject is null and this must not be called.
    TestPnpDevice& Device() { return *static_cast<TestPnpDevice*>(m_driver->deviceObject->deviceExtension); }
    // Keeps the power requests in the order in which the bus device received them and leaves out
    // the PnP traffic from starting the device.
    std::vector<BusRequest> BusPower()
    {
        std::vector<BusRequest> power;
        for (const BusRequest& request : PciBus::Slot(m_pdo).Requests())
            if (request.major == IRP_MJ_POWER)
                power.push_back(request);
        return power;
    }

    DriverObject* m_driver = nullptr;
    DeviceObject* m_pdo = nullptr;
};

TEST_F(KPnpDeviceTest, ConstructionRegistersTheInterfaceAndAttaches)
{
    TestPnpDevice& device = Add(true, false);
    EXPECT_EQ(device.Status(), STATUS_SUCCESS);
    EXPECT_EQ(device.LowerDevice(), m_pdo);
    EXPECT_EQ(device.PhysicalDevice(), m_pdo);
    // The number is -1 until the device has been counted, so 0 shows that this is the first one.
    EXPECT_EQ(device.SequenceNumber(), 0);
    EXPECT_EQ(device.StateFlags(), 0u);
    // One stack location for this device and one for the bus device it is attached to.
    EXPECT_EQ(device.Object()->stackSize, 2);
    // A second registration of the same interface of the same bus device.
    std::string link;
    // Registering again reports that the name exists yet still returns the link, which makes it
    // possible to check that the constructor registered this very interface on this bus device.
    EXPECT_EQ(IoRegisterDeviceInterface(m_pdo, kInterface, &link), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(link, device.InterfaceName());
    // Not enabled before the start.
    EXPECT_TRUE(CallerProcess::InterfacePaths(kInterface).empty());
}

TEST_F(KPnpDeviceTest, AStartTheBusDeviceFailsIsCompletedWithItsStatus)
{
    TestPnpDevice& device = Add(true, false);
    // The bus device fails the request, and the start must end there: the lower device has to be
    // running before the hook may touch the hardware.
    PciBus::Slot(m_pdo).startStatus = STATUS_DEVICE_CONFIGURATION_ERROR;
    EXPECT_EQ(PnpManager::Start(m_pdo), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_TRUE(g_hooks.calls.empty()); // StartDevice not called
    EXPECT_FALSE(device.StateFlags() & KPnpDevice::kStarted);
    EXPECT_TRUE(CallerProcess::InterfacePaths(kInterface).empty());
}

TEST_F(KPnpDeviceTest, AStartTheHookFailsLeavesTheDeviceStoppedAndTheInterfaceDisabled)
{
    TestPnpDevice& device = Add(true, false);
    g_hooks.startAnswer = DRIVER_STARTDEVICE_RESOURCE;
    EXPECT_EQ(PnpManager::Start(m_pdo), DRIVER_STARTDEVICE_RESOURCE);
    EXPECT_FALSE(device.StateFlags() & KPnpDevice::kStarted);
    EXPECT_TRUE(CallerProcess::InterfacePaths(kInterface).empty());
    g_hooks.startAnswer = STATUS_SUCCESS;
    // The same device is started a second time, so a failed hook must leave it in a state from
    // which a later start can succeed.
    EXPECT_EQ(PnpManager::Start(m_pdo), STATUS_SUCCESS);
    EXPECT_TRUE(device.StateFlags() & KPnpDevice::kStarted);
    ASSERT_EQ(CallerProcess::InterfacePaths(kInterface).size(), 1u);
    // A caller reaches the started device through its interface.
    CallerProcess caller;
    HANDLE file = 0;
    ASSERT_EQ(caller.OpenInterface(kInterface, 0, &file), STATUS_SUCCESS);
    std::uint32_t returned = 0;
    EXPECT_EQ(caller.DeviceIoControl(file, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_OUT_DIRECT, 0), nullptr, 0,
                                     nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(caller.Close(file), STATUS_SUCCESS);
    HANDLE second = 0;
    // Index 1 would be a second enabled interface; there is just the one at index 0, so the failed
    // start left no extra entry behind.
    EXPECT_EQ(caller.OpenInterface(kInterface, 1, &second), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The remove hooks run in each driver's order, and the object goes.
TEST_F(KPnpDeviceTest, QueryRemoveThenRemoveRunsTheHooksInTheDriversOrderAndDeletesTheObject)
{
    struct Case {
        bool capture;
        bool interfaceEnabledAtRemove;
        NTSTATUS requestDuringRemove;
    };
    // The two flavours differ in order. The capture flavour marks the device removed before the
    // hook and disables the interface after it; the display flavour disables the interface first
    // and has no gate to refuse the request.
    for (const Case& c : {Case{true, true, STATUS_DELETE_PENDING}, Case{false, false, STATUS_SUCCESS}}) {
        SCOPED_TRACE(c.capture ? "capture" : "display");
        g_hooks = {};
        Add(c.capture, true);
        // Taken after Add, so it already includes the bus device and the driver's device. One
        // fewer after the removal means that only the driver's object went.
        int devices = kernel.LiveDevices();
        EXPECT_EQ(PnpManager::SendPnp(m_pdo, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(PnpManager::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(g_hooks.calls, (std::vector<std::string>{"start", "query remove", "remove"}));
        EXPECT_EQ(g_hooks.interfaceEnabledAtRemove, c.interfaceEnabledAtRemove);
        // The capture gate answers requests that reach a removed device.
        EXPECT_EQ(g_hooks.requestDuringRemove, c.requestDuringRemove);
        // The power answer is compared for the capture flavour alone, because the power handler
        // belongs to that device.
        if (c.capture) {
            EXPECT_EQ(g_hooks.powerDuringRemove, STATUS_DELETE_PENDING);
        }
        EXPECT_EQ(kernel.LiveDevices(), devices - 1);
        EXPECT_EQ(m_driver->deviceObject, nullptr);
        // The device must be detached from the bus device before it is deleted, or the stack would
        // still point to it.
        EXPECT_EQ(m_pdo->attachedDevice, nullptr);
        EXPECT_TRUE(CallerProcess::InterfacePaths(kInterface).empty());
        auto requests = PciBus::Slot(m_pdo).Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().minor, IRP_MN_REMOVE_DEVICE); // passed down
        kernel.UnloadDriver(m_driver);
        m_driver = nullptr;
        EXPECT_EQ(kernel.PoolBlocks(PoolTag("Ddk ")), 0);
        EXPECT_EQ(kernel.PoolBlocks(kWdm), 0);
    }
}

// The capture device's gate, by the device's state and the request.
TEST_F(KPnpDeviceTest, TheStateGateCompletesHeldBackRequests)
{
    // One row starts the device or not, sends the requests in pnpFirst in order, then sends one
    // request of kind major and compares the result.
    struct Case {
        const char* name;
        bool start;
        std::vector<std::uint8_t> pnpFirst;
        std::uint8_t major;
        NTSTATUS expected;
    };
    // A removal query holds requests back and its cancellation lets them through again. Shutdown
    // gets STATUS_NOT_SUPPORTED even before the start, where a control request or an open gets
    // STATUS_DEVICE_NOT_READY, so its answer does not depend on the started state.
    const Case cases[] = {
        {"before start", false, {}, IRP_MJ_DEVICE_CONTROL, STATUS_DEVICE_NOT_READY},
        {"open before start", false, {}, IRP_MJ_CREATE, STATUS_DEVICE_NOT_READY},
        {"started", true, {}, IRP_MJ_DEVICE_CONTROL, STATUS_SUCCESS},
        {"after removal query", true, {IRP_MN_QUERY_REMOVE_DEVICE}, IRP_MJ_DEVICE_CONTROL, STATUS_DEVICE_NOT_READY},
        {"after cancelled removal", true, {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE},
         IRP_MJ_DEVICE_CONTROL, STATUS_SUCCESS},
        {"after a stop (started stays set)", true, {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE},
         IRP_MJ_DEVICE_CONTROL, STATUS_SUCCESS},
        {"shutdown", true, {}, IRP_MJ_SHUTDOWN, STATUS_NOT_SUPPORTED},
        {"shutdown before start", false, {}, IRP_MJ_SHUTDOWN, STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Add(true, c.start);
        for (std::uint8_t minor : c.pnpFirst)
            EXPECT_EQ(PnpManager::SendPnp(m_pdo, minor), STATUS_SUCCESS);
        IoStatusBlock ioStatus;
        EXPECT_EQ(PnpManager::Send(m_pdo, c.major, &ioStatus), c.expected);
        // The status left in the request must agree with the returned one, so a held-back request
        // really is completed and not merely refused by the return value.
        EXPECT_EQ(ioStatus.status, c.expected);
        kernel.UnloadDriver(m_driver);
        m_driver = nullptr;
    }
    EXPECT_EQ(kernel.LiveIrps(), 0);
}

TEST_F(KPnpDeviceTest, OsKindFollowsTheWdmVersion)
{
    // The kinds do not rise with the version: 0x30 gives 4, 0x20 gives 0 and 0x00 gives 3. Code
    // must compare them for equality and not treat a larger kind as a newer system.
    const std::pair<std::uint8_t, int> cases[] = {{0x30, 4}, {0x20, 0}, {0x10, 1}, {0x05, 2}, {0x00, 3}};
    for (auto [minor, kind] : cases) {
        // The version changes within one process and the next call must follow it, so OsKind may
        // not keep its first answer.
        kernel.SetWdmVersion(1, minor);
        EXPECT_EQ(OsKind(), kind) << int(minor);
    }
}

// Set-power and query-power requests walk the state machine to completion
// against a bus device answering each way.
TEST_F(KPnpDeviceTest, PowerRequestsWalkTheStateMachine)
{
    using T = PowerStateType;
    constexpr auto Sys = T::SystemPowerState;
    constexpr auto Dev = T::DevicePowerState;
    struct Seen {
        std::uint8_t minor;
        PowerStateType type;
        int state;
    };
    // How the bus device should answer one kind of request. The first two fields index its
    // powerStatus table: {1, 0, fail} refuses a system set, {0, 1, fail} a device query. Kinds not
    // listed succeed.
    struct Answer {
        int set; // 0 query, 1 set
        int device;
        NTSTATUS status;
    };
    struct Case {
        const char* name;
        std::uint8_t wdmMinor; // 0x30: OsKind 4; 0x00: OsKind 3
        // In both scales 1 is the working state and 4 is the low-power state that these cases use.
        int systemBefore, deviceBefore;
        bool heldBefore;
        std::uint8_t minor;
        PowerStateType type;
        int state;
        std::vector<Answer> answers;
        NTSTATUS expected;
        int systemAfter, deviceAfter;
        bool heldAfter;
        std::vector<Seen> bus; // power requests the bus device received, in order
    };
    const NTSTATUS fail = STATUS_UNSUCCESSFUL;
    // Sleep powers the device down before passing the system request on; waking does the reverse.
    // For "system sleep" the bus sees Dev 4, then Sys 4, and both states end at 4 with the hold
    // set. If the device refuses, the system request never reaches the bus and the system state
    // stays 1, though the device state already reads 4. Queries change neither state, but a
    // successful one towards 4 sets the hold. STATUS_INVALID_PARAMETER from a device query counts
    // as consent, whereas STATUS_UNSUCCESSFUL refuses.
    const Case cases[] = {
        {"system sleep", 0x30, 1, 1, false, IRP_MN_SET_POWER, Sys, 4, {}, STATUS_SUCCESS, 4, 4, true,
         {{IRP_MN_SET_POWER, Dev, 4}, {IRP_MN_SET_POWER, Sys, 4}}},
        {"system wake", 0x30, 4, 4, true, IRP_MN_SET_POWER, Sys, 1, {}, STATUS_SUCCESS, 1, 1, false,
         {{IRP_MN_SET_POWER, Sys, 1}, {IRP_MN_SET_POWER, Dev, 1}}},
        {"system wake refused", 0x30, 4, 4, true, IRP_MN_SET_POWER, Sys, 1, {{1, 0, fail}}, fail, 4, 4, true,
         {{IRP_MN_SET_POWER, Sys, 1}}},
        {"system sleep, device refuses", 0x30, 1, 1, false, IRP_MN_SET_POWER, Sys, 4, {{1, 1, fail}}, fail, 1, 4,
         true, {{IRP_MN_SET_POWER, Dev, 4}}},
        {"system working again, OsKind 4", 0x30, 1, 1, false, IRP_MN_SET_POWER, Sys, 1, {}, STATUS_SUCCESS, 1, 1,
         false, {{IRP_MN_SET_POWER, Dev, 1}, {IRP_MN_SET_POWER, Sys, 1}}},
        {"system working again, OsKind 3", 0x00, 1, 1, false, IRP_MN_SET_POWER, Sys, 1, {}, STATUS_SUCCESS, 1, 1,
         false, {{IRP_MN_SET_POWER, Sys, 1}}},
        {"system query", 0x30, 1, 1, false, IRP_MN_QUERY_POWER, Sys, 4, {}, STATUS_SUCCESS, 1, 1, true,
         {{IRP_MN_QUERY_POWER, Dev, 4}, {IRP_MN_QUERY_POWER, Sys, 4}}},
        {"system query, device query invalid", 0x30, 1, 1, false, IRP_MN_QUERY_POWER, Sys, 4,
         {{0, 1, STATUS_INVALID_PARAMETER}}, STATUS_SUCCESS, 1, 1, true,
         {{IRP_MN_QUERY_POWER, Dev, 4}, {IRP_MN_QUERY_POWER, Sys, 4}}},
        {"device query invalid", 0x30, 1, 1, false, IRP_MN_QUERY_POWER, Dev, 4, {{0, 1, STATUS_INVALID_PARAMETER}},
         STATUS_SUCCESS, 1, 1, true, {{IRP_MN_QUERY_POWER, Dev, 4}}},
        {"device query refused", 0x30, 1, 1, false, IRP_MN_QUERY_POWER, Dev, 4, {{0, 1, fail}}, fail, 1, 1, false,
         {{IRP_MN_QUERY_POWER, Dev, 4}}},
        {"device query up", 0x30, 1, 4, false, IRP_MN_QUERY_POWER, Dev, 1, {}, STATUS_SUCCESS, 1, 4, false,
         {{IRP_MN_QUERY_POWER, Dev, 1}}},
        {"device off", 0x30, 1, 1, false, IRP_MN_SET_POWER, Dev, 4, {}, STATUS_SUCCESS, 1, 4, true,
         {{IRP_MN_SET_POWER, Dev, 4}}},
        {"device on", 0x30, 1, 4, true, IRP_MN_SET_POWER, Dev, 1, {}, STATUS_SUCCESS, 1, 1, false,
         {{IRP_MN_SET_POWER, Dev, 1}}},
        {"device on refused", 0x30, 1, 4, true, IRP_MN_SET_POWER, Dev, 1, {{1, 1, fail}}, fail, 1, 4, true,
         {{IRP_MN_SET_POWER, Dev, 1}}},
    };
    // Runs the table twice, with the bus device answering within the call and then later from
    // another thread. The state machine must reach the same end whether or not its completion
    // arrives before the lower call returns.
    for (bool later : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (later ? ", answered later" : ""));
            kernel.SetWdmVersion(1, c.wdmMinor);
            TestPnpDevice& device = Add(true, true);
            PciSlot& slot = PciBus::Slot(m_pdo);
            slot.powerLater = later;
            for (const Answer& a : c.answers)
                slot.powerStatus[a.set][a.device] = a.status;
            // The starting state is written straight into the device, so a wake can be tested
            // without a sleep before it.
            device.systemPowerState = c.systemBefore;
            device.devicePowerState = c.deviceBefore;
            device.heldForPower = c.heldBefore;
            // Returns the final status in the delayed runs as well, so the states can be compared
            // straight after it.
            EXPECT_EQ(PnpManager::SendPower(m_pdo, c.minor, c.type, c.state), c.expected);
            EXPECT_EQ(device.systemPowerState, c.systemAfter);
            EXPECT_EQ(device.devicePowerState, c.deviceAfter);
            EXPECT_EQ(device.heldForPower, c.heldAfter);
            std::vector<BusRequest> bus = BusPower();
            // The sizes must match before the loop indexes both lists, hence ASSERT and not
            // EXPECT.
            ASSERT_EQ(bus.size(), c.bus.size());
            for (std::size_t i = 0; i < bus.size(); ++i) {
                EXPECT_EQ(bus[i].minor, c.bus[i].minor) << i;
                EXPECT_EQ(bus[i].powerType, c.bus[i].type) << i;
                EXPECT_EQ(bus[i].powerState, c.bus[i].state) << i;
            }
            // Every power context is freed (by the answering thread right
            // after it completed the request).
            EXPECT_TRUE(platform::testing::WaitUntil([&] { return kernel.PoolBlocks(kWdm) == 0; }));
            kernel.UnloadDriver(m_driver);
            m_driver = nullptr;
        }
    }
    EXPECT_EQ(kernel.LiveIrps(), 0);
}

TEST_F(KPnpDeviceTest, WithOsKind3AbovePassiveTheLowerCallRunsFromTheWorkItem)
{
    // Minor version 0x00 selects OsKind 3, the kind for which the power handler looks at the IRQL
    // before calling down.
    kernel.SetWdmVersion(1, 0x00);
    TestPnpDevice& device = Add(true, true);
    KIRQL old = KeRaiseIrql(DISPATCH_LEVEL);
    NTSTATUS status = PnpManager::SendPower(m_pdo, IRP_MN_SET_POWER, PowerStateType::DevicePowerState, 4);
    // Lowered before the first check, so that an ASSERT leaving the test early cannot leave the
    // thread at the raised level.
    KeLowerIrql(old);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(device.devicePowerState, 4);
    std::vector<BusRequest> bus = BusPower();
    ASSERT_EQ(bus.size(), 1u);
    // The bus device saw the request on another thread, which proves that the call went through
    // the work item. The sender still got the final status, so the handler's result does not
    // depend on who makes the call.
    EXPECT_NE(bus[0].thread, std::this_thread::get_id());
    // At PASSIVE_LEVEL the call is made directly.
    EXPECT_EQ(PnpManager::SendPower(m_pdo, IRP_MN_SET_POWER, PowerStateType::DevicePowerState, 1), STATUS_SUCCESS);
    bus = BusPower();
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(bus[1].thread, std::this_thread::get_id());
}

TEST_F(KPnpDeviceTest, APowerRequestWithoutMemoryForItsContextFails)
{
    Add(true, true);
    // The next allocation with this tag is the power context, which is needed before the state
    // machine can take its first step.
    kernel.FailPoolAllocation(kWdm, 1);
    EXPECT_EQ(PnpManager::SendPower(m_pdo, IRP_MN_SET_POWER, PowerStateType::DevicePowerState, 4),
              STATUS_INSUFFICIENT_RESOURCES);
    // Other power requests pass down to the bus.
    EXPECT_EQ(PnpManager::SendPower(m_pdo, IRP_MN_WAIT_WAKE, PowerStateType::DevicePowerState, 0),
              STATUS_NOT_SUPPORTED);
    // The one request is the wait-wake, which needs no context. The failed set-power request was
    // completed without ever reaching the bus device.
    EXPECT_EQ(BusPower().size(), 1u);
}

} // namespace
