// The display driver through the I/O manager, on the display board model
// with the stepped clock: a layout change as the recorder sends it (split
// mode, then page), and the per-field interrupt path (service routine,
// deferred call, frame flag and event). Host CPU per operation is the
// calling thread's time; the counters give the board's bus transactions.
// The interrupt row includes the model's own work to raise the status bit.
// On the free-running clock with capture running: the presence watch's
// share of one core (its system thread's CPU time over the run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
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
    // `beforeAdd` runs before the board's device is added (which starts the
    // presence watch's thread).
    explicit Machine(bool freeRunning = false, const std::function<void()>& beforeAdd = {})
    {
        // A driver thread waiting for its device runs the device's due
        // events itself (free-running: within the clock's waiter lead).
        kernel.Clock().SetWaitersRunDueEvents(true);
        if (freeRunning)
            kernel.Clock().SetMode(VirtualClock::Mode::FreeRunning);
        kernel.LoadDriver("Veneer", PrismDriverEntry, &driver);
        if (beforeAdd)
            beforeAdd();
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

// The threads of this process and the CPU time each has run, in ns
// (/proc/self/task/<tid>/schedstat).
std::map<int, double> ThreadRunTimes()
{
    std::map<int, double> times;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "schedstat");
        double ns = 0;
        if (stat >> ns)
            times[std::stoi(entry.path().filename().string())] = ns;
    }
    return times;
}

// The number of times a thread of this process gave up its processor
// (/proc/self/task/<tid>/status, voluntary_ctxt_switches).
double VoluntarySwitches(int tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    return 0;
}

// The presence watch while capture runs on the free-running clock: the
// threads that adding the board's device made (the watch's system thread)
// and their CPU time over the run, as a share of one core.
void BM_PresenceWatchShare(benchmark::State& state)
{
    for (auto _ : state) {
        std::set<int> before;
        Machine m(true, [&] {
            for (const auto& [tid, ns] : ThreadRunTimes())
                before.insert(tid);
        });
        auto event = std::make_shared<platform::Event>(platform::ResetMode::Auto);
        m.Command(overlay::Attach, {{8, std::uint32_t(m.process.AddEvent(event))}});
        m.Command(overlay::CaptureSetUp, {{8, 9}, {12, 2}, {16, 5}, {20, 1440}});
        m.Command(overlay::CaptureStart, {});
        std::map<int, double> start, switches;
        for (const auto& [tid, ns] : ThreadRunTimes())
            if (!before.count(tid)) {
                start[tid] = ns;
                switches[tid] = VoluntarySwitches(tid);
            }
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const std::map<int, double> end = ThreadRunTimes();
        for (auto& [tid, count] : switches)
            count = VoluntarySwitches(tid) - count;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.Command(overlay::CaptureStop, {});
        m.Command(overlay::Detach, {});
        double watchNs = 0, watchSwitches = 0;
        for (const auto& [tid, ns] : start)
            if (auto it = end.find(tid); it != end.end()) {
                watchNs += it->second - ns;
                watchSwitches += switches[tid];
            }
        const double share = watchNs / 1e9 / wall * 100;
        std::printf("presence watch while capturing (%zu thread(s) of the device, %.1f s): %.4f %% of one "
                    "core, %.1f us and %.1f thread switches a pass\n",
                    start.size(), wall, share, watchNs / 1e3 / (wall * 5), watchSwitches / (wall * 5));
        state.counters["watch_percent_of_core"] = share;
        state.counters["watch_switches_per_pass"] = watchSwitches / (wall * 5);
    }
}
BENCHMARK(BM_PresenceWatchShare)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
