/*
 * Paints the skin's pictures with Qt and turns finished images into BMP bytes. A picture is a row
 * of equal cells, one per look of the control, laid on a magenta ground that shows wherever
 * nothing is painted. Push buttons go cell by cell through buttonCell, which paints the face and
 * then calls drawGlyph or drawText for its content; the other controls hand strip a function that
 * paints one cell. Dialog backgrounds and cards are single images built from the same text and
 * glyph helpers. The palette p_ is the state the painting methods share, and they only read it.
 * EncodeBmp stands apart and works on a finished image.
 */
#include "ArtPainter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPolygonF>

namespace art {

Palette StandardPalette()
{
    Palette p;
    p.frame = QColor(0x2A, 0x2F, 0x37);
    p.frameLight = QColor(0x4B, 0x53, 0x60);
    p.frameDark = QColor(0x12, 0x14, 0x18);
    p.tray = QColor(0x1F, 0x23, 0x29);
    p.trayEdge = QColor(0x3A, 0x41, 0x4C);
    p.faceTop = QColor(0x56, 0x5F, 0x6E);
    p.faceBottom = QColor(0x33, 0x39, 0x43);
    p.hoverTop = QColor(0x5E, 0x78, 0x9C);
    p.hoverBottom = QColor(0x37, 0x4A, 0x64);
    p.pressedTop = QColor(0x22, 0x26, 0x2D);
    p.pressedBottom = QColor(0x36, 0x3D, 0x48);
    p.disabledFace = QColor(0x34, 0x37, 0x3D);
    p.border = QColor(0x0B, 0x0D, 0x10);
    p.glyph = QColor(0xE6, 0xEA, 0xF0);
    p.glyphDisabled = QColor(0x6A, 0x70, 0x7A);
    p.accent = QColor(0x4F, 0xB0, 0xFF);
    p.label = QColor(0x9A, 0xA6, 0xB6);
    p.video = QColor(0x0C, 0x0E, 0x12);
    return p;
}

// Starts from the standard palette and replaces most of it. The border, the two glyph colours and
// the video colour stay as StandardPalette set them, so a change there reaches both skins.
Palette SecondPalette()
{
    Palette p = StandardPalette();
    p.frame = QColor(0x26, 0x33, 0x2E);
    p.frameLight = QColor(0x46, 0x5C, 0x53);
    p.frameDark = QColor(0x0F, 0x16, 0x13);
    p.tray = QColor(0x1B, 0x25, 0x21);
    p.trayEdge = QColor(0x36, 0x4A, 0x42);
    p.faceTop = QColor(0x50, 0x66, 0x5D);
    p.faceBottom = QColor(0x2F, 0x3E, 0x38);
    p.hoverTop = QColor(0x5A, 0x86, 0x72);
    p.hoverBottom = QColor(0x35, 0x56, 0x47);
    p.pressedTop = QColor(0x1E, 0x29, 0x25);
    p.pressedBottom = QColor(0x32, 0x42, 0x3B);
    p.disabledFace = QColor(0x33, 0x39, 0x36);
    p.accent = QColor(0x7C, 0xE0, 0x9A);
    p.label = QColor(0x9C, 0xB8, 0xAA);
    return p;
}

// Sizes are in pixels, so a label does not grow with the screen's resolution setting. The size is
// held at 1 or more because Qt refuses a pixel size of zero or less. FitPixelSize measures with
// this same font, so measured and drawn widths agree.
QFont LabelFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(1, pixelSize));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    return font;
}

// Tries sizes upwards from 5 and stops at the first that does not fit. The answer is 5 even when 5
// is already too large, so a long text in a tiny box can overrun it; a maxPixel below 5 counts as
// 5.
int FitPixelSize(const QString& text, const QSizeF& box, bool bold, int maxPixel)
{
    int best = 5;
    for (int size = 5; size <= std::max(5, maxPixel); ++size) {
        const QFontMetricsF m(LabelFont(size, bold));
        // Height is judged by the capitals alone: a box 10 high takes capitals up to 9.2 pixels.
        // Descenders are not counted and may reach below the box.
        if (m.horizontalAdvance(text) <= box.width() && m.capHeight() <= box.height() * 0.92)
            best = size;
        else
            break;
    }
    return best;
}

void ArtPainter::drawText(QPainter& painter, const QRectF& box, const QString& text, const QColor& color,
                          int maxPixel, bool bold) const
{
    if (text.isEmpty() || box.isEmpty())
        return;
    // A maxPixel of zero or less means no limit of the caller's own, and 64 is used.
    const int limit = maxPixel > 0 ? maxPixel : 64;
    const int size = FitPixelSize(text, box.size(), bold, limit);
    const QFont font = LabelFont(size, bold);
    const QFontMetricsF m(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // Centre on the capital height so that labels sit in the middle of a face.
    const double x = box.left() + (box.width() - m.horizontalAdvance(text)) / 2.0;
    // Qt takes y as the baseline. With a box 20 high and capitals 8 high the baseline lies 14
    // below the top, leaving 6 pixels above and 6 below the letters.
    const double y = box.top() + (box.height() + m.capHeight()) / 2.0;
    painter.drawText(QPointF(std::round(x), std::round(y)), text);
    painter.restore();
}

// --- glyphs ------------------------------------------------------------------------

namespace {

// The arrow is scaled to the shorter side of the box, so it keeps its shape in an oblong one.
// Because y grows downwards on the screen, a positive angle turns it clockwise: 90 degrees moves
// the tip from the right to the bottom.
QPolygonF arrow(const QRectF& b, double angleDegrees)
{
    // An arrow pointing right inside a unit square, turned about the centre.
    const QPolygonF unit({{0.10, 0.38}, {0.52, 0.38}, {0.52, 0.14}, {0.92, 0.50},
                          {0.52, 0.86}, {0.52, 0.62}, {0.10, 0.62}});
    const double s = std::min(b.width(), b.height());
    const QPointF c = b.center();
    const double a = angleDegrees * M_PI / 180.0;
    QPolygonF out;
    for (const QPointF& p : unit) {
        const double x = (p.x() - 0.5) * s, y = (p.y() - 0.5) * s;
        out << QPointF(c.x() + x * std::cos(a) - y * std::sin(a), c.y() + x * std::sin(a) + y * std::cos(a));
    }
    return out;
}

// Fills the whole box, with the tip halfway up the right or left edge. Callers that want an even
// shape pass a box from square.
QPolygonF triangle(const QRectF& b, bool right)
{
    if (right)
        return QPolygonF({b.topLeft(), QPointF(b.right(), b.center().y()), b.bottomLeft()});
    return QPolygonF({b.topRight(), QPointF(b.left(), b.center().y()), b.bottomRight()});
}

// Centres a square on the box, with the shorter side times scale as its side: a box of 30 by 20 at
// scale 0.8 gives a square of 16.
QRectF square(const QRectF& b, double scale = 1.0)
{
    const double s = std::min(b.width(), b.height()) * scale;
    return QRectF(b.center().x() - s / 2, b.center().y() - s / 2, s, s);
}

// The cells of one page of a split layout in a unit square: x, y, w, h.
std::vector<QRectF> splitCells(int cells)
{
    std::vector<QRectF> r;
    auto grid = [&](int n) {
        // The remainder gives the column and the whole-number division the row: with n = 3, i = 5
        // is column 2, row 1. The cast to double comes after that division, so it must not be
        // moved inside.
        for (int i = 0; i < n * n; ++i)
            r.emplace_back(double(i % n) / n, double(i / n) / n, 1.0 / n, 1.0 / n);
    };
    switch (cells) {
    case 1: r.emplace_back(0, 0, 1, 1); break;
    case 4: grid(2); break;
    case 9: grid(3); break;
    case 16: grid(4); break;
    case 6:
        // One cell of two thirds, three small ones down its right side and two below it: 1 + 3 + 2
        // = 6.
        r.emplace_back(0, 0, 2.0 / 3, 2.0 / 3);
        for (int i = 0; i < 3; ++i)
            r.emplace_back(2.0 / 3, i / 3.0, 1.0 / 3, 1.0 / 3);
        for (int i = 0; i < 2; ++i)
            r.emplace_back(i / 3.0, 2.0 / 3, 1.0 / 3, 1.0 / 3);
        break;
    case 8:
        // One cell of three quarters, four small ones down the right edge and three along the
        // bottom: 1 + 4 + 3 = 8.
        r.emplace_back(0, 0, 0.75, 0.75);
        for (int i = 0; i < 4; ++i)
            r.emplace_back(0.75, i / 4.0, 0.25, 0.25);
        for (int i = 0; i < 3; ++i)
            r.emplace_back(i / 4.0, 0.75, 0.25, 0.25);
        break;
    case 10:
        // Two half-size cells stacked in the middle, with a column of four quarter cells on each
        // side: 2 + 4 + 4 = 10.
        r.emplace_back(0.25, 0, 0.5, 0.5);
        r.emplace_back(0.25, 0.5, 0.5, 0.5);
        for (int i = 0; i < 4; ++i) {
            r.emplace_back(0, i / 4.0, 0.25, 0.25);
            r.emplace_back(0.75, i / 4.0, 0.25, 0.25);
        }
        break;
    case 13:
        // The large cell takes the top left quarter, eight small ones fill the right half and four
        // the bottom left quarter: 1 + 8 + 4 = 13. The whole-number i / 2 puts two cells in each
        // row.
        r.emplace_back(0, 0, 0.5, 0.5);
        for (int i = 0; i < 8; ++i)
            r.emplace_back(0.5 + (i % 2) * 0.25, (i / 2) / 4.0, 0.25, 0.25);
        for (int i = 0; i < 4; ++i)
            r.emplace_back((i % 2) * 0.25, 0.5 + (i / 2) * 0.25, 0.25, 0.25);
        break;
    // A count without a layout of its own is drawn as one undivided cell.
    default: grid(1); break;
    }
    return r;
}

} // namespace

// Each glyph is placed by fractions of a centred square, so it scales with the box. The cases
// start with a filled brush and no pen, and outline shapes swap the two. The save and restore
// around the switch let a case change pen, brush or smoothing without touching the caller's. Only
// Split reads param, as its number of cells.
void ArtPainter::drawGlyph(QPainter& g, const QRectF& box, Glyph glyph, int param, const QColor& color) const
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    const double s = std::min(box.width(), box.height());
    // Strokes grow with the glyph but stay at least one pixel wide: a box of 18 gives 2 pixels, a
    // box of 6 gives 1.
    const double lw = std::max(1.0, s / 9.0);
    QPen pen(color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    g.setPen(Qt::NoPen);
    g.setBrush(color);
    switch (glyph) {
    case Glyph::None:
    // Nothing is drawn for Text here; buttonCell sends it to drawText instead.
    case Glyph::Text: break;
    case Glyph::ArrowRight: g.drawPolygon(arrow(box, 0)); break;
    case Glyph::ArrowDownRight: g.drawPolygon(arrow(box, 45)); break;
    case Glyph::ArrowDown: g.drawPolygon(arrow(box, 90)); break;
    case Glyph::ArrowDownLeft: g.drawPolygon(arrow(box, 135)); break;
    case Glyph::ArrowLeft: g.drawPolygon(arrow(box, 180)); break;
    case Glyph::ArrowUpLeft: g.drawPolygon(arrow(box, 225)); break;
    case Glyph::ArrowUp: g.drawPolygon(arrow(box, 270)); break;
    case Glyph::ArrowUpRight: g.drawPolygon(arrow(box, 315)); break;
    case Glyph::Split: {
        // Without smoothing the dividing lines stay one crisp colour. The square is first filled
        // with the glyph colour and the cells are then punched out in dark, so what remains
        // between them forms the lines.
        g.setRenderHint(QPainter::Antialiasing, false);
        const QRect area = square(box, 1.0).toAlignedRect();
        g.fillRect(area, color);
        const QColor hole = QColor(0x10, 0x14, 0x1A);
        for (const QRectF& c : splitCells(param)) {
            // The edges are rounded, not the widths, so neighbouring cells share an edge and leave
            // no gap. Three columns over 16 pixels get edges 0, 5, 11 and 16, that is widths of 5,
            // 6 and 5.
            const int x0 = area.left() + int(std::lround(c.left() * area.width()));
            const int y0 = area.top() + int(std::lround(c.top() * area.height()));
            const int x1 = area.left() + int(std::lround(c.right() * area.width()));
            const int y1 = area.top() + int(std::lround(c.bottom() * area.height()));
            // A larger cell keeps a line on all four sides. One of two pixels or less has no room
            // for that, so it keeps the line on the left and top and its hole is at least one
            // pixel: a cell 2 wide gets a hole 1 wide.
            if (x1 - x0 > 2 && y1 - y0 > 2)
                g.fillRect(QRect(x0 + 1, y0 + 1, x1 - x0 - 2, y1 - y0 - 2), hole);
            else
                g.fillRect(QRect(x0 + 1, y0 + 1, std::max(1, x1 - x0 - 1), std::max(1, y1 - y0 - 1)), hole);
        }
        break;
    }
    case Glyph::Power: {
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        const QRectF r = square(box, 0.78);
        g.drawArc(r, 120 * 16, -240 * 16);
        g.drawLine(QPointF(r.center().x(), r.top() - lw / 2), QPointF(r.center().x(), r.center().y()));
        break;
    }
    case Glyph::Gear: {
        const QRectF r = square(box, 0.86);
        const QPointF c = r.center();
        for (int i = 0; i < 8; ++i) {
            // Each tooth is drawn upright in a coordinate system turned about the centre.
            // Restoring after each one keeps the shifts and turns from adding up.
            g.save();
            g.translate(c);
            g.rotate(i * 45.0);
            g.drawRect(QRectF(-r.width() * 0.09, -r.height() / 2, r.width() * 0.18, r.height() * 0.3));
            g.restore();
        }
        // The body reaches 0.34 of the width from the centre while the teeth start at 0.2, so it
        // covers their inner ends and joins them into one shape. The dark disc drawn afterwards
        // makes the hole.
        g.drawEllipse(c, r.width() * 0.34, r.height() * 0.34);
        g.setBrush(QColor(0x20, 0x24, 0x2A));
        g.drawEllipse(c, r.width() * 0.14, r.height() * 0.14);
        break;
    }
    case Glyph::LogIn:
    case Glyph::LogOut: {
        const QRectF r = square(box, 0.86);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        // A door frame on the right, an arrow going in or coming out.
        const double dx = r.left() + r.width() * 0.55;
        g.drawPolyline(QPolygonF({QPointF(dx, r.top()), QPointF(r.right(), r.top()), QPointF(r.right(), r.bottom()),
                                  QPointF(dx, r.bottom())}));
        g.setPen(Qt::NoPen);
        g.setBrush(color);
        // The arrow takes the shorter side, 0.6 of the square, centred at 0.39. Its tip for LogIn
        // reaches 0.39 + 0.42 x 0.6 = 0.64, past the open side of the frame at 0.55; LogOut turns
        // the same arrow round.
        const QRectF a(r.left(), r.top() + r.height() * 0.2, r.width() * 0.78, r.height() * 0.6);
        g.drawPolygon(arrow(a, glyph == Glyph::LogIn ? 0 : 180));
        break;
    }
    case Glyph::Search:
    case Glyph::ZoomIn:
    case Glyph::ZoomOut: {
        const QRectF r = square(box, 0.9);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        const QRectF lens(r.left(), r.top(), r.width() * 0.66, r.height() * 0.66);
        // A stroke is centred on its path, so the circle is drawn in by half the stroke width to
        // stay within its box.
        g.drawEllipse(lens.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
        QPen handle = pen;
        handle.setWidthF(lw * 1.6);
        g.setPen(handle);
        // The lens has its centre and radius at 0.33, so its rim meets the diagonal at about 0.56.
        // The handle starts just outside it, at 0.58.
        g.drawLine(QPointF(r.left() + r.width() * 0.58, r.top() + r.height() * 0.58), r.bottomRight());
        g.setPen(pen);
        const QPointF c = lens.center();
        const double k = lens.width() * 0.22;
        // Both zoom glyphs get the horizontal bar, and ZoomIn adds the upright that makes it a
        // plus; Search leaves the lens empty.
        if (glyph != Glyph::Search)
            g.drawLine(QPointF(c.x() - k, c.y()), QPointF(c.x() + k, c.y()));
        if (glyph == Glyph::ZoomIn)
            g.drawLine(QPointF(c.x(), c.y() - k), QPointF(c.x(), c.y() + k));
        break;
    }
    case Glyph::Info: {
        const QRectF r = square(box, 0.84);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        g.drawEllipse(r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
        g.setPen(Qt::NoPen);
        g.setBrush(color);
        const QPointF c = r.center();
        g.drawEllipse(QPointF(c.x(), r.top() + r.height() * 0.28), lw * 0.7, lw * 0.7);
        g.drawRect(QRectF(c.x() - lw / 2, c.y() - r.height() * 0.08, lw, r.height() * 0.34));
        break;
    }
    case Glyph::FullScreen: {
        const QRectF r = square(box, 0.8);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        // Each corner mark has legs of 0.32 of the side, which leaves 0.36 open in the middle of
        // every edge.
        const double k = r.width() * 0.32;
        g.drawPolyline(QPolygonF({{r.left(), r.top() + k}, r.topLeft(), {r.left() + k, r.top()}}));
        g.drawPolyline(QPolygonF({{r.right() - k, r.top()}, r.topRight(), {r.right(), r.top() + k}}));
        g.drawPolyline(QPolygonF({{r.right(), r.bottom() - k}, r.bottomRight(), {r.right() - k, r.bottom()}}));
        g.drawPolyline(QPolygonF({{r.left() + k, r.bottom()}, r.bottomLeft(), {r.left(), r.bottom() - k}}));
        break;
    }
    case Glyph::Rotate:
    case Glyph::AutoPan: {
        const QRectF r = square(box, 0.74);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right. The arc
        // runs from 40 to 320 degrees and leaves a gap of 80 degrees on the right for the
        // arrowhead.
        g.drawArc(r, 40 * 16, 280 * 16);
        g.setPen(Qt::NoPen);
        g.setBrush(color);
        const double a = 40 * M_PI / 180.0;
        // The arrowhead sits on the arc's starting point. The sine is subtracted because the arc's
        // angles run anticlockwise while y grows downwards; the 40 degrees must match the start
        // given to drawArc.
        const QPointF tip(r.center().x() + std::cos(a) * r.width() / 2, r.center().y() - std::sin(a) * r.height() / 2);
        const double h = r.width() * 0.3;
        g.drawPolygon(QPolygonF({tip + QPointF(-h * 0.6, -h * 0.5), tip + QPointF(h * 0.55, -h * 0.45),
                                 tip + QPointF(0.1 * h, h * 0.6)}));
        if (glyph == Glyph::AutoPan) {
            const QPointF c = r.center();
            g.drawEllipse(c, r.width() * 0.12, r.height() * 0.12);
        }
        break;
    }
    case Glyph::NextPage:
    case Glyph::NextFrame:
    case Glyph::PrevFrame: {
        const QRectF r = square(box, 0.7);
        const bool right = glyph != Glyph::PrevFrame;
        // The triangle takes 70 percent of the width and leaves the rest to the bar on the side it
        // points to. NextPage and NextFrame give the same picture.
        const QRectF t = right ? r.adjusted(0, 0, -r.width() * 0.3, 0) : r.adjusted(r.width() * 0.3, 0, 0, 0);
        g.drawPolygon(triangle(t, right));
        const double bw = std::max(1.0, r.width() * 0.18);
        g.drawRect(right ? QRectF(r.right() - bw, r.top(), bw, r.height()) : QRectF(r.left(), r.top(), bw, r.height()));
        break;
    }
    case Glyph::Record: {
        const QRectF r = square(box, 0.62);
        // The red is fixed and the colour passed in is ignored, so the dot does not turn grey in a
        // disabled cell.
        g.setBrush(QColor(0xE8, 0x3A, 0x3A));
        g.drawEllipse(r);
        break;
    }
    case Glyph::Light: {
        const QRectF r = square(box, 0.86);
        const QPointF c = r.center();
        // The disc ends at 0.22 of the width and the rays run from 0.33 to 0.48, so a ring of the
        // face stays visible between them.
        g.drawEllipse(c, r.width() * 0.22, r.height() * 0.22);
        g.setPen(pen);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            g.drawLine(QPointF(c.x() + std::cos(a) * r.width() * 0.33, c.y() + std::sin(a) * r.height() * 0.33),
                       QPointF(c.x() + std::cos(a) * r.width() * 0.48, c.y() + std::sin(a) * r.height() * 0.48));
        }
        break;
    }
    case Glyph::Play: g.drawPolygon(triangle(square(box, 0.62), true)); break;
    case Glyph::Back: g.drawPolygon(triangle(square(box, 0.62), false)); break;
    case Glyph::Stop: g.drawRect(square(box, 0.52)); break;
    case Glyph::PlayFast:
    case Glyph::BackFast:
    case Glyph::PlayAll: {
        // PlayAll is the double triangle made flatter and raised, to make room for a bar below.
        // With a square 16 high the triangles are 11.2 high, and the bar starts 1.44 below the
        // raised square and is 2.3 thick.
        QRectF r = square(box, 0.64);
        const bool right = glyph != Glyph::BackFast;
        if (glyph == Glyph::PlayAll)
            r.translate(0, -r.height() * 0.16);
        const QRectF a(r.left(), r.top(), r.width() / 2, r.height());
        const QRectF b(r.left() + r.width() / 2, r.top(), r.width() / 2, r.height());
        g.drawPolygon(triangle(glyph == Glyph::PlayAll ? a.adjusted(0, r.height() * 0.15, 0, -r.height() * 0.15) : a, right));
        g.drawPolygon(triangle(glyph == Glyph::PlayAll ? b.adjusted(0, r.height() * 0.15, 0, -r.height() * 0.15) : b, right));
        if (glyph == Glyph::PlayAll) {
            const double h = r.height() * 0.36;
            g.drawRect(QRectF(r.left(), r.bottom() + h * 0.25, r.width(), std::max(1.0, h * 0.4)));
        }
        break;
    }
    case Glyph::Print: {
        const QRectF r = square(box, 0.86);
        g.drawRect(QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.3));
        g.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.32, r.width(), r.height() * 0.4), 2, 2);
        g.drawRect(QRectF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.6, r.width() * 0.5, r.height() * 0.4));
        break;
    }
    case Glyph::Save: {
        const QRectF r = square(box, 0.8);
        g.drawRect(r);
        // The label and the shutter are painted in a fixed dark colour over the filled body; they
        // are not holes through which the face would show.
        g.setBrush(QColor(0x20, 0x24, 0x2A));
        g.drawRect(QRectF(r.left() + r.width() * 0.22, r.top(), r.width() * 0.5, r.height() * 0.34));
        // Taking the stroke width off the height leaves a strip of the glyph colour along the
        // bottom, so the label does not break the disk's outline.
        g.drawRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.56, r.width() * 0.64,
                          r.height() * 0.44 - lw));
        break;
    }
    case Glyph::Monitor: {
        const QRectF r = square(box, 0.86);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        g.drawRect(QRectF(r.left(), r.top() + r.height() * 0.08, r.width(), r.height() * 0.64));
        g.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.72), QPointF(r.center().x(), r.bottom() - lw));
        g.drawLine(QPointF(r.left() + r.width() * 0.25, r.bottom() - lw / 2),
                   QPointF(r.right() - r.width() * 0.25, r.bottom() - lw / 2));
        break;
    }
    case Glyph::Calendar: {
        const QRectF r = square(box, 0.84);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        g.drawRect(r);
        g.setPen(Qt::NoPen);
        g.setBrush(color);
        g.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.25));
        // Six days in two rows of three: i = 4 is column 1, row 1 and lands at 0.41 across and
        // 0.70 down. The division i / 3 has to stay a whole-number one.
        for (int i = 0; i < 6; ++i)
            g.drawRect(QRectF(r.left() + r.width() * (0.14 + (i % 3) * 0.27), r.top() + r.height() * (0.42 + (i / 3) * 0.28),
                              r.width() * 0.16, r.height() * 0.16));
        break;
    }
    case Glyph::Keyboard: {
        const QRectF r = square(box, 0.9);
        const QRectF k(r.left(), r.top() + r.height() * 0.2, r.width(), r.height() * 0.6);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        g.drawRoundedRect(k, 2, 2);
        g.setPen(Qt::NoPen);
        g.setBrush(color);
        // Two rows of four keys; the second row ends at 0.68 of the height, clear of the space bar
        // that starts at 0.76.
        for (int i = 0; i < 8; ++i)
            g.drawRect(QRectF(k.left() + k.width() * (0.12 + (i % 4) * 0.2), k.top() + k.height() * (0.2 + (i / 4) * 0.3),
                              k.width() * 0.12, k.height() * 0.18));
        g.drawRect(QRectF(k.left() + k.width() * 0.25, k.top() + k.height() * 0.76, k.width() * 0.5, k.height() * 0.12));
        break;
    }
    case Glyph::Watermark: {
        const QRectF r = square(box, 0.84);
        g.setBrush(Qt::NoBrush);
        g.setPen(pen);
        QPainterPath shield;
        shield.moveTo(r.center().x(), r.top());
        shield.lineTo(r.right(), r.top() + r.height() * 0.18);
        shield.lineTo(r.right() - r.width() * 0.08, r.top() + r.height() * 0.62);
        shield.lineTo(r.center().x(), r.bottom());
        shield.lineTo(r.left() + r.width() * 0.08, r.top() + r.height() * 0.62);
        shield.lineTo(r.left(), r.top() + r.height() * 0.18);
        shield.closeSubpath();
        // The brush is off, so the shield is stroked and not filled, and the tick inside stays
        // readable in the same colour.
        g.drawPath(shield);
        g.drawPolyline(QPolygonF({{r.left() + r.width() * 0.3, r.center().y()},
                                  {r.left() + r.width() * 0.46, r.top() + r.height() * 0.66},
                                  {r.right() - r.width() * 0.26, r.top() + r.height() * 0.34}}));
        break;
    }
    case Glyph::CoverLeft:
    case Glyph::CoverRight: {
        // The triangle is sized from the width alone, which suits the tall, narrow cover buttons:
        // a box 30 wide gets one 18 wide and 27 high, however tall the box is.
        const double w = box.width();
        const QRectF t(box.center().x() - w * 0.3, box.center().y() - w * 0.45, w * 0.6, w * 0.9);
        g.drawPolygon(triangle(t, glyph == Glyph::CoverRight));
        break;
    }
    }
    g.restore();
}

// --- buttons ------------------------------------------------------------------------

void ArtPainter::buttonCell(QPainter& g, const QRect& cell, const Face& face, State state) const
{
    // Paints one look of a button: the state picks the colours, then come outline and fill, the
    // highlight and last the content, each over the one before.
    const int w = cell.width(), h = cell.height();
    // The corner radius is a fifth of the shorter side, rounded down and at most 8: 52 gives 8, 21
    // gives 4. A side below 10 gives less than 2, and the outline then falls back to a plain
    // rectangle.
    const int radius = std::clamp(std::min(w, h) / 5, 0, 8);
    QColor top = p_.faceTop, bottom = p_.faceBottom, glyph = p_.glyph, edge = p_.border;
    switch (state) {
    case State::Normal: break;
    case State::Pressed:
        // Both palettes make the pressed face darker at the top than at the bottom, the reverse of
        // the normal face, so the button looks pushed in.
        top = p_.pressedTop;
        bottom = p_.pressedBottom;
        glyph = p_.accent;
        break;
    case State::Hover:
        top = p_.hoverTop;
        bottom = p_.hoverBottom;
        edge = p_.accent.darker(160);
        break;
    case State::Disabled:
        // Equal ends make the gradient flat, which takes the raised look away.
        top = bottom = p_.disabledFace;
        glyph = p_.glyphDisabled;
        break;
    }

    g.save();
    // The cells lie side by side in one image, so a text or glyph too large for its cell would
    // otherwise run into the next look.
    g.setClipRect(cell);
    g.setRenderHint(QPainter::Antialiasing, false);
    // The outline: no smoothing, so the edge against magenta stays clean.
    QPainterPath outline;
    // A shape of the face's own comes first, then a circle, then the rectangles. The shape is
    // given relative to the cell and moved into place. The others are one pixel smaller at the
    // right and bottom because the one-pixel outline falls on those edges; a shape has to leave
    // that room itself.
    if (!face.shape.isEmpty())
        outline = face.shape.translated(cell.topLeft());
    else if (face.round)
        outline.addEllipse(QRectF(cell).adjusted(0, 0, -1, -1));
    else if (radius >= 2)
        outline.addRoundedRect(QRectF(cell).adjusted(0, 0, -1, -1), radius, radius);
    else
        outline.addRect(QRectF(cell).adjusted(0, 0, -1, -1));
    g.setPen(edge);
    QLinearGradient fill(cell.topLeft(), cell.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    g.setBrush(fill);
    g.drawPath(outline);
    // A highlight just inside the top edge, a shade inside the bottom one.
    if (w >= 8 && h >= 8 && !face.round && face.shape.isEmpty()) {
        // The line keeps clear of the rounded corners by the radius, at least 2 pixels. A pressed
        // cell gets a dark line in place of the light one. Small, round and specially shaped faces
        // go without, as a straight line would not follow their edge.
        const QColor hi = state == State::Pressed ? bottom.darker(130) : top.lighter(128);
        g.setPen(hi);
        g.drawLine(cell.left() + std::max(2, radius), cell.top() + 1, cell.right() - std::max(2, radius), cell.top() + 1);
    }

    QRectF content = QRectF(cell).adjusted(3, 3, -3, -3);
    if (w < 14 || h < 14)
        content = QRectF(cell).adjusted(2, 2, -2, -2);
    // A content box given by the face replaces the computed margins, and like the shape it is
    // relative to the cell.
    if (!face.content.isEmpty())
        content = face.content.translated(cell.topLeft());
    // Moving the content one pixel right and down makes it follow the press. This comes after the
    // content box is chosen, so a box given by the face moves too.
    if (state == State::Pressed)
        content.translate(1, 1);
    // For Text, param is the largest pixel size allowed, where 0 leaves it to the 64 of drawText;
    // for the other glyphs it goes on to drawGlyph.
    if (face.glyph == Glyph::Text) {
        drawText(g, content, face.text, glyph, face.param, true);
    } else if (face.glyph != Glyph::None) {
        // A caption needs a cell at least 34 high; below that the text is dropped and the glyph
        // gets the whole content box. A cell of 52 with the usual margins has 46 for content: the
        // caption takes 12.9, the gap 1 and the glyph the remaining 32.1.
        if (!face.text.isEmpty() && h >= 34) {
            // Glyph above, caption below.
            const double captionH = std::max(7.0, content.height() * 0.28);
            const QRectF glyphBox = content.adjusted(0, 0, 0, -captionH - 1);
            drawGlyph(g, glyphBox, face.glyph, face.param, glyph);
            drawText(g, QRectF(content.left(), content.bottom() - captionH, content.width(), captionH), face.text, glyph,
                     0, true);
        } else {
            drawGlyph(g, content, face.glyph, face.param, glyph);
        }
    }
    g.restore();
}

// The cell number is cast straight to State, so the order of that enum is the order of the looks
// in the picture. Cells after the fourth repeat the look of value 3. The magenta left outside the
// outline is the transparent part.
QImage ArtPainter::button(int w, int h, const Face& face, int cells) const
{
    QImage image(w * cells, h, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter g(&image);
    for (int i = 0; i < cells; ++i)
        buttonCell(g, QRect(i * w, 0, w, h), face, static_cast<State>(std::min(i, 3)));
    g.end();
    return image;
}

// The counterpart of button for controls with a drawing of their own. The function receives the
// cell in coordinates of the whole image, so it must work from the cell's corner, not from 0.
// Clip, pen and hints are restored after each cell, and a cell it leaves alone stays magenta.
QImage ArtPainter::strip(int w, int h, int cells,
                         const std::function<void(QPainter&, const QRect&, int)>& draw) const
{
    QImage image(w * cells, h, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < cells; ++i) {
        const QRect cell(i * w, 0, w, h);
        g.save();
        g.setClipRect(cell);
        draw(g, cell, i);
        g.restore();
    }
    g.end();
    return image;
}

// The colours are indexed by cell, so the arrays and the count of 3 given to strip must change
// together. SentryArt places the 6-pixel channel mark 3 pixels into the tile, so the number's box
// starts at 3 + 6 = 9; a tile of 27 by 16 leaves it 17 by 14.
QImage ArtPainter::channelTiles(int w, int h, int channel) const
{
    const QString text = QString::number(channel);
    return strip(w, h, 3, [&](QPainter& g, const QRect& c, int cell) {
        static const QColor fills[3] = {QColor(0xB0, 0x24, 0x24), QColor(0x2E, 0x3A, 0x48), QColor(0x22, 0x24, 0x28)};
        static const QColor texts[3] = {QColor(0xFF, 0xF4, 0xF0), QColor(0x9C, 0xF0, 0xB0), QColor(0x5A, 0x5E, 0x66)};
        g.setPen(p_.border);
        g.setBrush(fills[cell]);
        g.drawRect(c.adjusted(0, 0, -1, -1));
        if (cell != 2) {
            g.setPen(fills[cell].lighter(140));
            g.drawLine(c.left() + 1, c.top() + 1, c.right() - 1, c.top() + 1);
        }
        // The channel's mark sits at the tile's left; the number keeps right of it.
        drawText(g, QRectF(c).adjusted(9, 1, -1, -1), text, texts[cell], 11, true);
    });
}

// Three looks with fixed fills, indexed by cell like the channel tiles; only the border follows
// the palette. The text is fitted into the lamp less one pixel on each side, at most 10 pixels in
// size.
QImage ArtPainter::lamp(int w, int h, const QString& text) const
{
    return strip(w, h, 3, [&](QPainter& g, const QRect& c, int cell) {
        static const QColor fills[3] = {QColor(0x3C, 0x9A, 0xE8), QColor(0x30, 0x36, 0x3F), QColor(0x22, 0x24, 0x28)};
        static const QColor texts[3] = {QColor(0xFF, 0xFF, 0xFF), QColor(0xB8, 0xC2, 0xCE), QColor(0x55, 0x5A, 0x62)};
        QPainterPath path;
        path.addRoundedRect(QRectF(c).adjusted(0, 0, -1, -1), 3, 3);
        g.setPen(p_.border);
        g.setBrush(fills[cell]);
        g.drawPath(path);
        drawText(g, QRectF(c).adjusted(1, 1, -1, -1), text, texts[cell], 10, true);
    });
}

QImage ArtPainter::dot(int w, int h) const
{
    return strip(w, h, 3, [&](QPainter& g, const QRect& c, int cell) {
        static const QColor fills[3] = {QColor(0xFF, 0xD2, 0x30), QColor(0x3C, 0xD0, 0x5A), QColor(0x3A, 0x3E, 0x44)};
        g.setPen(p_.border);
        g.setBrush(fills[cell]);
        // Two overlapping rectangles make the disc: at 6 by 6 the first covers columns 1 to 4 in
        // full height and the second rows 1 to 4 in full width, so just the four corner pixels are
        // left out. A smaller dot is a plain filled rectangle, since cutting its corners would
        // leave too little.
        if (w >= 6 && h >= 6) {
            // A small disc: the corner pixels stay transparent.
            g.fillRect(c.adjusted(1, 0, -1, 0), fills[cell]);
            g.fillRect(c.adjusted(0, 1, 0, -1), fills[cell]);
            g.setPen(fills[cell].lighter(150));
            g.drawPoint(c.left() + 2, c.top() + 1);
        } else {
            g.fillRect(c, fills[cell]);
        }
    });
}

QImage ArtPainter::diskFull(int w, int h) const
{
    return strip(w, h, 3, [&](QPainter& g, const QRect& c, int cell) {
        // While the disk has room the mark shows nothing at all: the tray
        // behind it in the window, the video at full screen.
        if (cell == 1)
            return;
        static const QColor fills[3] = {QColor(0xC8, 0x2C, 0x2C), QColor(0x2E, 0x34, 0x3C), QColor(0xC8, 0x8C, 0x1E)};
        static const QColor inks[3] = {QColor(0xFF, 0xF0, 0xE8), QColor(0x76, 0x80, 0x8C), QColor(0x20, 0x18, 0x08)};
        QPainterPath path;
        path.addRoundedRect(QRectF(c).adjusted(0, 0, -1, -1), 5, 5);
        g.setPen(p_.border);
        g.setBrush(fills[cell]);
        g.drawPath(path);
        // A drive with its activity bar, and the word under it.
        const QRectF drive(c.left() + 6, c.top() + 5, c.width() - 12, c.height() * 0.42);
        // Smoothing is on for the drive alone. It lies inside the filled plate, so its soft edges
        // blend with the plate and not with the magenta outside.
        g.setRenderHint(QPainter::Antialiasing, true);
        g.setPen(QPen(inks[cell], 1.6));
        g.setBrush(Qt::NoBrush);
        g.drawRoundedRect(drive, 2, 2);
        g.setPen(Qt::NoPen);
        g.setBrush(inks[cell]);
        g.drawRect(QRectF(drive.left() + 3, drive.center().y() - 1, drive.width() - 12, 3));
        g.drawEllipse(QPointF(drive.right() - 4, drive.center().y() + 0.5), 1.6, 1.6);
        g.setRenderHint(QPainter::Antialiasing, false);
        // The word gets what is left under the drive. In a cell of 39 by 41 the drive ends 22.2
        // below the top, so the box starts at 25.2 and is 12.8 high.
        drawText(g, QRectF(c.left() + 2, drive.bottom() + 3, c.width() - 4, c.bottom() - drive.bottom() - 5),
                 QStringLiteral("FULL"), inks[cell], 10, true);
    });
}

QImage ArtPainter::printType(int w, int h, int type) const
{
    return strip(w, h, 3, [&](QPainter& g, const QRect& c, int cell) {
        const QColor paper = cell == 2 ? QColor(0x8A, 0x8E, 0x94) : QColor(0xF4, 0xF6, 0xF8);
        const QColor ink = cell == 1 ? p_.accent.darker(130) : cell == 2 ? QColor(0x60, 0x64, 0x6A) : QColor(0x56, 0x60, 0x6C);
        // The selected look colours the whole cell; in the other two the margin around the page
        // stays magenta.
        if (cell == 1)
            g.fillRect(c, p_.accent);
        const QRect page = c.adjusted(6, 4, -6, -4);
        g.fillRect(page, paper);
        g.setPen(QColor(0x40, 0x44, 0x4A));
        g.drawRect(page.adjusted(0, 0, -1, -1));
        const QRect inner = page.adjusted(4, 5, -4, -5);
        std::vector<QRect> places;
        // The type decides how many picture places the page shows: one for 0 and 1, two for 2,
        // four for 3 and eight for every other value.
        switch (type) {
        case 0: places.push_back(QRect(inner.left() + 3, inner.top() + 4, inner.width() - 6, inner.height() / 2 - 4)); break;
        case 1: places.push_back(QRect(inner.left(), inner.top(), inner.width(), inner.height() * 2 / 3)); break;
        case 2:
            for (int i = 0; i < 2; ++i)
                places.push_back(QRect(inner.left() + 2, inner.top() + i * inner.height() / 2, inner.width() - 4, inner.height() / 2 - 2));
            break;
        case 3:
            // Two columns and two rows, each row a third of the height, so the lowest third stays
            // empty paper. The row number is multiplied before the division, which keeps rounding
            // losses from adding up.
            for (int i = 0; i < 4; ++i)
                places.push_back(QRect(inner.left() + (i % 2) * inner.width() / 2, inner.top() + (i / 2) * inner.height() / 3,
                                       inner.width() / 2 - 1, inner.height() / 3 - 2));
            break;
        default:
            // Four rows of two. With 50 pixels of height the rows start at 0, 12, 25 and 37 and
            // are 11 high.
            for (int i = 0; i < 8; ++i)
                places.push_back(QRect(inner.left() + (i % 2) * inner.width() / 2, inner.top() + (i / 2) * inner.height() / 4,
                                       inner.width() / 2 - 1, inner.height() / 4 - 1));
            break;
        }
        for (const QRect& r : places)
            g.fillRect(r, ink);
    });
}

// The first cell is the groove and the later ones are looks of the thumb. The direction follows
// from the shape: 9 by 85 is upright, 115 by 20 lies flat, and a square counts as flat.
QImage ArtPainter::volumeSlider(int w, int h, int cells, int thumb) const
{
    const bool vertical = h > w;
    return strip(w, h, cells, [&](QPainter& g, const QRect& c, int cell) {
        if (cell == 0) {
            // The groove along the middle, on magenta.
            const QRect groove = vertical ? QRect(c.left() + w / 2 - 1, c.top() + 2, 3, h - 4)
                                          : QRect(c.left() + 2, c.top() + h / 2 - 1, w - 4, 3);
            g.fillRect(groove, p_.frameDark);
            g.setPen(p_.frameLight);
            if (vertical)
                g.drawLine(groove.right() + 1, groove.top(), groove.right() + 1, groove.bottom());
            else
                g.drawLine(groove.left(), groove.bottom() + 1, groove.right(), groove.bottom() + 1);
            return;
        }
        // Thumb cells: the first `thumb` pixels along the slider.
        static const State looks[4] = {State::Normal, State::Pressed, State::Hover, State::Disabled};
        // Cell 1 is the first look, hence the minus one; cells beyond the fourth thumb repeat the
        // disabled look.
        const State look = looks[std::min(cell - 1, 3)];
        const QRect knob = vertical ? QRect(c.left(), c.top(), w, thumb) : QRect(c.left(), c.top(), thumb, h);
        QColor top = look == State::Pressed ? p_.accent : look == State::Hover ? p_.hoverTop
                                                       : look == State::Disabled ? p_.disabledFace : p_.faceTop;
        QColor bottom = look == State::Pressed ? p_.accent.darker(150) : look == State::Hover ? p_.hoverBottom
                                                                       : look == State::Disabled ? p_.disabledFace
                                                                                                 : p_.faceBottom;
        // The shading runs across the slider, left to right on an upright one and top to bottom on
        // a flat one, so the thumb looks rounded along its travel.
        QLinearGradient fill(knob.topLeft(), vertical ? knob.topRight() : knob.bottomLeft());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        g.setPen(p_.border);
        g.setBrush(fill);
        g.drawRect(knob.adjusted(0, 0, -1, -1));
        // A light grip line across the middle of the thumb, at right angles to its travel.
        g.setPen(top.lighter(140));
        if (vertical)
            g.drawLine(knob.left() + 2, knob.center().y(), knob.right() - 2, knob.center().y());
        else
            g.drawLine(knob.center().x(), knob.top() + 2, knob.center().x(), knob.bottom() - 2);
    });
}

// Dark at the top and left and light at the bottom and right makes the area look sunk. The light
// lines are drawn last and so own the two corners they share with the dark ones.
void ArtPainter::bevelFrame(QPainter& g, const QRect& r) const
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(p_.frameDark);
    g.drawLine(r.topLeft(), r.topRight());
    g.drawLine(r.topLeft(), r.bottomLeft());
    g.setPen(p_.frameLight);
    g.drawLine(r.bottomLeft(), r.bottomRight());
    g.drawLine(r.topRight(), r.bottomRight());
    g.restore();
}

void ArtPainter::tray(QPainter& g, const QRect& rect, const QString& caption) const
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect).adjusted(0, 0, -1, -1), 5, 5);
    g.setPen(p_.trayEdge);
    g.setBrush(p_.tray);
    g.drawPath(path);
    g.setPen(p_.frameDark);
    g.drawLine(rect.left() + 4, rect.top() + 1, rect.right() - 4, rect.top() + 1);
    if (!caption.isEmpty()) {
        const QFont font = LabelFont(8, true);
        const QFontMetrics m(font);
        const int tw = m.horizontalAdvance(caption) + 6;
        // The band sits across the tray's top edge and hides a piece of it, so the caption seems
        // set into the line: a tray starting at 100 has its band on rows 95 to 104. The caller
        // must leave those 5 rows free above the tray. The caption is not fitted, so its length
        // has to suit the tray.
        const QRect band(rect.left() + 8, rect.top() - 5, tw, 10);
        g.fillRect(band, p_.frame);
        g.setFont(font);
        g.setPen(p_.label);
        g.drawText(band, Qt::AlignCenter, caption);
    }
    g.restore();
}

// The corners outside the rounded outline stay magenta. Without a title the picture ends after the
// plain body, with no band to drag the window by.
QImage ArtPainter::dialog(int w, int h, const QString& title) const
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w - 1, h - 1), 10, 10);
    g.setPen(p_.border);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, p_.frame.lighter(115));
    fill.setColorAt(1, p_.frame.darker(110));
    g.setBrush(fill);
    g.drawPath(outline);
    if (title.isEmpty()) {
        g.end();
        return image;
    }
    // The title band the window is dragged by.
    const QRect band(8, 6, w - 16, 22);
    QLinearGradient bandFill(band.topLeft(), band.bottomLeft());
    bandFill.setColorAt(0, p_.accent.darker(170));
    bandFill.setColorAt(1, p_.accent.darker(260));
    g.setPen(p_.border);
    g.setBrush(bandFill);
    g.drawRoundedRect(band.adjusted(0, 0, -1, -1), 4, 4);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    // For a dialog 296 wide the text box is 268 by 16, so the limit of 12 sets the size unless the
    // title is too long for the width.
    drawText(g, QRectF(band).adjusted(6, 3, -6, -3), title, p_.glyph, 12, true);
    g.end();
    return image;
}

QImage ArtPainter::card(int w, int h, const QString& title, const QString& subtitle, bool cameraOff) const
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter g(&image);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, QColor(0x1C, 0x21, 0x28));
    fill.setColorAt(1, QColor(0x0C, 0x0E, 0x12));
    g.fillRect(image.rect(), fill);
    g.setPen(p_.trayEdge);
    g.drawRect(image.rect().adjusted(0, 0, -1, -1));
    const QRectF icon(w / 2.0 - h * 0.14, h * 0.2, h * 0.28, h * 0.28);
    if (cameraOff) {
        g.setRenderHint(QPainter::Antialiasing, true);
        g.setPen(Qt::NoPen);
        g.setBrush(p_.label);
        // The body starts 0.3 of the icon's width to the left and the lens flares out to 0.2
        // beyond the right, so the camera is wider than the icon box. The red stroke covers the
        // same span.
        g.drawRoundedRect(QRectF(icon.left() - icon.width() * 0.3, icon.top() + icon.height() * 0.2, icon.width(),
                                 icon.height() * 0.6), 4, 4);
        g.drawPolygon(QPolygonF({QPointF(icon.right() - icon.width() * 0.3, icon.center().y()),
                                 QPointF(icon.right() + icon.width() * 0.2, icon.top() + icon.height() * 0.2),
                                 QPointF(icon.right() + icon.width() * 0.2, icon.bottom() - icon.height() * 0.2)}));
        g.setPen(QPen(QColor(0xE0, 0x40, 0x40), std::max(2.0, h / 60.0)));
        g.drawLine(icon.topLeft() + QPointF(-icon.width() * 0.3, 0), icon.bottomRight() + QPointF(icon.width() * 0.2, 0));
    } else {
        drawGlyph(g, icon, Glyph::Monitor, 0, p_.accent);
    }
    drawText(g, QRectF(10, h * 0.56, w - 20, h * 0.16), title, p_.glyph, 40, true);
    drawText(g, QRectF(10, h * 0.76, w - 20, h * 0.08), subtitle, p_.label, 14, false);
    g.end();
    return image;
}

// --- BMP -----------------------------------------------------------------------------

namespace {

// Writes the low byte first, as BMP requires, whatever the byte order of the machine. put32 does
// the same: 3780 is 0x0EC4 and becomes C4 0E 00 00.
void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

// Writes either a 24-bit file or a 4-bit one with a palette. With fourBit set, an image of more
// than 16 colours gives an empty array, so a caller must check for that before saving.
QByteArray EncodeBmp(const QImage& source, bool fourBit)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    std::vector<QRgb> palette;
    if (fourBit) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The top byte is cleared so that colours compare by red, green and blue alone;
                // the index search further down masks in the same way. Colours are numbered in the
                // order they first appear, so the top left pixel has index 0.
                const QRgb c = image.pixel(x, y) & 0x00FFFFFF;
                if (std::find(palette.begin(), palette.end(), c) == palette.end())
                    palette.push_back(c);
            }
        if (palette.size() > 16)
            return {};
        // The header promises 16 entries and the offset counts on 64 bytes of them, so a shorter
        // palette is filled up with black.
        palette.resize(16, 0);
    }
    const int bpp = fourBit ? 4 : 24;
    // BMP rows are padded to a multiple of 4 bytes. A width of 27 needs 81 bytes at 24 bits and
    // gets 84; at 4 bits it needs 14 and gets 16.
    const int stride = ((w * bpp + 31) / 32) * 4;
    const int paletteBytes = fourBit ? 16 * 4 : 0;
    // The pixels start after both headers and the palette: at 54 for 24 bits and at 118 for 4
    // bits. The writes below must add up to exactly this.
    const int offset = 14 + 40 + paletteBytes;
    QByteArray b;
    b.reserve(offset + stride * h);
    // BITMAPFILEHEADER
    b.append("BM", 2);
    put32(b, quint32(offset + stride * h));
    put32(b, 0);
    put32(b, quint32(offset));
    // BITMAPINFOHEADER: bottom-up, no compression, 96 dpi
    put32(b, 40);
    put32(b, quint32(w));
    put32(b, quint32(h));
    // The number of colour planes, which the format fixes at 1.
    put16(b, 1);
    put16(b, bpp);
    put32(b, 0);
    put32(b, quint32(stride * h));
    // Pixels per metre across, then down: 96 / 0.0254 is about 3780.
    put32(b, 3780);
    put32(b, 3780);
    put32(b, fourBit ? 16 : 0);
    put32(b, 0);
    // For 24 bits the palette is empty and the loop writes nothing. An entry is stored as blue,
    // green, red and a zero byte.
    for (QRgb c : palette) {
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        b.append(char(0));
    }
    // The positive height in the header declares the bottom row first, so the rows are written
    // from the last to the first; changing one without the other would turn the picture upside
    // down.
    for (int y = h - 1; y >= 0; --y) {
        // The zeros serve as the padding at the end of the row and as the clean ground into which
        // the 4-bit indices are merged.
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            if (fourBit) {
                // The search succeeds because the palette was gathered from these same pixels.
                // Black filler entries do no harm, as the first match is taken.
                const int index = int(std::find(palette.begin(), palette.end(), c & 0x00FFFFFF) - palette.begin());
                // Two pixels share a byte, the left one in the high half: indices 3 and 10 give
                // 0x3A. With an odd width the last low half stays 0.
                row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4));
            } else {
                // The file stores a pixel as blue, green, red.
                row[3 * x] = char(qBlue(c));
                row[3 * x + 1] = char(qGreen(c));
                row[3 * x + 2] = char(qRed(c));
            }
        }
        b.append(row);
    }
    return b;
}

} // namespace art
