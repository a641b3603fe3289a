// The search program's hour loading on the real playback panel: recorded
// hours of 16 channels of the panning scene at 320 x 240, 30 pictures a
// second (SEARCH_LOAD_BENCH_SECONDS of them from 07:05:00, 120 by default;
// the load's work does not grow with the length: the second tables cover the
// hour in any case and priming decodes at most the pictures of one intra
// period), channel 0 with sound, while the store's clock follows the real
// one. Run 0 has no sound device; run 1 plays the sound on a paced WAV device
// (in real time, into a file).
// Printed per run: LoadMinuteData from its start to the first picture of
// every channel presented, a time-bar jump (through the wait dialog, whose
// operation starts 100 ms after it shows) to the first picture presented, the
// pictures drawn per second at speed 1 against the 480 recorded, the
// process's CPU share of one core while playing, its user and system time
// apart (without the thread that moves the store's clock, which belongs to
// the benchmark), and the sound feeder thread's. Speed 1 plays
// SEARCH_LOAD_BENCH_PLAY_SECONDS (10 by default, at most half the recorded
// time).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "search/testing/Scenes.h"
#include "OffscreenMain.h"
#include "ProcessCpu.h"
#include "platform/testing/TestSupport.h"
#include "media/SoundOutput.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSoundThread.h"
#include "search/testing/PanelBenchHost.h"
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

int PlaySeconds(int recorded)
{
    const char* text = std::getenv("SEARCH_LOAD_BENCH_PLAY_SECONDS");
    const int seconds = text ? std::atoi(text) : 10;
    return std::clamp(seconds, 1, recorded / 2);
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
    const bool withSound = state.range(0) != 0;
    const int seconds = RunSeconds();
    searchtest::RecordedHours hours;
    const FILETIME start = hours.At(7, 5, 0);
    const FILETIME end =
        FileTimeFromTicks(FileTimeTicks(start) + static_cast<std::uint64_t>(seconds) * kTicksPerSecond);
    for (std::uint32_t ch = 0; ch < 16; ++ch)
        hours.Pictures(ch, start, end, {320, 240, 30, benchscenes::kPanning});
    hours.Sound(0, hours.At(7, 5, 1), end);
    if (!hours.Write() || !searchtest::SifterSkin()) {
        state.SkipWithError("the recorded hours or the skin library are missing");
        return;
    }
    const int first = 5 * 60;
    for (auto _ : state) {
        hours.Env().Clock().Set(start);
        searchtest::PanelBenchHost host(&hours.Master());
        QWidget window;
        window.resize(800, 600);
        window.show();
        platform::testing::TempFolder folder{"search-load-bench"};
        auto panel = std::make_unique<CDvrPManager>(&window, folder.path() + "/");
        panel->m_soundDeviceMaker = [&folder, withSound]() -> std::unique_ptr<SoundDevice> {
            if (!withSound)
                return std::make_unique<NullSoundDevice>();
            return std::make_unique<WavSoundDevice>(folder / "sound.wav", true);
        };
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
        // As the day's load sets it before any hour is loaded (without it the
        // store's play timer signals once and nothing plays on).
        panel->GetPlayBackManager()->SetPlayResolution(static_cast<std::uint32_t>(panel->m_nPlayResolution));
        auto front = panel->GetDisplay()->VideoWidget()->frontBuffer();
        auto everyChannelShown = [&] {
            for (int ch = 0; ch < 16; ++ch)
                if (panel->m_play.ch[ch].shown.load() < 0 || panel->GetDisplay()->GetPictureFlag(ch) != 1)
                    return false;
            return true;
        };

        // The store's clock follows the real one. (It is never set back:
        // its monotonic time, which paces playing and the play timers, is
        // its wall time.)
        std::atomic<bool> running{true};
        std::atomic<bool> measuring{false};
        std::atomic<int> followerSplits{0}; // how many of the two below are taken
        CpuSplit followerAtStart;
        CpuSplit followerAtEnd;
        std::thread follower([&] {
            Clock::time_point last = Clock::now();
            bool measured = false;
            while (running.load()) {
                if (measuring.load() != measured) {
                    measured = !measured;
                    (measured ? followerAtStart : followerAtEnd) = CpuSplitOf(RUSAGE_THREAD);
                    followerSplits.fetch_add(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
                if (ms.count() > 0) {
                    hours.Env().Clock().AdvanceMs(static_cast<std::uint64_t>(ms.count()));
                    last += ms;
                }
            }
        });

        // 1. The hour load to every channel's first picture on the screen.
        Clock::time_point mark = Clock::now();
        panel->LoadMinuteData(7);
        const double loadCallMs = MsSince(mark);
        PumpUntil(everyChannelShown);
        long presented = front->presentCount();
        PumpUntil([&] { return front->presentCount() > presented; });
        const double loadMs = MsSince(mark);

        // 2. Speed 1 for a while: pictures drawn and CPU.
        const int playSeconds = PlaySeconds(seconds);
        int shown0[16];
        for (int ch = 0; ch < 16; ++ch)
            shown0[ch] = panel->m_play.ch[ch].shown.load();
        // The feeder's CPU clock (none when it did not start).
        clockid_t feederClock{};
        const bool feederClockRead = panel->GetSoundThread() && panel->GetSoundThread()->IsRunning() &&
                                     pthread_getcpuclockid(panel->GetSoundThread()->NativeHandle(), &feederClock) == 0;
        measuring = true;
        PumpUntil([&] { return followerSplits.load() >= 1; });
        const CpuSplit split0 = CpuSplitOf(RUSAGE_SELF);
        const double cpu0 = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double feeder0 = feederClockRead ? CpuClockSeconds(feederClock) : 0;
        mark = Clock::now();
        {
            // The window's event loop, waiting for events as the program's does.
            QEventLoop loop;
            QTimer::singleShot(playSeconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double playWall = MsSince(mark) / 1000.0;
        const double cpu = CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const CpuSplit split1 = CpuSplitOf(RUSAGE_SELF);
        measuring = false;
        PumpUntil([&] { return followerSplits.load() >= 2; });
        const double userS = split1.user - split0.user - (followerAtEnd.user - followerAtStart.user);
        const double systemS = split1.system - split0.system - (followerAtEnd.system - followerAtStart.system);
        const double feeder = feederClockRead ? CpuClockSeconds(feederClock) - feeder0 : -1;
        const bool soundPlayed = panel->IsSoundReady() && panel->m_bySoundPlaying.load() != 0;
        long drawn = 0;
        for (int ch = 0; ch < 16; ++ch)
            drawn += panel->m_play.ch[ch].shown.load() - shown0[ch];

        // 3. A time-bar jump back to the first recorded minute's second 10.
        for (int ch = 0; ch < 16; ++ch)
            panel->m_play.ch[ch].shown = -1;
        mark = Clock::now();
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
        state.counters["play_user_s"] = userS;
        state.counters["play_system_s"] = systemS;
        state.counters["feeder_cpu_pct_of_core"] = feeder < 0 ? -1 : 100.0 * feeder / playWall;
        std::printf("%s, 16 channels, %d s recorded: LoadMinuteData %.1f ms (the call %.1f ms) to every channel's first "
                    "picture presented (target 500 ms); time-bar jump %.1f ms to every channel's first picture "
                    "presented (target 300 ms, 100 ms of it the wait dialog's start timer); speed 1: %.1f pictures "
                    "drawn per s of 480 recorded, process CPU %.1f %% of one core, sound feeder thread %.3f %% of "
                    "one core\n",
                    !withSound ? "no sound device" : soundPlayed ? "sound playing" : "sound device, no sound played",
                    seconds, loadMs, loadCallMs, jumpMs, drawn / playWall, 100.0 * cpu / playWall,
                    feeder < 0 ? -1 : 100.0 * feeder / playWall);
        std::printf("  playing %d s: user %.2f s, system %.2f s (the store clock's follower thread left out)\n",
                    playSeconds, userS, systemS);
    }
}

} // namespace

BENCHMARK(HourLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
