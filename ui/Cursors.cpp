/*
 * Finds a cursor's picture data in one module or along the resource chain, decodes it with QImage
 * and builds a QCursor with the hot spot read from the picture's text entries.
 */
#include "ui/Cursors.h"

#include <QImage>
#include <QPixmap>

#include "ui/Module.h"

namespace ui {

std::optional<QCursor> loadCursor(int id, const Module* module)
{
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    const bool found = module ? module->find(kResourceCursor, id, &data, &size)
                              : ResourceChain::find(kResourceCursor, id, &data, &size);
    if (!found)
        return std::nullopt;
    const QImage image = QImage::fromData(data, static_cast<int>(size));
    if (image.isNull())
        return std::nullopt;
    bool okX = false, okY = false;
    int x = image.text(QStringLiteral("HotspotX")).toInt(&okX);
    int y = image.text(QStringLiteral("HotspotY")).toInt(&okY);
    // A missing, non-numeric or outside value falls back to 0, each axis on its own: in a
    // 32-pixel-wide picture 31 is kept and 32 becomes 0.
    if (!okX || x < 0 || x >= image.width())
        x = 0;
    if (!okY || y < 0 || y >= image.height())
        y = 0;
    return QCursor(QPixmap::fromImage(image), x, y);
}

} // namespace ui
