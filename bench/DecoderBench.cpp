// Decoded pictures per second on one thread, at 320x240 and 640x480, for the
// same three kinds of input the encoder is measured on (search/testing/Scenes.h):
// a still scene with sensor noise, a panning scene and a noisy scene. Each
// sequence is coded once with the recorder's settings (key rate 30, intra
// quantiser 3, inter quantiser 6, marked) and then decoded in a loop from its
// intra picture on.
// Target: at least 4,000 pictures per second at 320x240 (the search program
// plays 16 channels at double speed).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "search/testing/SceneCoding.h"
#include "search/testing/Scenes.h"
#include "outside/decoder/CKV263Decoder.h"

namespace {

using benchscenes::Scene;

void DecodePictures(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const auto scene = static_cast<Scene>(state.range(1));
    const auto pictures = benchscenes::CodeScene(scene, width, height);
    CKV263Decoder decoder;
    if (pictures.empty() || decoder.Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) != 1) {
        state.SkipWithError("coding or Setup failed");
        return;
    }
    decoder.SetColorFormat(FOURCC_YV12, 2);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3 / 2);
    double bytes = 0;
    for (const auto& p : pictures)
        bytes += static_cast<double>(p.size());
    std::uint8_t type = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& p = pictures[next];
        if (decoder.Decompress(&type, p.data(), static_cast<std::uint32_t>(p.size()), out.data(),
                               static_cast<std::uint32_t>(out.size())) != 1) {
            state.SkipWithError("Decompress failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % pictures.size();
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/picture"] = bytes / static_cast<double>(pictures.size());
    // CPU types 2 to 4 run the SIMD transforms, 0 and 1 the plain ones.
    state.SetLabel(std::string(benchscenes::kSceneNames[scene]) +
                   (decoder.CpuType() >= 2 ? ", SIMD records" : ", plain records"));
}

} // namespace

BENCHMARK(DecodePictures)
    ->ArgsProduct({{320, 640}, {benchscenes::kStill, benchscenes::kPanning, benchscenes::kNoisy}})
    ->Unit(benchmark::kMicrosecond);
