/*
 * Draws flat-coloured bitmaps in memory and offers them to the controls through the resource
 * chain. The pictures are encoded on the first lookup and kept in a static table, so the pointers
 * handed out stay valid after a PictureResources object has gone. That object only installs and
 * removes the two lookup functions. The remaining helpers check what a control did: the commands
 * it sent and the picture it drew.
 */
#include "ControlPictures.h"

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include "ui/Dialog.h"
#include "ui/Module.h"
#include "ui/ResourceModule.h"
#include "ui/controls/ScheduleCursors.h"

namespace control_pictures {
namespace {

QByteArray Bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QImage Flat(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage Thumb(QRgb outside, QRgb inside)
{
    QImage image = Flat(11, 31, inside);
    for (int y = 0; y < 31; ++y) {
        image.setPixel(0, y, outside);
        image.setPixel(10, y, outside);
    }
    return image;
}

// Builds a 209 x 796 sheet: the face on top, 31 rows of day cells below it and the small pieces to
// their right. Day 15 of column 2, for example, starts at (54, 456).
QImage Sheet()
{
    constexpr int faceW = 209, faceH = 176, cellW = 27, cellH = 20, digitW = 11, digitH = 10, arrow = 13;
    QImage sheet = Flat(faceW, faceH + 31 * cellH, 0xFF000000);
    QPainter g(&sheet);
    g.fillRect(QRect(0, 0, faceW, faceH), QColor::fromRgb(kFaceColour));
    for (int column = 0; column < 4; ++column)
        for (int day = 1; day <= 31; ++day)
            g.fillRect(QRect(column * cellW, faceH + (day - 1) * cellH, cellW, cellH),
                       QColor::fromRgb(DayColour(column, day)));
    for (int k = 0; k < 12; ++k)
        g.fillRect(QRect(4 * cellW, faceH + k * digitH, digitW, digitH), QColor::fromRgb(DigitColour(k)));
    g.fillRect(QRect(4 * cellW + digitW, faceH, digitW, digitH / 2), QColor::fromRgb(kUpArrowColour));
    g.fillRect(QRect(4 * cellW + digitW, faceH + digitH / 2, digitW, digitH / 2), QColor::fromRgb(kDownArrowColour));
    // The pieces stand side by side: digits from x = 108, the up and down arrows from 119, and
    // these two from 130.
    const int px = 2 * (2 * cellW + digitW);
    g.fillRect(QRect(px, faceH, arrow, arrow), QColor::fromRgb(kPreviousColour));
    g.fillRect(QRect(px, faceH + arrow, arrow, arrow), QColor::fromRgb(kNextColour));
    return sheet;
}

const std::map<int, QByteArray>& Table()
{
    static const std::map<int, QByteArray> table = [] {
        std::map<int, QByteArray> t;
        QImage tt = Flat(15, 12, 0xFFFFFFFF);
        // The temporary painter is destroyed at the end of this statement, so drawing is finished
        // before Bmp reads the image.
        QPainter(&tt).fillRect(QRect(2, 2, 11, 8), QColor::fromRgb(kNavy));
        t[kFontImages] = Bmp(tt);
        t[kCalendarSheet] = Bmp(Sheet());
        t[kBarBack] = Bmp(Flat(40, 31, kBackColour));
        t[kThumbMask] = Bmp(Thumb(0xFFFFFFFF, 0xFF000000));
        t[kThumb] = Bmp(Thumb(0xFF000000, kThumbColour));
        t[kDraggedThumb] = Bmp(Thumb(0xFF000000, kDraggedColour));
        t[kFocusThumb] = Bmp(Thumb(0xFF000000, kFocusColour));
        QImage bar = Flat(421, 15, 0);
        for (int x = 0; x < bar.width(); ++x)
            for (int y = 0; y < bar.height(); ++y)
                bar.setPixel(x, y, ColumnColour(x));
        t[kMarkBar] = Bmp(bar);
        return t;
    }();
    return table;
}

// Returns 1 with pointers into the static table, which does not change once built. For another
// type or an unknown id it returns 0 and leaves the outputs alone.
int Find(int type, int id, const unsigned char** data, unsigned long* size)
{
    if (type != ui::kResourceBitmap)
        return 0;
    auto it = Table().find(id);
    if (it == Table().end())
        return 0;
    *data = reinterpret_cast<const unsigned char*>(it->second.constData());
    *size = static_cast<unsigned long>(it->second.size());
    return 1;
}

int FindOwn(int type, int id, const unsigned char** data, unsigned long* size)
{
    const auto& entries = schedule_cursors::Entries();
    return ui::findResource(entries.data(), entries.size(), type, id, data, size);
}

} // namespace

// Red tells the column and green the day. The largest values, 0xD0 and 248, still fit a byte, so
// no two cells share a colour.
QRgb DayColour(int column, int day) { return qRgb(0x10 + column * 0x40, day * 8, 0x80); }

QRgb DigitColour(int digit) { return qRgb(0x20, 0x20 + digit * 16, 0xF0); }

// 421 columns do not fit in one byte, so red takes the high part: column 300 has red 1 and blue
// 44.
QRgb ColumnColour(int x) { return qRgb(x >> 8, 0xC0, x & 0xFF); }

PictureResources::PictureResources()
{
    ui::ResourceChain::setCurrent(ui::Module::fromFunction("ControlPictures", &Find));
    ui::ResourceChain::setExecutable(ui::Module::fromFunction("Recorder", &FindOwn));
}

PictureResources::~PictureResources()
{
    ui::ResourceChain::setCurrent(nullptr);
    ui::ResourceChain::setExecutable(nullptr);
}

// Events are pumped first so that posted messages have arrived. The count covers all that `parent`
// has recorded, including messages from before this call.
int CommandsFrom(controls_test::RecordingParent& parent, const QWidget* control, int id)
{
    controls_test::pumpEvents();
    for (const auto& m : parent.messages) {
        EXPECT_EQ(m.message, ui::kWmCommand);
        EXPECT_EQ(m.wParam, ui::makeWParam(id, 0));
        EXPECT_EQ(m.lParam, reinterpret_cast<std::intptr_t>(control));
    }
    return static_cast<int>(parent.messages.size());
}

std::string CompareWithReference(const QImage& image, const char* name)
{
    const QString path = QStringLiteral(UI_CONTROLS_TEST_DATA "/%1.png").arg(QString::fromLatin1(name));
    const QImage shot = image.convertToFormat(QImage::Format_RGB32);
    // In update mode nothing is compared, and the empty result counts as a match.
    if (std::getenv("SENTRY_UPDATE_SCREENSHOTS")) {
        shot.save(path, "PNG");
        return {};
    }
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (reference.isNull())
        return "no reference picture " + path.toStdString();
    // Must precede the loop, which reads both pictures at the same coordinates.
    if (reference.size() != shot.size())
        return "size differs from " + path.toStdString();
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            differing += shot.pixel(x, y) != reference.pixel(x, y);
    if (differing == 0)
        return {};
    return std::to_string(differing) + " pixels differ from " + path.toStdString();
}

} // namespace control_pictures
