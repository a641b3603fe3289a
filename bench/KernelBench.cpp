// The kernel model's costs that the drivers pay per request, per field and
// per register access: a device-control round trip through the I/O manager
// (target under 2 us), an interrupt with its deferred call on the virtual
// clock, stepped and free-running (target 2 us), and one register-window
// access (target 50 ns).
#include <atomic>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "drivers/framework/KDevice.h"
#include "drivers/framework/KDriver.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"

using namespace kmodel;

namespace {

class ControlDevice : public KDevice {
public:
    using KDevice::KDevice;
    NTSTATUS OnDeviceControl(Irp* irp) override
    {
        irp->ioStatus = {STATUS_SUCCESS, 8};
        IofCompleteRequest(irp);
        return STATUS_SUCCESS;
    }
};

class ControlDriver : public KDriver {
public:
    using KDriver::KDriver;
    NTSTATUS Initialize(const std::string&) override
    {
        void* extension = CreateDevice(sizeof(ControlDevice), "\\Device\\Bench", FILE_DEVICE_UNKNOWN,
                                       "\\DosDevices\\Bench", 0, 0);
        if (!extension)
            return STATUS_INSUFFICIENT_RESOURCES;
        new (extension) ControlDevice(KDeviceInit::Take(extension));
        return STATUS_SUCCESS;
    }
    NTSTATUS AddDevice(DeviceObject*) override { return STATUS_SUCCESS; }
};

NTSTATUS Entry(DriverObject* driver, const std::string& path)
{
    return KDriverEntry<ControlDriver>(driver, path, kDisplayFlavour);
}

void BM_DeviceControlRoundTrip(benchmark::State& state)
{
    Kernel kernel;
    DriverObject* driver = nullptr;
    kernel.LoadDriver("Bench", Entry, &driver);
    {
        CallerProcess caller;
        HANDLE file = 0;
        caller.Open("\\\\.\\Bench", &file);
        std::uint8_t input[8] = {}, output[8];
        std::uint32_t returned = 0;
        const std::uint32_t code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_OUT_DIRECT, 0);
        for (auto _ : state) {
            caller.DeviceIoControl(file, code, input, sizeof input, output, sizeof output, &returned);
            benchmark::DoNotOptimize(returned);
        }
        caller.Close(file);
    }
    kernel.UnloadDriver(driver);
}
BENCHMARK(BM_DeviceControlRoundTrip);

struct Board {
    KINTERRUPT* interrupt = nullptr;
    KDPC dpc;
    std::atomic<std::uint64_t> deferred{0};
};

bool Isr(KINTERRUPT*, void* context)
{
    auto* board = static_cast<Board*>(context);
    KeInsertQueueDpc(&board->dpc, nullptr, nullptr);
    return true;
}

void Dpc(KDPC*, void* context, void*, void*)
{
    static_cast<Board*>(context)->deferred.fetch_add(1, std::memory_order_release);
}

void Connect(Board& board)
{
    KeInitializeDpc(&board.dpc, Dpc, &board);
    IoConnectInterrupt(&board.interrupt, Isr, &board, 0x30, 5, 5, InterruptMode::Latched, false, 1, false);
}

// One field event scheduled on the clock, the clock stepped to it, the
// service routine and the deferred call run on the stepping thread.
void BM_InterruptAndDpcStepped(benchmark::State& state)
{
    Kernel kernel;
    Board board;
    Connect(board);
    VirtualClock& clock = kernel.Clock();
    for (auto _ : state) {
        std::int64_t due = clock.Now() + 1;
        clock.Schedule(due, [&kernel] { kernel.RaiseInterrupt(0x30); });
        clock.AdvanceTo(due);
    }
    IoDisconnectInterrupt(board.interrupt);
    if (board.deferred.load() != std::uint64_t(state.iterations()))
        state.SkipWithError("a deferred call went missing");
}
BENCHMARK(BM_InterruptAndDpcStepped);

// The same event delivered by the free-running clock thread: the time from
// scheduling an event due now until its deferred call has run.
void BM_InterruptAndDpcFreeRunning(benchmark::State& state)
{
    Kernel kernel;
    Board board;
    Connect(board);
    VirtualClock& clock = kernel.Clock();
    clock.SetMode(VirtualClock::Mode::FreeRunning);
    for (auto _ : state) {
        std::uint64_t before = board.deferred.load(std::memory_order_acquire);
        clock.Schedule(clock.Now(), [&kernel] { kernel.RaiseInterrupt(0x30); });
        while (board.deferred.load(std::memory_order_acquire) == before) {
        }
    }
    clock.SetMode(VirtualClock::Mode::Stepped);
    IoDisconnectInterrupt(board.interrupt);
}
BENCHMARK(BM_InterruptAndDpcFreeRunning)->UseRealTime();

class Chip : public RegisterDevice {
public:
    std::uint32_t ReadRegister(std::uint32_t offset, int) override { return m_registers[offset / 4 % 64]; }
    void WriteRegister(std::uint32_t offset, int, std::uint32_t value) override { m_registers[offset / 4 % 64] = value; }

private:
    std::uint32_t m_registers[64] = {};
};

void BM_RegisterWindowAccess(benchmark::State& state)
{
    Kernel kernel;
    Chip chip;
    kernel.AttachRegisters(0xE0000000, 4096, &chip);
    auto* window = static_cast<std::uint8_t*>(MmMapIoSpace(0xE0000000, 4096, CachingType::MmNonCached));
    auto* reg = reinterpret_cast<volatile std::uint32_t*>(window + 0x10);
    std::uint32_t value = 0;
    for (auto _ : state) {
        WRITE_REGISTER_ULONG(reg, value + 1);
        value = READ_REGISTER_ULONG(reg);
    }
    benchmark::DoNotOptimize(value);
    // Two accesses per iteration; the counter prints seconds per access.
    state.counters["access"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    MmUnmapIoSpace(window, 4096);
}
BENCHMARK(BM_RegisterWindowAccess);

} // namespace
