#pragma once
#include <cstdint>
#include <optional>

#include <QCursor>
#include <QRect>
#include <QWidget>

#include "ui/Color.h"

// The schedule page's week table: seven day columns (Sunday first) of 24 hour
// cells under a row of day names and beside a column of hours. Each cell is
// a byte of mode bits 1, 2 and 4, which the left button paints and the right
// button erases with the current drawing mode, dragging across cells. When
// the last held button is released the grid posts WM_COMMAND with its
// control id to the parent, which then reads the table.
class CScheduleGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDays = 7;
    static constexpr int kHours = 24;
    static constexpr int kTableSize = kDays * kHours; // day-major: day x 24 + hour

    explicit CScheduleGrid(QWidget* parent = nullptr);

    // FALSE for a width below 24 or a height below 25 (no cell would remain).
    // Otherwise cuts the width to a multiple of 24 and the height to a
    // multiple of 25, keeps the cursors (ids of cursor resources, taken from
    // the program's own resources first), colours and mode, copies `table`
    // when given, and places the grid at (0, 0) of its parent in the cut size.
    bool Setup(int width, int height, int paintCursorId, int eraseCursorId, COLORREF background, COLORREF label,
               unsigned mode, COLORREF bit1, COLORREF bit4, COLORREF bit2, const std::uint8_t* table);
    // FALSE for a mode above 7.
    bool SetMode(unsigned mode);
    unsigned GetMode() const { return m_mode; }
    // None of these repaints; the caller invalidates.
    bool SetTable(const std::uint8_t* table);
    void GetTable(std::uint8_t* table) const;
    void Clear();
    // TRUE when neither button is held on the grid.
    bool IsIdle() const { return !m_leftHeld && !m_rightHeld; }

    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    // The rectangle the cursor is kept in now (empty when free).
    QRect Confinement() const { return m_confine; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The table index of the cell under `point`, or -1 on the labels or outside.
    int CellAt(const QPoint& point) const;
    QPoint Confined(const QPoint& point) const;
    // Paints or erases the cell under `point` as the running drag says.
    void Apply(const QPoint& point, bool paint);
    void ShowCursor(const std::optional<QCursor>& cursor);
    QRect CellArea() const;
    void Notify();

    std::uint8_t m_table[kTableSize] = {};
    unsigned m_mode = 0;
    int m_width = 0;
    int m_height = 0;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
    COLORREF m_background = 0;
    COLORREF m_label = 0;
    COLORREF m_bit1 = 0;
    COLORREF m_bit4 = 0;
    COLORREF m_bit2 = 0;
    std::optional<QCursor> m_paintCursor;
    std::optional<QCursor> m_eraseCursor;
    bool m_painting = false;
    bool m_erasing = false;
    bool m_leftHeld = false;
    bool m_rightHeld = false;
    QRect m_confine;
};
