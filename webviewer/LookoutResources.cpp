/*
 * Draws the viewer's pictures in code and serves them by number, as if they came from a resource
 * file. Each drawing function paints a QImage and turns it into PNG bytes with Png. The first
 * valid request to FindResource draws the whole set into a map; later requests just look up the
 * bytes. ResourceModule wraps that lookup in one shared ui::Module, which is how the rest of the
 * program reaches the pictures.
 */
#include "webviewer/LookoutResources.h"

#include <map>
#include <mutex>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

#include "ui/ResourceModule.h"
#include "webviewer/CWebDirectDraw.h"
#include "webviewer/LookoutIds.h"

namespace lookout {
namespace {

// The buffer writes straight into the byte array. If encoding yields nothing the array stays
// empty, and FindResource then reports the picture as not found.
QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QFont Face(int pixels, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Sized in pixels, not points, so the lettering keeps its place in the fixed-size pictures
    // whatever the screen resolution.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The no-video picture: the word "Dez-Odavev" in grey relief lettering on a
// light grey gradient, 320 x 240, as a PNG file image.
QByteArray DrawNoVideoPicture()
{
    QImage image(CWebDirectDraw::kNoVideoWidth, CWebDirectDraw::kNoVideoHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0.0, QColor(232, 232, 232));
    gradient.setColorAt(1.0, QColor(176, 176, 176));
    painter.fillRect(image.rect(), gradient);
    painter.setFont(Face(36, true));
    const QString word = QStringLiteral("Dez-Odavev");
    const QRect box = image.rect();
    // Relief: a light edge up and left, a dark edge down and right, the face between.
    painter.setPen(QColor(250, 250, 250));
    painter.drawText(box.translated(-1, -1), Qt::AlignCenter, word);
    painter.setPen(QColor(96, 96, 96));
    painter.drawText(box.translated(1, 1), Qt::AlignCenter, word);
    painter.setPen(QColor(160, 160, 160));
    painter.drawText(box, Qt::AlignCenter, word);
    // Painting ends before the image is encoded, so the PNG holds the finished picture.
    painter.end();
    return Png(image);
}


// A strip of four button cells (normal, pressed, mouse over, disabled) with
// rounded faces on the transparent colour 0xFF00FF.
QByteArray DrawButtonStrip(int width, int height, const QString& label)
{
    // The cells lie side by side: for a 106 x 20 button the strip is 424 x 20 and cell 3 starts at
    // x = 318.
    QImage image(width * 4, height, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    QPainter painter(&image);
    static const QColor faces[4] = {QColor(40, 84, 140), QColor(24, 52, 96), QColor(64, 116, 184),
                                    QColor(150, 150, 150)};
    for (int cell = 0; cell < 4; ++cell) {
        const QRect box(cell * width, 0, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(faces[cell]);
        // Leaves one pixel of the transparent colour round the face: a 106 x 20 cell gets a 104 x
        // 18 face. Shapes are drawn without smoothing here, so no blended edge colour spoils the
        // match with the transparent colour.
        painter.drawRect(box.adjusted(1, 1, -1, -1));
        painter.setPen(cell == 3 ? QColor(210, 210, 210) : QColor(255, 255, 255));
        // The letters are 8 pixels smaller than the cell, 12 for height 20 and 8 for height 16, so
        // a height of 8 or less would give no usable font size.
        painter.setFont(Face(height - 8, true));
        // The pressed cell's label moves one pixel right and down, which makes the button seem to
        // sink.
        painter.drawText(box.translated(cell == 1 ? 1 : 0, cell == 1 ? 1 : 0), Qt::AlignCenter, label);
    }
    painter.end();
    return Png(image);
}

// The connect dialog's background: a title band, the field names left of
// the edits and the "Save" text beside the check box.
QByteArray DrawConnectBackground()
{
    QImage image(300, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0.0, QColor(222, 230, 240));
    gradient.setColorAt(1.0, QColor(176, 190, 210));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(0, 0, 300, 38), QColor(32, 64, 112));
    painter.setPen(Qt::white);
    painter.setFont(Face(16, true));
    painter.drawText(QRect(14, 0, 240, 38), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Dez-Odavev Web"));
    painter.setPen(QColor(24, 32, 48));
    painter.setFont(Face(11, true));
    const struct {
        int y;
        const char* text;
    } names[] = {{52, "Address"}, {72, "Port"}, {99, "User ID"}, {119, "Password"}};
    for (const auto& name : names)
        painter.drawText(QRect(46, name.y, 88, 16), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(name.text));
    painter.drawText(QRect(66, 154, 60, 16), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Save"));
    painter.setPen(QColor(120, 136, 160));
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so 299 x
    // 199 puts the right and bottom lines on the last column and row of the 300 x 200 picture.
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    painter.end();
    return Png(image);
}

// The toolbox picture, 16 x 15: a small camera eye.
QByteArray DrawToolboxPicture()
{
    QImage image(16, 15, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter painter(&image);
    painter.setPen(QColor(0, 0, 0));
    painter.setBrush(QColor(40, 84, 140));
    painter.drawRect(1, 4, 10, 7);
    painter.drawPolygon(QPolygon({QPoint(11, 6), QPoint(14, 4), QPoint(14, 11), QPoint(11, 9)}));
    painter.end();
    return Png(image);
}

// Returns 1 with a pointer to the PNG bytes and their size, or 0 with both outputs untouched. The
// bytes belong to the map, so callers must not free them.
int FindResource(int type, int id, const unsigned char** data, unsigned long* size)
{
    if (type != ui::kResourceBitmap || !data || !size)
        return 0;
    static std::once_flag once;
    static std::map<int, QByteArray> pictures;
    // Threads asking at the same time wait here until one has drawn everything. The map is not
    // changed afterwards, so lookups need no lock and the pointers handed out stay valid.
    std::call_once(once, [] {
        pictures[kNoVideoBitmapId] = DrawNoVideoPicture();
        pictures[kIdbToolbox] = DrawToolboxPicture();
        pictures[kIdbCloseButton] = DrawButtonStrip(16, 16, QStringLiteral("X"));
        pictures[kIdbConnectButton] = DrawButtonStrip(106, 20, QStringLiteral("CONNECT"));
        pictures[kIdbConnectBack] = DrawConnectBackground();
    });
    const auto found = pictures.find(id);
    if (found == pictures.end() || found->second.isEmpty())
        return 0;
    *data = reinterpret_cast<const unsigned char*>(found->second.constData());
    *size = static_cast<unsigned long>(found->second.size());
    return 1;
}

} // namespace

std::shared_ptr<ui::Module> ResourceModule()
{
    static const std::shared_ptr<ui::Module> module = ui::Module::fromFunction("Lookout", &FindResource);
    return module;
}

} // namespace lookout
