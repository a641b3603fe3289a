// The surveillance window's GUI thread while sixteen capture threads report
// their channel tiles: each thread changes its tile's state with every
// picture, 30 pictures a second, for 5 s of real time. The window applies the
// newest state of every changed tile at most once a picture time (updates
// coalesced) and repaints the tiles that changed; the window is shown on the
// offscreen platform, so the repaints are real.
//
// Figures:
//   gui_core_percent  the GUI thread's CPU time over wall time, in percent of
//                     one core (target under 5)
//   changes/s         tile changes reported a second (480 asked)
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "ProcessCpu.h"
#include "OffscreenMain.h"
#include "recorder/screen/CVornWindow.h"
#include "skins/CArtPlan.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinStatic.h"

namespace {

void BM_SixteenTilesAtThirtyPicturesASecond(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ui::Module::addSearchFolder(SKIN_DIR);
    const auto skin = ui::Module::load("SentryArt.dll");
    if (!skin) {
        state.SkipWithError("SentryArt.dll, File not find.");
        return;
    }
    CCoordinateManager manager;
    CArtPlan plan(&manager);
    plan.InitBaseRectWizard();
    CVornWindow window(nullptr, &manager, &plan, nullptr);
    ui::ResourceChain::setCurrent(skin);
    for (int record = 0; record < CVornWindow::kRecordCount; ++record)
        window.ApplySkinItem(record, window.item(CVornWindow::ControlIdOf(record)));
    ui::ResourceChain::setCurrent(ui::ResourceChain::executable());
    manager.Relayout();
    window.resize(800, 600);
    window.show();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> changes{0};
        std::vector<std::thread> feeders;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            feeders.emplace_back([&, channel] {
                auto next = Clock::now();
                for (int frame = 0; !stop; ++frame) {
                    window.SetChannelTileState(channel, frame % 2);
                    ++changes;
                    next += std::chrono::microseconds(33333);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        const double cpu0 = ThreadCpuSeconds();
        const auto wall0 = Clock::now();
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = ThreadCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        stop = true;
        for (auto& feeder : feeders)
            feeder.join();
        QCoreApplication::processEvents();
        state.counters["gui_core_percent"] = 100.0 * cpu / wall;
        state.counters["changes/s"] = static_cast<double>(changes) / wall;
    }
}
BENCHMARK(BM_SixteenTilesAtThirtyPicturesASecond)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
