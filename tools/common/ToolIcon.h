#pragma once
#include <QIcon>
#include <QString>

#include "ui/Color.h"

namespace tools {

// A tool's program icon (resource 128), drawn rather than stored: `letter` in
// white on a rounded square of `colour`, at 16 and 32 pixels.
QIcon ToolIcon(const QString& letter, COLORREF colour);

} // namespace tools
