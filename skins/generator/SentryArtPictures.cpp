// The recorder's pictures (SentryArt, and SentryArt2 in its second palette).
#include "Catalogs.h"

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

// The log-in dialog: the two edit places of the skin table (user ID at
// 91, 79 and password at 91, 100, 128 x 14) sunk into the panel, labelled.
QImage LogInDialog(const ArtPainter& ap, const QString& title, bool edits)
{
    QImage image = ap.dialog(296, 186, title);
    QPainter g(&image);
    const Palette& p = ap.palette();
    if (edits) {
        const QRect boxes[2] = {QRect(91, 79, 128, 14), QRect(91, 100, 128, 14)};
        const QString labels[2] = {QStringLiteral("User ID"), QStringLiteral("Password")};
        for (int i = 0; i < 2; ++i) {
            g.fillRect(boxes[i].adjusted(-2, -2, 2, 2), p.frameDark);
            g.fillRect(boxes[i], QColor(0xF4, 0xF6, 0xF8));
            ap.drawText(g, QRectF(20, boxes[i].top(), 66, 14), labels[i], p.glyph, 10, false);
        }
        ap.drawText(g, QRectF(20, 48, 256, 16), QStringLiteral("Enter your user ID and password."), p.label, 10, false);
    } else {
        ap.drawText(g, QRectF(20, 70, 256, 20), QStringLiteral("Please wait..."), p.glyph, 12, true);
        g.fillRect(QRect(30, 110, 236, 14), p.frameDark);
    }
    g.end();
    return image;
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
    // A light band at the bottom right, where the start-up text is drawn in
    // black (from x = width - 200 to width - 10, y = height - 40 to height - 5).
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xE4, 0xE8, 0xEE));
    g.drawRoundedRect(QRectF(186, 190, 206, 46), 6, 6);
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
    button(433, 28, 15, Glyph::ArrowDown);
    button(459, 28, 15, Glyph::ArrowUp);
    button(434, 32, 32, Glyph::Power);
    button(436, 32, 32, Glyph::AutoPan);
    button(454, 32, 32, Glyph::Light);
    button(438, 23, 23, Glyph::Rotate);
    button(439, 51, 51, Glyph::FullScreen, QStringLiteral("FULL"));
    add(442, ap.dot(6, 6));
    add(443, ap.volumeSlider(9, 85, 7, 20));
    label(446, 54, 22, QStringLiteral("ALL REC"));
    label(455, 54, 22, QStringLiteral("REC"));
    label(448, 29, 25, QStringLiteral("FAR"));
    label(449, 29, 25, QStringLiteral("NEAR"));
    button(460, 29, 25, Glyph::ZoomOut);
    button(461, 29, 25, Glyph::ZoomIn);
    button(450, 16, 28, Glyph::ArrowLeft);
    button(456, 16, 28, Glyph::ArrowRight);
    button(451, 19, 20, Glyph::ArrowDownLeft);
    button(452, 19, 20, Glyph::ArrowUpLeft);
    button(457, 19, 20, Glyph::ArrowDownRight);
    button(458, 19, 20, Glyph::ArrowUpRight);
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

    // The log-in, password and shutdown dialogs.
    add(520, LogInDialog(ap, QStringLiteral("LOG IN"), true));
    label(521, 42, 20, QStringLiteral("CANCEL"));
    label(524, 42, 20, QStringLiteral("OK"));
    label(527, 42, 20, QStringLiteral("KEYS"));
    add(470, LogInDialog(ap, QStringLiteral("PASSWORD"), true));
    label(471, 62, 22, QStringLiteral("OK"));
    label(472, 62, 22, QStringLiteral("CANCEL"));
    add(516, LogInDialog(ap, QStringLiteral("SHUTDOWN"), false));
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

    // Held by the library, loaded by no program.
    for (int i = 0; i < 3; ++i)
        add(380 + i, ap.button(23, 23, Face{Glyph::Text, QString::number(i + 1), 0, false}, 1));
    button(435, 32, 32, Glyph::Power);
    button(437, 32, 32, Glyph::AutoPan);
    button(440, 23, 23, Glyph::Split, QString(), 1);
    label(445, 54, 22, QStringLiteral("REC"));
    button(453, 32, 32, Glyph::Light);
    return out;
}

} // namespace art
