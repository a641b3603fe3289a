// Sensor to relay: the time from a new sensor word on the simulated board to
// the relay word that it switches, through CIoManager's polling thread and
// the device layer (target: within one polling pass, under 100 ms).
//
// Figures: BM_SensorToRelay: real time per sensor word (manual time: only the
// rise of the relay is counted), with relay_p50_ms and relay_max_ms.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CDvrDriver.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CIoManager.h"

namespace {

// Waits for the relays to show `word`; false after a generous guard time.
bool WaitRelays(CDvrDriver& board, std::uint16_t word)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (board.Relays() != word)
        if (std::chrono::steady_clock::now() > guard)
            return false;
        else
            std::this_thread::yield();
    return true;
}

void BM_SensorToRelay(benchmark::State& state)
{
    CDeviceLayer device;
    std::fill(std::begin(device.m_dwChannel), std::end(device.m_dwChannel), 1u);
    if (!device.Initialize(true)) {
        state.SkipWithError("the board does not open");
        return;
    }
    device.StartCapture();
    device.SetEnableDI(2, 1);
    device.SetStatusDI(2, 0x0010);
    device.SetStatusDO(2, 0x0004);
    CDisplayEngine display;
    display.m_dwRecTime[2] = 0; // the event ends at the next pass
    CIoManager io;
    io.Start(true, &device, &display, nullptr);
    CDvrDriver& board = *device.CaptureBoard();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        board.SetSensorBits(0x0010);
        if (!WaitRelays(board, 0x0004)) {
            state.SkipWithError("no relay");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000.0);
        board.SetSensorBits(0x0000);
        if (!WaitRelays(board, 0x0000)) {
            state.SkipWithError("the relay stays");
            break;
        }
    }
    io.Start(false, nullptr, nullptr, nullptr);
    device.Initialize(false);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["relay_p50_ms"] = ms[ms.size() / 2];
        state.counters["relay_max_ms"] = ms.back();
    }
}
BENCHMARK(BM_SensorToRelay)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
