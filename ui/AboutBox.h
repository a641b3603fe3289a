#pragma once
#include <QPixmap>
#include <QString>

class QWidget;

namespace ui {

// A program's About box, run modally: `picture` (32 x 32) at the top left,
// one line of `text` beside it and OK. The box's object name is `name`.
void aboutBox(QWidget* parent, const QString& name, const QString& title, const QString& text,
              const QPixmap& picture);

} // namespace ui
