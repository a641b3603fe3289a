/*
 * Keeps one date and 31 day flags and derives from them the 42 cells that painting and clicks
 * read. A click on a day or an arrow offers a new date to TryDate, which takes it only when valid;
 * Changed then rebuilds the cells, repaints and tells the parent, in that order. SetDate and
 * SetDayFlags send nothing and rebuild only on request. Init has to succeed first, since without a
 * sheet painting and clicks do nothing.
 */
#include "ui/controls/CSkinCalendar.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "platform/LocalTime.h"
#include "ui/Dc.h"
#include "ui/Dialog.h"
#include "ui/Module.h"

namespace {

bool IsValidDate(const SYSTEMTIME& time, int year, int month, int day)
{
    // The range test comes before the narrowing to 16 bits: a year of 65537 would otherwise wrap
    // to 1 and could pass.
    if (year < 0 || year > 0xFFFF || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    SYSTEMTIME t = time;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    return platform::IsValidSystemTime(t);
}

// Sunday = 0; 0 for a date the calendar cannot place.
int WeekdayOf(int year, int month, int day)
{
    // The round trip through a file time yields the weekday: the way back fills wDayOfWeek from
    // the date, while the record built here leaves it 0.
    SYSTEMTIME t = {};
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    const auto ft = platform::ToFileTime(t);
    if (!ft)
        return 0;
    const auto st = platform::ToSystemTime(*ft);
    return st ? st->wDayOfWeek : 0;
}

} // namespace

CSkinCalendar::CSkinCalendar(QWidget* parent) : QWidget(parent) {}

int CSkinCalendar::MonthLength(int year, int month)
{
    // Leap years are left to the platform's date check: 29 February exists in 2024, giving 29, but
    // not in 2023, giving 28.
    if (month == 2)
        return IsValidDate(SYSTEMTIME{}, year, 2, 29) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return 30;
    return 31;
}

bool CSkinCalendar::Init(int bitmapId, int gridX, int gridY, int titleX, int titleY, int faceWidth, int faceHeight,
                         int digitWidth, int digitHeight, int cellWidth, int cellHeight, int arrowWidth,
                         int arrowHeight)
{
    // The old sheet is replaced even when loading fails, so a failed Init leaves a control that
    // draws nothing, whatever it showed before.
    m_sheet = bitmapId != 0 ? ui::loadBitmap(bitmapId) : QImage();
    if (m_sheet.isNull())
        return false;
    m_gridX = gridX;
    m_gridY = gridY;
    m_titleX = titleX;
    m_titleY = titleY;
    m_faceWidth = faceWidth;
    m_faceHeight = faceHeight;
    m_digitWidth = digitWidth;
    m_digitHeight = digitHeight;
    m_cellWidth = cellWidth;
    m_cellHeight = cellHeight;
    m_arrowWidth = arrowWidth;
    m_arrowHeight = arrowHeight;
    m_date = platform::LocalSystemTime();
    BuildCells();
    return true;
}

template <class Flag>
bool CSkinCalendar::TakeDayFlags(const Flag* flags, bool redraw)
{
    if (!flags)
        return false;
    // Reads 31 entries whatever the month's length, so the array must hold them all.
    for (int d = 0; d < 31; ++d)
        m_flags[d] = flags[d] != 0;
    // Without a redraw the cells keep the old marks, and IsSelectedDayMarked answers from them,
    // until the next BuildCells.
    if (redraw) {
        BuildCells();
        repaint();
    }
    return true;
}

bool CSkinCalendar::SetDayFlags(const std::int32_t* flags, bool redraw) { return TakeDayFlags(flags, redraw); }

bool CSkinCalendar::SetDayFlags(const std::uint8_t* flags, bool redraw) { return TakeDayFlags(flags, redraw); }

void CSkinCalendar::GetDate(SYSTEMTIME* date) const
{
    if (date)
        *date = m_date;
}

void CSkinCalendar::SetDate(const SYSTEMTIME& date, bool redraw)
{
    // Stored unchecked, unlike in TryDate, so the caller must pass a valid date.
    m_date = date;
    if (redraw) {
        BuildCells();
        repaint();
    }
}

void CSkinCalendar::BuildCells()
{
    std::fill(std::begin(m_cells), std::end(m_cells), Cell{});
    const int length = MonthLength(m_date.wYear, m_date.wMonth);
    const int first = WeekdayOf(m_date.wYear, m_date.wMonth, 1);
    for (int day = 1; day <= length; ++day) {
        // Day 1 goes in the column of its weekday: in a month starting on a Wednesday (first = 3),
        // day 15 lands in cell 17, column 3 of the third row. The highest cell a month can need is
        // 6 + 31 - 1 = 36, so the limit only guards the array.
        const int cell = std::min(first + day - 1, kCells - 1);
        m_cells[cell] = {m_flags[day - 1], day, cell % 7};
        if (day == m_date.wDay)
            m_selected = cell;
    }
}

QRect CSkinCalendar::CellRect(int index) const
{
    // Cells are one pixel apart, and a click in the gap hits none. With cells 20 x 16, index 10
    // (column 3, row 1) starts 63 pixels right of and 17 below the grid origin.
    return QRect((m_cellWidth + 1) * (index % 7) + m_gridX, (m_cellHeight + 1) * (index / 7) + m_gridY, m_cellWidth,
                 m_cellHeight);
}

QRect CSkinCalendar::YearUpRect() const
{
    return QRect(m_titleX + 4 * m_digitWidth, m_titleY, m_digitWidth, m_digitHeight / 2);
}

QRect CSkinCalendar::YearDownRect() const { return YearUpRect().translated(0, m_digitHeight / 2); }

QRect CSkinCalendar::MonthUpRect() const
{
    // Skips four year digits, the year arrows, a 4-pixel gap and two month digits.
    return QRect(m_titleX + 7 * m_digitWidth + 4, m_titleY, m_digitWidth, m_digitHeight / 2);
}

QRect CSkinCalendar::MonthDownRect() const { return MonthUpRect().translated(0, m_digitHeight / 2); }

QRect CSkinCalendar::PreviousMonthRect() const { return QRect(m_gridX, m_titleY, m_arrowWidth, m_arrowHeight); }

QRect CSkinCalendar::NextMonthRect() const
{
    return QRect((m_cellWidth + 1) * 7 - m_arrowWidth + m_gridX, m_titleY, m_arrowWidth, m_arrowHeight);
}

bool CSkinCalendar::TryDate(int year, int month, int day)
{
    if (!IsValidDate(m_date, year, month, day))
        return false;
    m_date.wYear = static_cast<std::uint16_t>(year);
    m_date.wMonth = static_cast<std::uint16_t>(month);
    m_date.wDay = static_cast<std::uint16_t>(day);
    // Recomputed because the stored weekday still belongs to the old date.
    m_date.wDayOfWeek = static_cast<std::uint16_t>(WeekdayOf(year, month, day));
    return true;
}

void CSkinCalendar::StepMonth(int delta)
{
    int year = m_date.wYear;
    int month = m_date.wMonth + delta;
    if (month < 1) {
        month = 12;
        --year;
    } else if (month > 12) {
        month = 1;
        ++year;
    }
    // 31 January stepped forward becomes 28 or 29 February. The shorter day is then kept, so
    // stepping back does not return to the 31st.
    TryDate(year, month, std::min<int>(m_date.wDay, MonthLength(year, month)));
    Changed();
}

void CSkinCalendar::Changed()
{
    // Rebuilt before the command goes out, so a parent asking IsSelectedDayMarked while handling
    // it gets the answer for the new day.
    BuildCells();
    repaint();
    // Sent, not posted: the parent reads the date while IsNotifying holds.
    m_notifying = true;
    if (QWidget* parent = parentWidget()) {
        ui::MessageEvent command(ui::kWmCommand, ui::makeWParam(ui::controlId(this), 0),
                                 reinterpret_cast<std::intptr_t>(this));
        QCoreApplication::sendEvent(parent, &command);
    }
    m_notifying = false;
}

void CSkinCalendar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (m_sheet.isNull())
        return;
    const QPoint point = event->position().toPoint();
    for (int i = 0; i < kCells; ++i) {
        if (!CellRect(i).contains(point))
            continue;
        m_selected = i;
        // An empty cell leaves the date alone: BuildCells, called by Changed, puts the selection
        // back on the current day, but the command is still sent.
        if (m_cells[i].day != 0)
            TryDate(m_date.wYear, m_date.wMonth, m_cells[i].day);
        Changed();
        break;
    }
    const bool yearUp = YearUpRect().contains(point);
    if (yearUp || YearDownRect().contains(point)) {
        const int year = m_date.wYear + (yearUp ? 1 : -1);
        int day = m_date.wDay;
        // From 29 February 2024 to 2025 the day becomes 28; TryDate would refuse the 29th and the
        // year would not move.
        if (m_date.wMonth == 2 && day >= 29)
            day = MonthLength(year, 2);
        TryDate(year, m_date.wMonth, day);
        Changed();
    }
    if (MonthUpRect().contains(point) || NextMonthRect().contains(point))
        StepMonth(+1);
    if (MonthDownRect().contains(point) || PreviousMonthRect().contains(point))
        StepMonth(-1);
}

// The second press of a quick pair arrives as a double click; it counts as a press so that fast
// clicking on an arrow steps each time.
void CSkinCalendar::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CSkinCalendar::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    repaint();
}

void CSkinCalendar::paintEvent(QPaintEvent*)
{
    if (m_sheet.isNull() || m_faceWidth <= 0 || m_faceHeight <= 0)
        return;
    ui::MemoryDc dc(m_faceWidth, m_faceHeight);
    dc.bitBlt(0, 0, m_faceWidth, m_faceHeight, m_sheet, 0, 0);
    for (int i = 0; i < kCells; ++i) {
        const Cell& cell = m_cells[i];
        if (cell.day == 0)
            continue;
        // Selected wins over marked, so a marked day does not show its mark while it is selected.
        const int column = i == m_selected ? 2 : (cell.flag ? 1 : 0);
        const QRect r = CellRect(i);
        dc.bitBlt(r.x(), r.y(), m_cellWidth, m_cellHeight, m_sheet, column * m_cellWidth,
                  m_faceHeight + (cell.day - 1) * m_cellHeight);
    }
    const int digitsX = 4 * m_cellWidth;
    auto digit = [&](int x, int value) {
        dc.bitBlt(x, m_titleY, m_digitWidth, m_digitHeight, m_sheet, digitsX, m_faceHeight + value * m_digitHeight);
    };
    const int year = m_date.wYear;
    for (int i = 0, divisor = 1000; i < 4; ++i, divisor /= 10)
        digit(m_titleX + i * m_digitWidth, year / divisor % 10);
    // Digit slot 4 holds the year arrows, so the month starts at slot 5 plus the gap that
    // MonthUpRect also counts.
    const int monthX = m_titleX + 5 * m_digitWidth + 4;
    digit(monthX, m_date.wMonth / 10 % 10);
    digit(monthX + m_digitWidth, m_date.wMonth % 10);

    const int arrowsX = digitsX + m_digitWidth;
    const int half = m_digitHeight / 2;
    for (const QRect& r : {YearUpRect(), MonthUpRect()})
        dc.bitBlt(r.x(), r.y(), r.width(), r.height(), m_sheet, arrowsX, m_faceHeight);
    for (const QRect& r : {YearDownRect(), MonthDownRect()})
        dc.bitBlt(r.x(), r.y(), r.width(), r.height(), m_sheet, arrowsX, m_faceHeight + half);
    const int monthArrowsX = 2 * (2 * m_cellWidth + m_digitWidth);
    const QRect previous = PreviousMonthRect(), next = NextMonthRect();
    dc.bitBlt(previous.x(), previous.y(), m_arrowWidth, m_arrowHeight, m_sheet, monthArrowsX, m_faceHeight);
    dc.bitBlt(next.x(), next.y(), m_arrowWidth, m_arrowHeight, m_sheet, monthArrowsX, m_faceHeight + m_arrowHeight);

    QPainter painter(this);
    painter.drawImage(0, 0, dc.image());
}
