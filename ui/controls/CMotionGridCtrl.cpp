#include "ui/controls/CMotionGridCtrl.h"

#include <algorithm>
#include <cstring>

#include <QMouseEvent>
#include <QPainter>

#include "ui/Dc.h"
#include "ui/Dialog.h"

namespace {

constexpr int kAreaWidth = 320;
constexpr int kAreaHeight = 240;
// The marked cells are laid out 8 pixels a cell when the whole grid is drawn.
constexpr int kWalkStep = 8;

} // namespace

CMotionGridCtrl::CMotionGridCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMotionGridCtrl::SetCellSize(int width, int height)
{
    m_cellWidth = std::max(0, width);
    m_cellHeight = std::max(0, height);
    update();
}

void CMotionGridCtrl::SetCells(const CellTable& cells, bool whole)
{
    if (whole) {
        std::memcpy(m_cells, cells, sizeof(m_cells));
        return;
    }
    for (int row = 0; row < kVisibleRows; ++row)
        std::memcpy(m_cells[row], cells[row], kVisibleColumns * sizeof(std::int32_t));
}

void CMotionGridCtrl::paintEvent(QPaintEvent*)
{
    // The whole picture is drawn off-screen and copied in one step; a cell
    // changed by the mouse repaints only its own rectangle.
    ui::MemoryDc dc(std::max(1, width()), std::max(1, height()));
    dc.fillRect(ui::Rect::fromSize(0, 0, width(), height()), 0xFFFFFF);
    if (HasCells()) {
        dc.setPen(kLineColor);
        for (int x = 0; x <= kAreaWidth; x += m_cellWidth) {
            dc.moveTo(x, -1);
            dc.lineTo(x, kAreaHeight - 1);
        }
        for (int k = 0; k * m_cellHeight <= kAreaHeight; ++k) {
            dc.moveTo(0, k * m_cellHeight - 2);
            dc.lineTo(kAreaWidth, k * m_cellHeight - 2);
        }
        for (int row = 0; row < kVisibleRows; ++row)
            for (int column = 0; column < kVisibleColumns; ++column) {
                if (m_cells[row][column] != 1)
                    continue;
                const int cx = (column * kWalkStep / m_cellWidth) * m_cellWidth;
                const int cy = (row * kWalkStep / m_cellHeight) * m_cellHeight;
                dc.fillRect({cx + 2, cy, cx + m_cellWidth - 1, cy + m_cellHeight - 3}, kMarkColor);
            }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, dc.image());
}

QPoint CMotionGridCtrl::Confined(const QPoint& point) const
{
    return {std::clamp(point.x(), 0, std::max(0, width() - 1)), std::clamp(point.y(), 0, std::max(0, height() - 1))};
}

void CMotionGridCtrl::ChangeCell(const QPoint& point, std::int32_t value)
{
    const int column = point.x() / m_cellWidth;
    const int row = point.y() / m_cellHeight;
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows)
        return;
    m_cells[row][column] = value;
    const int cx = column * m_cellWidth, cy = row * m_cellHeight;
    update(QRect(cx + 2, cy, m_cellWidth - 3, m_cellHeight - 3));
}

void CMotionGridCtrl::Notify()
{
    ui::postCommandToParent(this);
}

void CMotionGridCtrl::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!HasCells())
        return;
    const QPoint point = Confined(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_leftDrag = true;
        m_lastPoint = point;
        ChangeCell(point, 1);
    } else if (event->button() == Qt::RightButton) {
        m_rightDrag = true;
        m_lastPoint = point;
        ChangeCell(point, 0);
    }
}

void CMotionGridCtrl::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CMotionGridCtrl::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!HasCells())
        return;
    const QPoint point = Confined(event->position().toPoint());
    if (m_leftDrag)
        ChangeCell(point, 1);
    if (m_rightDrag)
        ChangeCell(point, 0);
}

void CMotionGridCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!HasCells())
        return;
    if (event->button() == Qt::LeftButton)
        m_leftDrag = false;
    else if (event->button() == Qt::RightButton)
        m_rightDrag = false;
    else
        return;
    Notify();
}
