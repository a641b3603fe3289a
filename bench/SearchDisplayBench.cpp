// The search program's playback display.
// Conversions: a decoded 4:2:0 picture (the panning scene of search/testing/Scenes.h)
// into a source surface's pixels, YUY2 (the display's normal mode) and RGB565
// (its RGB mode), at 320 x 240 and 640 x 480; the time per iteration is the
// time per picture.
// The decode loop: recorded hours of the panning scene at 320 x 240, 30
// pictures a second, played through the decode and display thread with the
// offscreen presenter while the test clock follows the real one: 16 channels
// at speed 1 in layout 7 (480 pictures a second due), and "Play X2" (the
// store's 16-fold pace) in quad view with visible-only play (1,920 a second
// due). Printed: pictures drawn against due per channel, the process's CPU
// share of one core (with and without the clock-following and
// presentation-watching threads), the presentation intervals. Seconds per run:
// SEARCH_BENCH_SECONDS (30).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "search/testing/Scenes.h"
#include "ConversionBench.h"
#include "OffscreenMain.h"
#include "PresentWatch.h"
#include "ProcessCpu.h"
#include "SplitLayout.h"
#include "search/testing/LoopTestHost.h"
#include "search/panel/PlaybackConvert.h"
#include "ui/Yuv420.h"

namespace {

void Conversion(benchmark::State& state)
{
    if (state.range(1) != 0)
        TimePictureConversion(state, static_cast<int>(state.range(0)), "YV12 to RGB565",
                              [](std::uint8_t* out, const std::uint8_t* frame, int width, int height) {
                                  playback::Yuv420ToRgb565(reinterpret_cast<std::uint16_t*>(out), width, frame, width,
                                                           height);
                              });
    else
        TimePictureConversion(state, static_cast<int>(state.range(0)), "YV12 to YUY2",
                              [](std::uint8_t* out, const std::uint8_t* frame, int width, int height) {
                                  ui::yuv::PackYuy2(out, width * 2, frame, width, height);
                              });
}

int RunSeconds()
{
    const char* text = std::getenv("SEARCH_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 30;
    return seconds > 0 ? seconds : 30;
}

// Range 0: 0 sixteen channels at speed 1 in layout 7; 1 "Play X2" in quad
// view with visible-only play.
void DecodeLoop(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool fast = state.range(0) == 1;
    const int seconds = RunSeconds();
    const int channels = fast ? 4 : 16;
    const int pace = fast ? 16 : 1;
    searchtest::RecordedHours hours;
    const FILETIME start = hours.At(7, 5, 0);
    const FILETIME end = FileTimeFromTicks(FileTimeTicks(start) +
                                           static_cast<std::uint64_t>(seconds * pace + 10) * kTicksPerSecond);
    for (int ch = 0; ch < channels; ++ch)
        hours.Pictures(static_cast<std::uint32_t>(ch), start, end, {320, 240, 30, benchscenes::kPanning});
    if (!hours.Write()) {
        state.SkipWithError("the recorded hours were not written");
        return;
    }
    for (auto _ : state) {
        hours.Env().Clock().Set(start);
        auto host = std::make_unique<searchtest::LoopTestHost>(hours);
        host->window.show();
        host->display->SetSplitMode(fast ? SPLIT_4 : SPLIT_16);
        if (fast) {
            const int quad[4] = {0, 1, 2, 3};
            host->thread->SetVisibleOnly(true);
            host->thread->SetVisibleChannels(4, quad);
        }
        std::vector<int> all;
        for (int ch = 0; ch < channels; ++ch) {
            all.push_back(ch);
            host->decoders[ch].CountOnly();
        }
        host->LoadAndPlay(all, 5, 0, fast ? PLAY_SPEED_FAST : PLAY_SPEED_FORWARD);
        auto front = host->display->VideoWidget()->frontBuffer();

        // The store's clock follows the real one.
        // The CPU of the two measuring threads (this one and the clock's) is
        // reported apart from the process's.
        std::atomic<bool> running{true};
        std::atomic<double> followerCpu{0};
        const Clock::time_point t0 = Clock::now();
        std::thread follower([&] {
            const double own0 = CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID);
            while (running.load()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
                hours.Env().Clock().Set(FileTimeFromTicks(FileTimeTicks(start) +
                                                          static_cast<std::uint64_t>(ms) * kTicksPerMillisecond));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                followerCpu.store(CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID) - own0);
            }
        });
        const double cpu0 = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double watcher0 = CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID);
        host->thread->Start(1);
        const PresentIntervals watched = WatchPresents(*front, t0 + std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double measuring = CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID) - watcher0 + followerCpu.load();
        std::size_t minDrawn = ~std::size_t{0};
        std::size_t maxDrawn = 0;
        std::size_t total = 0;
        for (int ch = 0; ch < channels; ++ch) {
            const std::size_t n = host->decoders[ch].Count();
            minDrawn = std::min(minDrawn, n);
            maxDrawn = std::max(maxDrawn, n);
            total += n;
        }
        host->thread->Stop();
        running.store(false);
        follower.join();

        const double due = 30.0 * pace * wall; // per channel
        const double minInterval =
            watched.ms.empty() ? 0 : *std::min_element(watched.ms.begin(), watched.ms.end());
        const auto under30 = std::count_if(watched.ms.begin(), watched.ms.end(), [](double ms) { return ms < 29.5; });
        state.counters["drawn_per_s"] = static_cast<double>(total) / wall;
        state.counters["due_per_s"] = due * channels / wall;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["cpu_pct_without_measuring"] = 100.0 * (cpu - measuring) / wall;
        state.counters["present_ms_min"] = minInterval;
        state.counters["present_ms_p99"] = Percentile(watched.ms, 0.99);
        std::printf("%s: %.1f s, drawn per channel %zu to %zu of %.0f due (all channels %.1f of %.1f per s), "
                    "CPU %.1f %% of one core (%.1f %% without the measuring threads), presentation interval "
                    "(%zu kept, %ld skipped) min %.1f ms, %ld under 30 ms, p99 %.1f ms\n",
                    fast ? "Play X2, quad view, visible-only" : "16 channels, speed 1, layout 7", wall, minDrawn,
                    maxDrawn, due, static_cast<double>(total) / wall, due * channels / wall, 100.0 * cpu / wall,
                    100.0 * (cpu - measuring) / wall,
                    watched.ms.size(), watched.skipped, minInterval, static_cast<long>(under30),
                    Percentile(watched.ms, 0.99));
    }
}

} // namespace

BENCHMARK(DecodeLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Conversion)->Args({320, 0})->Args({320, 1})->Args({640, 0})->Args({640, 1});

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
