// Encoder pictures per second on one thread, and the average picture size,
// for a still scene with sensor noise, a panning scene and a noisy scene at
// 320x240 and 640x480. Recording settings: key rate 30, intra quantiser 3,
// inter quantiser 6, motion detection on every cell, marking on. Each case
// runs on the detected CPU's kernels and on the plain ones.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "search/testing/Scenes.h"
#include "DspCpu.h"
#include "codec/CKV263Encoder.h"

namespace {

using benchscenes::MakeFrames;
using benchscenes::Scene;

struct MaskBox {
    MdBlockGrid cells;
};

void BM_EncoderPictures(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const auto scene = static_cast<Scene>(state.range(1));
    const bool plain = state.range(2) != 0;
    const auto frames = MakeFrames(width, height, scene);

    dspk::ForceCpuType(plain ? kCpuX86 : -1);
    CKV263Encoder encoder;
    encoder.Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    dspk::ForceCpuType(-1);
    encoder.SetColorFormat(kFourCcYV12, 2);
    encoder.SetKeyRate(30);
    encoder.SetIQ(3);
    auto masks = std::make_unique<MaskBox>();
    for (auto& row : masks->cells)
        std::fill(std::begin(row), std::end(row), 1);
    encoder.SetMdValue(0, 2, 5, masks->cells);
    encoder.GetWmValue(1, 0, kBuiltInWmPattern);

    std::vector<std::uint8_t> out(CKV263Encoder::kStorePictureRoom);
    std::uint64_t bytes = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& frame = frames[n % frames.size()];
        std::uint8_t type = 0;
        std::uint32_t size = CKV263Encoder::kStorePictureRoom;
        if (encoder.Compress(&type, 0, out.data(), &size, frame.data(), static_cast<std::uint32_t>(frame.size()), 6) != 1) {
            state.SkipWithError("Compress failed");
            break;
        }
        encoder.ReturnMDCheck();
        encoder.ReturnMDRecord();
        bytes += size;
        ++n;
    }
    state.SetLabel(std::string(benchscenes::kSceneNames[scene]) + (plain ? " plain kernels" : " detected kernels"));
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["avg_bytes"] = n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0;
}

BENCHMARK(BM_EncoderPictures)
    ->ArgNames({"width", "scene", "plain"})
    ->ArgsProduct({{320, 640}, {benchscenes::kStill, benchscenes::kPanning, benchscenes::kNoisy}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
