#pragma once
#include <string_view>

#include <QFont>
#include <QImage>

#include "ui/Color.h"

namespace ui {

// A caption text with its shadow one pixel right and down, on a transparent
// picture just large enough for both: drawn onto a video surface with
// Dc::bitBlt at the text's place. (Text drawn straight into an RGB565
// surface leaves stray pixels beside it; through this picture it does not.)
QImage shadowTextImage(const QFont& font, std::string_view text, COLORREF main, COLORREF shadow);
// The same with an outline one pixel left, right, above and below the text:
// the text itself stands one pixel right of and below the picture's corner.
QImage outlinedTextImage(const QFont& font, std::string_view text, COLORREF main, COLORREF outline);

} // namespace ui
