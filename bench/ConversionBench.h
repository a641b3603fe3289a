#pragma once
// One picture conversion per iteration: the first picture of the panning
// scene at width x (3/4 width) as a decoded 4:2:0 frame, converted by
// `convert(out, frame, width, height)` into `out` of two bytes a pixel.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "search/testing/Scenes.h"

template <class Convert>
void TimePictureConversion(benchmark::State& state, int width, const char* label, Convert convert)
{
    const int height = width * 3 / 4;
    const auto frames = benchscenes::MakeFrames(width, height, benchscenes::kPanning);
    const auto& frame = frames[0];
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2);
    for (auto _ : state) {
        convert(out.data(), frame.data(), width, height);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(label);
}
