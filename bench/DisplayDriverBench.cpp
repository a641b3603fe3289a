// The display driver through the I/O manager, on the display board model
// with the stepped clock: a layout change as the recorder sends it (split
// mode, then page), and the per-field interrupt path (service routine,
// deferred call, frame flag and event). Host CPU per operation is the
// calling thread's time; the counters give the board's bus transactions.
// The interrupt row includes the model's own work to raise the status bit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "drivers/display/KDisplayDriver.h"
#include "drivers/display/OverlayInterface.h"
#include "outside/hardware/DisplayBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"
#include "platform/Event.h"

namespace {

using namespace kmodel;

constexpr std::uint32_t kVector = 0x40; // the board model's default

class Machine {
public:
    Machine()
    {
        kernel.Clock().SetWaitersRunDueEvents(true);
        kernel.LoadDriver("Veneer", PrismDriverEntry, &driver);
        PnpManager::AddDevice(driver, board.BusDevice());
        PnpManager::Start(board.BusDevice());
        process.Open(overlay::kControlPath, &handle);
    }
    ~Machine()
    {
        process.Close(handle);
        kernel.UnloadDriver(driver);
    }
    std::vector<std::uint8_t> Command(std::uint32_t command, std::initializer_list<std::pair<int, std::uint32_t>> fields)
    {
        std::vector<std::uint8_t> b(72, 0);
        std::memcpy(b.data(), &command, 4);
        for (auto [offset, value] : fields)
            std::memcpy(b.data() + offset, &value, 4);
        process.DeviceIoControl(handle, overlay::kControlCode, nullptr, 0, b.data(), std::uint32_t(b.size()), nullptr);
        return b;
    }

    Kernel kernel;
    PciBus bus;
    hwmodel::DisplayBoardModel board{kernel, bus, {}};
    DriverObject* driver = nullptr;
    CallerProcess process;
    HANDLE handle = 0;
};

void BM_LayoutChange(benchmark::State& state)
{
    Machine m;
    const auto before = m.board.Count();
    int n = 0;
    for (auto _ : state) {
        m.Command(overlay::SplitMode, {{8, std::uint32_t(n & 7)}});
        m.Command(overlay::Page, {{8, std::uint32_t((n >> 3) & 3)}});
        ++n;
    }
    const auto after = m.board.Count();
    const double ops = double(state.iterations());
    state.counters["split_writes_per_op"] = double(after.splitWrites - before.splitWrites) / ops;
    state.counters["gpio_accesses_per_op"] =
        double((after.gpioWrites - before.gpioWrites) + (after.gpioReads - before.gpioReads)) / ops;
}
BENCHMARK(BM_LayoutChange)->Unit(benchmark::kMicrosecond);

void BM_FieldInterrupt(benchmark::State& state)
{
    Machine m;
    auto event = std::make_shared<platform::Event>(platform::ResetMode::Auto);
    const HANDLE eventHandle = m.process.AddEvent(event);
    m.Command(overlay::Attach, {{8, std::uint32_t(eventHandle)}});
    // The field-end interrupt alone.
    m.Command(overlay::RawRegister, {{8, hwmodel::INT_MASK}, {12, hwmodel::INT_RISCI}, {36, 1}});
    std::int64_t signalled = 0;
    for (auto _ : state) {
        m.board.Chip().SignalInterrupt(hwmodel::INT_RISCI);
        m.kernel.RaiseInterrupt(kVector);
        signalled += event->Wait(0) ? 1 : 0;
    }
    state.counters["events_per_field"] = double(signalled) / double(state.iterations());
}
BENCHMARK(BM_FieldInterrupt)->Unit(benchmark::kMicrosecond);

} // namespace
