#pragma once
// Reading printed pages back: pdfinfo's fields, and the places of the channel
// colours (StillTestSupport.h) on a page raster made by pdftoppm.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

#include "StillTestSupport.h"

namespace stilltest {

// A field of pdfinfo's report, without the padding.
inline std::string InfoField(const std::string& info, const std::string& name)
{
    const std::size_t at = info.find(name + ":");
    if (at == std::string::npos)
        return {};
    std::size_t from = info.find_first_not_of(' ', at + name.size() + 1);
    const std::size_t end = info.find('\n', at);
    return from == std::string::npos || from > end ? std::string() : info.substr(from, end - from);
}

// Which channel colour (or -1 white, -2 anything else) a page pixel shows.
inline int ClassOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r > 245 && g > 245 && b > 245)
        return -1;
    int best = -2, bestDistance = 3 * 40 * 40;
    for (int channel = 0; channel < 16; ++channel) {
        const stilltest::Rgb c = stilltest::ChannelColor(channel);
        const int d = (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
        if (d < bestDistance) {
            bestDistance = d;
            best = channel;
        }
    }
    return best;
}

// The places found on a page picture: for each channel colour, the bounding
// boxes of its connected areas (so a channel printed twice gives two), top to
// bottom, then left to right. Specks at the edges of other things are left out.
struct Found {
    QRect box;
    int pixels = 0;
};
inline std::map<int, std::vector<Found>> FindPlaces(const QImage& page)
{
    const int w = page.width(), h = page.height();
    std::vector<int> cls(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cls[static_cast<std::size_t>(y) * w + x] = ClassOf(page.pixel(x, y));
    std::vector<bool> seen(cls.size(), false);
    std::map<int, std::vector<Found>> places;
    std::vector<int> stack;
    for (std::size_t start = 0; start < cls.size(); ++start) {
        if (seen[start] || cls[start] < 0)
            continue;
        const int c = cls[start];
        Found f;
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        stack.assign(1, static_cast<int>(start));
        seen[start] = true;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w, y = at / w;
            ++f.pixels;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                    continue;
                const std::size_t k = static_cast<std::size_t>(n[1]) * w + n[0];
                if (!seen[k] && cls[k] == c) {
                    seen[k] = true;
                    stack.push_back(static_cast<int>(k));
                }
            }
        }
        f.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
        if (f.box.width() > 8 && f.box.height() > 8)
            places[c].push_back(f);
    }
    for (auto& [channel, list] : places)
        std::sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
            return a.box.y() != b.box.y() ? a.box.y() < b.box.y() : a.box.x() < b.box.x();
        });
    return places;
}

} // namespace stilltest
