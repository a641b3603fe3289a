// The search program's pictures (SifterArt) and the export program's
// (ClipperArt): the same panel in two layouts.
#include <QPainter>
#include <QPainterPath>

#include "Backgrounds.h"
#include "Catalogs.h"

namespace art {
namespace {

// Turns the two plain tables into the layout DrawBackground reads. Piece rows are x, y, width,
// height, while the video row is left, top, right, bottom.
FrameLayout MakeFrame(const int video[4], const int pieces[12][4])
{
    FrameLayout f;
    // QRect built from two points includes its second point, and the table's right and bottom are
    // exclusive, hence the minus one. Sifter's 80, 25, 720, 525 gives 640 x 500 with a last column
    // of 719.
    f.video = QRect(QPoint(video[0], video[1]), QPoint(video[2] - 1, video[3] - 1));
    for (int i = 0; i < 12; ++i)
        f.pieces[i] = QRect(pieces[i][0], pieces[i][1], pieces[i][2], pieces[i][3]);
    return f;
}

// Rows go top, left, bottom, right, with first, middle, last piece in each. DrawBackground copies
// the first piece's last column or row over the middle piece, so a middle piece needs the same
// height (top, bottom) or width (left, right) as its first. The top side shows it: columns 80 to
// 705, then column 705 repeated over x 701 to 705 at y 25 to 49, and the last piece starting at
// 706.
FrameLayout SifterFrame()
{
    static const int video[4] = {80, 25, 720, 525};
    static const int pieces[12][4] = {
        {80, 0, 626, 25}, {701, 25, 5, 25}, {706, 0, 14, 25},
        {0, 0, 80, 211}, {80, 206, 80, 5}, {0, 211, 80, 294},
        {0, 505, 150, 95}, {145, 410, 5, 95}, {150, 505, 570, 95},
        {720, 0, 80, 216}, {640, 211, 80, 5}, {720, 216, 80, 384},
    };
    return MakeFrame(video, pieces);
}

// Same row order as SifterFrame, with the cuts elsewhere: top at x 545, left at y 445, bottom at x
// 235, right at y 85. Moving a cut means changing the first piece's size, the last piece's start
// and the middle piece together, and checking that no tray in PlayerPictures crosses the new
// place.
FrameLayout ClipperFrame()
{
    static const int video[4] = {5, 12, 645, 492};
    static const int pieces[12][4] = {
        {12, 0, 533, 17}, {540, 17, 5, 17}, {545, 0, 107, 17},
        {0, 0, 12, 445}, {12, 440, 12, 5}, {0, 445, 12, 52},
        {0, 497, 235, 103}, {230, 394, 5, 103}, {235, 497, 417, 103},
        {652, 0, 148, 85}, {504, 80, 148, 5}, {652, 85, 148, 515},
    };
    return MakeFrame(video, pieces);
}

// Sizes of the pictures that differ between the two programs.
struct PlayerSizes {
    // Selects the layout and the pictures that one program has and the other lacks. It has no
    // default value, so whoever fills this struct must set it before calling PlayerPictures.
    bool sifter;
    QSize lamp, viewMode, split, nextChannel, dataSearch, smallButton, frameStep, hour;
    QSize stop, play, playFast, back, backFast, playAll;
    QSize timeBar, volumeCell, calendarButton;
    // Top left corners, in the calendar dialog, of the month's face and of the button column.
    // CalendarDialog draws the plate and the tray under them from these points.
    QPoint calendarAt, buttonsAt;
};

// Packs the face and all its small parts into one image, 209 wide and 176 + 31 * 20 = 796 high.
// The parts are found by position alone, so a changed cell size or column order moves everything
// after it.
QImage CalendarSheet(const ArtPainter& ap)
{
    // Face 209 x 176; days 27 x 20 in four columns below it; digits 11 x 10
    // at x 108; the year and month arrows 11 x 5 at x 119; the previous- and
    // next-month arrows 13 x 13 at x 130.
    constexpr int faceW = 209, faceH = 176, cellW = 27, cellH = 20, digitW = 11, digitH = 10, arrow = 13;
    // Cells are spaced one pixel apart, so seven columns end at 7 + 6 * 28 + 27 = 202 and six rows
    // at 44 + 5 * 21 + 20 = 169. That leaves the same 7 pixels at the right and the bottom as at
    // the left.
    constexpr int gridX = 7, gridY = 44;
    const Palette& p = ap.palette();
    QImage sheet(faceW, faceH + 31 * cellH, QImage::Format_RGB32);
    sheet.fill(p.tray);
    QPainter g(&sheet);
    g.setRenderHint(QPainter::Antialiasing, false);
    // The face: a title strip, the weekday header and an empty grid.
    g.fillRect(QRect(0, 0, faceW, faceH), QColor(0xF2, 0xF4, 0xF7));
    g.fillRect(QRect(0, 0, faceW, 30), p.frame);
    static const char* const kDays[7] = {"S", "M", "T", "W", "T", "F", "S"};
    for (int c = 0; c < 7; ++c) {
        const QRectF box(gridX + (cellW + 1) * c, 31, cellW, 12);
        ap.drawText(g, box, QString::fromLatin1(kDays[c]), c == 0 ? QColor(0xC8, 0x30, 0x30) : QColor(0x40, 0x48, 0x54), 9,
                    true);
    }
    // Six weeks of seven cells, because a 31-day month that starts in the last column needs 6 + 31
    // = 37 cells, more than five rows hold.
    for (int i = 0; i < 42; ++i) {
        const QRect cell(gridX + (cellW + 1) * (i % 7), gridY + (cellH + 1) * (i / 7), cellW, cellH);
        g.fillRect(cell, QColor(0xE2, 0xE6, 0xEC));
    }
    // With a one pixel pen drawRect covers one pixel more than the rectangle's width and height,
    // so both are reduced by one to keep the border inside the face.
    g.setPen(p.border);
    g.drawRect(QRect(0, 0, faceW - 1, faceH - 1));

    // Day pictures: plain, marked (has recordings), selected, unused.
    const QColor fills[4] = {QColor(0xE2, 0xE6, 0xEC), QColor(0xB8, 0xE0, 0xC4), p.accent, QColor(0xE2, 0xE6, 0xEC)};
    const QColor inks[4] = {QColor(0x30, 0x36, 0x40), QColor(0x10, 0x50, 0x24), QColor(0xFF, 0xFF, 0xFF),
                            QColor(0x30, 0x36, 0x40)};
    // One column for each state and one row for each day: the selected look (column 2) of day 15
    // is at x 54, y 176 + 14 * 20 = 456. The fills and inks arrays share this column index. The
    // green strip takes the marked cell's last three rows and is drawn before the number.
    for (int col = 0; col < 4; ++col)
        for (int d = 1; d <= 31; ++d) {
            const QRect cell(col * cellW, faceH + (d - 1) * cellH, cellW, cellH);
            g.fillRect(cell, fills[col]);
            if (col == 1)
                g.fillRect(QRect(cell.left(), cell.bottom() - 2, cellW, 3), QColor(0x2E, 0x9E, 0x52));
            ap.drawText(g, QRectF(cell).adjusted(2, 3, -2, -3), QString::number(d), inks[col], 11, col != 0);
        }
    // Digits '0' to '9', ':' and '-' for the year and month.
    static const char kDigits[12] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', '-'};
    // Digit k is at y 176 + 10 * k, so a digit's value is its row. The colon and the hyphen follow
    // as rows 10 and 11, at y 276 and 286.
    for (int k = 0; k < 12; ++k) {
        const QRect cell(4 * cellW, faceH + k * digitH, digitW, digitH);
        g.fillRect(cell, p.frame);
        ap.drawText(g, QRectF(cell).adjusted(1, 1, -1, -1), QString(QChar::fromLatin1(kDigits[k])), p.glyph, 9, true);
    }
    // Up and down arrows for year and month.
    const int ax = 4 * cellW + digitW;
    // Both arrows share one 11 x 10 cell, the up arrow in its upper five rows and the down arrow
    // in its lower five. The save and restore keep the missing pen and the glyph brush from
    // reaching later drawing.
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(Qt::NoPen);
    g.setBrush(p.glyph);
    g.fillRect(QRect(ax, faceH, digitW, digitH), p.frame);
    g.drawPolygon(QPolygon({QPoint(ax + 2, faceH + 4), QPoint(ax + 5, faceH + 1), QPoint(ax + 8, faceH + 4)}));
    g.drawPolygon(QPolygon({QPoint(ax + 2, faceH + 6), QPoint(ax + 5, faceH + 9), QPoint(ax + 8, faceH + 6)}));
    g.restore();
    // Previous and next month.
    const int px = 2 * (2 * cellW + digitW);
    g.fillRect(QRect(px, faceH, arrow, 2 * arrow), p.frame);
    ap.drawGlyph(g, QRectF(px + 2, faceH + 2, arrow - 4, arrow - 4), Glyph::Back, 0, p.glyph);
    ap.drawGlyph(g, QRectF(px + 2, faceH + arrow + 2, arrow - 4, arrow - 4), Glyph::Play, 0, p.glyph);
    g.end();
    return sheet;
}

QImage CalendarDialog(const ArtPainter& ap, const PlayerSizes& s)
{
    // The dialog has one size for both programs; what differs comes from calendarAt, buttonsAt and
    // the button width.
    QImage image = ap.dialog(371, 246, QString());
    QPainter g(&image);
    const Palette& p = ap.palette();
    // The dialog is dragged by its body; the month sits on a sunk plate.
    g.fillRect(QRect(s.calendarAt - QPoint(3, 3), QSize(215, 182)), p.frameDark);
    const QRect buttons(s.buttonsAt - QPoint(6, 8), QSize(s.calendarButton.width() + 12, 186));
    ap.tray(g, buttons, QStringLiteral("CALENDAR"));
    g.end();
    return image;
}

// The time bar: a groove with an hour scale, a thumb with its mask, and the
// bar that shows the recorded stretches.
void TimeBar(const ArtPainter& ap, const QSize& size, std::vector<Picture>& out)
{
    const Palette& p = ap.palette();
    const int w = size.width(), h = size.height();
    QImage back(w, h, QImage::Format_RGB32);
    back.fill(p.tray);
    {
        // The inner block destroys the painter before the image is copied into out, since Qt makes
        // a deep copy of an image that is still being painted on.
        QPainter g(&back);
        g.setPen(p.trayEdge);
        g.drawRect(back.rect().adjusted(0, 0, -1, -1));
        g.fillRect(QRect(8, 8, w - 16, h - 16), p.frameDark);
        g.setPen(p.label);
        // Thirteen ticks run from the groove's first column to its last. For Sifter's width of 437
        // they are 420 / 12 = 35 apart, from x 8 to x 428. Multiplying before dividing keeps the
        // rounding from adding up. Every third tick is longer, and the lower ones mirror the upper
        // ones.
        for (int i = 0; i <= 12; ++i) {
            const int x = 8 + (w - 17) * i / 12;
            g.drawLine(x, 2, x, i % 3 == 0 ? 6 : 4);
            g.drawLine(x, h - 3, x, h - (i % 3 == 0 ? 7 : 5));
        }
    }
    out.push_back({478, back, false});

    constexpr int thumbW = 11;
    // The mask and both thumbs draw this same path without antialiasing, so their edges match
    // pixel for pixel. It is one pixel smaller than the image each way to leave room for the
    // outline.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, thumbW - 1, h - 1), 3, 3);
    QImage mask(thumbW, h, QImage::Format_RGB32);
    mask.fill(Qt::white);
    {
        QPainter g(&mask);
        g.setRenderHint(QPainter::Antialiasing, false);
        g.setPen(Qt::black);
        g.setBrush(Qt::black);
        g.drawPath(shape);
    }
    out.push_back({475, mask, false});
    auto thumb = [&](const QColor& top, const QColor& bottom) {
        QImage t(thumbW, h, QImage::Format_RGB32);
        // Black outside the shape, where the mask is white; inside it the mask is black. The two
        // fills belong together, so don't change one alone.
        t.fill(Qt::black);
        QPainter g(&t);
        g.setRenderHint(QPainter::Antialiasing, false);
        QLinearGradient fill(0, 0, thumbW, 0);
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        g.setPen(p.border);
        g.setBrush(fill);
        g.drawPath(shape);
        g.setPen(top.lighter(150));
        g.drawLine(thumbW / 2, 4, thumbW / 2, h - 5);
        g.end();
        return t;
    };
    out.push_back({476, thumb(p.faceTop, p.faceBottom), false});
    out.push_back({477, thumb(p.accent, p.accent.darker(160)), false});

    // Exactly the size of the groove drawn at 8, 8 in the background.
    QImage bar(w - 16, h - 16, QImage::Format_RGB32);
    {
        QPainter g(&bar);
        QLinearGradient fill(0, 0, 0, bar.height());
        fill.setColorAt(0, QColor(0x5C, 0xD6, 0x7C));
        fill.setColorAt(1, QColor(0x1E, 0x86, 0x3C));
        g.fillRect(bar.rect(), fill);
    }
    out.push_back({479, bar, false});
}

// Builds the whole list for either program. Most ids are common to both, with sizes taken from s,
// and the branches on s.sifter supply the rest.
std::vector<Picture> PlayerPictures(const Palette& palette, const PlayerSizes& s)
{
    const ArtPainter ap(palette);
    std::vector<Picture> out;
    auto add = [&](int id, const QImage& image) { out.push_back({id, image, false}); };
    auto button = [&](int id, const QSize& size, Glyph glyph, const QString& text = QString(), int param = 0) {
        add(id, ap.button(size.width(), size.height(), Face{glyph, text, param, false}));
    };
    auto label = [&](int id, const QSize& size, const QString& text) { button(id, size, Glyph::Text, text); };

    // The panel background.
    if (s.sifter) {
        // Trays stay clear of the cuts in SifterFrame, or a tray's edge would be smeared along the
        // stretched side. The volume tray ends at x 701, before the repeated column 705, and the
        // time bar's tray starts at x 154, after the bottom cut at 150.
        const std::vector<Tray> trays = {
            {QRect(311, 1, 183, 23), QString()},       // date, time
            {QRect(576, 1, 126, 23), QString()},       // volume
            {QRect(18, 246, 60, 158), QString()},      // split, next channel, page lamps
            {QRect(734, 225, 52, 256), QString()},     // view mode and the image buttons
            {QRect(154, 511, 452, 72), QString()},     // hours and the time bar
            {QRect(609, 510, 175, 83), QString()},     // play buttons
        };
        const std::vector<FrameText> texts = {
            {QRect(16, 528, 124, 24), QStringLiteral("SIFTER"), 22, true},
            {QRect(16, 556, 124, 12), QStringLiteral("SEARCH & PLAYBACK"), 9, false},
            {QRect(90, 5, 200, 14), QStringLiteral("SENTRY SEARCH"), 10, false},
        };
        add(401, DrawBackground(ap, SifterFrame(), trays, texts));
    } else {
        // The same rule with the cuts of ClipperFrame: on the right side one tray ends at y 72 and
        // the next starts at 88, either side of the cut at 85.
        const std::vector<Tray> trays = {
            {QRect(676, 17, 105, 56), QString()},      // date, time
            {QRect(662, 88, 130, 502), QString()},     // every control of the right side
            {QRect(160, 514, 68, 66), QString()},      // view mode
            {QRect(246, 510, 350, 72), QString()},     // hours and the time bar
            {QRect(636, 500, 16, 94), QString()},      // volume
        };
        const std::vector<FrameText> texts = {
            {QRect(16, 528, 124, 24), QStringLiteral("CLIPPER"), 22, true},
            {QRect(16, 556, 124, 12), QStringLiteral("AVI EXPORT"), 9, false},
        };
        add(401, DrawBackground(ap, ClipperFrame(), trays, texts));
    }

    for (int i = 0; i < 4; ++i)
        add(419 + i, ap.lamp(s.lamp.width(), s.lamp.height(), QString::number(i + 1)));
    if (s.sifter) {
        button(402, s.viewMode, Glyph::Monitor, QStringLiteral("VIEW"));
        button(480, s.viewMode, Glyph::Monitor, QStringLiteral("LIVE"));
    } else {
        // Both ids are filled here too, with the same picture.
        button(402, s.viewMode, Glyph::Power, QStringLiteral("EXIT"));
        button(480, s.viewMode, Glyph::Power, QStringLiteral("EXIT"));
    }
    button(487, s.split, Glyph::Split, QString(), 1);
    static constexpr int kSplitCells[7] = {4, 6, 8, 9, 10, 13, 16};
    for (int i = 0; i < 7; ++i)
        button(423 + i, s.split, Glyph::Split, QString(), kSplitCells[i]);
    label(463, s.nextChannel, QStringLiteral("NEXT"));
    button(482, s.dataSearch, Glyph::Calendar, QStringLiteral("SEARCH"));
    button(483, s.smallButton, Glyph::Print);
    button(484, s.smallButton, Glyph::Save);
    button(481, s.smallButton, Glyph::Watermark);
    button(485, s.frameStep, Glyph::NextFrame);
    button(486, s.frameStep, Glyph::PrevFrame);
    // Ids count within one library: 547 is Stop here and a plain magenta picture in the recorder's
    // list.
    button(547, s.stop, Glyph::Stop);
    button(500, s.play, Glyph::Play);
    button(549, s.playFast, Glyph::PlayFast);
    button(550, s.back, Glyph::Back);
    button(548, s.backFast, Glyph::BackFast);
    button(365, s.playAll, Glyph::PlayAll);
    // Indexed by hour, giving the picture's id. The ids can't be computed from the hour: 500 is
    // the Play button, so hour 9 is 501, hours 20 and 21 are 513 and 512, and hours 22 and 23 go
    // back to 489 and 490.
    static constexpr int kHours[24] = {491, 492, 493, 494, 495, 496, 497, 498, 499, 501, 502, 503,
                                       504, 505, 506, 507, 508, 509, 510, 511, 513, 512, 489, 490};
    for (int hour = 0; hour < 24; ++hour)
        label(kHours[hour], s.hour, QString::asprintf("%02d", hour));
    add(443, ap.volumeSlider(s.volumeCell.width(), s.volumeCell.height(), 7, 20));
    TimeBar(ap, s.timeBar, out);

    if (s.sifter) {
        // The cover over the split buttons: its handle when open (Cover Off),
        // the handle when closed (Cover On) and the cover itself.
        add(544, ap.button(15, 195, Face{Glyph::CoverRight, QString(), 0, false}));
        add(543, ap.button(30, 201, Face{Glyph::CoverLeft, QString(), 0, false}));
        // The cell number is ignored, so the cover looks the same in all four cells. In a cell 201
        // high the slats run from 24 to 184 below its top, 21 lines in all.
        add(146, ap.strip(50, 201, 4, [&](QPainter& g, const QRect& c, int) {
            g.fillRect(c, palette.tray);
            g.setPen(palette.trayEdge);
            g.drawRect(c.adjusted(0, 0, -1, -1));
            for (int y = c.top() + 24; y < c.bottom() - 12; y += 8)
                g.drawLine(c.left() + 8, y, c.right() - 8, y);
        }));
    } else {
        // Ids 403 to 418 for channels 1 to 16, ending right before the lamps at 419.
        for (int i = 0; i < 16; ++i)
            label(403 + i, QSize(20, 20), QString::number(i + 1));
        label(132, QSize(110, 28), QStringLiteral("MARK"));
        label(133, QSize(110, 28), QStringLiteral("EXPORT"));
    }

    // The calendar dialog.
    add(374, CalendarDialog(ap, s));
    add(375, CalendarSheet(ap));
    label(376, s.calendarButton, QStringLiteral("UPDATE"));
    label(377, s.calendarButton, QStringLiteral("CANCEL"));
    button(378, QSize(60, 60), Glyph::Search, QStringLiteral("LOAD"));
    label(379, s.calendarButton, QStringLiteral("MD ONLY"));

    // The wait dialog, the print types, the pictures of the display.
    {
        QImage wait = ap.dialog(400, 60, QString());
        QPainter g(&wait);
        ap.drawGlyph(g, QRectF(14, 14, 32, 32), Glyph::Rotate, 0, palette.accent);
        // Ended here because add() copies the image while the painter is still in scope.
        g.end();
        add(392, wait);
    }
    add(465, ap.printType(50, 70, 0));
    add(466, ap.printType(50, 70, 1));
    add(467, ap.printType(50, 70, 2));
    add(468, ap.printType(50, 70, 3));
    // Type 4 has the id before type 0, so the five calls can't become one loop over rising ids.
    add(464, ap.printType(50, 70, 4));
    add(469, ap.card(320, 240, QStringLiteral("NO VIDEO"), QStringLiteral("No recording at this time"), false));
    if (s.sifter) {
        QImage splash(400, 240, QImage::Format_RGB32);
        // Magenta remains in the corners outside the rounded outline. Antialiasing is off so that
        // no edge pixel becomes a blend of magenta and the panel.
        splash.fill(kMagenta);
        QPainter g(&splash);
        g.setRenderHint(QPainter::Antialiasing, false);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(0, 0, 399, 239), 18, 18);
        QLinearGradient fill(0, 0, 0, 240);
        fill.setColorAt(0, palette.frame.lighter(130));
        fill.setColorAt(1, palette.frame.darker(120));
        g.setPen(palette.border);
        g.setBrush(fill);
        g.drawPath(outline);
        ap.drawGlyph(g, QRectF(30, 42, 64, 64), Glyph::Search, 0, palette.accent);
        ap.drawText(g, QRectF(104, 40, 270, 48), QStringLiteral("SIFTER"), palette.glyph, 44, true);
        ap.drawText(g, QRectF(104, 92, 270, 18), QStringLiteral("Search and Playback"), palette.label, 14, false);
        g.setPen(Qt::NoPen);
        // A light plate over x 186 to 392 and y 190 to 236, which covers the place where the
        // recorder's splash leaves room for black start-up text.
        g.setBrush(QColor(0xE4, 0xE8, 0xEE));
        g.drawRoundedRect(QRectF(186, 190, 206, 46), 6, 6);
        g.end();
        add(546, splash);
    } else {
        add(514, ap.card(320, 240, QStringLiteral("CAMERA OFF"), QStringLiteral("No video on this channel"), true));
    }
    // Pushed directly because add() sets the last field to false and this picture needs true.
    out.push_back({523, FontListPicture(), true});
    return out;
}

} // namespace

std::vector<Picture> SifterArtPictures(const Palette& palette)
{
    PlayerSizes s;
    s.sifter = true;
    s.lamp = {11, 13};
    s.viewMode = {40, 40};
    s.split = {21, 21};
    s.nextChannel = {36, 26};
    s.dataSearch = {40, 40};
    s.smallButton = {40, 25};
    s.frameStep = {32, 32};
    s.hour = {17, 17};
    s.stop = s.play = s.playFast = s.back = s.backFast = s.playAll = {32, 32};
    // Must fit the tray that PlayerPictures places for it, here 437 x 31 in a tray 452 x 72. The
    // trays are fixed numbers and don't follow these sizes.
    s.timeBar = {437, 31};
    s.volumeCell = {115, 20};
    s.calendarButton = {70, 24};
    s.calendarAt = {15, 16};
    s.buttonsAt = {273, 42};
    return PlayerPictures(palette, s);
}

std::vector<Picture> ClipperArtPictures(const Palette& palette)
{
    PlayerSizes s;
    s.sifter = false;
    s.lamp = {11, 12};
    s.viewMode = {52, 52};
    s.split = {19, 19};
    s.nextChannel = {45, 25};
    s.dataSearch = {52, 52};
    s.smallButton = {30, 22};
    s.frameStep = {28, 28};
    s.hour = {14, 15};
    s.stop = {64, 44};
    s.play = {60, 50};
    s.playFast = {65, 29};
    s.back = {60, 50};
    s.backFast = {43, 40};
    s.playAll = {43, 40};
    s.timeBar = {329, 34};
    // An upright slider for the 16 x 94 tray at the right of the bottom side, where Sifter has a
    // lying one of 115 x 20.
    s.volumeCell = {9, 85};
    s.calendarButton = {72, 26};
    s.calendarAt = {37, 50};
    // The button tray starts 6 pixels left of this, at x 258, and so clears the month's plate,
    // which ends at 37 - 3 + 215 = 249.
    s.buttonsAt = {264, 57};
    return PlayerPictures(palette, s);
}

} // namespace art
