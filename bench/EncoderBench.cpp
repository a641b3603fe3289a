// Encoder pictures per second on one thread, and the average picture size,
// for a still scene with sensor noise, a panning scene and a noisy scene at
// 320x240 and 640x480. Recording settings: key rate 30, intra quantiser 3,
// inter quantiser 6, motion detection on every cell, marking on. Each case
// runs on the detected CPU's kernels and on the plain ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "DspCpu.h"
#include "codec/CKV263Encoder.h"

namespace {

enum Scene { kStill = 0, kPanning = 1, kNoisy = 2 };
constexpr int kFrames = 60;

// A scene with smooth shading, edges and fine texture, seen through a window at (dx, dy).
std::uint8_t Texture(int x, int y)
{
    const double shade = 90 + 50 * std::sin(x / 37.0) * std::cos(y / 29.0);
    const int edges = ((x / 40) + (y / 32)) % 2 == 0 ? 30 : 0;
    const int fine = ((x * 13) ^ (y * 7)) % 9;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(shade) + edges + fine, 0, 255));
}

std::vector<std::vector<std::uint8_t>> MakeFrames(int width, int height, Scene scene)
{
    std::mt19937 rng(1234);
    const int noise = scene == kNoisy ? 12 : scene == kStill ? 2 : 1;
    std::uniform_int_distribution<int> jitter(-noise, noise);
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    for (int n = 0; n < kFrames; ++n) {
        const int dx = scene == kPanning ? 2 * n : 0;
        const int dy = scene == kPanning ? n / 2 : 0;
        std::vector<std::uint8_t> f(luma * 3 / 2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(std::clamp(Texture(x + dx, y + dy) + jitter(rng), 0, 255));
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * (width / 2) + x;
                f[luma + i] = static_cast<std::uint8_t>(std::clamp(Texture(2 * x + dx, 2 * y + dy) / 4 + 96 + jitter(rng) / 2, 0, 255));
                f[luma + luma / 4 + i] = static_cast<std::uint8_t>(std::clamp(160 - Texture(2 * x + dx + 9, 2 * y + dy) / 5 + jitter(rng) / 2, 0, 255));
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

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
    static const char* kSceneNames[] = {"still", "panning", "noisy"};
    state.SetLabel(std::string(kSceneNames[scene]) + (plain ? " plain kernels" : " detected kernels"));
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["avg_bytes"] = n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0;
}

BENCHMARK(BM_EncoderPictures)
    ->ArgNames({"width", "scene", "plain"})
    ->ArgsProduct({{320, 640}, {kStill, kPanning, kNoisy}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
