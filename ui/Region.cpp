#include "ui/Region.h"

#include <utility>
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
    // Runs of the pixels that are not the key, row by row; a row whose runs
    // equal the row above's extends those rectangles, so that the region is
    // in Qt's banded form.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, runs;
    std::size_t bandStart = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        runs.clear();
        int x = area.left();
        while (x <= area.right()) {
            while (x <= area.right() && (row[x] & 0x00FFFFFF) == k)
                ++x;
            const int start = x;
            while (x <= area.right() && (row[x] & 0x00FFFFFF) != k)
                ++x;
            if (x > start)
                runs.emplace_back(start - area.left(), x - start);
        }
        if (y > area.top() && runs == previous && !runs.empty()) {
            for (std::size_t i = bandStart; i < rects.size(); ++i)
                rects[i].setHeight(rects[i].height() + 1);
        } else {
            bandStart = rects.size();
            for (const auto& [left, width] : runs)
                rects.emplace_back(left, y - area.top(), width, 1);
        }
        previous.swap(runs);
    }
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

} // namespace ui
