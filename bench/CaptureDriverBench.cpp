// The capture driver on the capture board model.
// - The interrupt path on the stepped model, 10 virtual seconds at 1, 4 and
//   16 chips (NTSC, 320 x 240 planar, every channel enabled): deliveries per
//   second per channel; per delivered picture, the time in the service
//   routine and the deferred calls, of it the model's register emulation,
//   and apart the model's picture writing; and pool allocations above
//   PASSIVE_LEVEL. Each span is timed with the host's steady clock (a thread's
//   CPU clock is a system call of microseconds here, more than the routines
//   themselves); the clock's own reading is taken out, and host time becomes
//   CPU time by the run's CPU share of its host time.
// - The whole capture path through CDvrDriver on the free-running model,
//   16 channels on 8 chips, 16 readers: the process CPU share, split into
//   the library (the 16 reader threads: waits, copies, requests), the
//   driver's service routines and deferred calls (with the model's register
//   emulation inside them), and the rest, which is the model's own (its
//   clock, events and picture writing, this last also shown apart); the time
//   from the end of a field's lines to LockAndGetImage returning; and how
//   late the model's clock runs its events, which that time includes.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// What one stepped run of the interrupt path gave.
struct PathRun {
    std::vector<long> delivered = std::vector<long>(16, 0);
    std::int64_t interruptNs = 0, interrupts = 0; // host time in the chips' interrupt deliveries
    std::int64_t pictureNs = 0, pictures = 0; // host time in the model's picture writing
    std::int64_t registerNs = 0, accesses = 0; // host time in the model's register accesses inside deliveries
    std::int64_t raised = 0; // pool allocations above PASSIVE_LEVEL
    double cpuShare = 1; // the run's thread CPU time over its host time
};

// The cost of one reading of the host's steady clock, in nanoseconds (best of
// three batches): each timed span holds one.
double ClockReadNanoseconds()
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        constexpr int kReads = 1'000'000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads - 1; ++i)
            benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads);
    }
    return best;
}

// 10 virtual seconds of `chips` chips on the stepped model, every channel
// enabled. The delivering thread is this one, so its CPU time over its host
// time gives the share of host time that was CPU time. The model is stepped
// and so deterministic: a run timing the register accesses does the same work
// as a run timing the interrupts.
PathRun RunInterruptPath(int chips, bool timeRegisters)
{
    const int perChip = 16 / chips;
    PathRun run;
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
        if (timeRegisters)
            board->Chip(k).SetRegisterTiming(true);
        else
            board->Chip(k).SetTiming(true);
    }
    const std::int64_t raisedBefore = kernel.PoolAllocationsAbovePassive();
    constexpr std::int64_t kRun = 10 * 10'000'000;
    const double cpu0 = ThreadCpuSeconds();
    const auto host0 = std::chrono::steady_clock::now();
    for (std::int64_t t = 0; t < kRun; t += 20'000) { // 2 ms steps, shorter than any channel's turn
        kernel.Clock().AdvanceBy(20'000);
        for (std::size_t ch = 0; ch < 16; ++ch)
            if (events[ch]->IsSet()) {
                events[ch]->Reset();
                ++run.delivered[ch];
            }
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
    run.cpuShare = std::min(1.0, (ThreadCpuSeconds() - cpu0) / host);
    for (int k = 0; k < chips; ++k) {
        const hwmodel::CaptureChipModel& chip = board->Chip(k);
        run.interruptNs += chip.InterruptNanoseconds();
        run.interrupts += chip.TimedInterrupts();
        run.pictureNs += chip.PictureNanoseconds();
        run.pictures += chip.TimedPictures();
        run.registerNs += chip.RegisterNanoseconds();
        run.accesses += chip.RegisterAccesses();
    }
    run.raised = kernel.PoolAllocationsAbovePassive() - raisedBefore;
    for (int k = 0; k < chips; ++k) {
        board->Chip(k).SetTiming(false);
        board->Chip(k).SetRegisterTiming(false);
        std::vector<std::uint8_t> record(96, 0);
        send(k, 0x807, record);
        process.Close(handles[std::size_t(k)]);
    }
    kernel.UnloadDriver(driver);
    board.reset();
    return run;
}

// Per delivered picture: the interrupts' host time with one clock reading per
// interrupt taken out, as CPU time by the run's CPU share; of it, the model's
// register emulation (from runs timing the accesses, which do the same work);
// the rest is the driver's routines with the kernel model's dispatch of the
// interrupt and its deferred calls. Three runs of each kind, interleaved; each
// figure is the best of its three.
void BM_InterruptPath(benchmark::State& state)
{
    const int chips = int(state.range(0));
    const double clockRead = ClockReadNanoseconds();
    for (auto _ : state) {
        constexpr int kRounds = 3;
        std::vector<PathRun> timed, registers;
        for (int round = 0; round < kRounds; ++round) {
            timed.push_back(RunInterruptPath(chips, false));
            registers.push_back(RunInterruptPath(chips, true));
        }
        long total = 0;
        for (long d : timed[0].delivered)
            total += d;
        const double pictures = double(std::max(total, 1L));
        bool same = true;
        for (int round = 0; round < kRounds; ++round)
            same = same && timed[std::size_t(round)].delivered == timed[0].delivered
                && registers[std::size_t(round)].delivered == timed[0].delivered;
        // The best of the runs, per delivered picture, in microseconds.
        auto best = [&](const std::vector<PathRun>& runs, auto nanoseconds) {
            double low = 1e18;
            for (const PathRun& run : runs)
                low = std::min(low, std::max(0.0, nanoseconds(run)) * run.cpuShare / 1e3 / pictures);
            return low;
        };
        const double isrDpc
            = best(timed, [&](const PathRun& r) { return double(r.interruptNs) - clockRead * double(r.interrupts); });
        const double picture
            = best(timed, [&](const PathRun& r) { return double(r.pictureNs) - clockRead * double(r.pictures); });
        const double emulation = best(registers, [](const PathRun& r) { return double(r.registerNs); });
        const auto [low, high] = std::minmax_element(timed[0].delivered.begin(), timed[0].delivered.end());
        std::printf("%2d chips: deliveries per second per channel %.1f (%.1f to %.1f); per delivered picture "
                    "(%.2f interrupts, %.1f register accesses in them): service routine and deferred calls %.2f us, "
                    "of which the model's register emulation %.2f us and the driver's routines with the kernel "
                    "model's dispatch %.2f us; the model's picture writing %.2f us; pool allocations above "
                    "PASSIVE_LEVEL %lld (best of %d runs each; lowest CPU share of a run %.2f; a clock reading "
                    "%.1f ns%s)\n",
                    chips, double(total) / 16 / 10, double(*low) / 10, double(*high) / 10,
                    double(timed[0].interrupts) / pictures, double(registers[0].accesses) / pictures, isrDpc,
                    emulation, isrDpc - emulation, picture, static_cast<long long>(timed[0].raised), kRounds,
                    std::min_element(timed.begin(), timed.end(),
                                     [](const PathRun& a, const PathRun& b) { return a.cpuShare < b.cpuShare; })
                        ->cpuShare,
                    clockRead, same ? "" : "; THE RUNS DELIVERED DIFFERENTLY");
        state.counters["deliveries_per_s_per_channel"] = double(total) / 16 / 10;
        state.counters["isr_dpc_us_per_frame"] = isrDpc;
        state.counters["register_emulation_us_per_frame"] = emulation;
        state.counters["driver_us_per_frame"] = isrDpc - emulation;
        state.counters["picture_us_per_frame"] = picture;
        state.counters["raised_allocations"] = double(timed[0].raised);
    }
}
BENCHMARK(BM_InterruptPath)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

std::int64_t HostNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An event on the free-running clock every millisecond that notes when it
// ran in host time. An event never runs before its due time in host time, so
// the smallest difference between the two is the clock's own offset, and
// each event's excess over it is how late the clock's thread ran it: the
// model's own scheduling on a shared machine.
class ClockProbe {
public:
    explicit ClockProbe(VirtualClock& clock) : m_clock(clock) { Arm(clock.Now() + kEvery); }
    // Stops the probe; then the notes may be read.
    void Stop()
    {
        m_on = false;
        const auto hold = m_clock.HoldEvents();
        m_clock.Cancel(m_id);
    }
    // Host nanoseconds minus due ticks in nanoseconds, at its smallest.
    std::int64_t Offset() const
    {
        std::int64_t offset = INT64_MAX;
        for (const auto& [due, host] : m_notes)
            offset = std::min(offset, host - due * 100);
        return offset;
    }
    // The host time (ns) at which the first probe due after `ticks` ran: an
    // event due at `ticks` had run by then, since the clock runs its events in
    // due order; 0 when no probe came after.
    std::int64_t RanBy(std::int64_t ticks) const
    {
        const auto next = std::upper_bound(m_notes.begin(), m_notes.end(), ticks,
                                           [](std::int64_t t, const auto& note) { return t < note.first; });
        return next == m_notes.end() ? 0 : next->second;
    }
    // Each event's lateness, in milliseconds, sorted.
    std::vector<double> Lateness() const
    {
        std::vector<double> late;
        const std::int64_t offset = Offset();
        for (const auto& [due, host] : m_notes)
            late.push_back(double(host - due * 100 - offset) / 1e6);
        std::sort(late.begin(), late.end());
        return late;
    }

private:
    static constexpr std::int64_t kEvery = VirtualClock::kTicksPerMs;
    void Arm(std::int64_t due)
    {
        m_id = m_clock.Schedule(due, [this, due] {
            if (!m_on)
                return;
            m_notes.emplace_back(due, HostNanoseconds());
            Arm(due + kEvery);
        });
    }
    VirtualClock& m_clock;
    std::atomic<bool> m_on{true};
    VirtualClock::EventId m_id = 0; // written on the clock's thread
    std::vector<std::pair<std::int64_t, std::int64_t>> m_notes; // due ticks, host nanoseconds
};

double Percentile(const std::vector<double>& sorted, int percent)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * std::size_t(percent) / 100)];
}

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
        // The end of the field's lines (ticks) and the host time of the return (ns).
        std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> returns(16);
        std::vector<double> readerCpu(16, 0.0);
        VirtualClock& clock = backend.Kernel().Clock();
        std::int64_t interrupt0 = 0;
        for (int k = 0; k < 8; ++k)
            interrupt0 += backend.Board().Chip(k).InterruptNanoseconds();
        ClockProbe probe(clock);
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
                    const std::int64_t host = HostNanoseconds();
                    const std::int64_t now = clock.Now();
                    std::int64_t captured = 0; // the field's start, in the stamp of its first line
                    std::memcpy(&captured, frame + 6, 8);
                    const std::int64_t linesEnd = captured + hwmodel::CaptureChipModel::kNtscFieldTicks
                        - hwmodel::CaptureChipModel::kActiveEnd[0];
                    latencies[std::size_t(ch)].push_back(double(now - linesEnd) / 1e4);
                    returns[std::size_t(ch)].emplace_back(linesEnd, host);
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
        probe.Stop();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        std::int64_t pictureNs = 0, interruptNs = -interrupt0;
        for (int k = 0; k < 8; ++k) {
            pictureNs += backend.Board().Chip(k).PictureNanoseconds();
            interruptNs += backend.Board().Chip(k).InterruptNanoseconds();
        }
        double readerSeconds = 0;
        for (double seconds : readerCpu)
            readerSeconds += seconds;
        board.Close();
        std::vector<double> all;
        for (const auto& list : latencies)
            all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end());
        const double p50 = Percentile(all, 50), p99 = Percentile(all, 99);
        // The same in host time, from the host time the clock gave the end of the lines.
        // And from the time by which the clock had run the end of the lines
        // (and so the interrupt and deferred call that deliver the picture):
        // what is left is the reader's, its wake-up, the lock and the copy.
        std::vector<double> hostLatencies, afterDelivery;
        const std::int64_t offset = probe.Offset();
        for (const auto& list : returns)
            for (const auto& [linesEnd, host] : list) {
                hostLatencies.push_back(double(host - linesEnd * 100 - offset) / 1e6);
                if (const std::int64_t ranBy = probe.RanBy(linesEnd); ranBy != 0)
                    afterDelivery.push_back(double(std::max<std::int64_t>(0, host - ranBy)) / 1e6);
            }
        std::sort(hostLatencies.begin(), hostLatencies.end());
        std::sort(afterDelivery.begin(), afterDelivery.end());
        const std::vector<double> late = probe.Lateness();
        const double model = double(pictureNs) / 1e9 / wall * 100;
        const double library = readerSeconds / wall * 100, driver = double(interruptNs) / 1e9 / wall * 100;
        const double whole = cpu / wall * 100;
        std::printf("16 channels on 8 chips: %.1f pictures per second; process CPU %.2f %% of one core: library "
                    "(reader threads) %.2f %%, driver's service routines and deferred calls (model registers "
                    "included; host time, an upper bound) %.2f %%, together %.2f %%; the model's own %.2f %% (its "
                    "picture writing %.2f %%); end of a field's lines to LockAndGetImage: p50 %.2f ms, p99 %.2f ms "
                    "(in host time p50 %.2f ms, p99 %.2f ms; of it after the model's clock had run the end of the "
                    "lines, at most: p50 %.2f ms, p99 %.2f ms); the model clock's own lateness in running its "
                    "events: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    double(frames.load()) / wall, whole, library, driver, library + driver,
                    whole - library - driver, model, p50, p99, Percentile(hostLatencies, 50),
                    Percentile(hostLatencies, 99), Percentile(afterDelivery, 50), Percentile(afterDelivery, 99),
                    Percentile(late, 50), Percentile(late, 99),
                    late.empty() ? 0 : late.back());
        state.counters["library_percent"] = library;
        state.counters["driver_percent"] = driver;
        state.counters["pictures_per_s"] = double(frames.load()) / wall;
        state.counters["cpu_percent"] = cpu / wall * 100;
        state.counters["model_picture_percent"] = model;
        state.counters["p99_ms"] = p99;
        state.counters["host_p99_ms"] = Percentile(hostLatencies, 99);
        state.counters["clock_lateness_p99_ms"] = Percentile(late, 99);
        state.counters["after_delivery_p99_ms"] = Percentile(afterDelivery, 99);
    }
}
BENCHMARK(BM_DriverCapturePath)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
