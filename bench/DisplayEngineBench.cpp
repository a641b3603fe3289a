// The display engine's per-picture work.
//
// Figures:
//   BM_CopyFrameToSurface/<width>/<tinted>  ns per picture converted from 4:2:0
//                            into YUY2 rows, plain (0) or with the region tint
//                            (1, one region over half the picture), at 320 x 240
//                            and 640 x 480.
//   BM_BuildMotionCellMap    ns per rebuild of one channel's watched cells from
//                            ten enabled regions.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "recorder/core/CDisplayEngine.h"

namespace {

void BM_CopyFrameToSurface(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const bool tinted = state.range(1) != 0;
    CDisplayEngine engine;
    std::uint32_t enable[kChannelCount] = {1};
    std::uint8_t codes[kChannelCount] = {static_cast<std::uint8_t>(width == 640 ? 4 : 2)};
    engine.SetChannelFormat(enable, codes, 1);
    engine.m_MdRegion[0].count = 1;
    engine.m_MdRegion[0].enabled[0] = 1;
    engine.m_MdRegion[0].rect[0] = {0, 0, 160, 240};
    engine.m_dwEnableMdRegion[0] = 1;
    engine.DeriveMotionState();
    engine.m_byRecStatus[0] = tinted ? 0x04 : 0x01;

    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width * height * 3 / 2));
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(width * 2 * height));
    for (auto _ : state) {
        engine.CopyFrameToSurface(0, surface.data(), width * 2, frame.data());
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFrameToSurface)->Args({320, 0})->Args({320, 1})->Args({640, 0})->Args({640, 1});

void BM_BuildMotionCellMap(benchmark::State& state)
{
    CDisplayEngine engine;
    engine.m_byResolution[0] = 2;
    engine.m_MdRegion[0].count = 10;
    for (int j = 0; j < 10; ++j) {
        engine.m_MdRegion[0].enabled[j] = 1;
        engine.m_MdRegion[0].rect[j] = {j * 20, j * 10, j * 20 + 120, j * 10 + 100};
    }
    for (auto _ : state) {
        engine.BuildMotionCellMap(0);
        benchmark::DoNotOptimize(engine.GetMdBlockGrid()[0][0]);
    }
}
BENCHMARK(BM_BuildMotionCellMap);

} // namespace
