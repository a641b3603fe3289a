// The search program's playback display.
// Conversions: a decoded 4:2:0 picture (the panning scene of BenchScenes.h)
// into a source surface's pixels, YUY2 (the display's normal mode) and RGB565
// (its RGB mode), at 320 x 240 and 640 x 480; the time per iteration is the
// time per picture.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "ConversionBench.h"
#include "search/PlaybackConvert.h"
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

} // namespace

BENCHMARK(Conversion)->Args({320, 0})->Args({320, 1})->Args({640, 0})->Args({640, 1});
