// The recorder's pictures (SentryArt, and SentryArt2 in its second palette).
#include "Catalogs.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "Backgrounds.h"

namespace art {
namespace {

FrameLayout RecorderFrame()
{
    FrameLayout f;
    f.video = QRect(QPoint(12, 17), QSize(640, 480));
    const int pieces[12][4] = {
        {12, 0, 533, 17}, {540, 17, 5, 17}, {545, 0, 107, 17},
        {0, 0, 12, 445}, {12, 440, 12, 5}, {0, 445, 12, 52},
        {0, 497, 529, 103}, {524, 394, 5, 103}, {529, 497, 123, 103},
        {652, 0, 148, 85}, {504, 80, 148, 5}, {652, 85, 153, 515},
    };
    for (int i = 0; i < 12; ++i)
        f.pieces[i] = QRect(pieces[i][0], pieces[i][1], pieces[i][2], pieces[i][3]);
    return f;
}

QImage RecorderBackground(const ArtPainter& ap)
{
    // Trays keep clear of the seams: the top side is cut at x 545, the
    // bottom at x 529, the right at y 85, the left at y 445.
    const std::vector<Tray> trays = {
        {QRect(676, 17, 105, 56), QString()},          // date and time
        {QRect(661, 94, 132, 84), QStringLiteral("CHANNEL")},
        {QRect(661, 190, 132, 36), QString()},         // Record, All Record
        {QRect(670, 262, 120, 94), QStringLiteral("DISPLAY")},
        {QRect(672, 370, 116, 40), QString()},         // page marks, Next Screen
        {QRect(674, 424, 112, 112), QStringLiteral("CAMERA")},
        {QRect(666, 544, 130, 46), QString()},         // Light, AutoPan, Power
        {QRect(160, 514, 252, 66), QString()},         // the command buttons
        {QRect(440, 522, 83, 50), QString()},          // link counters, disk mark
        {QRect(542, 514, 66, 68), QString()},          // Exit
        {QRect(636, 500, 16, 94), QString()},          // volume
    };
    const std::vector<FrameText> texts = {
        {QRect(20, 2, 260, 12), QStringLiteral("SENTRY  DIGITAL VIDEO RECORDER"), 9, false},
        {QRect(18, 522, 130, 26), QStringLiteral("SENTRY"), 24, true},
        {QRect(18, 552, 130, 14), QStringLiteral("SURVEILLANCE"), 10, false},
        {QRect(414, 530, 25, 13), QStringLiteral("NET"), 8, false},
        {QRect(414, 551, 25, 13), QStringLiteral("MDM"), 8, false},
    };
    return DrawBackground(ap, RecorderFrame(), trays, texts);
}

// The camera pad: each button's outline, in the window's coordinates. A
// diagonal button is the triangle in its outer corner (the corner its arrow
// points to); the others are rounded rectangles. A button that the table
// lays over an earlier one gives up the earlier one's outline and a margin
// round it, so both show and take clicks.
struct PadShape {
    PadButton button;
    QPainterPath outline;
    QRectF content; // where its glyph goes, in its own coordinates
};

std::vector<PadShape> CameraPadShapes()
{
    auto diagonal = [](int bitmap, int& dx, int& dy) {
        switch (bitmap) {
        case 452: dx = -1; dy = -1; return true; // Left Up
        case 458: dx = 1; dy = -1; return true;  // Right Up
        case 451: dx = -1; dy = 1; return true;  // Left Down
        case 457: dx = 1; dy = 1; return true;   // Right Down
        default: return false;
        }
    };
    std::vector<PadShape> shapes;
    for (const PadButton& b : kCameraPad) {
        const QRectF cell(b.x, b.y, b.width, b.height);
        const QRectF edge = cell.adjusted(0, 0, -1, -1);
        PadShape s{b, {}, QRectF(0, 0, b.width, b.height).adjusted(3, 3, -3, -3)};
        int dx = 0, dy = 0;
        if (diagonal(b.bitmap, dx, dy)) {
            const double leg = b.width + 2;
            const QPointF corner(dx < 0 ? edge.left() : edge.right(), dy < 0 ? edge.top() : edge.bottom());
            QPainterPath triangle;
            triangle.addPolygon(QPolygonF({corner, corner - QPointF(dx * leg, 0), corner - QPointF(0, dy * leg),
                                           corner}));
            QPainterPath bounds;
            bounds.addRect(edge);
            s.outline = triangle.intersected(bounds);
            // The arrow in the triangle, near its corner.
            const double side = 12;
            const QPointF local = corner - cell.topLeft();
            s.content = QRectF(dx < 0 ? local.x() + 1 : local.x() - side, dy < 0 ? local.y() + 1 : local.y() - side,
                               side, side);
        } else {
            const int radius = std::clamp(std::min(b.width, b.height) / 5, 0, 8);
            s.outline.addRoundedRect(edge, radius, radius);
        }
        for (const PadShape& below : shapes) {
            const QRectF other(below.button.x, below.button.y, below.button.width, below.button.height);
            if (!cell.intersects(other))
                continue;
            QPainterPathStroker margin;
            margin.setWidth(6);
            s.outline = s.outline.subtracted(below.outline.united(margin.createStroke(below.outline)));
            // The glyph keeps to the side away from the one given up.
            const double shift = 7;
            if (other.center().x() < cell.center().x())
                s.content.adjust(shift, 0, 0, 0);
            else
                s.content.adjust(0, 0, -shift, 0);
        }
        shapes.push_back(s);
    }
    for (PadShape& s : shapes)
        s.outline.translate(-s.button.x, -s.button.y);
    return shapes;
}

QImage Splash(const ArtPainter& ap, const QString& name, const QString& subtitle)
{
    const Palette& p = ap.palette();
    QImage image(400, 240, QImage::Format_RGB32);
    image.fill(kMagenta);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, 399, 239), 18, 18);
    QLinearGradient fill(0, 0, 0, 240);
    fill.setColorAt(0, p.frame.lighter(130));
    fill.setColorAt(1, p.frame.darker(120));
    g.setPen(p.border);
    g.setBrush(fill);
    g.drawPath(outline);
    ap.drawGlyph(g, QRectF(30, 42, 64, 64), Glyph::Monitor, 0, p.accent);
    ap.drawText(g, QRectF(104, 40, 270, 48), name, p.glyph, 44, true);
    ap.drawText(g, QRectF(104, 92, 270, 18), subtitle, p.label, 14, false);
    // A light band across the foot of the picture, where the start-up text
    // is drawn in black (from x = width - 200 to width - 10, y = height - 40
    // to height - 5), set off from the panel by an accent line.
    const int bandTop = 186;
    g.setClipPath(outline);
    QLinearGradient band(0, bandTop, 0, 240);
    band.setColorAt(0, QColor(0xEE, 0xF1, 0xF5));
    band.setColorAt(1, QColor(0xCC, 0xD3, 0xDC));
    g.setPen(Qt::NoPen);
    g.setBrush(band);
    g.drawRect(QRect(0, bandTop, 400, 240 - bandTop));
    g.fillRect(QRect(0, bandTop - 2, 400, 2), p.accent);
    g.setClipping(false);
    g.setPen(p.border);
    g.setBrush(Qt::NoBrush);
    g.drawPath(outline);
    g.end();
    return image;
}

} // namespace

std::vector<Picture> SentryArtPictures(const Palette& palette)
{
    const ArtPainter ap(palette);
    std::vector<Picture> out;
    auto add = [&](int id, const QImage& image) { out.push_back({id, image, false}); };
    auto button = [&](int id, int w, int h, Glyph glyph, const QString& text = QString(), int param = 0) {
        add(id, ap.button(w, h, Face{glyph, text, param, false}));
    };
    auto label = [&](int id, int w, int h, const QString& text) { button(id, w, h, Glyph::Text, text); };

    add(400, RecorderBackground(ap));
    button(402, 52, 52, Glyph::Power, QStringLiteral("EXIT"));
    for (int i = 0; i < 16; ++i)
        add(403 + i, ap.channelTiles(27, 16, i + 1));
    for (int i = 0; i < 4; ++i)
        add(419 + i, ap.lamp(15, 15, QString::number(i + 1)));
    static constexpr int kSplitCells[7] = {4, 6, 8, 9, 10, 13, 16};
    for (int i = 0; i < 7; ++i)
        button(423 + i, 23, 23, Glyph::Split, QString(), kSplitCells[i]);
    button(432, 42, 42, Glyph::Gear, QStringLiteral("SETUP"));
    button(441, 42, 42, Glyph::LogIn, QStringLiteral("LOG IN"));
    button(444, 42, 42, Glyph::LogOut, QStringLiteral("LOGOUT"));
    button(434, 32, 32, Glyph::Power);
    button(436, 32, 32, Glyph::AutoPan);
    button(454, 32, 32, Glyph::Light);
    button(438, 23, 23, Glyph::Rotate);
    button(439, 51, 51, Glyph::FullScreen, QStringLiteral("FULL"));
    add(442, ap.dot(6, 6));
    add(443, ap.volumeSlider(9, 85, 7, 20));
    label(446, 54, 22, QStringLiteral("ALL REC"));
    label(455, 54, 22, QStringLiteral("REC"));
    for (const PadShape& pad : CameraPadShapes()) {
        Face face(Glyph::None);
        switch (pad.button.bitmap) {
        case 459: face.glyph = Glyph::ArrowUp; break;
        case 433: face.glyph = Glyph::ArrowDown; break;
        case 450: face.glyph = Glyph::ArrowLeft; break;
        case 456: face.glyph = Glyph::ArrowRight; break;
        case 452: face.glyph = Glyph::ArrowUpLeft; break;
        case 458: face.glyph = Glyph::ArrowUpRight; break;
        case 451: face.glyph = Glyph::ArrowDownLeft; break;
        case 457: face.glyph = Glyph::ArrowDownRight; break;
        case 461: face.glyph = Glyph::ZoomIn; break;
        case 460: face.glyph = Glyph::ZoomOut; break;
        case 449: face = Face(Glyph::Text, QStringLiteral("NEAR")); break;
        case 448: face = Face(Glyph::Text, QStringLiteral("FAR")); break;
        default: break;
        }
        face.shape = pad.outline;
        face.content = pad.content;
        add(pad.button.bitmap, ap.button(pad.button.width, pad.button.height, face));
    }
    button(462, 52, 52, Glyph::Search, QStringLiteral("SEARCH"));
    label(463, 36, 27, QStringLiteral("NEXT"));
    button(473, 26, 39, Glyph::Info, QStringLiteral("NET"));

    // The cover: a closed door over the camera controls (every look the same,
    // as the window shows it disabled), its left edge, and the handle that
    // opens it.
    add(488, ap.strip(103, 369, 4, [&](QPainter& g, const QRect& c, int) {
        g.fillRect(c, palette.tray);
        g.setPen(palette.trayEdge);
        g.drawRect(c.adjusted(0, 0, -1, -1));
        for (int y = c.top() + 40; y < c.bottom() - 30; y += 8)
            g.drawLine(c.left() + 14, y, c.right() - 14, y);
        ap.drawText(g, QRectF(c.left() + 8, c.top() + 12, c.width() - 16, 16), QStringLiteral("CAMERA"), palette.label,
                    11, true);
        ap.drawText(g, QRectF(c.left() + 8, c.bottom() - 26, c.width() - 16, 14), QStringLiteral("LOCKED"),
                    palette.label, 10, true);
    }));
    add(542, ap.strip(45, 369, 4, [&](QPainter& g, const QRect& c, int cell) {
        g.fillRect(c, palette.tray);
        g.setPen(palette.trayEdge);
        g.drawRect(c.adjusted(0, 0, -1, -1));
        const QColor grip = cell == 2 ? palette.accent : cell == 3 ? palette.glyphDisabled : palette.glyph;
        QRect handle(c.left() + 8, c.top() + 150, c.width() - 16, 70);
        if (cell == 1)
            handle.translate(1, 1);
        g.fillRect(handle, cell == 2 ? palette.hoverBottom : palette.faceBottom);
        ap.drawGlyph(g, QRectF(handle).adjusted(4, 10, -4, -10), Glyph::CoverRight, 0, grip);
    }));
    add(541, ap.strip(13, 366, 4, [&](QPainter& g, const QRect& c, int cell) {
        QColor face = cell == 2 ? palette.hoverBottom : cell == 3 ? palette.disabledFace : palette.faceBottom;
        g.fillRect(c, face);
        g.setPen(palette.border);
        g.drawRect(c.adjusted(0, 0, -1, -1));
        const QColor grip = cell == 2 ? palette.accent : cell == 3 ? palette.glyphDisabled : palette.glyph;
        const int dy = cell == 1 ? 1 : 0;
        ap.drawGlyph(g, QRectF(c.left() + 1, c.top() + 160 + dy, c.width() - 2, 40), Glyph::CoverLeft, 0, grip);
    }));
    add(540, ap.diskFull(39, 41));

    // The log-in, password and shutdown dialogs: each background drawn from
    // its dialog's table, each button labelled with its role.
    // The labels of one dialog share one size, the largest that fits them all.
    for (const DialogLayout* dialog : kDialogs) {
        add(dialog->background, DrawDialogBackground(ap, *dialog));
        int size = 64;
        for (const DialogControl& c : dialog->controls)
            if (c.kind == Part::Button)
                size = std::min(size, FitPixelSize(QString::fromLatin1(LabelOf(c.role)),
                                                   QSizeF(c.width - 6, c.height - 6), true, 64));
        for (const DialogControl& c : dialog->controls)
            if (c.kind == Part::Button)
                add(c.bitmap, ap.button(c.width, c.height, Face(Glyph::Text, QString::fromLatin1(LabelOf(c.role)), size)));
    }
    out.push_back({523, FontListPicture(), true});
    button(525, 80, 20, Glyph::Keyboard);

    add(546, Splash(ap, QStringLiteral("SENTRY"), QStringLiteral("Digital Video Recorder")));
    {
        QImage magenta(320, 240, QImage::Format_RGB32);
        magenta.fill(kMagenta);
        add(547, magenta);
    }
    add(514, ap.card(320, 240, QStringLiteral("CAMERA OFF"), QStringLiteral("No video on this channel"), true));
    add(469, ap.card(320, 240, QStringLiteral("SENTRY"), QStringLiteral("Digital Video Recorder"), false));

    // The Schedule page's colour legend beside its three schedule types: the
    // schedule grid's mark colours of bits 1 (recording), 4 (motion) and 2
    // (sensor), the same in every palette, framed in the grid's label colour.
    {
        const QColor marks[3] = {QColor(255, 100, 100), QColor(100, 255, 100), QColor(100, 100, 255)};
        for (int i = 0; i < 3; ++i) {
            QImage legend(23, 23, QImage::Format_RGB32);
            legend.fill(QColor(0x4B, 0x4B, 0x4B));
            QPainter g(&legend);
            g.fillRect(1, 1, 21, 21, marks[i]);
            g.end();
            add(380 + i, legend);
        }
    }
    button(435, 32, 32, Glyph::Power);
    button(437, 32, 32, Glyph::AutoPan);
    button(440, 23, 23, Glyph::Split, QString(), 1);
    label(445, 54, 22, QStringLiteral("REC"));
    button(453, 32, 32, Glyph::Light);
    return out;
}

} // namespace art
