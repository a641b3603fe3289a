/*
 * Drags a window by keeping the pointer's offset from its corner, taken at the press, constant
 * through each move.
 */
#include "ui/CaptionDrag.h"

#include <QMouseEvent>
#include <QWidget>

namespace ui {

bool CaptionDrag::press(const QWidget& window, const QMouseEvent& event, bool onCaption)
{
    if (event.button() != Qt::LeftButton || !onCaption)
        return false;
    m_dragging = true;
    // Window at (100, 100), press at (130, 110): offset (30, 10); a pointer at (150, 115) then
    // puts the window at (120, 105).
    m_offset = event.globalPosition().toPoint() - window.pos();
    return true;
}

bool CaptionDrag::move(QWidget& window, const QMouseEvent& event) const
{
    if (!m_dragging)
        return false;
    window.move(event.globalPosition().toPoint() - m_offset);
    return true;
}

} // namespace ui
