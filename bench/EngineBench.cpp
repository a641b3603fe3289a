// The recorder engine's settings file and recording budget.
//
// Figures:
//   BM_SaveThenLoadSettings  ms per full SaveConfig (every owner's keys, one
//                            atomic replace with its fsync) followed by a full
//                            LoadConfig of the same file (about 60 KB of text);
//                            target under 100 ms.
//   BM_TestFrame             ns per TestFrame call from 16 threads at once,
//                            one channel each (target under 200 ns).
//   BM_TestFramePacing       pictures each channel was admitted per whole
//                            second against its allowed rate (admitted_min,
//                            admitted_max, allowed; target within +-1), over
//                            real seconds with the reset on its own thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "EngineBenchSupport.h"
#include "platform/Paths.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CVornManager.h"

namespace {

void BM_SaveThenLoadSettings(benchmark::State& state)
{
    BenchInstall install("engine-bench");
    NoTimers timers;
    {
        CVornManager engine(EngineHost{&timers});
        if (!engine.Initialize(true)) {
            state.SkipWithError(engine.GetLastErrorText().c_str());
        } else {
            const std::string path = engine.GetSettingsPath();
            engine.SaveConfig(path);
            for (auto _ : state) {
                if (!engine.SaveConfig(path) || !engine.LoadConfig(path))
                    state.SkipWithError("save or load failed");
            }
            std::uint64_t size = 0;
            platform::GetFileSize(path, &size);
            state.counters["file_kb"] = static_cast<double>(size) / 1024.0;
        }
        engine.Initialize(false);
    }
}
BENCHMARK(BM_SaveThenLoadSettings)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The cost of one call: every thread offers its channel pictures as fast as
// it can (the worst case for the allocator's locks).
void BM_TestFrame(benchmark::State& state)
{
    CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
    if (state.thread_index() == 0) {
        for (auto& rate : allocator->m_nRequestRate)
            rate = 30;
        allocator->SetTotal(480);
        allocator->ResetSecond();
    }
    const int channel = state.thread_index() % kChannelCount;
    for (auto _ : state)
        benchmark::DoNotOptimize(allocator->TestFrame(channel));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TestFrame)->Threads(16)->UseRealTime()->Unit(benchmark::kNanosecond);

// The pacing: 16 encode threads each offer a picture every 2 ms (far more than
// allowed) for kSeconds real seconds; the one-second reset runs on its own
// thread as the window's timer would. Reported: the fewest and the most
// pictures a channel was admitted in one whole second, and the allowed rate.
void BM_TestFramePacing(benchmark::State& state)
{
    constexpr int kSeconds = 4;
    CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
    for (auto& rate : allocator->m_nRequestRate)
        rate = 30;
    allocator->SetTotal(static_cast<int>(state.range(0)));
    long long low = 1 << 30, high = 0;
    for (auto _ : state) {
        std::atomic<long long> admitted[kChannelCount][kSeconds] = {};
        allocator->ResetSecond();
        const auto origin = std::chrono::steady_clock::now();
        std::atomic<bool> running{true};
        std::thread resetter([&] {
            for (int second = 1; second <= kSeconds; ++second) {
                std::this_thread::sleep_until(origin + std::chrono::seconds(second));
                allocator->ResetSecond();
            }
            running = false;
        });
        std::vector<std::thread> encoders;
        for (int channel = 0; channel < kChannelCount; ++channel)
            encoders.emplace_back([&, channel] {
                for (auto next = origin; running; next += std::chrono::milliseconds(2)) {
                    std::this_thread::sleep_until(next);
                    if (allocator->TestFrame(channel)) {
                        const auto second = std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::steady_clock::now() - origin)
                                                .count();
                        if (second < kSeconds)
                            ++admitted[channel][second];
                    }
                }
            });
        resetter.join();
        for (auto& encoder : encoders)
            encoder.join();
        for (auto& channel : admitted)
            for (auto& count : channel) {
                low = std::min(low, count.load());
                high = std::max(high, count.load());
            }
    }
    state.counters["allowed"] = allocator->GetAllowedRate(0);
    state.counters["admitted_min"] = static_cast<double>(low);
    state.counters["admitted_max"] = static_cast<double>(high);
    CFrameRateAllocator::DestroyInstance();
}
BENCHMARK(BM_TestFramePacing)->Arg(480)->Arg(240)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
