// The live view's display path as the recorder runs it: sixteen capture
// threads hand 320 x 240 pictures at 30 a second each to DrawChannel (the
// conversion, the stretch into the sixteen-cell layout of a 640 x 480 back
// buffer, the captions) while the display thread presents the back buffer
// whenever 30 ms have passed (1 ms sleeps in between).
//
// Figures (one run of 5 s of real time):
//   core_percent      process CPU time over wall time, in percent of one core
//                     (target under 15)
//   pictures/s        pictures drawn a second (480 asked)
//   present_min_ms, present_p99_ms, present_max_ms
//                     intervals between presentations (none under 30 ms, p99
//                     under 40 ms)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <QWidget>

#include "ProcessCpu.h"
#include "OffscreenMain.h"
#include "ScreenEngineBench.h"
#include "recorder/screen/CScreenDisplay.h"
#include "ui/VideoWidget.h"

namespace {

void BM_SixteenChannelsDrawAndPresent(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CScreenDisplay engine;
    if (!StartScreenEngine(engine, state))
        return;
    engine.SetSplitMode(SPLIT_16);
    ui::VideoWidget widget;
    widget.resize(640, 480);
    engine.Primary()->setClipWidget(&widget);
    for (int ch = 0; ch < kChannelCount; ++ch)
        engine.m_byRecStatus[ch] = 0x01;

    std::vector<std::vector<std::uint8_t>> frames(kChannelCount);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        frames[ch].resize(320 * 240 * 3 / 2);
        for (std::size_t i = 0; i < frames[ch].size(); ++i)
            frames[ch][i] = static_cast<std::uint8_t>(i * 7 + ch * 13);
    }

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> drawn{0};
        std::vector<double> intervals;
        const auto start = Clock::now();
        const double cpuStart = OwnCpuSeconds();
        std::vector<std::thread> capture;
        for (int ch = 0; ch < kChannelCount; ++ch)
            capture.emplace_back([&, ch] {
                auto next = Clock::now() + std::chrono::microseconds(ch * 2000);
                while (!stop) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::microseconds(33333);
                    if (engine.DrawChannel(ch, frames[ch].data(), false, 1))
                        ++drawn;
                }
            });
        std::thread display([&] {
            auto last = Clock::now();
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto now = Clock::now();
                if (now - last >= std::chrono::milliseconds(30)) {
                    intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                    engine.Present();
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        stop = true;
        for (auto& t : capture)
            t.join();
        display.join();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = OwnCpuSeconds() - cpuStart;
        std::sort(intervals.begin(), intervals.end());
        state.counters["core_percent"] = cpu / wall * 100;
        state.counters["pictures/s"] = static_cast<double>(drawn) / wall;
        state.counters["present_min_ms"] = intervals.empty() ? 0 : intervals.front();
        state.counters["present_p99_ms"] =
            intervals.empty() ? 0 : intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
        state.counters["present_max_ms"] = intervals.empty() ? 0 : intervals.back();
    }
    engine.Primary()->setClipWidget(nullptr);
    engine.Release();
}
BENCHMARK(BM_SixteenChannelsDrawAndPresent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
