// The simulated capture board at 16 channels x 30 pictures per second: the
// pictures delivered per second, the process CPU share while 16 readers take
// every frame (an upper bound of the board's own share: the readers do little
// but call the board), the share of the board's own picture thread (the
// process less the readers' threads), and the time from a frame's capture
// time to LockAndGetImage returning.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProcessCpu.h"
#include "CDvrDriver.h"

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CaptureBoard(benchmark::State& state)
{
    const auto code = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        CDvrDriver board;
        int chips = 0;
        board.Open(&chips);
        std::uint32_t channels[16], resolution[16];
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            channels[ch] = ch + 1;
            resolution[ch] = code;
        }
        board.SetCaptureParameter(0, 1, resolution);
        board.SetChannel(channels);
        std::atomic<bool> running{true};
        std::atomic<long> frames{0};
        std::atomic<double> readersCpu{0};
        std::vector<std::vector<double>> latencies(16);
        board.Start();
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> readers;
        for (int ch = 0; ch < 16; ++ch) {
            readers.emplace_back([&, ch] {
                const double start = ThreadCpuSeconds();
                while (running) {
                    std::uint8_t* frame = nullptr;
                    if (board.LockAndGetImage(ch, &frame) != 0)
                        continue;
                    const auto now = std::chrono::steady_clock::now();
                    const auto info = board.LockedFrame(ch);
                    latencies[ch].push_back(std::chrono::duration<double, std::milli>(now - info.captureTime).count());
                    ++frames;
                    board.UnlockImage(ch);
                }
                readersCpu.fetch_add(ThreadCpuSeconds() - start);
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        running = false;
        board.Stop();
        for (auto& reader : readers)
            reader.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        std::vector<double> all;
        for (const auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        state.counters["pictures_per_s"] = static_cast<double>(frames) / seconds;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / seconds;
        state.counters["board_thread_cpu_percent"] = 100.0 * (cpu - readersCpu.load()) / seconds;
        state.counters["latency_p50_ms"] = all.empty() ? 0 : all[all.size() / 2];
        state.counters["latency_p99_ms"] = all.empty() ? 0 : all[all.size() * 99 / 100];
        state.counters["skipped"] = static_cast<double>(board.SkippedFrames());
    }
}
// Code 2 is 320 x 240, code 4 is 640 x 480.
BENCHMARK(BM_CaptureBoard)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
