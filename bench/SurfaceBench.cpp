// Live-view stretch: sixteen 320 x 240 YUY2 channels converted (exact BT.601)
// and stretched into the cells of an 800 x 600 RGB565 back buffer, as the
// sixteen-cell layout draws them. Prints pictures per second and the share of
// one core that 16 channels at 30 pictures a second take (target: under 10%).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "ProcessCpu.h"
#include "ui/VideoDevice.h"

namespace {

struct Scene {
    std::unique_ptr<ui::VideoDevice> device = ui::VideoDevice::create();
    std::vector<std::unique_ptr<ui::Surface>> sources;
    std::unique_ptr<ui::Surface> back;

    Scene(int backWidth, int backHeight, int channels)
    {
        back = device->createSurface(ui::PixelFormat::Rgb565, backWidth, backHeight);
        for (int ch = 0; ch < channels; ++ch) {
            auto s = device->createSurface(ui::PixelFormat::Yuy2, 320, 240);
            ui::SurfaceLock lock;
            s->lock(lock);
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 640; ++x)
                    lock.bits()[y * lock.pitch() + x] = static_cast<std::uint8_t>(x * 3 + y * 5 + ch * 17);
            lock.unlock();
            sources.push_back(std::move(s));
        }
    }
};

void SixteenChannelsInto800x600(benchmark::State& state)
{
    Scene scene(800, 600, 16);
    // The sixteen-cell rule: grid units of 200 x 150, cells two pixels apart.
    std::vector<ui::Rect> cells;
    for (int i = 0; i < 16; ++i)
        cells.push_back(ui::Rect::fromSize(1 + 200 * (i % 4), 1 + 150 * (i / 4), 198, 148));
    const ui::Rect src{0, 0, 318, 238};
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : state) {
        for (int ch = 0; ch < 16; ++ch)
            scene.back->blt(&cells[static_cast<std::size_t>(ch)], *scene.sources[static_cast<std::size_t>(ch)], &src);
        benchmark::ClobberMemory();
    }
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double pictures = static_cast<double>(state.iterations()) * 16;
    state.counters["pictures/s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    // CPU seconds per picture x 480 pictures a second, in percent of one core.
    state.counters["core_percent_16x30"] = pictures > 0 ? cpu / pictures * 480 * 100 : 0;
}
BENCHMARK(SixteenChannelsInto800x600)->Unit(benchmark::kMicrosecond);

void SingleViewEnlarge320To640(benchmark::State& state)
{
    Scene scene(640, 480, 1);
    for (auto _ : state) {
        scene.back->blt(nullptr, *scene.sources[0], nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SingleViewEnlarge320To640)->Unit(benchmark::kMicrosecond);

} // namespace
