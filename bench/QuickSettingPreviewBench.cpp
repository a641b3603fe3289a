// One preview picture of the quick setting dialog: the channel drawn from the
// display engine into 319 x 239, ten motion region boxes and the rubber band
// of a drag, as the dialog's preview worker draws it every 60 ms.
// Target: under 2 ms.
#include <algorithm>
#include <vector>

#include <QImage>

#include "OffscreenMain.h"
#include "ScreenEngineBench.h"
#include "recorder/screen/CQuickSettingDlg.h"
#include "recorder/screen/CScreenDisplay.h"
#include "ui/Dc.h"

namespace {

void BM_QuickSettingPreviewPicture(benchmark::State& state)
{
    CScreenDisplay engine;
    if (!StartScreenEngine(engine, state))
        return;
    const std::vector<std::uint8_t> frame = PatternPicture();
    engine.DrawChannel(0, frame.data(), false, 1);

    CQuickSettingDlg::PreviewState preview;
    preview.channel = 0;
    preview.region.count = kMdRegionSlots;
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        preview.region.enabled[slot] = 1;
        preview.region.rect[slot] = {10 + 28 * slot, 10 + 20 * slot, 40 + 28 * slot, 50 + 18 * slot};
    }
    preview.band = true;
    preview.left = 20;
    preview.top = 30;
    preview.width = 250;
    preview.height = 180;
    QImage picture(319, 239, QImage::Format_RGB32);
    for (auto _ : state) {
        ui::Dc dc(picture);
        CQuickSettingDlg::DrawPreviewPicture(&engine, preview, dc);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["ms_per_picture"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuickSettingPreviewPicture)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
