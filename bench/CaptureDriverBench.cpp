// The capture driver on the capture board model.
// - The interrupt path on the stepped model, 10 virtual seconds at 1, 4 and
//   16 chips (NTSC, 320 x 240 planar, every channel enabled): deliveries per
//   second per channel, CPU time per delivered picture in the service
//   routine and the deferred calls (the model's register emulation inside
//   them included), the model's picture writing apart, and pool allocations
//   above PASSIVE_LEVEL.
// - The whole capture path through CDvrDriver on the free-running model,
//   16 channels on 8 chips, 16 readers: the process CPU share, split into
//   the library (the 16 reader threads: waits, copies, requests), the
//   driver's service routines and deferred calls (with the model's register
//   emulation inside them), and the rest, which is the model's own (its
//   clock, events and picture writing, this last also shown apart); and the
//   time from the end of a field's lines to LockAndGetImage returning.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CDvrDriver.h"
#include "ProcessCpu.h"
#include "COspreyBackend.h"
#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDriver.h"
#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"
#include "platform/Event.h"
#include "platform/Registry.h"

using namespace kmodel;

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A private registry file for the run.
struct TempRegistry {
    std::filesystem::path folder;
    TempRegistry()
    {
        char name[] = "/tmp/capture-bench-XXXXXX";
        folder = ::mkdtemp(name);
        platform::SetRegistryFileForTesting((folder / "registry.ini").string());
    }
    ~TempRegistry()
    {
        platform::SetRegistryFileForTesting({});
        std::filesystem::remove_all(folder);
    }
};

void Put32(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value)
{
    std::memcpy(record.data() + offset, &value, 4);
}

void BM_InterruptPath(benchmark::State& state)
{
    const int chips = int(state.range(0));
    const int perChip = 16 / chips;
    for (auto _ : state) {
        TempRegistry registry;
        platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                        "SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters", "ChipCount",
                                        std::uint32_t(chips));
        Kernel kernel;
        PciBus bus;
        auto board = std::make_unique<hwmodel::CaptureBoardModel>(kernel, bus,
                                                                  hwmodel::CaptureBoardModel::Options{.chips = chips});
        DriverObject* driver = nullptr;
        kernel.LoadDriver("Osprey", OspreyDriverEntry, &driver);
        CallerProcess process;
        std::vector<HANDLE> handles(static_cast<std::size_t>(chips), HANDLE{});
        std::vector<std::shared_ptr<platform::Event>> events;
        auto send = [&](int k, std::uint32_t function, std::vector<std::uint8_t>& record) {
            record.resize(96);
            process.DeviceIoControl(handles[std::size_t(k)], CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_OUT_DIRECT, 0),
                                    nullptr, 0, record.data(), std::uint32_t(record.size()), nullptr);
        };
        for (int k = 0; k < chips; ++k) {
            PnpManager::AddDevice(driver, board->BusDevice(k));
            PnpManager::Start(board->BusDevice(k));
            process.OpenInterface(kCaptureInterfaceGuids[std::size_t(k)], 0, &handles[std::size_t(k)]);
            std::vector<std::uint8_t> record(96, 0);
            for (int n = 0; n < perChip; ++n) {
                events.push_back(std::make_shared<platform::Event>(platform::ResetMode::Manual));
                Put32(record, 8 + 4 * std::size_t(n), std::uint32_t(process.AddEvent(events.back())));
            }
            send(k, 0x802, record);
            record.assign(96, 0);
            Put32(record, 12, 1);
            for (int n = 0; n < perChip; ++n)
                Put32(record, 16 + 4 * std::size_t(n), 2);
            send(k, 0x803, record);
            record.assign(96, 0);
            std::memset(record.data() + 8, 1, std::size_t(perChip));
            send(k, 0x804, record);
            record.assign(96, 0);
            send(k, 0x806, record);
            board->Chip(k).SetTiming(true);
        }
        const std::int64_t raisedBefore = kernel.PoolAllocationsAbovePassive();
        std::vector<long> delivered(16, 0);
        constexpr std::int64_t kRun = 10 * 10'000'000;
        for (std::int64_t t = 0; t < kRun; t += 20'000) { // 2 ms steps, shorter than any channel's turn
            kernel.Clock().AdvanceBy(20'000);
            for (std::size_t ch = 0; ch < 16; ++ch)
                if (events[ch]->IsSet()) {
                    events[ch]->Reset();
                    ++delivered[ch];
                }
        }
        std::int64_t interruptNs = 0, pictureNs = 0;
        for (int k = 0; k < chips; ++k) {
            interruptNs += board->Chip(k).InterruptCpuNanoseconds();
            pictureNs += board->Chip(k).PictureCpuNanoseconds();
        }
        const std::int64_t raised = kernel.PoolAllocationsAbovePassive() - raisedBefore;
        for (int k = 0; k < chips; ++k) {
            std::vector<std::uint8_t> record(96, 0);
            send(k, 0x807, record);
            process.Close(handles[std::size_t(k)]);
        }
        kernel.UnloadDriver(driver);
        board.reset();

        long total = 0;
        for (long d : delivered)
            total += d;
        const auto [low, high] = std::minmax_element(delivered.begin(), delivered.end());
        std::printf("%2d chips: deliveries per second per channel %.1f (%.1f to %.1f); per delivered picture: "
                    "service routine and deferred calls %.2f us, the model's picture writing %.2f us; "
                    "pool allocations above PASSIVE_LEVEL %lld\n",
                    chips, double(total) / 16 / 10, double(*low) / 10, double(*high) / 10,
                    double(interruptNs) / 1e3 / double(std::max(total, 1L)),
                    double(pictureNs) / 1e3 / double(std::max(total, 1L)), static_cast<long long>(raised));
        state.counters["deliveries_per_s_per_channel"] = double(total) / 16 / 10;
        state.counters["isr_dpc_us_per_frame"] = double(interruptNs) / 1e3 / double(std::max(total, 1L));
        state.counters["picture_us_per_frame"] = double(pictureNs) / 1e3 / double(std::max(total, 1L));
        state.counters["raised_allocations"] = double(raised);
    }
}
BENCHMARK(BM_InterruptPath)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DriverCapturePath(benchmark::State& state)
{
    for (auto _ : state) {
        TempRegistry registry;
        auto owned = std::make_unique<COspreyBackend>(COspreyBackend::Options{.chips = 8, .lockTimeoutMs = 1000});
        COspreyBackend& backend = *owned;
        CDvrDriver board;
        board.SetBackend(std::move(owned));
        int chips = 0;
        board.Open(&chips);
        std::uint32_t channels[16], resolution[16];
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            channels[ch] = ch + 1;
            resolution[ch] = 2;
        }
        board.SetCaptureParameter(0, 1, resolution);
        board.SetChannel(channels);
        for (int k = 0; k < 8; ++k)
            backend.Board().Chip(k).SetTiming(true);
        board.Start();
        std::atomic<bool> running{true};
        std::atomic<long> frames{0};
        std::vector<std::vector<double>> latencies(16);
        std::vector<double> readerCpu(16, 0.0);
        VirtualClock& clock = backend.Kernel().Clock();
        std::int64_t interrupt0 = 0;
        for (int k = 0; k < 8; ++k)
            interrupt0 += backend.Board().Chip(k).InterruptCpuNanoseconds();
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> readers;
        for (int ch = 0; ch < 16; ++ch)
            readers.emplace_back([&, ch] {
                const double own0 = ThreadCpuSeconds();
                while (running) {
                    std::uint8_t* frame = nullptr;
                    if (board.LockAndGetImage(ch, &frame) != 0)
                        continue;
                    const std::int64_t now = clock.Now();
                    std::int64_t captured = 0; // the field's start, in the stamp of its first line
                    std::memcpy(&captured, frame + 6, 8);
                    const std::int64_t linesEnd = captured + hwmodel::CaptureChipModel::kNtscFieldTicks
                        - hwmodel::CaptureChipModel::kActiveEnd[0];
                    latencies[std::size_t(ch)].push_back(double(now - linesEnd) / 1e4);
                    ++frames;
                    board.UnlockImage(ch);
                }
                readerCpu[std::size_t(ch)] = ThreadCpuSeconds() - own0;
            });
        std::this_thread::sleep_for(std::chrono::seconds(10));
        running = false;
        board.Stop();
        for (std::thread& reader : readers)
            reader.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        std::int64_t pictureNs = 0, interruptNs = -interrupt0;
        for (int k = 0; k < 8; ++k) {
            pictureNs += backend.Board().Chip(k).PictureCpuNanoseconds();
            interruptNs += backend.Board().Chip(k).InterruptCpuNanoseconds();
        }
        double readerSeconds = 0;
        for (double seconds : readerCpu)
            readerSeconds += seconds;
        board.Close();
        std::vector<double> all;
        for (const auto& list : latencies)
            all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end());
        const double p50 = all.empty() ? 0 : all[all.size() / 2];
        const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
        const double model = double(pictureNs) / 1e9 / wall * 100;
        const double library = readerSeconds / wall * 100, driver = double(interruptNs) / 1e9 / wall * 100;
        const double whole = cpu / wall * 100;
        std::printf("16 channels on 8 chips: %.1f pictures per second; process CPU %.2f %% of one core: library "
                    "(reader threads) %.2f %%, driver's service routines and deferred calls (model registers "
                    "included) %.2f %%, together %.2f %%; the model's own %.2f %% (its picture writing %.2f %%); "
                    "end of a field's lines to LockAndGetImage: p50 %.2f ms, p99 %.2f ms\n",
                    double(frames.load()) / wall, whole, library, driver, library + driver,
                    whole - library - driver, model, p50, p99);
        state.counters["library_percent"] = library;
        state.counters["driver_percent"] = driver;
        state.counters["pictures_per_s"] = double(frames.load()) / wall;
        state.counters["cpu_percent"] = cpu / wall * 100;
        state.counters["model_picture_percent"] = model;
        state.counters["p99_ms"] = p99;
    }
}
BENCHMARK(BM_DriverCapturePath)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
