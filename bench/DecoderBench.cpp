// Decoded pictures per second on one thread, at 320x240 and 640x480, for the
// three kinds of input the encoder is measured on: a still scene with sensor
// noise, a panning scene and a noisy scene. Each sequence is coded once by
// the recorder's encoder (key rate 30, intra quantiser 3, inter quantiser 6,
// marked) and then decoded in a loop from its intra picture on.
// Target: at least 4,000 pictures per second at 320x240 (the search program
// plays 16 channels at double speed).
#include <benchmark/benchmark.h>

#include <vector>

#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/DecoderScenes.h"

namespace {

using decodertest::CodedPicture;
using decodertest::Scene;
using decodertest::Size;

constexpr int kSequenceLength = 60;

void DecodePictures(benchmark::State& state, Scene scene, Size size)
{
    const std::vector<CodedPicture> pictures =
        decodertest::CodeScene(scene, size, kSequenceLength, 6, true, 30);
    double bytes = 0;
    for (const auto& p : pictures)
        bytes += static_cast<double>(p.bytes.size());

    CKV263Decoder decoder;
    if (decoder.Setup(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)) != 1) {
        state.SkipWithError("Setup failed");
        return;
    }
    decoder.SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
    std::vector<std::uint8_t> out(decodertest::FrameBytes(size.width, size.height));
    std::uint8_t type = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& p = pictures[next].bytes;
        if (decoder.Decompress(&type, p.data(), static_cast<std::uint32_t>(p.size()), out.data(),
                               static_cast<std::uint32_t>(out.size())) != 1) {
            state.SkipWithError("Decompress failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % pictures.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/picture"] = bytes / static_cast<double>(pictures.size());
    // CPU types 2 to 4 run the SIMD transforms, 0 and 1 the plain ones.
    state.SetLabel(decoder.CpuType() >= 2 ? "SIMD records" : "plain records");
}

} // namespace

BENCHMARK_CAPTURE(DecodePictures, Still_320x240, Scene::Still, Size{320, 240})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodePictures, Panning_320x240, Scene::Panning, Size{320, 240})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodePictures, Noisy_320x240, Scene::Noisy, Size{320, 240})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodePictures, Still_640x480, Scene::Still, Size{640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodePictures, Panning_640x480, Scene::Panning, Size{640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DecodePictures, Noisy_640x480, Scene::Noisy, Size{640, 480})->Unit(benchmark::kMicrosecond);
