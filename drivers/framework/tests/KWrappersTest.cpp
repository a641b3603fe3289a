// The wrappers of kernel objects and the configuration readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>

#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KConfig.h"
#include "drivers/framework/KMemory.h"
#include "drivers/framework/KObjects.h"
#include "drivers/framework/KRegister.h"
#include "drivers/framework/testing/KernelTestSupport.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Zw.h"

using namespace kmodel;

namespace {

const std::string kKey = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters";

// A register file: every access is recorded.
class RegisterFile : public RegisterDevice {
public:
    std::uint32_t ReadRegister(std::uint32_t offset, int width) override
    {
        reads.push_back({offset, width});
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + offset, std::size_t(width / 8));
        return value;
    }
    void WriteRegister(std::uint32_t offset, int width, std::uint32_t value) override
    {
        writes.push_back({offset, width});
        std::memcpy(bytes + offset, &value, std::size_t(width / 8));
    }
    std::uint8_t bytes[256] = {};
    std::vector<std::pair<std::uint32_t, int>> reads, writes;
};

class KWrappersTest : public kernel_testing::KernelTest {
protected:
    KDriverContext& Context()
    {
        if (!m_context)
            m_context = std::make_unique<KDriverContext>(kCaptureFlavour, &m_driverObject);
        return *m_context;
    }
    DriverObject m_driverObject;
    std::unique_ptr<KDriverContext> m_context;
};

TEST_F(KWrappersTest, ReadDwordTakesOnlyAFourByteDword)
{
    platform::Registry registry;
    const std::string platformKey = "SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters";
    ASSERT_TRUE(registry.WriteDword(platform::RegistryHive::LocalMachine, platformKey, "ChipCount", 4));
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::LocalMachine, platformKey, "Name", "four"));
    kernel.SetRawRegistryValue(kKey, "Binary", REG_BINARY, {1, 0, 0, 0});
    kernel.SetRawRegistryValue(kKey, "Short", REG_DWORD, {1, 0});
    kernel.SetRawRegistryValue(kKey, "Long", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        std::string key;
        const char* value;
        bool read;
        std::uint32_t result;
    };
    const Case cases[] = {
        {kKey, "ChipCount", true, 4},
        {"\\registry\\machine\\system\\currentcontrolset\\services\\osprey\\parameters", "CHIPCOUNT", true, 4},
        {kKey, "Binary", false, 0xEEEE},
        {kKey, "Short", false, 0xEEEE},
        {kKey, "Long", false, 0xEEEE},
        {kKey, "Name", false, 0xEEEE},
        {kKey, "Missing", false, 0xEEEE},
        {kKey + "\\Missing", "ChipCount", false, 0xEEEE},
        {"\\REGISTRY\\USER\\Osprey", "ChipCount", false, 0xEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        std::uint32_t value = 0xEEEE;
        EXPECT_EQ(ReadDword(c.key, c.value, value), c.read);
        EXPECT_EQ(value, c.result);
    }
    EXPECT_EQ(kernel.PoolBlocks(PoolTag("DmSI")), 0);
}

TEST_F(KWrappersTest, ALongDevicePropertyIsReadInASecondCall)
{
    PciSlotConfig config;
    config.description = std::string(300, 'd') + " Video Capture";
    config.location = "PCI bus 2, device 9, function 0";
    config.legacyBusType = 5;
    DeviceObject* pdo = AddSlot(config);
    {
        KDeviceProperties properties(Context(), pdo);
        ASSERT_NE(properties.Description(), nullptr);
        EXPECT_EQ(std::string(properties.Description()), config.description);
        EXPECT_EQ(std::string(properties.Location()), config.location);
        EXPECT_EQ(properties.LegacyBusType(), 5u);
        EXPECT_EQ(BusTypeName(properties.LegacyBusType()), "PCIBus");
        // Capture flavour: one byte more than the reported length each.
        EXPECT_EQ(kernel.PoolBytes(PoolTag("Ddk ")),
                  std::int64_t(config.description.size() + 2 + config.location.size() + 2));
    }
    EXPECT_EQ(kernel.PoolBlocks(PoolTag("Ddk ")), 0);
}

TEST_F(KWrappersTest, RegisterFieldsKeepOrClearTheOtherBits)
{
    RegisterFile chip;
    kernel.AttachRegisters(0xE0000000, 256, &chip);
    auto* window = static_cast<std::uint8_t*>(MmMapIoSpace(0xE0000000, 256, CachingType::MmNonCached));
    ASSERT_NE(window, nullptr);
    KRegister reg(window + 0x10, 32);
    struct Case {
        _KRegField::RegisterType type;
        std::uint32_t before, value, after;
        bool asserted;
    };
    const Case cases[] = {
        {_KRegField::RW, 0xFFFF00FF, 0x5A, 0xFFFF5AFF, false},
        {_KRegField::RW, 0x00000000, 0x1FF, 0x0000FF00, false}, // value wider than the field
        {_KRegField::WO, 0xFFFF00FF, 0x5A, 0x00005A00, false},
        {_KRegField::RO, 0xFFFF00FF, 0x5A, 0x00005A00, true},
    };
    for (const Case& c : cases) {
        reg.Write(c.before);
        _KRegField field(reg, 8, 0xFF, c.type);
        EXPECT_EQ(field.GetRegisterType(), c.type);
        int breaks = kernel.BreakPoints();
        EXPECT_EQ(field.Write(c.value), c.value);
        EXPECT_EQ(reg.Read(), c.after);
        EXPECT_EQ(field.Read(), (c.after >> 8) & 0xFF);
        EXPECT_EQ(kernel.BreakPoints() - breaks, c.asserted ? 1 : 0);
    }
    auto output = kernel.DebugOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_TRUE(output[0].starts_with("Assertion Failed (GetRegisterType() != RO) at _KRegField("));
    EXPECT_TRUE(output[0].ends_with(") "));
    // Each width reaches the chip with its own access.
    chip.reads.clear();
    KRegister(window + 1, 8).Read();
    KRegister(window + 2, 16).Read();
    EXPECT_EQ(chip.reads, (std::vector<std::pair<std::uint32_t, int>>{{1, 8}, {2, 16}}));
    MmUnmapIoSpace(window, 256);
    kernel.DetachRegisters(0xE0000000);
}

TEST_F(KWrappersTest, StartWhileAThreadRunsGivesZeroWithoutASecondThread)
{
    struct Shared {
        KSystemThread thread;
        KEVENT stop;
        std::atomic<int> runs{0};
    } shared;
    KeInitializeEvent(&shared.stop, EventType::Notification, false);
    auto routine = [](void* context) {
        auto* s = static_cast<Shared*>(context);
        ++s->runs;
        KeWaitForSingleObject(&s->stop);
        s->thread.Terminate(MakeStatus(0x1234));
    };
    EXPECT_EQ(shared.thread.Start(routine, &shared), STATUS_SUCCESS);
    EXPECT_TRUE(shared.thread.Running());
    EXPECT_EQ(shared.thread.Start(routine, &shared), 0);
    KeSetEvent(&shared.stop);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return shared.thread.Terminated(); }));
    EXPECT_EQ(shared.thread.ExitStatus(), MakeStatus(0x1234));
    EXPECT_EQ(shared.runs.load(), 1);
    // A terminated thread is released and a new one starts.
    EXPECT_EQ(shared.thread.Start(routine, &shared), STATUS_SUCCESS);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return shared.runs.load() == 2; }));
}

TEST_F(KWrappersTest, ADpcInsertedTwiceRunsOnce)
{
    struct Runs {
        int count = 0;
        KIRQL irql = 0;
    } runs;
    KDpc dpc;
    dpc.Initialize([](KDPC*, void* context, void*, void*) {
        auto* r = static_cast<Runs*>(context);
        ++r->count;
        r->irql = KeGetCurrentIrql();
    }, &runs);
    KIRQL old = KeRaiseIrql(DISPATCH_LEVEL);
    EXPECT_TRUE(dpc.Insert(nullptr, nullptr));
    EXPECT_FALSE(dpc.Insert(nullptr, nullptr));
    EXPECT_EQ(runs.count, 0);
    KeLowerIrql(old);
    EXPECT_EQ(runs.count, 1);
    EXPECT_EQ(runs.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(dpc.Insert(nullptr, nullptr)); // from PASSIVE_LEVEL it runs at once
    EXPECT_EQ(runs.count, 2);
}

TEST_F(KWrappersTest, AnInterruptRunsItsServiceRoutineThenTheDpcAtTheEventsDueTime)
{
    PciSlotConfig config;
    ResourceDescriptor interrupt;
    interrupt.interrupt = {9, 0x39, 1};
    interrupt.flags = CM_RESOURCE_INTERRUPT_LATCHED;
    interrupt.shareDisposition = CmResourceShareShared;
    config.interrupt = interrupt;
    DeviceObject* pdo = AddSlot(config);
    const ResourceDescriptor& resource = PciBus::Slot(pdo).translated.at(0);
    struct Device {
        KInterrupt interrupt;
        KDpc dpc;
        std::vector<std::pair<std::string, std::int64_t>> log;
        KIRQL isrIrql = 0;
    } device;
    EXPECT_EQ(device.interrupt.Setup(nullptr), DRIVER_STARTDEVICE_INTERRUPT_RESOURCE);
    ASSERT_EQ(device.interrupt.Setup(&resource), STATUS_SUCCESS);
    EXPECT_EQ(device.interrupt.Vector(), 0x39u);
    EXPECT_EQ(device.interrupt.Irql(), 9);
    EXPECT_EQ(device.interrupt.Mode(), InterruptMode::Latched);
    EXPECT_TRUE(device.interrupt.Shared());
    device.dpc.Initialize([](KDPC*, void* context, void*, void*) {
        static_cast<Device*>(context)->log.emplace_back("dpc", KeQueryPerformanceCounter());
    }, &device);
    ASSERT_EQ(device.interrupt.Connect([](KINTERRUPT*, void* context) {
        auto* d = static_cast<Device*>(context);
        d->isrIrql = KeGetCurrentIrql();
        d->log.emplace_back("isr", KeQueryPerformanceCounter());
        d->dpc.Insert(nullptr, nullptr);
        return true;
    }, &device), STATUS_SUCCESS);
    kernel.Clock().Schedule(2500, [&] { kernel.RaiseInterrupt(0x39); });
    kernel.Clock().AdvanceBy(10'000);
    EXPECT_EQ(device.log, (std::vector<std::pair<std::string, std::int64_t>>{{"isr", 2500}, {"dpc", 2500}}));
    EXPECT_EQ(device.isrIrql, 9);
    // Synchronize runs under the interrupt's lock at its IRQL.
    KIRQL seen = 0;
    struct Probe {
        KIRQL* seen;
    } probe{&seen};
    EXPECT_TRUE(device.interrupt.Synchronize([](void* context) {
        *static_cast<Probe*>(context)->seen = KeGetCurrentIrql();
        return true;
    }, &probe));
    EXPECT_EQ(seen, 9);
    device.interrupt.Disconnect();
    EXPECT_FALSE(kernel.RaiseInterrupt(0x39));
}

TEST_F(KWrappersTest, PciConfigurationReadsAndWritesThroughTheBus)
{
    PciSlotConfig config;
    config.configSpace[0] = 0x9E;
    config.configSpace[1] = 0x10;
    config.configSpace[2] = 0x6E;
    config.configSpace[3] = 0x03;
    DeviceObject* pdo = AddSlot(config);
    _KPci pci(pdo);
    std::uint32_t id = 0;
    EXPECT_TRUE(pci.ReadDword(0, id));
    EXPECT_EQ(id, 0x036E109Eu);
    EXPECT_TRUE(pci.WriteDword(0x40, 0xA5A5A5A5));
    std::uint8_t byte = 0xFF;
    EXPECT_EQ(pci.Config(false, &byte, 0x41, 1), STATUS_SUCCESS);
    EXPECT_EQ(byte, 0xA5);
    byte = 0;
    EXPECT_EQ(pci.Config(true, &byte, 0x0D, 1), STATUS_SUCCESS);
    EXPECT_EQ(PciBus::Slot(pdo).config.configSpace[0x0D], 0);
    // Outside the 256 bytes.
    EXPECT_FALSE(pci.ReadDword(254, id));
    EXPECT_EQ(id, 0u); // a read clears the buffer first
    // Above PASSIVE_LEVEL the precondition is reported.
    KIRQL old = KeRaiseIrql(DISPATCH_LEVEL);
    pci.ReadDword(0, id);
    KeLowerIrql(old);
    auto output = kernel.DebugOutput();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_TRUE(output[0].starts_with("Assertion Failed (KeGetCurrentIrql() < DISPATCH_LEVEL) at _KPci("));
    EXPECT_EQ(kernel.LiveIrps(), 0);
}

TEST_F(KWrappersTest, ACommonBufferMappedToTheCallerReadsWhatTheKernelWrote)
{
    DeviceObject* pdo = AddSlot();
    KDmaAdapter adapter;
    ASSERT_EQ(adapter.Open(Context(), pdo), STATUS_SUCCESS);
    CallerProcess caller;
    CurrentProcessScope scope(&caller);
    KCommonBuffer buffer;
    ASSERT_EQ(buffer.Allocate(adapter, 115'200), STATUS_SUCCESS);
    EXPECT_EQ(kernel.BusToKernel(buffer.LogicalAddress(), 115'200), buffer.KernelAddress());
    ASSERT_EQ(buffer.MapToUser(), STATUS_SUCCESS);
    auto user = reinterpret_cast<std::uintptr_t>(buffer.UserAddress());
    EXPECT_LT(user + 115'200, 0x80000000u);
    std::memcpy(static_cast<std::uint8_t*>(buffer.KernelAddress()) + 100'000, "field", 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(user + 100'000), "field");
    buffer.UnmapFromUser();
    EXPECT_EQ(buffer.UserAddress(), nullptr);
    EXPECT_EQ(caller.MappingCount(), 0u);
    // A mapping that cannot be placed.
    kernel.FailUserMappings(1);
    EXPECT_EQ(buffer.MapToUser(), DRIVER_ALLOCATE_MDL_ERROR);
    EXPECT_EQ(kernel.LiveMdls(), 0);
    buffer.Free();
    KCommonBuffer none;
    DmaAdapter* raw = adapter.Adapter();
    (void)raw;
    EXPECT_EQ(none.Allocate(adapter, 0), DRIVER_ALLOCATE_COMMON_BUFFER_ERROR);
}

TEST_F(KWrappersTest, AUserMappingOfPoolMemoryAndARegisterWindowThatIsNotThere)
{
    CallerProcess caller;
    CurrentProcessScope scope(&caller);
    void* page = ExAllocatePoolWithTag(PoolType::NonPagedPool, 4096, PoolTag("Ddk "));
    KUserMapping mapping;
    auto* user = static_cast<std::uint32_t*>(mapping.Map(page, 4096));
    ASSERT_NE(user, nullptr);
    static_cast<std::uint32_t*>(page)[10] = 0xCAFE;
    EXPECT_EQ(user[10], 0xCAFEu);
    mapping.Unmap();
    // Small pool blocks are not bus memory and cannot be mapped.
    void* small = ExAllocatePoolWithTag(PoolType::NonPagedPool, 64, PoolTag("Ddk "));
    EXPECT_EQ(mapping.Map(small, 64), nullptr);
    ExFreePool(small);
    ExFreePool(page);
    KIoSpace window;
    ResourceDescriptor memory;
    memory.memory = {0xF0000000, 4096};
    EXPECT_EQ(window.Map(&memory), DRIVER_STARTDEVICE_MAP_MEMORY);
}

} // namespace
