/*
 * Builds a small modal dialog from a template made on the spot, puts the picture into its first
 * label and returns once the box is closed.
 */
#include "ui/AboutBox.h"

#include <QLabel>

#include "ui/Dialog.h"

namespace ui {

void aboutBox(QWidget* parent, const QString& name, const QString& title, const QString& text,
              const QPixmap& picture)
{
    Dialog box(parent, Dialog::Kind::TopLevel);
    box.setObjectName(name);
    // The template holds bare pointers into these strings, so both must outlive buildControls.
    const std::string titleText = title.toStdString(), lineText = text.toStdString();
    DialogTemplate t;
    t.width = 280;
    t.height = 90;
    t.title = titleText.c_str();
    t.controls = {
        {-1, ControlKind::Picture, 16, 16, 32, 32, 0, nullptr},
        {-1, ControlKind::Label, 64, 22, 200, 16, 0, lineText.c_str()},
        {kIdOk, ControlKind::PushButton, 200, 56, 64, 22, 0, "OK"},
    };
    box.buildControls(t);
    // value(0) gives null when no label exists; the picture is then skipped.
    if (auto* label = box.findChildren<QLabel*>().value(0))
        label->setPixmap(picture);
    box.doModal();
}

} // namespace ui
