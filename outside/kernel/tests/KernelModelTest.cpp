// The kernel model's own services: user mappings of bus memory, waits and
// interrupts on the virtual clock, handles, the I/O manager and the registry.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "outside/kernel/Io.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"
#include "outside/kernel/PciBus.h"
#include "outside/kernel/Zw.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

using namespace kmodel;

namespace {

// Exercises the kernel model by direct calls to its services and through a small echo driver. The
// fixture gives each test its own Kernel and a registry file in a temporary folder. Device tests
// load EchoEntry, open its link as a CallerProcess and send control requests, which EchoControl
// completes. Time is virtual, in ticks of 100 ns: a test either steps the clock by hand, once the
// waiting thread is known to wait, or lets it run free and mostly checks lower bounds. Several
// tests end by checking that the kernel's counts of blocks, descriptors or requests are back at
// zero.
constexpr std::int64_t kMs = VirtualClock::kTicksPerMs;
// The method in each code decides where the driver finds its output buffer: behind mdlAddress for
// the direct one, in systemBuffer, shared with the input, for the buffered ones.
constexpr std::uint32_t kEchoDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_OUT_DIRECT, 0);
constexpr std::uint32_t kEchoBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, 0);
constexpr std::uint32_t kSetEvent = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, 0);

// msync fails with ENOMEM for a page that isn't mapped, so every other outcome counts as mapped.
// It wants a page-aligned address, hence the mask: with 4096-byte pages, 0x5064 becomes 0x5000.
bool Mapped(const void* address)
{
    auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t(PAGE_SIZE - 1);
    return ::msync(reinterpret_cast<void*>(page), PAGE_SIZE, MS_ASYNC) == 0 || errno != ENOMEM;
}

// A driver written straight on the model: an exclusive device that echoes
// its input and sets a caller's event by handle.
NTSTATUS Complete(Irp* irp, NTSTATUS status, std::uintptr_t information = 0)
{
    // The result must be in place before completion, and the request isn't touched afterwards, as
    // completing may release it. That is why the status returned comes from the parameter.
    irp->ioStatus = {status, information};
    IofCompleteRequest(irp);
    return status;
}

NTSTATUS EchoOpenClose(DeviceObject*, Irp* irp)
{
    return Complete(irp, STATUS_SUCCESS);
}

// Each branch completes the request exactly once, through Complete, and returns the same status
// the request carries.
NTSTATUS EchoControl(DeviceObject*, Irp* irp)
{
    StackLocation* location = IoGetCurrentIrpStackLocation(irp);
    auto& control = location->deviceIoControl;
    switch (control.ioControlCode) {
    case kEchoDirect: {
        auto* out = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->mdlAddress));
        // The smaller length bounds the copy: 6 bytes in and room for 16 give 6, which is also the
        // count reported to the caller.
        std::uint32_t n = std::min(control.inputBufferLength, control.outputBufferLength);
        std::memcpy(out, irp->systemBuffer, n);
        return Complete(irp, STATUS_SUCCESS, n);
    }
    case kEchoBuffered: {
        // Input and output share this buffer, so reversing in place leaves the answer where the
        // I/O manager takes it from. The information value says how many bytes to carry back.
        auto* bytes = static_cast<std::uint8_t*>(irp->systemBuffer);
        std::reverse(bytes, bytes + control.inputBufferLength);
        return Complete(irp, STATUS_SUCCESS, control.inputBufferLength);
    }
    case kSetEvent: {
        std::uint32_t handle;
        std::memcpy(&handle, irp->systemBuffer, 4);
        std::shared_ptr<platform::Event> event;
        // UserMode has the handle looked up as the caller's, and EVENT_MODIFY_STATE demands the
        // right to set it. The status goes back unchanged, so the caller sees which check refused
        // the handle.
        NTSTATUS status = ObReferenceEventByHandle(handle, EVENT_MODIFY_STATE, ProcessorMode::UserMode, &event);
        if (NT_SUCCESS(status))
            event->Set();
        return Complete(irp, status);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS EchoEntry(DriverObject* driver, const std::string&)
{
    driver->majorFunction[IRP_MJ_CREATE] = EchoOpenClose;
    driver->majorFunction[IRP_MJ_CLEANUP] = EchoOpenClose;
    driver->majorFunction[IRP_MJ_CLOSE] = EchoOpenClose;
    driver->majorFunction[IRP_MJ_DEVICE_CONTROL] = EchoControl;
    std::string name = "\\Device\\Echo";
    DeviceObject* device = nullptr;
    // The argument true makes the device exclusive, which the test of a second opening relies on.
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, true, &device);
    // The link is made only for a device that exists. It is what a caller reaches as "\\.\Echo".
    if (NT_SUCCESS(status))
        status = IoCreateSymbolicLink("\\DosDevices\\Echo", name);
    return status;
}

class KernelModelTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so m_folder already has its path. The
    // destructor's body likewise runs before they are destroyed, so the registry is pointed
    // elsewhere before the folder goes.
    KernelModelTest() { platform::SetRegistryFileForTesting(m_folder / "registry.ini"); }
    ~KernelModelTest() override { platform::SetRegistryFileForTesting({}); }
    platform::testing::TempFolder m_folder{"kernel-model"};
    Kernel kernel;
};

TEST_F(KernelModelTest, ACallersAddressReadsWhatTheKernelViewWroteAndIsGoneAfterUnmapping)
{
    CallerProcess caller;
    CurrentProcessScope scope(&caller);
    // Three pages, because two pages' worth of bytes starting at offset 100 touches a third.
    auto* block = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(PoolType::NonPagedPool, 3 * PAGE_SIZE,
                                                                    PoolTag("Ddk ")));
    ASSERT_NE(block, nullptr);
    // A descriptor that starts inside a page keeps its offset in the alias.
    Mdl* mdl = IoAllocateMdl(block + 100, 2 * PAGE_SIZE, false, false, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    auto* user = static_cast<std::uint8_t*>(MmMapLockedPages(mdl, ProcessorMode::UserMode));
    ASSERT_NE(user, nullptr);
    // The whole view has to end below 2 GB, the user half of a 32-bit address space.
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(user) + 2 * PAGE_SIZE, 0x80000000u);
    EXPECT_NE(user, block + 100);
    // The mapped address already includes the offset of 100, so the same distance from either
    // start names the same byte. Writing past the first page shows that the view continues across
    // pages; the 7 bytes include the terminator.
    std::memcpy(block + 100 + PAGE_SIZE + 7, "status", 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(user + PAGE_SIZE + 7), "status");
    user[0] = 0x5A; // and the other way
    EXPECT_EQ(block[100], 0x5A);
    EXPECT_EQ(kernel.UserMappings(), 1);
    MmUnmapLockedPages(user, mdl);
    // Unmapping has to remove the pages themselves, not just lower the count checked next.
    EXPECT_FALSE(Mapped(user));
    EXPECT_EQ(kernel.UserMappings(), 0);
    IoFreeMdl(mdl);
    ExFreePool(block);
    EXPECT_EQ(kernel.PoolBlocks(PoolTag("Ddk ")), 0);
    EXPECT_EQ(kernel.LiveMdls(), 0);
}

TEST_F(KernelModelTest, AProcessThatEndsTakesItsMappingsWithIt)
{
    void* block = ExAllocatePoolWithTag(PoolType::NonPagedPool, PAGE_SIZE, PoolTag("Ddk "));
    Mdl* mdl = IoAllocateMdl(block, PAGE_SIZE, false, false, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    // Declared outside the block, so that the address can still be probed after the process has
    // ended.
    void* user = nullptr;
    {
        CallerProcess caller;
        // Declared after the caller, so it is destroyed first: the process stops being current
        // before it ends and drops its mappings.
        CurrentProcessScope scope(&caller);
        user = MmMapLockedPages(mdl, ProcessorMode::UserMode);
        ASSERT_NE(user, nullptr);
    }
    EXPECT_FALSE(Mapped(user));
    MmUnmapLockedPages(user, mdl); // the driver's late unmap is harmless
    IoFreeMdl(mdl);
    ExFreePool(block);
    // Without a caller there is nothing to map into.
    mdl = IoAllocateMdl(block, PAGE_SIZE, false, false, nullptr);
    EXPECT_EQ(MmMapLockedPages(mdl, ProcessorMode::UserMode), nullptr);
    IoFreeMdl(mdl);
}

TEST_F(KernelModelTest, A200msWaitEndsAfterExactly200msOfVirtualTime)
{
    struct Waiter {
        KEVENT event;
        std::atomic<bool> done{false};
        std::int64_t start = 0, end = 0;
        NTSTATUS status = 0;
    } waiter;
    KeInitializeEvent(&waiter.event, EventType::Notification, false);
    // An odd starting time shows that the wait counts from its own start and not from zero or a
    // whole millisecond. The deadline is 123 + 2,000,000 ticks.
    kernel.Clock().AdvanceBy(123);
    HANDLE thread;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, [](void* context) {
        auto* w = static_cast<Waiter*>(context);
        w->start = KeQueryPerformanceCounter();
        // A negative timeout is relative to now, as in the Windows call of this name.
        w->status = KeWaitForSingleObject(&w->event, -200 * kMs);
        w->end = KeQueryPerformanceCounter();
        // Set last: once the test sees done, the status and both times are written and can be read
        // without a lock.
        w->done = true;
    }, &waiter), STATUS_SUCCESS);
    // The clock may move only when the thread is already waiting. Otherwise start would not be
    // 123, and the steps below would pass before the wait began.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return kernel.Clock().Waiters() == 1; }));
    for (int ms = 1; ms < 200; ++ms)
        kernel.Clock().AdvanceTo(123 + ms * kMs);
    // One tick short of the deadline the wait must still hold; the next advance adds just that
    // tick.
    kernel.Clock().AdvanceTo(123 + 200 * kMs - 1);
    EXPECT_FALSE(waiter.done.load());
    kernel.Clock().AdvanceTo(123 + 200 * kMs);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return waiter.done.load(); }));
    EXPECT_EQ(waiter.status, STATUS_TIMEOUT);
    EXPECT_EQ(waiter.start, 123);
    EXPECT_EQ(waiter.end - waiter.start, 200 * kMs);
    ZwClose(thread);
}

TEST_F(KernelModelTest, AWaiterThatRunsDueEventsIsWokenByThemOnItsOwnThread)
{
    // With this set, a waiting thread runs scheduled events itself, so the first wait ends though
    // nobody else moves the clock.
    kernel.Clock().SetWaitersRunDueEvents(true);
    struct Completion {
        KEVENT event;
        std::thread::id thread;
    } completion;
    // A synchronization event resets itself when it releases a waiter, so the second wait below
    // starts unsignalled.
    KeInitializeEvent(&completion.event, EventType::Synchronization, false);
    // 500 ticks are 50 us, well before the 20 ms deadline of the wait.
    kernel.Clock().Schedule(50 * 10, [&] {
        completion.thread = std::this_thread::get_id();
        KeSetEvent(&completion.event);
    });
    // Due before the deadline: the waiter runs it and is signalled at its time.
    EXPECT_EQ(KeWaitForSingleObject(&completion.event, -20 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(completion.thread, std::this_thread::get_id());
    // The clock stands at the event's due time, not at the deadline of 200,000 ticks.
    EXPECT_EQ(kernel.Clock().Now(), 50 * 10);

    // Due after the deadline: the waiter leaves it and waits for the clock.
    bool late = false;
    kernel.Clock().Schedule(kernel.Clock().Now() + 30 * kMs, [&] { late = true; });
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    // This wait needs a thread of its own: the event is due 10 ms after the deadline, so the wait
    // ends only when the test itself advances the clock.
    std::thread waiter([&] { status = KeWaitForSingleObject(&completion.event, -20 * kMs); });
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return kernel.Clock().Waiters() == 1; }));
    EXPECT_EQ(status.load(), STATUS_PENDING);
    kernel.Clock().AdvanceBy(20 * kMs);
    waiter.join();
    EXPECT_EQ(status.load(), STATUS_TIMEOUT);
    // The clock has moved 20 of the 30 ms, so the event is still ahead.
    EXPECT_FALSE(late);
}

// Free-running, a waiter runs its device's events that are due within the
// clock's lead itself (a short transfer then costs no host sleep), and
// leaves those further ahead to the clock thread at their time.
TEST_F(KernelModelTest, AFreeRunningWaiterRunsTheEventsDueWithinTheLeadItself)
{
    VirtualClock& clock = kernel.Clock();
    clock.SetWaitersRunDueEvents(true);
    clock.SetMode(VirtualClock::Mode::FreeRunning);
    struct Completion {
        KEVENT event;
        // Atomic because the action may run on the clock thread as well as on the waiter.
        std::atomic<std::thread::id> thread;
        std::atomic<std::int64_t> at{-1};
    } completion;
    KeInitializeEvent(&completion.event, EventType::Synchronization, false);
    auto complete = [&] {
        completion.thread = std::this_thread::get_id();
        completion.at = clock.Now();
        // Signalled last, so that the woken thread reads the thread and time of this completion
        // and not of the one before.
        KeSetEvent(&completion.event);
    };
    // Thirty-two transfers of 50 us in a row. The clock thread may take one
    // now and then (it may be running events when the waiter looks), but
    // none completes before its due time (nor, unless the host kept this
    // thread from scheduling it in time, after).
    int onWaiter = 0;
    for (int i = 0; i < 32; ++i) {
        const std::int64_t due = clock.Now() + 500;
        clock.Schedule(due, complete);
        // The event resets itself with each successful wait, so every round needs its own
        // completion.
        ASSERT_EQ(KeWaitForSingleObject(&completion.event, -20 * kMs), STATUS_SUCCESS);
        EXPECT_GE(completion.at.load(), due);
        onWaiter += completion.thread.load() == std::this_thread::get_id() ? 1 : 0;
    }
    // Asks for a single transfer on the waiter, as the share the clock thread takes depends on the
    // host's scheduling.
    EXPECT_GT(onWaiter, 0);
    // Far beyond the lead: the clock thread runs it at its time.
    const std::int64_t due = clock.Now() + 100 * kMs;
    clock.Schedule(due, complete);
    ASSERT_EQ(KeWaitForSingleObject(&completion.event, -200 * kMs), STATUS_SUCCESS);
    EXPECT_GE(completion.at.load(), due);
    EXPECT_NE(completion.thread.load(), std::this_thread::get_id());
    // A time-out still ends at its deadline, by the clock thread's pace.
    const std::int64_t start = clock.Now();
    // Nothing is scheduled any more and the last wait consumed the signal, so only the deadline
    // can end this one.
    EXPECT_EQ(KeWaitForSingleObject(&completion.event, -5 * kMs), STATUS_TIMEOUT);
    EXPECT_GE(clock.Now() - start, 5 * kMs);
    clock.SetMode(VirtualClock::Mode::Stepped);
}

TEST_F(KernelModelTest, AFreeRunningClockEndsWaitsAndDeliversInterruptsAtTheirDueTime)
{
    kernel.Clock().SetMode(VirtualClock::Mode::FreeRunning);
    // Nothing sets this event, so the timeout is the one way out of the wait.
    KEVENT never;
    KeInitializeEvent(&never, EventType::Notification, false);
    std::int64_t start = KeQueryPerformanceCounter();
    EXPECT_EQ(KeWaitForSingleObject(&never, -20 * kMs), STATUS_TIMEOUT);
    EXPECT_GE(KeQueryPerformanceCounter() - start, 20 * kMs);
    // A busy wait sleeps until virtual time has passed its end.
    start = KeQueryPerformanceCounter();
    KeStallExecutionProcessor(400);
    // 400 us are 4000 ticks. The clock runs on by itself, so the time may exceed this but not fall
    // short.
    EXPECT_GE(KeQueryPerformanceCounter() - start, 4000);

    struct Device {
        KINTERRUPT* interrupt = nullptr;
        KDPC dpc;
        std::atomic<std::int64_t> isrAt{-1}, dpcAt{-1};
    } device;
    KeInitializeDpc(&device.dpc, [](KDPC*, void* context, void*, void*) {
        static_cast<Device*>(context)->dpcAt = KeQueryPerformanceCounter();
    }, &device);
    // The interrupt routine notes its time before it queues the DPC, so a set dpcAt implies a set
    // isrAt. Returning true claims the interrupt.
    ASSERT_EQ(IoConnectInterrupt(&device.interrupt, [](KINTERRUPT*, void* context) {
        auto* d = static_cast<Device*>(context);
        d->isrAt = KeQueryPerformanceCounter();
        KeInsertQueueDpc(&d->dpc, nullptr, nullptr);
        return true;
    }, &device, 0x21, 5, 5, InterruptMode::Latched, false, 1, false), STATUS_SUCCESS);
    std::int64_t due = KeQueryPerformanceCounter() + 3 * kMs;
    // The number raised must be the vector connected above, 0x21.
    kernel.Clock().Schedule(due, [&] { kernel.RaiseInterrupt(0x21); });
    // Waits for the later of the two times; the first is then there as well.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return device.dpcAt.load() >= 0; }));
    // Exact even on a free-running clock: during an event's action the counter reads the event's
    // due time, and both the interrupt routine and the DPC run at that moment.
    EXPECT_EQ(device.isrAt.load(), due);
    EXPECT_EQ(device.dpcAt.load(), due);
    IoDisconnectInterrupt(device.interrupt);
    // A busy wait inside an event's action moves the clock itself.
    std::atomic<std::int64_t> stalled{-1};
    due = KeQueryPerformanceCounter() + kMs;
    kernel.Clock().Schedule(due, [&] {
        KeStallExecutionProcessor(250);
        stalled = KeQueryPerformanceCounter();
    });
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return stalled.load() >= 0; }));
    // The action starts at due, and 250 us of stalling add 2500 ticks. With the clock thread busy
    // in the action, the stall has to move the time itself.
    EXPECT_GE(stalled.load(), due + 2500);
    kernel.Clock().SetMode(VirtualClock::Mode::Stepped);
}

TEST_F(KernelModelTest, EventsByHandleAreCheckedForTypeAndAccess)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Echo", EchoEntry, &driver), STATUS_SUCCESS);
    CallerProcess caller;
    HANDLE file = 0;
    ASSERT_EQ(caller.Open("\\\\.\\Echo", &file), STATUS_SUCCESS);
    // Manual reset keeps the event set until the loop resets it, so IsSet can tell after the
    // request whether the driver reached it.
    auto event = std::make_shared<platform::Event>(platform::ResetMode::Manual);
    HANDLE full = caller.AddEvent(event);
    // A second handle to the same event with the right to wait but not to set it. The refusal
    // therefore comes from the handle's access and not from the object.
    HANDLE waitOnly = caller.AddEvent(event, SYNCHRONIZE);
    HANDLE thread;
    PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, [](void*) {}, nullptr);
    struct Case {
        HANDLE handle;
        NTSTATUS expected;
    };
    // One case for each outcome of the lookup: usable, too little access, another type of object,
    // an unknown number and a handle that belongs to the kernel and not to the caller.
    for (const Case& c : {Case{full, STATUS_SUCCESS}, Case{waitOnly, STATUS_ACCESS_DENIED},
                          Case{file, STATUS_OBJECT_TYPE_MISMATCH}, Case{0x7777, STATUS_INVALID_HANDLE},
                          Case{thread, STATUS_INVALID_HANDLE}}) {
        SCOPED_TRACE(c.handle);
        event->Reset();
        EXPECT_EQ(caller.DeviceIoControl(file, kSetEvent, &c.handle, 4, nullptr, 0, nullptr), c.expected);
        // A refused handle must also leave the event alone, beyond returning the right status.
        EXPECT_EQ(event->IsSet(), c.expected == STATUS_SUCCESS);
    }
    // A kernel thread handle is not a user's, nor a user's event a thread.
    SystemThread* object = nullptr;
    // The reverse direction: the number is valid for the caller, but a kernel-mode lookup doesn't
    // find it.
    EXPECT_EQ(ObReferenceThreadByHandle(full, THREAD_ALL_ACCESS, ProcessorMode::KernelMode, &object),
              STATUS_INVALID_HANDLE);
    ZwClose(thread);
    caller.Close(file);
    kernel.UnloadDriver(driver);
}

TEST_F(KernelModelTest, DeviceControlCarriesBuffersByMethodAndAnExclusiveDeviceOpensOnce)
{
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Echo", EchoEntry, &driver), STATUS_SUCCESS);
    CallerProcess caller;
    HANDLE file = 0;
    ASSERT_EQ(caller.Open("\\DosDevices\\Echo", &file), STATUS_SUCCESS);
    HANDLE second = 0;
    // Names ignore case, so this finds the same device. It is refused because the device is
    // already open, whereas an unknown name gives a different status.
    EXPECT_EQ(caller.Open("\\\\.\\ECHO", &second), STATUS_ACCESS_DENIED);
    EXPECT_EQ(caller.Open("\\\\.\\Nothing", &second), STATUS_OBJECT_NAME_NOT_FOUND);

    const char input[] = "abcdef";
    char output[16] = {};
    std::uint32_t returned = 0;
    // There is room for 16 bytes but 6 are sent, so returned must follow the shorter length. The
    // untouched zeros behind them end the string for the comparison.
    EXPECT_EQ(caller.DeviceIoControl(file, kEchoDirect, input, 6, output, sizeof output, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 6u);
    EXPECT_STREQ(output, "abcdef");
    // Cleared so that the first answer can't pass for the second.
    std::memset(output, 0, sizeof output);
    EXPECT_EQ(caller.DeviceIoControl(file, kEchoBuffered, input, 6, output, 6, &returned), STATUS_SUCCESS);
    EXPECT_EQ(std::string(output, 6), "fedcba");
    // No case in EchoControl matches this code, so the status comes from the driver's default
    // branch.
    EXPECT_EQ(caller.DeviceIoControl(file, 0x12345678, nullptr, 0, nullptr, 0, &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(caller.DeviceIoControl(0x999, kEchoBuffered, input, 6, output, 6, &returned), STATUS_INVALID_HANDLE);
    EXPECT_EQ(caller.Close(file), STATUS_SUCCESS);
    EXPECT_EQ(caller.Open("\\\\.\\Echo", &second), STATUS_SUCCESS); // free again
    caller.Close(second);
    kernel.UnloadDriver(driver);
    EXPECT_EQ(kernel.LiveIrps(), 0);
    EXPECT_EQ(kernel.LiveMdls(), 0);
    // EchoEntry sets no unload routine, so the device has to be removed by UnloadDriver itself.
    EXPECT_EQ(kernel.LiveDevices(), 0);
}

TEST_F(KernelModelTest, RegistryValuesComeWithTheirTypeAndLength)
{
    const std::string key = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Echo";
    HANDLE handle;
    // Must come before the creation: the key has neither values nor an entry among the created
    // keys yet, so opening it fails.
    EXPECT_EQ(ZwOpenKey(&handle, KEY_QUERY_VALUE, key, OBJ_CASE_INSENSITIVE), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ZwCreateKey(&handle, KEY_ALL_ACCESS, key, OBJ_CASE_INSENSITIVE), STATUS_SUCCESS);
    std::uint32_t number = 0x01020304;
    EXPECT_EQ(ZwSetValueKey(handle, "Start", REG_DWORD, &number, 4), STATUS_SUCCESS);
    std::uint8_t blob[3] = {7, 8, 9};
    // REG_BINARY goes to the raw overlay and "Start" to the platform registry, so the queries
    // below cover both sources.
    EXPECT_EQ(ZwSetValueKey(handle, "Blob", REG_BINARY, blob, 3), STATUS_SUCCESS);
    ZwClose(handle);
    // Texts and numbers land in the platform registry.
    EXPECT_EQ(platform::Registry().ReadDword(platform::RegistryHive::LocalMachine,
                                             "SYSTEM\\CurrentControlSet\\Services\\Echo", "Start"),
              0x01020304u);

    ASSERT_EQ(ZwOpenKey(&handle, KEY_QUERY_VALUE, key, OBJ_CASE_INSENSITIVE), STATUS_SUCCESS);
    std::uint8_t buffer[32];
    std::uint32_t length = 0;
    // The name is written "start" here and "Start" above: value names ignore case.
    EXPECT_EQ(ZwQueryValueKey(handle, "start", KeyValueInformationClass::KeyValuePartialInformation, buffer,
                              sizeof buffer, &length),
              STATUS_SUCCESS);
    // 12 bytes of header and 4 of data. The header holds a zero, the type and the data length, so
    // the number itself is the fourth word.
    EXPECT_EQ(length, 16u);
    std::uint32_t header[4];
    std::memcpy(header, buffer, 16);
    EXPECT_EQ(header[1], REG_DWORD);
    EXPECT_EQ(header[2], 4u);
    EXPECT_EQ(header[3], 0x01020304u);
    // 14 bytes hold the header but not all 3 data bytes. The header is filled in, and length still
    // reports the 15 needed.
    EXPECT_EQ(ZwQueryValueKey(handle, "Blob", KeyValueInformationClass::KeyValuePartialInformation, buffer, 14,
                              &length),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(ZwQueryValueKey(handle, "Blob", KeyValueInformationClass::KeyValuePartialInformation, buffer, 8,
                              &length),
              STATUS_BUFFER_TOO_SMALL);
    // This handle was opened with KEY_QUERY_VALUE alone; the earlier one had full access.
    EXPECT_EQ(ZwSetValueKey(handle, "Start", REG_DWORD, &number, 4), STATUS_ACCESS_DENIED);
    ZwClose(handle);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
}

TEST_F(KernelModelTest, LocksRaiseTheIrqlAndShutdownReachesRegisteredDevices)
{
    KSPIN_LOCK spin;
    // Returns the level to go back to, which the release below needs: the lock raises it from
    // passive to dispatch.
    KIRQL old = KeAcquireSpinLock(&spin);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&spin, old);
    FAST_MUTEX mutex;
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Echo", EchoEntry, &driver), STATUS_SUCCESS);
    // The handler is a lambda without captures, so it can count only in something static. The
    // reset covers a test run repeatedly in one process.
    static int shutdowns;
    shutdowns = 0;
    driver->majorFunction[IRP_MJ_SHUTDOWN] = [](DeviceObject*, Irp* irp) {
        ++shutdowns;
        return Complete(irp, STATUS_SUCCESS);
    };
    // A shutdown handler alone isn't enough: until the device is registered, the count stays at 0.
    PnpManager::Shutdown();
    EXPECT_EQ(shutdowns, 0);
    IoRegisterShutdownNotification(driver->deviceObject);
    PnpManager::Shutdown();
    EXPECT_EQ(shutdowns, 1);
    IoUnregisterShutdownNotification(driver->deviceObject);
    PnpManager::Shutdown();
    // Still 1, as the device no longer takes part once it is unregistered.
    EXPECT_EQ(shutdowns, 1);
    kernel.UnloadDriver(driver);
}

TEST_F(KernelModelTest, PoolTagsBalanceAndTheNthAllocationOfATagFails)
{
    constexpr std::uint32_t tag = PoolTag("Test");
    // Counts allocations of this tag alone: the third, of 30 bytes, fails, and the fourth succeeds
    // again.
    kernel.FailPoolAllocation(tag, 3);
    void* a = ExAllocatePoolWithTag(PoolType::NonPagedPool, 10, tag);
    void* b = ExAllocatePoolWithTag(PoolType::NonPagedPool, 20, tag);
    void* c = ExAllocatePoolWithTag(PoolType::NonPagedPool, 30, tag);
    void* d = ExAllocatePoolWithTag(PoolType::NonPagedPool, 40, tag);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(kernel.PoolBlocks(tag), 3);
    // 10 + 20 + 40; the failed 30 bytes leave no trace in either count.
    EXPECT_EQ(kernel.PoolBytes(tag), 70);
    // c is left out because it is null; the three others bring both counts back to zero.
    for (void* p : {a, b, d})
        ExFreePool(p);
    EXPECT_EQ(kernel.PoolBlocks(tag), 0);
    EXPECT_EQ(kernel.PoolBytes(tag), 0);
}

} // namespace
