// A skin library for the tests, built twice: TestSkin (variant 1) and
// TestSkin2 (variant 2), whose picture 400 differs and which lacks 401. Its
// pictures are drawn when first asked for and kept as BMP files in memory.
#include <map>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "ui/ResourceModule.h"

namespace {

constexpr QRgb kMagenta = 0xFFFF00FF;

QImage background(int variant)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(variant == 1 ? QColor(20, 40, 120) : QColor(20, 120, 40));
    return image;
}

// The dialog picture: a rounded panel on magenta, with a title band.
QImage dialogPicture()
{
    QImage image(296, 186, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 70));
    p.drawRoundedRect(QRect(0, 0, 296, 186), 14, 14);
    p.setBrush(QColor(30, 60, 150));
    p.drawRect(QRect(10, 8, 276, 22));
    p.setBrush(QColor(90, 90, 100));
    p.drawRect(QRect(10, 40, 276, 136));
    p.end();
    return image;
}

// The volume slider: three 9 x 85 cells (track, thumb, dragged thumb).
QImage sliderPicture()
{
    QImage image(27, 85, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter p(&image);
    p.fillRect(QRect(3, 0, 3, 85), QColor(10, 10, 10));
    p.fillRect(QRect(9, 0, 9, 20), QColor(220, 220, 220));
    p.fillRect(QRect(9, 9, 9, 2), QColor(40, 40, 40));
    p.fillRect(QRect(18, 0, 9, 20), QColor(250, 200, 60));
    p.end();
    return image;
}

QImage plainPicture(QColor color, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

const std::map<int, QByteArray>& pictures()
{
    static const std::map<int, QByteArray> table = [] {
        std::map<int, QByteArray> t;
        t[400] = bmp(background(TEST_SKIN_VARIANT));
        if (TEST_SKIN_VARIANT == 1) {
            t[401] = bmp(plainPicture(QColor(200, 10, 10), 32, 16));
            t[443] = bmp(sliderPicture());
            t[469] = bmp(plainPicture(QColor(128, 128, 128), 320, 240));
            t[520] = bmp(dialogPicture());
        }
        return t;
    }();
    return table;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int SentryResourceFind(int type, int id, const unsigned char** data,
                                                                         unsigned long* size)
{
    if (type != ui::kResourceBitmap)
        return 0;
    const auto& table = pictures();
    auto it = table.find(id);
    if (it == table.end())
        return 0;
    *data = reinterpret_cast<const unsigned char*>(it->second.constData());
    *size = static_cast<unsigned long>(it->second.size());
    return 1;
}
