#pragma once
// The three kinds of camera input the encoder and the decoder are measured
// on: a still scene with sensor noise, a panning scene and a noisy scene.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace benchscenes {

enum Scene { kStill = 0, kPanning = 1, kNoisy = 2 };
inline constexpr int kFrames = 60;
inline const char* const kSceneNames[] = {"still", "panning", "noisy"};

// A scene with smooth shading, edges and fine texture, seen through a window at (dx, dy).
inline std::uint8_t Texture(int x, int y)
{
    const double shade = 90 + 50 * std::sin(x / 37.0) * std::cos(y / 29.0);
    const int edges = ((x / 40) + (y / 32)) % 2 == 0 ? 30 : 0;
    const int fine = ((x * 13) ^ (y * 7)) % 9;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(shade) + edges + fine, 0, 255));
}

// kFrames planar 4:2:0 frames of the scene.
inline std::vector<std::vector<std::uint8_t>> MakeFrames(int width, int height, Scene scene)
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
                f[luma + i] = static_cast<std::uint8_t>(
                    std::clamp(Texture(2 * x + dx, 2 * y + dy) / 4 + 96 + jitter(rng) / 2, 0, 255));
                f[luma + luma / 4 + i] = static_cast<std::uint8_t>(
                    std::clamp(160 - Texture(2 * x + dx + 9, 2 * y + dy) / 5 + jitter(rng) / 2, 0, 255));
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

} // namespace benchscenes
