// Frame stepping of the search panel on recorded hours (the panning scene,
// 4 pictures a second, an intra picture every 30), offscreen:
// - the first "Play Previous Frame" press at 320 x 240 with a 30-picture run
//   (the ring's 3.5 MB reset, the fill's 30 decodes, the picture shown),
//   without the wait dialog's fixed timers;
// - a later press (one picture from the ring);
// - the first press in quad view (four rings filled);
// - "Play Next Frame" after backward steps at 640 x 480, decoding the 30
//   pictures from the run's intra picture.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QWidget>

#include <benchmark/benchmark.h>

#include "OffscreenMain.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/PanelBenchHost.h"
#include "search/testing/RecordedHours.h"
#include "skins/CArtPlan.h"
#include "store/CPlayBackManager.h"
#include "ui/Module.h"
#include "ui/ResourceModule.h"
#include "ui/controls/CCoordinateManager.h"

namespace {

// A panel over recorded channels 0..channels-1 of 07:05:00..07:05:30 at
// `width` x `height`, stopped with every channel at picture 60.
struct SteppingPanel {
    SteppingPanel(int channels, std::uint32_t width, std::uint32_t height)
    {
        for (int ch = 0; ch < channels; ++ch)
            hours.Pictures(static_cast<std::uint32_t>(ch), hours.At(7, 5, 0), hours.At(7, 5, 30),
                           {width, height, 4, 1});
        if (!hours.Write() || !searchtest::SifterSkin())
            return;
        char folder[] = "/tmp/backstep-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        host = std::make_unique<searchtest::PanelBenchHost>(&hours.Master());
        window.resize(800, 600);
        panel = std::make_unique<CDvrPManager>(&window, std::string(folder) + "/");
        panel->CreatePanel(0, 0, 800, 600, &window, host.get());
        if (!panel->IsReady())
            return;
        SearchPlayState& state = panel->PlayState();
        CPlayBackManager* player = panel->GetPlayBackManager();
        panel->GetDisplayThread()->SetPause(1);
        SYSTEMTIME day{2024, 1, 0, 15, 0, 0, 0, 0};
        player->BuildDate(day);
        SYSTEMTIME hour{2024, 1, 0, 15, 7, 0, 0, 0};
        SYSTEMTIME start{2024, 1, 0, 15, 7, 5, 0, 0};
        for (int ch = 0; ch < 16; ++ch) {
            state.ch[ch].speed = 0;
            if (ch >= channels)
                continue;
            const auto uch = static_cast<std::uint32_t>(ch);
            player->BuildSecond(uch, hour);
            player->SetPlayTime(uch, start);
            player->SetPlaySpeed(uch, PLAY_SPEED_FORWARD);
            player->Play(uch);
            player->Stop(uch);
            state.ch[ch].fPlay = 1;
        }
        state.allChannels = 1;
        panel->m_bDataLoaded = 1;
        ready = true;
        AtPicture(60);
    }

    // Every channel shows picture `index`; the next backward press prepares afresh.
    void AtPicture(int index)
    {
        for (auto& c : panel->PlayState().ch)
            c.shown = index;
        panel->m_bBackStepActive = 0;
    }

    searchtest::RecordedHours hours;
    std::unique_ptr<searchtest::PanelBenchHost> host;
    QWidget window;
    std::unique_ptr<CDvrPManager> panel;
    bool ready = false;
};

// Range 0: 1 single view, 4 quad view.
void FirstBackwardPress(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    SteppingPanel p(channels, 320, 240);
    if (!p.ready) {
        state.SkipWithError("no panel");
        return;
    }
    p.panel->GetDisplay()->SetSplitMode(channels == 1 ? 0 : 1);
    // The press's work, as the wait dialog runs it (the dialog itself adds
    // its fixed 100 ms start and 10 ms close timers).
    for (auto _ : state) {
        p.AtPicture(60);
        p.panel->PrepareLeapBuffers();
    }
    if (p.panel->PlayState().ch[0].shown.load() != 59)
        state.SkipWithError("the press did not show picture 59");
}

void LaterBackwardPress(benchmark::State& state)
{
    SteppingPanel p(1, 320, 240);
    if (!p.ready) {
        state.SkipWithError("no panel");
        return;
    }
    p.panel->GetDisplay()->SetSplitMode(0);
    p.panel->StepBackward();
    for (auto _ : state) {
        if (p.panel->PlayState().ch[0].shown.load() <= 31) {
            // Before the run's end: a fresh run (not timed).
            state.PauseTiming();
            p.AtPicture(60);
            p.panel->StepBackward();
            state.ResumeTiming();
        }
        p.panel->StepBackward();
    }
}

void NextAfterBackward(benchmark::State& state)
{
    SteppingPanel p(1, 640, 480);
    if (!p.ready) {
        state.SkipWithError("no panel");
        return;
    }
    p.panel->GetDisplay()->SetSplitMode(0);
    p.panel->StepBackward(); // makes the rings
    for (auto _ : state) {
        // Shown backward last: picture 58; the press decodes 30..58 and 59.
        p.panel->m_bBackStepActive = 1;
        p.panel->m_nLeapShown[0] = 58;
        p.panel->OnPlayRightOne();
    }
    if (p.panel->PlayState().ch[0].shown.load() != 59)
        state.SkipWithError("the press did not show picture 59");
}

} // namespace

BENCHMARK(FirstBackwardPress)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LaterBackwardPress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NextAfterBackward)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
