// The alarm mail's snapshot: one 640 x 480 YUY2 picture to a JPEG at
// quality 75 through CJpegEncoder (target under 5 ms a picture).
//
// Figures: BM_JpegSnapshot/320/240 and /640/480: time per picture, and
//   jpeg_bytes, the size of the picture made.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/CJpegEncoder.h"

namespace {

// A camera-like picture: a smooth gradient with fine detail, so that the
// encoder has real coefficients to code.
std::vector<std::uint8_t> Picture(int width, int height)
{
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * width + x) * 2];
            p[0] = static_cast<std::uint8_t>(16 + (x + y) % 200 + ((x * 7 + y * 13) % 17));
            p[1] = static_cast<std::uint8_t>((x & 1) ? 128 + (y % 64) : 128 - (x % 64));
        }
    return picture;
}

void BM_JpegSnapshot(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> picture = Picture(width, height);
    std::vector<std::uint8_t> out(614'400);
    CJpegEncoder encoder;
    if (!encoder.Init(width, height)) {
        state.SkipWithError("Init failed");
        return;
    }
    std::uint32_t size = 0;
    for (auto _ : state) {
        size = static_cast<std::uint32_t>(out.size());
        if (!encoder.Encode(out.data(), &size, picture.data(), picture.size(), 75)) {
            state.SkipWithError("Encode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jpeg_bytes"] = size;
}

BENCHMARK(BM_JpegSnapshot)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
