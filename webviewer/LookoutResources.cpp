#include "webviewer/LookoutResources.h"

#include <mutex>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "ui/ResourceModule.h"
#include "webviewer/CWebDirectDraw.h"

namespace lookout {
namespace {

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
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    font.setBold(true);
    painter.setFont(font);
    const QString word = QStringLiteral("Dez-Odavev");
    const QRect box = image.rect();
    // Relief: a light edge up and left, a dark edge down and right, the face between.
    painter.setPen(QColor(250, 250, 250));
    painter.drawText(box.translated(-1, -1), Qt::AlignCenter, word);
    painter.setPen(QColor(96, 96, 96));
    painter.drawText(box.translated(1, 1), Qt::AlignCenter, word);
    painter.setPen(QColor(160, 160, 160));
    painter.drawText(box, Qt::AlignCenter, word);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int FindResource(int type, int id, const unsigned char** data, unsigned long* size)
{
    if (type != ui::kResourceBitmap || id != kNoVideoBitmapId || !data || !size)
        return 0;
    static std::once_flag once;
    static QByteArray picture;
    std::call_once(once, [] { picture = DrawNoVideoPicture(); });
    *data = reinterpret_cast<const unsigned char*>(picture.constData());
    *size = static_cast<unsigned long>(picture.size());
    return picture.isEmpty() ? 0 : 1;
}

} // namespace

std::shared_ptr<ui::Module> ResourceModule()
{
    static const std::shared_ptr<ui::Module> module = ui::Module::fromFunction("Lookout", &FindResource);
    return module;
}

} // namespace lookout
