#include "Backgrounds.h"

#include <QPainter>

namespace art {

QImage DrawBackground(const ArtPainter& ap, const FrameLayout& layout, const std::vector<Tray>& trays,
                      const std::vector<FrameText>& texts)
{
    const Palette& p = ap.palette();
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(p.frame);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);

    // Every line runs along a side, so that each side looks the same all the
    // way along where it is stretched.
    g.setPen(p.frameLight);
    g.drawLine(0, 0, 799, 0);
    g.drawLine(0, 0, 0, 599);
    g.setPen(p.frameDark);
    g.drawLine(1, 599, 799, 599);
    g.drawLine(799, 1, 799, 599);

    for (const Tray& t : trays)
        ap.tray(g, t.rect, t.caption);
    for (const FrameText& t : texts)
        ap.drawText(g, QRectF(t.box), t.text, t.accent ? p.accent : p.label, t.maxPixel, true);

    // The video area, sunk into the frame.
    const QRect& v = layout.video;
    g.fillRect(QRect(v.left(), v.top(), v.width(), v.height()), p.video);
    g.setPen(p.frameDark);
    g.drawLine(v.left() - 1, v.top() - 1, v.right() + 1, v.top() - 1);
    g.drawLine(v.left() - 1, v.top() - 1, v.left() - 1, v.bottom() + 1);
    g.setPen(p.frameLight);
    g.drawLine(v.left() - 1, v.bottom() + 1, v.right() + 1, v.bottom() + 1);
    g.drawLine(v.right() + 1, v.top() - 1, v.right() + 1, v.bottom() + 1);
    g.end();

    // The slices: the first piece's last column (top, bottom) or row (left,
    // right), repeated over the middle piece's rectangle.
    const QImage frame = image.copy();
    auto fill = [&](const QRect& first, const QRect& middle, bool alongX) {
        for (int y = 0; y < middle.height(); ++y)
            for (int x = 0; x < middle.width(); ++x) {
                const int sx = alongX ? first.right() : first.left() + x;
                const int sy = alongX ? first.top() + y : first.bottom();
                const int dx = middle.left() + x, dy = middle.top() + y;
                if (image.rect().contains(dx, dy) && frame.rect().contains(sx, sy))
                    image.setPixel(dx, dy, frame.pixel(sx, sy));
            }
    };
    fill(layout.pieces[0], layout.pieces[1], true);   // top
    fill(layout.pieces[3], layout.pieces[4], false);  // left
    fill(layout.pieces[6], layout.pieces[7], true);   // bottom
    fill(layout.pieces[9], layout.pieces[10], false); // right
    return image;
}

QImage DrawDialogBackground(const ArtPainter& ap, const DialogLayout& layout)
{
    const Palette& p = ap.palette();
    QImage image = ap.dialog(kDialogWidth, kDialogHeight, QString::fromLatin1(layout.title));
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    for (const DialogControl& c : layout.controls) {
        const QRect rect(c.x, c.y, c.width, c.height);
        switch (c.kind) {
        case Part::Text:
            ap.drawText(g, QRectF(rect), QString::fromLatin1(c.text), p.label, 12, false);
            break;
        case Part::Edit:
        case Part::Bar: {
            // Two pixels of bevel round the field: dark above and left,
            // light below and right.
            const QRect outer = rect.adjusted(-2, -2, 1, 1);
            g.fillRect(rect.adjusted(-2, -2, 2, 2), p.frameLight);
            g.setPen(p.frameDark);
            g.drawLine(outer.topLeft(), outer.topRight());
            g.drawLine(outer.topLeft(), outer.bottomLeft());
            g.drawLine(outer.topLeft() + QPoint(1, 1), outer.topRight() + QPoint(0, 1));
            g.drawLine(outer.topLeft() + QPoint(1, 1), outer.bottomLeft() + QPoint(1, 0));
            // An edit's white, the bar's own background (pale lavender).
            g.fillRect(rect, c.kind == Part::Edit ? QColor(0xF4, 0xF6, 0xF8) : QColor(0xE9, 0xE9, 0xFF));
            break;
        }
        case Part::Button: break; // a picture of its own
        }
    }
    g.end();
    return image;
}

} // namespace art
