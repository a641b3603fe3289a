// The search program's time bar painted 800 pixels wide (one hour, range 0 to
// 3599, margin 8) with the recorded stretches as marks revealed from the bar
// picture: 3,600 one-second marks (target: under 2 ms a paint) and the full
// 57,600 marks (reported). The time of an iteration is one paint.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "OffscreenMain.h"
#include "ui/Module.h"
#include "ui/controls/CSkinSlider.h"

namespace {

constexpr int kWidth = 800, kHeight = 31;

QByteArray Bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Pictures of the real sizes: background, thumb mask, thumb, mark bar.
const std::map<int, QByteArray>& Pictures()
{
    static const std::map<int, QByteArray> table = [] {
        std::map<int, QByteArray> t;
        QImage back(437, kHeight, QImage::Format_RGB32);
        back.fill(0xFF404850);
        t[478] = Bmp(back);
        QImage mask(11, kHeight, QImage::Format_RGB32), thumb(11, kHeight, QImage::Format_RGB32);
        mask.fill(0xFFFFFFFF);
        thumb.fill(0xFF000000);
        QPainter(&mask).fillRect(1, 0, 9, kHeight, Qt::black);
        QPainter(&thumb).fillRect(1, 0, 9, kHeight, QColor(0xC0, 0xC8, 0xD0));
        t[475] = Bmp(mask);
        t[476] = Bmp(thumb);
        QImage bar(kWidth - 16, kHeight - 16, QImage::Format_RGB32);
        for (int x = 0; x < bar.width(); ++x)
            for (int y = 0; y < bar.height(); ++y)
                bar.setPixel(x, y, qRgb(0x30, 0x90 + y * 4, 0x40));
        t[479] = Bmp(bar);
        return t;
    }();
    return table;
}

int Find(int type, int id, const unsigned char** data, unsigned long* size)
{
    auto it = Pictures().find(id);
    if (type != ui::kResourceBitmap || it == Pictures().end())
        return 0;
    *data = reinterpret_cast<const unsigned char*>(it->second.constData());
    *size = static_cast<unsigned long>(it->second.size());
    return 1;
}

void PaintTimeBar(benchmark::State& state)
{
    const int marks = static_cast<int>(state.range(0));
    ui::ResourceChain::setCurrent(ui::Module::fromFunction("TimeBarBench", &Find));
    CSkinSlider slider;
    slider.resize(kWidth, kHeight);
    slider.SetRange(0, 3599);
    slider.SetBitmaps(478, 475, 476, 477, 476, 479, 8);
    // Every other second recorded, so the marks make many separate stretches;
    // beyond 3,600 the same seconds again, as the sixteen channels' do.
    for (int i = 0; i < marks; ++i) {
        const int second = (2 * i) % 3600;
        slider.AddMark(second, second + 1);
    }
    slider.SetPosition(1800, false);
    QImage target(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        slider.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    ui::ResourceChain::setCurrent(nullptr);
}
BENCHMARK(PaintTimeBar)->Arg(3600)->Arg(57600)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
