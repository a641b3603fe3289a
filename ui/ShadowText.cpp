#include "ui/ShadowText.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

namespace ui {

QImage shadowTextImage(const QFont& font, std::string_view text, COLORREF main, COLORREF shadow)
{
    const QString string = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics metrics(font);
    const QSize size(std::max(1, metrics.horizontalAdvance(string) + 1), std::max(1, metrics.height() + 1));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(toQColor(shadow));
    painter.drawText(1, 1 + metrics.ascent(), string);
    painter.setPen(toQColor(main));
    painter.drawText(0, metrics.ascent(), string);
    painter.end();
    return image;
}

} // namespace ui
