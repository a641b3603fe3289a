// The search program's hour loading on the real playback panel: recorded
// hours of 16 channels of the panning scene at 320 x 240, 30 pictures a
// second (SEARCH_LOAD_BENCH_SECONDS of them from 07:05:00, 120 by default;
// the load's work does not grow with the length: the second tables cover the
// hour in any case and priming decodes at most the pictures of one intra
// period), while the store's clock follows the real one.
// Printed per run: LoadMinuteData from its start to the first picture of
// every channel presented, a time-bar jump (through the wait dialog, whose
// operation starts 100 ms after it shows) to the first picture presented, the
// pictures drawn per second at speed 1 against the 480 recorded, and the
// process's CPU share of one core while playing (the sound feeder has no
// sound device here, so it does nothing and its share is within that).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "BenchScenes.h"
#include "OffscreenMain.h"
#include "PanelBenchHost.h"
#include "ProcessCpu.h"
#include "search/CDisplay.h"
#include "search/CDvrPManager.h"
#include "search/CPanelHost.h"
#include "search/testing/RecordedHours.h"
#include "skins/CArtPlan.h"
#include "store/CPlayBackManager.h"
#include "ui/Module.h"
#include "ui/VideoWidget.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinSlider.h"

namespace {

using Clock = std::chrono::steady_clock;

int RunSeconds()
{
    const char* text = std::getenv("SEARCH_LOAD_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 120;
    return seconds >= 20 ? seconds : 120;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Pumps the window's events until `done` or the deadline; false on the deadline.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const Clock::time_point end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void HourLoad(benchmark::State& state)
{
    const int seconds = RunSeconds();
    searchtest::RecordedHours hours;
    const FILETIME start = hours.At(7, 5, 0);
    const FILETIME end =
        FileTimeFromTicks(FileTimeTicks(start) + static_cast<std::uint64_t>(seconds) * kTicksPerSecond);
    for (std::uint32_t ch = 0; ch < 16; ++ch)
        hours.Pictures(ch, start, end, {320, 240, 30, benchscenes::kPanning});
    if (!hours.Write() || !SkinLibrary()) {
        state.SkipWithError("the recorded hours or the skin library are missing");
        return;
    }
    const int first = 5 * 60;
    for (auto _ : state) {
        hours.Env().Clock().Set(start);
        BenchHost host(&hours.Master());
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto panel = std::make_unique<CDvrPManager>(&window, std::string("/tmp/"));
        if (!panel->CreatePanel(0, 0, 800, 600, &window, &host) || !panel->IsReady()) {
            state.SkipWithError("the panel was not made");
            return;
        }
        panel->GetDisplay()->SetSplitMode(7);
        SYSTEMTIME day = {};
        day.wYear = 2024;
        day.wMonth = 1;
        day.wDay = 15;
        panel->m_stLoaded = day;
        panel->m_nHourAvailable[7] = 1;
        auto front = panel->GetDisplay()->VideoWidget()->frontBuffer();
        auto everyChannelShown = [&] {
            for (int ch = 0; ch < 16; ++ch)
                if (panel->m_play.ch[ch].shown.load() < 0 || panel->GetDisplay()->GetPictureFlag(ch) != 1)
                    return false;
            return true;
        };

        // The store's clock follows the real one from the load on.
        // From each origin (a real instant and a store time) on.
        std::atomic<bool> running{true};
        std::atomic<std::int64_t> originMs{0};
        std::atomic<std::uint64_t> originTicks{FileTimeTicks(start)};
        const Clock::time_point t0 = Clock::now();
        auto setOrigin = [&](FILETIME at) {
            originTicks = FileTimeTicks(at);
            originMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            hours.Env().Clock().Set(at);
        };
        std::thread follower([&] {
            while (running.load()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() -
                                originMs.load();
                hours.Env().Clock().Set(FileTimeFromTicks(originTicks.load() +
                                                          static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)) *
                                                              kTicksPerMillisecond));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        // 1. The hour load to every channel's first picture on the screen.
        Clock::time_point mark = Clock::now();
        setOrigin(start);
        panel->LoadMinuteData(7);
        const double loadCallMs = MsSince(mark);
        PumpUntil(everyChannelShown);
        long presented = front->presentCount();
        PumpUntil([&] { return front->presentCount() > presented; });
        const double loadMs = MsSince(mark);

        // 2. Speed 1 for a while: pictures drawn and CPU.
        const int playSeconds = std::min(10, seconds / 2);
        int shown0[16];
        for (int ch = 0; ch < 16; ++ch)
            shown0[ch] = panel->m_play.ch[ch].shown.load();
        const double cpu0 = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        mark = Clock::now();
        PumpUntil([] { return false; }, std::chrono::seconds(playSeconds));
        const double playWall = MsSince(mark) / 1000.0;
        const double cpu = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        long drawn = 0;
        for (int ch = 0; ch < 16; ++ch)
            drawn += panel->m_play.ch[ch].shown.load() - shown0[ch];

        // 3. A time-bar jump back to the first recorded minute's second 10.
        for (int ch = 0; ch < 16; ++ch)
            panel->m_play.ch[ch].shown = -1;
        mark = Clock::now();
        setOrigin(hours.At(7, 5, 10));
        panel->itemAs<CSkinSlider>(CDvrPManager::kIdTimeBar)->SetPosition(first + 10, false);
        panel->OnHScroll();
        PumpUntil(everyChannelShown);
        presented = front->presentCount();
        PumpUntil([&] { return front->presentCount() > presented; });
        const double jumpMs = MsSince(mark);

        panel->StopByUser();
        running = false;
        follower.join();
        panel.reset();

        state.counters["load_ms"] = loadMs;
        state.counters["jump_ms"] = jumpMs;
        state.counters["drawn_per_s"] = drawn / playWall;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / playWall;
        std::printf("16 channels, %d s recorded: LoadMinuteData %.1f ms (the call %.1f ms) to every channel's first "
                    "picture presented (target 500 ms); time-bar jump %.1f ms to every channel's first picture "
                    "presented (target 300 ms, 100 ms of it the wait dialog's start timer); speed 1: %.1f pictures "
                    "drawn per s of 480 recorded, process CPU %.1f %% of one core\n",
                    seconds, loadMs, loadCallMs, jumpMs, drawn / playWall, 100.0 * cpu / playWall);
    }
}

} // namespace

BENCHMARK(HourLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
