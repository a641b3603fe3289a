#include "ui/controls/CScheduleGrid.h"

#include <algorithm>
#include <cstring>

#include <QMouseEvent>
#include <QPainter>

#include "ui/Cursors.h"
#include "ui/Dc.h"
#include "ui/Dialog.h"
#include "ui/Fonts.h"
#include "ui/Module.h"

namespace {

const char* const kDayNames[CScheduleGrid::kDays] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// The program's own cursor first, then the resource search.
std::optional<QCursor> LoadCursor(int id)
{
    if (const auto own = ui::ResourceChain::executable())
        if (auto cursor = ui::loadCursor(id, own.get()))
            return cursor;
    return ui::loadCursor(id);
}

} // namespace

CScheduleGrid::CScheduleGrid(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
}

bool CScheduleGrid::Setup(int width, int height, int paintCursorId, int eraseCursorId, COLORREF background,
                          COLORREF label, unsigned mode, COLORREF bit1, COLORREF bit4, COLORREF bit2,
                          const std::uint8_t* table)
{
    // Below one cell a column or a row the cuts leave nothing to divide by.
    if (width < 24 || height < 25)
        return false;
    m_width = width - width % 24;
    m_height = height - height % 25;
    m_cellWidth = m_width / 8;
    m_cellHeight = m_height / 25;
    m_paintCursor = LoadCursor(paintCursorId);
    m_eraseCursor = LoadCursor(eraseCursorId);
    m_background = background;
    m_label = label;
    m_mode = mode & 7;
    m_bit1 = bit1;
    m_bit4 = bit4;
    m_bit2 = bit2;
    if (table)
        std::memcpy(m_table, table, kTableSize);
    setGeometry(0, 0, m_width, m_height);
    return true;
}

bool CScheduleGrid::SetMode(unsigned mode)
{
    if (mode > 7)
        return false;
    m_mode = mode;
    return true;
}

bool CScheduleGrid::SetTable(const std::uint8_t* table)
{
    if (!table)
        return false;
    std::memcpy(m_table, table, kTableSize);
    return true;
}

void CScheduleGrid::GetTable(std::uint8_t* table) const
{
    if (table)
        std::memcpy(table, m_table, kTableSize);
}

void CScheduleGrid::Clear() { std::memset(m_table, 0, kTableSize); }

QRect CScheduleGrid::CellArea() const
{
    return QRect(m_cellWidth, m_cellHeight, kDays * m_cellWidth, kHours * m_cellHeight);
}

int CScheduleGrid::CellAt(const QPoint& point) const
{
    if (m_cellWidth <= 0 || m_cellHeight <= 0 || point.x() < 0 || point.y() < 0)
        return -1;
    const int day = point.x() / m_cellWidth - 1;
    const int hour = point.y() / m_cellHeight - 1;
    if (day < 0 || day >= kDays || hour < 0 || hour >= kHours)
        return -1;
    return day * kHours + hour;
}

QPoint CScheduleGrid::Confined(const QPoint& point) const
{
    if (m_confine.isEmpty())
        return point;
    return {std::clamp(point.x(), m_confine.left(), m_confine.right()),
            std::clamp(point.y(), m_confine.top(), m_confine.bottom())};
}

void CScheduleGrid::Apply(const QPoint& point, bool paint)
{
    const int cell = CellAt(point);
    if (cell < 0)
        return;
    if (paint)
        m_table[cell] = static_cast<std::uint8_t>(m_table[cell] | m_mode);
    else
        m_table[cell] = static_cast<std::uint8_t>(m_table[cell] & ~m_mode);
}

void CScheduleGrid::ShowCursor(const std::optional<QCursor>& cursor)
{
    if (cursor)
        setCursor(*cursor);
    else
        setCursor(Qt::ArrowCursor);
}

void CScheduleGrid::Notify()
{
    ui::postCommandToParent(this);
}

void CScheduleGrid::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const bool left = event->button() == Qt::LeftButton;
    if (!left && event->button() != Qt::RightButton)
        return;
    (left ? m_leftHeld : m_rightHeld) = true;
    const QPoint point = Confined(event->position().toPoint());
    if (CellAt(point) < 0)
        return;
    // A second button keeps the drag the first one began.
    if (left ? m_erasing : m_painting) {
        Apply(point, !left);
    } else {
        (left ? m_painting : m_erasing) = true;
        ShowCursor(left ? m_paintCursor : m_eraseCursor);
        Apply(point, left);
    }
    m_confine = CellArea();
    update();
}

void CScheduleGrid::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CScheduleGrid::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint point = Confined(event->position().toPoint());
    if (m_painting)
        Apply(point, true);
    else if (m_erasing)
        Apply(point, false);
    update();
}

void CScheduleGrid::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool left = event->button() == Qt::LeftButton;
    if (!left && event->button() != Qt::RightButton)
        return;
    (left ? m_leftHeld : m_rightHeld) = false;
    bool& running = left ? m_painting : m_erasing;
    if (running) {
        running = false;
        setCursor(Qt::ArrowCursor);
        m_confine = QRect();
    }
    const bool otherHeld = left ? m_rightHeld : m_leftHeld;
    const bool otherRuns = left ? m_erasing : m_painting;
    if (otherHeld) {
        if (otherRuns) {
            ShowCursor(left ? m_eraseCursor : m_paintCursor);
            m_confine = rect();
        }
        return;
    }
    Notify();
}

void CScheduleGrid::paintEvent(QPaintEvent*)
{
    ui::MemoryDc dc(std::max(1, width()), std::max(1, height()));
    const int w = m_width, h = m_height, cw = m_cellWidth, ch = m_cellHeight;
    dc.fillRect(ui::Rect::fromSize(0, 0, width(), height()), m_background);
    if (cw > 0 && ch > 0) {
        dc.selectFont(ui::defaultGuiFont());
        dc.setBkMode(ui::BkMode::Transparent);
        dc.setTextColor(m_label ^ 0xFFFFFF);
        constexpr unsigned kCentred = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
        for (int column = 1; column <= kDays; ++column) {
            const ui::Rect cell = ui::Rect::fromSize(column * cw, 0, cw, ch);
            dc.fillRect(cell, m_label);
            dc.drawText(QString::fromLatin1(kDayNames[column - 1]), cell, kCentred);
            dc.moveTo(column * cw, 0);
            dc.lineTo(column * cw, h);
        }
        for (int row = 0; row <= kHours; ++row) {
            const ui::Rect cell = ui::Rect::fromSize(0, row * ch, cw, ch);
            dc.fillRect(cell, m_label);
            if (row > 0)
                dc.drawText(QString::number(row - 1), cell, kCentred);
            dc.moveTo(0, row * ch);
            dc.lineTo(w, row * ch);
        }
        // Three bands a cell (bits 1, 4, 2 from the left), one pixel clear of
        // the cell's lines on every side.
        const int band = cw / 3;
        const COLORREF colours[3] = {m_bit1, m_bit4, m_bit2};
        const std::uint8_t bits[3] = {1, 4, 2};
        for (int day = 0; day < kDays; ++day)
            for (int hour = 0; hour < kHours; ++hour) {
                const std::uint8_t value = m_table[day * kHours + hour];
                const int x0 = (day + 1) * cw, y0 = (hour + 1) * ch;
                for (int b = 0; b < 3; ++b) {
                    if (!(value & bits[b]))
                        continue;
                    const int left = std::max(x0 + b * band, x0 + 2);
                    const int right = std::min(x0 + (b + 1) * band, x0 + cw - 1);
                    dc.fillRect({left, y0 + 2, right, y0 + ch - 1}, colours[b]);
                }
            }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, dc.image());
}
