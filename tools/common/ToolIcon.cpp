/*
 * Paints a letter on a rounded square once per icon size.
 */
#include "tools/common/ToolIcon.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace tools {

QIcon ToolIcon(const QString& letter, COLORREF colour)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::toQColor(colour));
        // The corner radius grows with the size: about 2.7 pixels at 16 and 5.3 at 32.
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        // Gives letters of 12 and 24 pixels.
        font.setPixelSize(size * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
        // Painting must be finished before the image is converted.
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace tools
