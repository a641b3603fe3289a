#pragma once
// A window moved by a part of it that stands for its title bar (a caption
// band it paints itself): a left press there starts the drag, each mouse
// move keeps the window where it was taken under the pointer, and the
// release ends the drag.
#include <QPoint>

class QMouseEvent;
class QWidget;

namespace ui {

class CaptionDrag {
public:
    // A left-button press with `onCaption` starts dragging `window`; true
    // when the press was taken.
    bool press(const QWidget& window, const QMouseEvent& event, bool onCaption);
    // While dragging, moves `window` with the pointer; true then.
    bool move(QWidget& window, const QMouseEvent& event) const;
    void release() { m_dragging = false; }
    bool dragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_offset; // from the window's place to the pointer
};

} // namespace ui
