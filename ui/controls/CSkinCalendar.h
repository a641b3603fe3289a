#pragma once
#include <cstdint>

#include <QImage>
#include <QRect>
#include <QWidget>

#include "TimeRecords.h"

// The month calendar of the search and export programs' calendar dialog: a
// whole month drawn from one sheet picture of the skin, the days with
// recordings marked, a day picked by a click, the year and the month stepped
// by small arrows. After every change by the operator it sends WM_COMMAND
// with its control id to the parent, which then reads the date.
//
// The sheet holds, from the top: the face (background, weekday header, empty
// grid); below it four columns of day pictures 1 to 31, one cell each
// (plain, marked, selected, unused); right of them the twelve digit pictures
// '0'-'9', ':' and '-'; right of those the up arrow over the down arrow
// (digit width x half the digit height each); at x = 2 x (2 x cell width +
// digit width) the previous-month arrow over the next-month arrow.
class CSkinCalendar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCells = 42; // six weeks, Sunday first

    struct Cell {
        int flag = 0;   // the day is marked
        int day = 0;    // 0: an empty cell
        int column = 0; // 0 (Sunday) to 6
    };

    explicit CSkinCalendar(QWidget* parent = nullptr);

    // FALSE for id 0 or a sheet that cannot be loaded. Otherwise the date
    // becomes today and the cells are built.
    bool Init(int bitmapId, int gridX, int gridY, int titleX, int titleY, int faceWidth, int faceHeight,
              int digitWidth, int digitHeight, int cellWidth, int cellHeight, int arrowWidth, int arrowHeight);

    // Marks day d + 1 where flags[d] is non-zero (31 entries). With `redraw`
    // the cells are rebuilt and the control repainted. FALSE for no array.
    bool SetDayFlags(const std::int32_t* flags, bool redraw);
    bool SetDayFlags(const std::uint8_t* flags, bool redraw);

    void GetDate(SYSTEMTIME* date) const;
    // Sends no command.
    void SetDate(const SYSTEMTIME& date, bool redraw);

    // TRUE while the control sends its change command.
    bool IsNotifying() const { return m_notifying; }
    bool IsSelectedDayMarked() const { return m_cells[m_selected].flag != 0; }

    // Rebuilds the 42 cells from the date and the day flags.
    void BuildCells();
    const Cell& CellAt(int index) const { return m_cells[index]; }
    int SelectedCell() const { return m_selected; }

    // The places the layout values give (control coordinates).
    QRect CellRect(int index) const;
    QRect YearUpRect() const;
    QRect YearDownRect() const;
    QRect MonthUpRect() const;
    QRect MonthDownRect() const;
    QRect PreviousMonthRect() const;
    QRect NextMonthRect() const;

    // The days of a month (February by the given year).
    static int MonthLength(int year, int month);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    template <class Flag>
    bool TakeDayFlags(const Flag* flags, bool redraw);
    // Takes (year, month, day) when it is a valid date; false otherwise.
    bool TryDate(int year, int month, int day);
    void StepMonth(int delta);
    void Changed();

    QImage m_sheet;
    SYSTEMTIME m_date = {};
    std::uint8_t m_flags[31] = {};
    Cell m_cells[kCells];
    int m_selected = 0;
    bool m_notifying = false;
    int m_gridX = 0, m_gridY = 0, m_titleX = 0, m_titleY = 0;
    int m_faceWidth = 0, m_faceHeight = 0, m_digitWidth = 0, m_digitHeight = 0;
    int m_cellWidth = 0, m_cellHeight = 0, m_arrowWidth = 0, m_arrowHeight = 0;
};
