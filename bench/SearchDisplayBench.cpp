// The search program's playback display.
// Conversions: a decoded 4:2:0 picture (the panning scene of BenchScenes.h)
// into a source surface's pixels, YUY2 (the display's normal mode) and RGB565
// (its RGB mode), at 320 x 240 and 640 x 480; the time per iteration is the
// time per picture.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchScenes.h"
#include "search/PlaybackConvert.h"
#include "ui/Yuv420.h"

namespace {

void Conversion(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const bool rgb = state.range(1) != 0;
    const auto frames = benchscenes::MakeFrames(width, height, benchscenes::kPanning);
    const auto& frame = frames[0];
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2);
    for (auto _ : state) {
        if (rgb)
            playback::Yuv420ToRgb565(reinterpret_cast<std::uint16_t*>(out.data()), width, frame.data(), width, height);
        else
            ui::yuv::PackYuy2(out.data(), width * 2, frame.data(), width, height);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(rgb ? "YV12 to RGB565" : "YV12 to YUY2");
}

} // namespace

BENCHMARK(Conversion)->Args({320, 0})->Args({320, 1})->Args({640, 0})->Args({640, 1});
