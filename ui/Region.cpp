#include "ui/Region.h"

#include <vector>

namespace ui {

QRegion regionFromKey(const QImage& image, COLORREF key, const QRect& part)
{
    const QRect area = part.isNull() ? image.rect() : part.intersected(image.rect());
    if (area.isEmpty())
        return {};
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const QRgb k = toQRgb(key) & 0x00FFFFFF;
    // One-pixel-high runs of the pixels that are not the key, row by row.
    std::vector<QRect> runs;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        int x = area.left();
        while (x <= area.right()) {
            while (x <= area.right() && (row[x] & 0x00FFFFFF) == k)
                ++x;
            const int start = x;
            while (x <= area.right() && (row[x] & 0x00FFFFFF) != k)
                ++x;
            if (x > start)
                runs.emplace_back(start - area.left(), y - area.top(), x - start, 1);
        }
    }
    QRegion region;
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    return region;
}

} // namespace ui
