#pragma once
#include <QImage>
#include <QRect>
#include <QRegion>

#include "ui/Color.h"

namespace ui {

// The pixels of `part` of `image` (the whole image when `part` is null) that
// are not of colour `key`, as a region with its origin at the part's
// top-left corner: the shape a skinned window or control takes.
QRegion regionFromKey(const QImage& image, COLORREF key, const QRect& part = QRect());

} // namespace ui
