#include "ui/ShadowText.h"

#include <algorithm>
#include <initializer_list>

#include <QFontMetrics>
#include <QPainter>

namespace ui {
namespace {

struct Layer {
    int dx, dy;
    COLORREF color;
};

// The text drawn once per layer, at the layer's offset from the picture's
// top left, on a transparent picture `extra` pixels wider and higher than
// the text.
QImage layeredTextImage(const QFont& font, std::string_view text, int extra, std::initializer_list<Layer> layers)
{
    const QString string = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics metrics(font);
    const QSize size(std::max(1, metrics.horizontalAdvance(string) + extra), std::max(1, metrics.height() + extra));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    for (const Layer& layer : layers) {
        painter.setPen(toQColor(layer.color));
        painter.drawText(layer.dx, layer.dy + metrics.ascent(), string);
    }
    painter.end();
    return image;
}

} // namespace

QImage shadowTextImage(const QFont& font, std::string_view text, COLORREF main, COLORREF shadow)
{
    return layeredTextImage(font, text, 1, {{1, 1, shadow}, {0, 0, main}});
}

QImage outlinedTextImage(const QFont& font, std::string_view text, COLORREF main, COLORREF outline)
{
    return layeredTextImage(font, text, 2,
                            {{0, 1, outline}, {2, 1, outline}, {1, 0, outline}, {1, 2, outline}, {1, 1, main}});
}

} // namespace ui
