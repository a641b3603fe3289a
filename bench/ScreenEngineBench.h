#pragma once
// The screen display engine as the drawing benchmarks start it: surfaces made
// and every channel at 320 x 240, and a patterned 4:2:0 picture to draw.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "recorder/screen/CScreenDisplay.h"

// False (and the benchmark skipped with the engine's error) when a surface
// cannot be made.
inline bool StartScreenEngine(CScreenDisplay& engine, benchmark::State& state)
{
    std::uint32_t enable[kChannelCount];
    std::uint8_t codes[kChannelCount];
    std::fill(std::begin(enable), std::end(enable), 1u);
    std::fill(std::begin(codes), std::end(codes), 2); // 320 x 240
    if (!engine.CreateDirectDraw() || !engine.CreateSurfaces() || !engine.CreateSourceSurfaces()) {
        state.SkipWithError(engine.GetLastErrorText().c_str());
        return false;
    }
    engine.SetChannelFormat(enable, codes, 1);
    return true;
}

// A 320 x 240 picture of 4:2:0 planes with a fixed pattern.
inline std::vector<std::uint8_t> PatternPicture()
{
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    return frame;
}
