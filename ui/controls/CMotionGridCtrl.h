#pragma once
#include <cstdint>

#include <QPoint>
#include <QWidget>

#include "ui/Color.h"

// The store page's mark editor: a grid of 40 x 30 cells over a 320 x 240
// area in which the left button marks cells and the right button clears
// them, dragging across. Every release posts WM_COMMAND with the control's
// id to the parent, which then reads the cell table.
class CMotionGridCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 36;      // rows of the table
    static constexpr int kColumns = 48;   // cells a row of the table
    static constexpr int kVisibleRows = 30;
    static constexpr int kVisibleColumns = 40;
    static constexpr COLORREF kLineColor = 0xFF0000;
    static constexpr COLORREF kMarkColor = 0xFF0000;
    static constexpr COLORREF kClearColor = 0xFFFFFF;
    // 1 = marked, 0 = clear; row-major.
    using CellTable = std::int32_t[kRows][kColumns];

    explicit CMotionGridCtrl(QWidget* parent = nullptr);

    // Cell size in pixels (the store page uses 8 x 8). Until it is set the
    // grid shows no cells and ignores the mouse.
    void SetCellSize(int width, int height);
    // Copies the caller's table: with `whole` every entry, otherwise only the
    // visible 30 rows x 40 columns. The caller repaints.
    void SetCells(const CellTable& cells, bool whole);
    const CellTable& Cells() const { return m_cells; }

    // TRUE when neither button is dragging.
    bool IsIdle() const { return !m_leftDrag && !m_rightDrag; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool HasCells() const { return m_cellWidth > 0 && m_cellHeight > 0; }
    // The point with the cursor kept inside the control, as its confinement does.
    QPoint Confined(const QPoint& point) const;
    // Sets the entry of the cell under `point` and repaints that cell.
    void ChangeCell(const QPoint& point, std::int32_t value);
    void Notify();

    int m_cellWidth = 0;
    int m_cellHeight = 0;
    CellTable m_cells = {};
    bool m_leftDrag = false;
    bool m_rightDrag = false;
    QPoint m_lastPoint;
};
