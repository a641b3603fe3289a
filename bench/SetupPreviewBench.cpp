// One preview picture of the set-up dialog's Channel page: the selected
// channel drawn from the display engine into 319 x 239 with the caption
// overlay (channel number, place, REC, SCH, MD, each with its shadow), as
// the page's preview worker draws it every 60 ms. The time per iteration is
// the time of one picture. Target: under 2 ms.
#include <algorithm>
#include <vector>

#include <QImage>

#include "OffscreenMain.h"
#include "ScreenEngineBench.h"
#include "recorder/screen/CScreenDisplay.h"
#include "recorder/setup/CConfigChannelPage.h"
#include "ui/Dc.h"

namespace {

void BM_ChannelPreviewPicture(benchmark::State& state)
{
    CScreenDisplay engine;
    if (!StartScreenEngine(engine, state))
        return;
    const std::vector<std::uint8_t> frame = PatternPicture();
    engine.DrawChannel(0, frame.data(), false, 1);

    CConfigChannelPage::PreviewOverlay overlay;
    overlay.channel = 0;
    overlay.caption = 0x03;
    overlay.colors = CConfigChannelPage::kDefaultColors;
    overlay.place = "Front Gate";
    QImage picture(319, 239, QImage::Format_RGB32);
    for (auto _ : state) {
        ui::Dc dc(picture);
        CConfigChannelPage::DrawPreviewPicture(&engine, overlay, dc);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_ChannelPreviewPicture)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
