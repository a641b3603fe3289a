/*
 * Draws two cursors in code and offers them as resource entries made of PNG bytes. Pencil and
 * Eraser each paint a transparent canvas and pass it to Png for encoding. Entries does this once,
 * on its first call, and returns the same table from then on.
 */
#include "ui/controls/ScheduleCursors.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace schedule_cursors {
namespace {

QByteArray Png(QImage image, int hotX, int hotY)
{
    // The hot spot travels inside the PNG as text entries, so it has to be set before the save.
    image.setText(QStringLiteral("HotspotX"), QString::number(hotX));
    image.setText(QStringLiteral("HotspotY"), QString::number(hotY));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage Canvas()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the canvas must be cleared.
    image.fill(Qt::transparent);
    return image;
}

// A pencil pointing down-left; the hot spot is its tip.
QByteArray Pencil()
{
    QImage image = Canvas();
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(Qt::black);
    g.setBrush(QColor(0xF0, 0xC0, 0x30));
    g.drawPolygon(QPolygon({QPoint(4, 22), QPoint(22, 4), QPoint(27, 9), QPoint(9, 27)}));
    g.setBrush(QColor(0xF0, 0xD8, 0xB0));
    // The tip and the rubber end each share two corners with the body, so the outlines join.
    g.drawPolygon(QPolygon({QPoint(0, 31), QPoint(4, 22), QPoint(9, 27)}));
    g.setBrush(QColor(0xE0, 0x70, 0x80));
    g.drawPolygon(QPolygon({QPoint(22, 4), QPoint(25, 1), QPoint(30, 6), QPoint(27, 9)}));
    // Painting has to end before the image is handed on.
    g.end();
    return Png(image, 0, 31);
}

// An eraser block tilted the same way; the hot spot is its lower corner.
QByteArray Eraser()
{
    QImage image = Canvas();
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(Qt::black);
    g.setBrush(QColor(0xF4, 0xF4, 0xF4));
    g.drawPolygon(QPolygon({QPoint(1, 22), QPoint(19, 4), QPoint(29, 14), QPoint(11, 31)}));
    g.setBrush(QColor(0x40, 0x70, 0xD0));
    g.drawPolygon(QPolygon({QPoint(12, 11), QPoint(19, 4), QPoint(29, 14), QPoint(22, 21)}));
    g.end();
    return Png(image, 1, 22);
}

} // namespace

const std::vector<ui::ResourceEntry>& Entries()
{
    // The entries hold bare pointers into these arrays, so both must be static, come before the
    // table and stay unchanged.
    static const QByteArray paint = Pencil();
    static const QByteArray erase = Eraser();
    static const std::vector<ui::ResourceEntry> entries = {
        {ui::kResourceCursor, kPaintCursor, reinterpret_cast<const unsigned char*>(paint.constData()),
         static_cast<unsigned long>(paint.size())},
        {ui::kResourceCursor, kEraseCursor, reinterpret_cast<const unsigned char*>(erase.constData()),
         static_cast<unsigned long>(erase.size())},
    };
    return entries;
}

} // namespace schedule_cursors
