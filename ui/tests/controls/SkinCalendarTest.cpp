/*
 * Checks a month calendar that is drawn from a picture sheet and works on a SYSTEMTIME: its
 * layout, how clicks change the date, and what it paints. A test sets a date, which sends nothing,
 * then presses in a day cell or on an arrow and reads the date back. The calendar updates its date
 * first and notifies the parent afterwards, within the press, so the parent can read the new date
 * from its handler. Days sit in rows of seven cells starting on Sunday, and cells before the first
 * and after the last day are empty.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "ControlPictures.h"
#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/controls/CSkinCalendar.h"

namespace {

using namespace controls_test;
using namespace control_pictures;

constexpr int kCalendarId = 1100;

// The time 13:45 is there to show that picking a day leaves the time alone. The day of the week
// stays 0, so a right wDayOfWeek later on must have been worked out by the calendar.
SYSTEMTIME Date(int year, int month, int day)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = 13;
    t.wMinute = 45;
    return t;
}

// The pictures are declared first and so outlive the parent, which owns the calendar and deletes
// it.
struct CalendarFixture {
    PictureResources pictures;
    RecordingParent parent;
    CSkinCalendar* calendar = new CSkinCalendar(&parent);

    CalendarFixture()
    {
        ui::setControlId(calendar, kCalendarId);
        calendar->setGeometry(0, 0, 209, 176);
        // The search program's layout values.
        EXPECT_TRUE(calendar->Init(kCalendarSheet, 7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13));
    }
    // Counts from the start of the fixture, so tests compare with a running total.
    int commands() { return CommandsFrom(parent, calendar, kCalendarId); }
    SYSTEMTIME date() const
    {
        SYSTEMTIME t = {};
        calendar->GetDate(&t);
        return t;
    }
    // Only a press is sent: the calendar acts on it without waiting for the release.
    void click(const QRect& r) { mousePress(calendar, r.center()); }
};

// Cell i at ((27 + 1) x (i mod 7) + 7, (20 + 1) x (i div 7) + 44), 27 x 20.
QPoint CellCentre(int index) { return {28 * (index % 7) + 7 + 13, 21 * (index / 7) + 44 + 10}; }

TEST(SkinCalendar, InitNeedsTheSheet)
{
    PictureResources pictures;
    CSkinCalendar calendar;
    // Id 0 and an unknown id are both refused, and the same object can be initialised later.
    // Painting in between has to cope with the missing sheet.
    EXPECT_FALSE(calendar.Init(0, 7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13));
    EXPECT_FALSE(calendar.Init(4242, 7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13));
    calendar.resize(209, 176);
    render(&calendar); // paints nothing, without a sheet
    EXPECT_TRUE(calendar.Init(kCalendarSheet, 7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13));
    // No date has been set, so the calendar must have taken one by itself; the test asks only for
    // a plausible year.
    SYSTEMTIME today = {};
    calendar.GetDate(&today);
    EXPECT_GE(today.wYear, 2020);
}

TEST(SkinCalendar, RectanglesFromTheLayoutValues)
{
    CalendarFixture f;
    // Cell 0 sits at the origin 7, 44. Cell 41 is in column 41 mod 7 = 6 and row 41 div 7 = 5, so
    // at 6 * 28 + 7 = 175 and 5 * 21 + 44 = 149.
    EXPECT_EQ(f.calendar->CellRect(0), QRect(7, 44, 27, 20));
    EXPECT_EQ(f.calendar->CellRect(41), QRect(175, 149, 27, 20));
    // The year's arrows follow its four digits, 59 + 4 * 11 = 103, and share the digit height of
    // 10, 5 pixels each.
    EXPECT_EQ(f.calendar->YearUpRect(), QRect(103, 13, 11, 5));
    EXPECT_EQ(f.calendar->YearDownRect(), QRect(103, 18, 11, 5));
    EXPECT_EQ(f.calendar->MonthUpRect(), QRect(140, 13, 11, 5));
    EXPECT_EQ(f.calendar->MonthDownRect(), QRect(140, 18, 11, 5));
    EXPECT_EQ(f.calendar->PreviousMonthRect(), QRect(7, 13, 13, 13));
    EXPECT_EQ(f.calendar->NextMonthRect(), QRect(190, 13, 13, 13));
}

TEST(SkinCalendar, MonthBeginningOnSaturdayUsesTheSixthRow)
{
    CalendarFixture f;
    f.calendar->SetDate(Date(2026, 8, 20), true); // 1 August 2026 is a Saturday
    for (int i = 0; i < CSkinCalendar::kCells; ++i) {
        // Saturday is column 6, so day 1 falls in cell 6 and day = i - 5. Day 31 lands in cell 36,
        // and 36 div 7 = 5 is the sixth row. Empty cells have day 0, and their column is not
        // checked.
        const int day = i >= 6 && i <= 36 ? i - 5 : 0;
        EXPECT_EQ(f.calendar->CellAt(i).day, day) << i;
        if (day) {
            EXPECT_EQ(f.calendar->CellAt(i).column, i % 7);
        }
    }
    EXPECT_EQ(f.calendar->SelectedCell(), 25);
    EXPECT_EQ(f.commands(), 0); // SetDate sends nothing
}

TEST(SkinCalendar, ClickingADayPicksItAndAnEmptyCellKeepsTheDate)
{
    CalendarFixture f;
    f.calendar->SetDate(Date(2026, 8, 20), true);
    // The point is 28 * 1 + 20 = 48, 21 * 1 + 54 = 75, inside cell 8, which holds day 8 - 5 = 3.
    // That is a Monday, day 1 of the week.
    mousePress(f.calendar, CellCentre(8)); // 3 August
    EXPECT_EQ(f.commands(), 1);
    EXPECT_EQ(f.date().wDay, 3);
    EXPECT_EQ(f.date().wDayOfWeek, 1);
    EXPECT_EQ(f.date().wHour, 13); // the time of day stays
    EXPECT_EQ(f.calendar->SelectedCell(), 8);

    // An empty cell still notifies, so a command doesn't mean that the date changed. A gap between
    // cells does nothing at all.
    mousePress(f.calendar, CellCentre(2)); // before the 1st
    EXPECT_EQ(f.commands(), 2);
    EXPECT_EQ(f.date().wDay, 3);
    EXPECT_EQ(f.date().wMonth, 8);
    // A gap between cells is no cell.
    mousePress(f.calendar, {7 + 27, 44 + 5});
    EXPECT_EQ(f.commands(), 2);
}

TEST(SkinCalendar, ArrowsStepMonthAndYear)
{
    CalendarFixture f;
    // A day that the target month lacks becomes its last day: 31 March goes back to 29 February in
    // 2024 and to 28 in 2023. The day isn't tied to the month's end, though: 28 February 2023 a
    // year on is 28 February 2024, not the 29th. Stepping months past January or December carries
    // into the year, with the small month arrows as well as the large ones.
    struct {
        SYSTEMTIME from;
        int arrow; // 0 previous month, 1 next month, 2 month up, 3 month down, 4 year up, 5 year down
        int year, month, day;
    } cases[] = {
        {Date(2024, 3, 31), 0, 2024, 2, 29}, {Date(2023, 3, 31), 0, 2023, 2, 28},
        {Date(2024, 1, 31), 0, 2023, 12, 31}, {Date(2024, 1, 31), 3, 2023, 12, 31},
        {Date(2023, 12, 31), 1, 2024, 1, 31}, {Date(2024, 1, 30), 2, 2024, 2, 29},
        {Date(2024, 5, 31), 1, 2024, 6, 30},  {Date(2024, 2, 29), 5, 2023, 2, 28},
        {Date(2024, 2, 29), 4, 2025, 2, 28},  {Date(2023, 2, 28), 4, 2024, 2, 28},
        {Date(2024, 3, 31), 4, 2025, 3, 31},
    };
    const QRect arrows[6] = {f.calendar->PreviousMonthRect(), f.calendar->NextMonthRect(), f.calendar->MonthUpRect(),
                             f.calendar->MonthDownRect(), f.calendar->YearUpRect(), f.calendar->YearDownRect()};
    int sent = 0;
    for (const auto& c : cases) {
        // Setting the date anew makes the cases independent of each other, and as it sends
        // nothing, the count grows by one for each click.
        f.calendar->SetDate(c.from, true);
        f.click(arrows[c.arrow]);
        const SYSTEMTIME now = f.date();
        // EXPECT_EQ evaluates its arguments once, so sent goes up by exactly one per case.
        EXPECT_EQ(f.commands(), ++sent);
        EXPECT_EQ(now.wYear, c.year) << c.from.wYear << "-" << c.from.wMonth << "-" << c.from.wDay << " " << c.arrow;
        EXPECT_EQ(now.wMonth, c.month) << c.from.wYear << "-" << c.from.wMonth << "-" << c.from.wDay << " " << c.arrow;
        EXPECT_EQ(now.wDay, c.day) << c.from.wYear << "-" << c.from.wMonth << "-" << c.from.wDay << " " << c.arrow;
    }
    // An invalid target keeps the date (and still notifies).
    f.calendar->SetDate(Date(1601, 1, 15), true);
    // The target would be December 1600, and Windows system times begin with 1601.
    f.click(arrows[0]);
    EXPECT_EQ(f.date().wYear, 1601);
    EXPECT_EQ(f.date().wMonth, 1);
    EXPECT_EQ(f.commands(), sent + 1);
}

TEST(SkinCalendar, NotifiesWhileTheParentReadsTheDate)
{
    PictureResources pictures;
    ui::Dialog dialog(nullptr, ui::Dialog::Kind::Child);
    auto* calendar = new CSkinCalendar(&dialog);
    calendar->setGeometry(0, 0, 209, 176);
    ASSERT_TRUE(calendar->Init(kCalendarSheet, 7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13));
    dialog.addItem(kCalendarId, calendar);
    calendar->SetDate(Date(2026, 8, 20), true);
    int calls = 0;
    // The handler runs inside mousePress, so the checks in it see the state during the
    // notification: the flag is up and the date is already the new one, cell 9 - 5 = day 4.
    // Counting the calls makes sure that these checks ran at all.
    dialog.onCommand(kCalendarId, [&] {
        ++calls;
        EXPECT_TRUE(calendar->IsNotifying());
        SYSTEMTIME t = {};
        calendar->GetDate(&t);
        EXPECT_EQ(t.wDay, 4);
    });
    mousePress(calendar, CellCentre(9));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(calendar->IsNotifying());
}

TEST(SkinCalendar, PaintsDaysDigitsAndArrowsFromTheSheet)
{
    CalendarFixture f;
    // The index is the day less one. Any value but zero marks a day: 9 here and -5 further down
    // work just like 1.
    std::uint8_t flags[31] = {};
    flags[14] = 1; // the 15th, also selected
    flags[15] = 9; // the 16th
    // SetDayFlags takes bytes or 32 bit values, so a bare nullptr would be ambiguous; the cast
    // picks the byte version.
    EXPECT_FALSE(f.calendar->SetDayFlags(static_cast<const std::uint8_t*>(nullptr), true));
    EXPECT_TRUE(f.calendar->SetDayFlags(flags, false));
    f.calendar->SetDate(Date(2026, 8, 15), true);
    EXPECT_TRUE(f.calendar->IsSelectedDayMarked());

    const QImage shot = render(f.calendar);
    // 1 August in cell 6, the 15th in cell 20, the 16th in 21, the 17th in 22.
    EXPECT_EQ(shot.pixel(CellCentre(6)), DayColour(0, 1));
    // The first argument of DayColour tells the looks apart: 0 plain, 1 marked, 2 selected. The
    // 15th is both marked and selected, and the selected look wins.
    EXPECT_EQ(shot.pixel(CellCentre(20)), DayColour(2, 15));
    EXPECT_EQ(shot.pixel(CellCentre(21)), DayColour(1, 16));
    EXPECT_EQ(shot.pixel(CellCentre(22)), DayColour(0, 17));
    EXPECT_EQ(shot.pixel(CellCentre(36)), DayColour(0, 31));
    EXPECT_EQ(shot.pixel(CellCentre(5)), kFaceColour); // empty cell
    EXPECT_EQ(shot.pixel(CellCentre(37)), kFaceColour);
    EXPECT_EQ(shot.pixel(7 + 27, 50), kFaceColour);  // the gap between cells
    // Cell 6 is x 175 to 201, y 44 to 63.
    EXPECT_EQ(shot.pixel(175, 44), DayColour(0, 1));
    // The far corner is 175 + 27 - 1 = 201 and 44 + 20 - 1 = 63. The three points just outside
    // show that the day's picture doesn't spill into the gaps.
    EXPECT_EQ(shot.pixel(201, 63), DayColour(0, 1));
    EXPECT_EQ(shot.pixel(174, 44), kFaceColour);
    EXPECT_EQ(shot.pixel(202, 63), kFaceColour);
    EXPECT_EQ(shot.pixel(175, 64), kFaceColour);
    // Year 2026 and month 08 from the digits; the arrows.
    const int yearDigits[4] = {2, 0, 2, 6};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(shot.pixel(59 + 11 * i + 5, 13 + 5), DigitColour(yearDigits[i])) << i;
    // The month always takes two digits, with a leading zero: 0 at x 118 and 8 at 118 + 11 = 129.
    EXPECT_EQ(shot.pixel(118 + 5, 18), DigitColour(0));
    EXPECT_EQ(shot.pixel(129 + 5, 18), DigitColour(8));
    EXPECT_EQ(shot.pixel(103 + 5, 13 + 2), kUpArrowColour);
    EXPECT_EQ(shot.pixel(103 + 5, 18 + 2), kDownArrowColour);
    EXPECT_EQ(shot.pixel(140 + 5, 13 + 2), kUpArrowColour);
    EXPECT_EQ(shot.pixel(140 + 5, 18 + 2), kDownArrowColour);
    EXPECT_EQ(shot.pixel(7 + 6, 13 + 6), kPreviousColour);
    EXPECT_EQ(shot.pixel(190 + 6, 13 + 6), kNextColour);
    EXPECT_EQ(shot.pixel(114, 18), kFaceColour); // between year and month
    EXPECT_EQ(CompareWithReference(shot, "calendar"), "");

    // The wider flags, with a repaint: the 15th unmarked, the 17th marked.
    std::int32_t wide[31] = {};
    wide[16] = -5;
    // The new flags replace the old ones completely, so the 16th loses its mark although nothing
    // names it. The 15th looks the same as before, because it is still selected.
    EXPECT_TRUE(f.calendar->SetDayFlags(wide, true));
    EXPECT_FALSE(f.calendar->IsSelectedDayMarked());
    const QImage after = render(f.calendar);
    EXPECT_EQ(after.pixel(CellCentre(20)), DayColour(2, 15));
    EXPECT_EQ(after.pixel(CellCentre(21)), DayColour(0, 16));
    EXPECT_EQ(after.pixel(CellCentre(22)), DayColour(1, 17));
}

} // namespace
