/*
 * Drives a schedule grid of seven days by 24 hours with simulated mouse input and checks what it
 * stores, reports and paints. Each test builds its own ScheduleFixture, gives the grid a size,
 * colours and mode through Setup, then presses, moves and releases buttons at points computed from
 * day and hour. Results come back by three ways: the table copied out by GetTable, the commands
 * counted at the parent, and the pixels of a rendered picture. A cell holds a value from 0 to 7,
 * three independent bits, and the mode says which of them a drag sets or clears. Setup has to
 * succeed before drags have any effect, and a drag is reported once, when the last button goes up.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ControlPictures.h"
#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/controls/CScheduleGrid.h"
#include "ui/controls/ScheduleCursors.h"

namespace {

using namespace controls_test;

// The schedule page's values (Windows colours 0x00BBGGRR).
constexpr COLORREF kBackground = 0xC8FFFF;
// Each colour exists twice because Setup takes COLORREF, with red in the low byte, while
// QImage::pixel returns 0xAARRGGBB. The first and third bytes swap and the alpha becomes FF: kBit1
// 0x6464FF turns into 0xFFFF6464 and kBit2 0xFF6464 into 0xFF6464FF. A change to one of a pair has
// to be made in the other too.
constexpr COLORREF kLabel = 0x4B4B4B;
constexpr COLORREF kBit1 = 0x6464FF;
constexpr COLORREF kBit4 = 0x64FF64;
constexpr COLORREF kBit2 = 0xFF6464;
constexpr QRgb kBackgroundRgb = 0xFFFFFFC8;
constexpr QRgb kLabelRgb = 0xFF4B4B4B;
constexpr QRgb kBit1Rgb = 0xFFFF6464;
constexpr QRgb kBit4Rgb = 0xFF64FF64;
constexpr QRgb kBit2Rgb = 0xFF6464FF;
constexpr QRgb kBlack = 0xFF000000;
constexpr int kGridId = 1500;

// Members are destroyed in reverse order, so the parent goes before the pictures. The grid is a
// child of the parent and is deleted with it by Qt, which is why there is no delete here.
struct ScheduleFixture {
    control_pictures::PictureResources pictures;
    RecordingParent parent;
    CScheduleGrid* grid = new CScheduleGrid(&parent);

    ScheduleFixture()
    {
        parent.resize(500, 500);
        ui::setControlId(grid, kGridId);
    }
    // The defaults give cells of 57 x 17 pixels, the size that at() assumes. A test that sets up
    // another size can't use at(). The bit colours are passed in the order 1, 4, 2, which is also
    // the order of the bands from left to right.
    bool setup(int width = 456, int height = 425, unsigned mode = 1, const std::uint8_t* table = nullptr)
    {
        return grid->Setup(width, height, schedule_cursors::kPaintCursor, schedule_cursors::kEraseCursor, kBackground,
                           kLabel, mode, kBit1, kBit4, kBit2, table);
    }
    // The count is a running total since the fixture was built: a second drag in the same test
    // makes it 2, not 1.
    int commands() { return control_pictures::CommandsFrom(parent, grid, kGridId); }
    std::uint8_t cell(int day, int hour)
    {
        // The array starts uninitialised, so the result depends on GetTable writing all of it. Day
        // runs from 0 to 6 and hour from 0 to 23, without a range check; day 2, hour 3 is byte 2 *
        // 24 + 3 = 51.
        std::uint8_t table[CScheduleGrid::kTableSize];
        grid->GetTable(table);
        return table[day * 24 + hour];
    }
    // A point inside the cell of `day` and `hour` (cells 57 x 17).
    static QPoint at(int day, int hour) { return {(day + 1) * 57 + 20, (hour + 1) * 17 + 8}; }
};

TEST(ScheduleGrid, SetupCutsTheSizeAndRefusesTooSmallOnes)
{
    ScheduleFixture f;
    // The grid is moved away first to show that Setup also puts it back at 0, 0 of its parent.
    f.grid->move(30, 30);
    ASSERT_TRUE(f.setup(460, 425));
    EXPECT_EQ(f.grid->geometry(), QRect(0, 0, 456, 425));
    EXPECT_EQ(f.grid->CellWidth(), 57);
    EXPECT_EQ(f.grid->CellHeight(), 17);
    // The width is cut to a multiple of 24 (eight columns of three bands) and the height to a
    // multiple of 25 (the label row and 24 hours). 479 is 19 * 24 + 23 and 449 is 17 * 25 + 24, so
    // both remainders are as large as they can be and the result is still 456 x 425. Cutting to
    // whole columns alone would give 472.
    ASSERT_TRUE(f.setup(479, 449));
    EXPECT_EQ(f.grid->geometry(), QRect(0, 0, 456, 425));

    // The limits lie at 24 and 25: one pixel less in either direction is refused, and the smallest
    // accepted grid has cells of 24 / 8 = 3 by 25 / 25 = 1 pixels. The accepted case stands last
    // because the cell size is read after the loop.
    struct {
        int w, h;
        bool ok;
    } cases[] = {{0, 425, false}, {456, 0, false}, {10, 10, false}, {23, 425, false},
                 {456, 24, false}, {24, 25, true}};
    for (const auto& c : cases)
        EXPECT_EQ(f.setup(c.w, c.h), c.ok) << c.w << " x " << c.h;
    EXPECT_EQ(f.grid->CellWidth(), 3);
    EXPECT_EQ(f.grid->CellHeight(), 1);

    // The eight modes are the combinations of three bits. A refused mode leaves the previous one
    // in force, so GetMode still gives 7 after the attempt with 8.
    for (unsigned mode = 0; mode <= 7; ++mode)
        EXPECT_TRUE(f.grid->SetMode(mode));
    EXPECT_FALSE(f.grid->SetMode(8));
    EXPECT_EQ(f.grid->GetMode(), 7u);
}

TEST(ScheduleGrid, TableInAndOut)
{
    ScheduleFixture f;
    std::uint8_t table[CScheduleGrid::kTableSize];
    // Counting modulo 8 puts all eight bit combinations into the table, so a bit lost or moved on
    // the way in or out shows up in the comparison.
    for (int i = 0; i < CScheduleGrid::kTableSize; ++i)
        table[i] = static_cast<std::uint8_t>(i % 8);
    ASSERT_TRUE(f.setup(456, 425, 1, table));
    std::uint8_t out[CScheduleGrid::kTableSize] = {};
    f.grid->GetTable(out);
    EXPECT_EQ(std::memcmp(out, table, sizeof(table)), 0);
    f.grid->Clear();
    f.grid->GetTable(out);
    for (std::uint8_t v : out)
        ASSERT_EQ(v, 0);
    // Null is refused here, although Setup accepts a null table.
    EXPECT_FALSE(f.grid->SetTable(nullptr));
    EXPECT_TRUE(f.grid->SetTable(table));
    // Null must be tolerated: the test would crash here if the grid wrote through the pointer.
    f.grid->GetTable(nullptr);
    EXPECT_EQ(f.cell(6, 23), (6 * 24 + 23) % 8);
}

TEST(ScheduleGrid, PaintAndEraseByDragging)
{
    ScheduleFixture f;
    ASSERT_TRUE(f.setup(456, 425, 1));
    // Mode 5 is bits 1 and 4 together, so one drag sets both and the later erase in mode 1 can
    // take away just one of them.
    f.grid->SetMode(5);
    mousePress(f.grid, f.at(2, 3));
    EXPECT_FALSE(f.grid->IsIdle());
    // The confinement leaves out the label column and row: it starts at 57, 17 and spans seven
    // columns and 24 rows.
    EXPECT_EQ(f.grid->Confinement(), QRect(57, 17, 7 * 57, 24 * 17));
    mouseMove(f.grid, f.at(2, 4), Qt::LeftButton);
    mouseMove(f.grid, f.at(3, 4), Qt::LeftButton);
    // Past the top left: the cursor is kept on the cells, at day 0, hour 0.
    mouseMove(f.grid, {-40, -40}, Qt::LeftButton);
    // Cells change during the drag, but the parent hears nothing before the release.
    EXPECT_EQ(f.commands(), 0);
    mouseRelease(f.grid, {-40, -40});
    EXPECT_TRUE(f.grid->IsIdle());
    EXPECT_TRUE(f.grid->Confinement().isEmpty());
    EXPECT_EQ(f.commands(), 1);
    EXPECT_EQ(f.cell(2, 3), 5);
    EXPECT_EQ(f.cell(2, 4), 5);
    EXPECT_EQ(f.cell(3, 4), 5);
    EXPECT_EQ(f.cell(0, 0), 5);
    EXPECT_EQ(f.cell(3, 3), 0);

    // Erasing clears only the mode's bits.
    f.grid->SetMode(1);
    // Both cells held 5; taking bit 1 away leaves 4. Cell (3, 4) isn't touched by this drag and
    // keeps 5.
    mousePress(f.grid, f.at(2, 3), Qt::RightButton);
    mouseMove(f.grid, f.at(2, 4), Qt::RightButton);
    mouseRelease(f.grid, f.at(2, 4), Qt::RightButton);
    EXPECT_EQ(f.cell(2, 3), 4);
    EXPECT_EQ(f.cell(2, 4), 4);
    EXPECT_EQ(f.cell(3, 4), 5);
    EXPECT_EQ(f.commands(), 2);

    // A press on the labels changes nothing.
    mousePress(f.grid, {10, 100});
    mousePress(f.grid, {100, 5}, Qt::RightButton);
    mouseRelease(f.grid, {100, 5}, Qt::RightButton);
    mouseRelease(f.grid, {10, 100});
    EXPECT_EQ(f.cell(0, 5), 0);
    EXPECT_EQ(f.cell(1, 0), 0);
}

TEST(ScheduleGrid, SecondButtonKeepsTheFirstDragAndNotifiesAtTheEnd)
{
    ScheduleFixture f;
    ASSERT_TRUE(f.setup(456, 425, 2));
    mousePress(f.grid, f.at(0, 0));
    // The right button while painting paints as well.
    mousePress(f.grid, f.at(1, 0), Qt::RightButton);
    mouseMove(f.grid, f.at(2, 0), Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(f.cell(0, 0), 2);
    EXPECT_EQ(f.cell(1, 0), 2);
    EXPECT_EQ(f.cell(2, 0), 2);
    // Letting the first button go doesn't finish the drag while the other is down, so the grid is
    // not idle and no command has been sent. The one command comes with the last release, however
    // many buttons took part.
    mouseRelease(f.grid, f.at(2, 0));
    EXPECT_FALSE(f.grid->IsIdle());
    EXPECT_EQ(f.commands(), 0);
    mouseRelease(f.grid, f.at(2, 0), Qt::RightButton);
    EXPECT_TRUE(f.grid->IsIdle());
    EXPECT_EQ(f.commands(), 1);

    // The mirror: erasing keeps erasing under a left press; after the left
    // button goes the erase drag goes on, kept inside the whole grid.
    mousePress(f.grid, f.at(0, 0), Qt::RightButton);
    mousePress(f.grid, f.at(1, 0));
    EXPECT_EQ(f.cell(0, 0), 0);
    EXPECT_EQ(f.cell(1, 0), 0);
    mouseRelease(f.grid, f.at(1, 0));
    // While a painting drag is confined to the cells, this remaining erase drag may also move over
    // the labels, so the rectangle starts at 0, 0.
    EXPECT_EQ(f.grid->Confinement(), QRect(0, 0, 456, 425));
    mouseMove(f.grid, f.at(2, 0), Qt::RightButton);
    EXPECT_EQ(f.cell(2, 0), 0);
    EXPECT_EQ(f.commands(), 1);
    mouseRelease(f.grid, f.at(2, 0), Qt::RightButton);
    EXPECT_EQ(f.commands(), 2);
}

TEST(ScheduleGrid, ModeZeroPaintsNothingAndStillNotifies)
{
    ScheduleFixture f;
    ASSERT_TRUE(f.setup(456, 425, 0));
    mousePress(f.grid, f.at(4, 10));
    mouseMove(f.grid, f.at(5, 10), Qt::LeftButton);
    mouseRelease(f.grid, f.at(5, 10));
    EXPECT_EQ(f.cell(4, 10), 0);
    EXPECT_EQ(f.cell(5, 10), 0);
    // The command tells that a drag ended, not that a cell changed; a parent can't take it as
    // proof of a new table.
    EXPECT_EQ(f.commands(), 1);
}

TEST(ScheduleGrid, CursorsFollowTheDrag)
{
    ScheduleFixture f;
    ASSERT_TRUE(f.setup());
    EXPECT_EQ(f.grid->cursor().shape(), Qt::ArrowCursor);
    mousePress(f.grid, f.at(0, 0));
    EXPECT_EQ(f.grid->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(f.grid->cursor().hotSpot(), QPoint(0, 31)); // the pencil's tip
    mouseRelease(f.grid, f.at(0, 0));
    EXPECT_EQ(f.grid->cursor().shape(), Qt::ArrowCursor);
    mousePress(f.grid, f.at(0, 0), Qt::RightButton);
    EXPECT_EQ(f.grid->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(f.grid->cursor().hotSpot(), QPoint(1, 22)); // the eraser's corner
    mouseRelease(f.grid, f.at(0, 0), Qt::RightButton);
    EXPECT_EQ(f.grid->cursor().shape(), Qt::ArrowCursor);
}

TEST(ScheduleGrid, MissingCursorsKeepTheArrow)
{
    ScheduleFixture f;
    // The ids 7001 and 7002 yield no cursors here. Setup succeeds all the same, and painting and
    // notifying work with the arrow.
    ASSERT_TRUE(f.grid->Setup(456, 425, 7001, 7002, kBackground, kLabel, 1, kBit1, kBit4, kBit2, nullptr));
    mousePress(f.grid, f.at(0, 0));
    EXPECT_EQ(f.grid->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(f.cell(0, 0), 1);
    mouseRelease(f.grid, f.at(0, 0));
    EXPECT_EQ(f.commands(), 1);
}

TEST(ScheduleGrid, PaintsLabelsLinesAndBands)
{
    ScheduleFixture f;
    std::uint8_t table[CScheduleGrid::kTableSize] = {};
    // The index is day * 24 + hour with Sunday as day 0. The three entries take the first cell,
    // the first cell of the second day and the last cell, byte 6 * 24 + 23 = 167.
    table[0 * 24 + 0] = 7; // Sunday 0:00, three bands
    table[1 * 24 + 0] = 4; // Monday 0:00, the middle band only
    table[6 * 24 + 23] = 3; // Saturday 23:00, left and right
    ASSERT_TRUE(f.setup(456, 425, 1, table));
    const QImage shot = render(f.grid);

    // Sunday 0:00 is x 57 to 113, y 17 to 33; bands of 19 pixels, one pixel
    // clear of the lines: left x 59-75, middle 76-94, right 95-112; y 19-32.
    struct {
        int x, y;
        QRgb colour;
    } pixels[] = {
        {59, 19, kBit1Rgb}, {75, 32, kBit1Rgb}, {76, 19, kBit4Rgb}, {94, 32, kBit4Rgb},
        {95, 19, kBit2Rgb}, {112, 32, kBit2Rgb},
        {58, 25, kBackgroundRgb}, {113, 25, kBackgroundRgb}, {60, 18, kBackgroundRgb}, {60, 33, kBackgroundRgb},
        {57, 25, kBlack}, {114, 25, kBlack}, {60, 17, kBlack}, {60, 34, kBlack},
        // Monday 0:00 (x 114 to 170): only the middle band, x 133-151.
        {120, 25, kBackgroundRgb}, {133, 25, kBit4Rgb}, {151, 25, kBit4Rgb}, {152, 25, kBackgroundRgb},
        // Saturday 23:00 (x 399, y 408): left and right.
        {401, 410, kBit1Rgb}, {420, 410, kBackgroundRgb}, {440, 423, kBit2Rgb}, {440, 424, kBackgroundRgb},
        // An empty cell, the label row and column, the corner.
        {250, 250, kBackgroundRgb}, {58, 1, kLabelRgb}, {1, 18, kLabelRgb}, {1, 1, kLabelRgb},
        // The last row's line is at y 408; the grid has no line at 425.
        {300, 408, kBlack}, {300, 424, kBackgroundRgb},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    // Day names and hours in the inverse of the label colour, inside their cells.
    const QRgb ink = 0xFFB4B4B4;
    // Counts the pixels that match the ink exactly; blended pixels at the edges of letters don't
    // count. QRect::right() and bottom() are the last pixels inside the rectangle, hence the <= in
    // both loops.
    auto inked = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += shot.pixel(x, y) == ink;
        return n;
    };
    // The rectangles start one pixel in and are 56 x 16 instead of 57 x 17, which leaves out the
    // grid lines. The numbers compared with are lower bounds, so the test doesn't depend on the
    // exact shape of the letters.
    for (int column = 1; column <= 7; ++column)
        EXPECT_GT(inked(QRect(column * 57 + 1, 1, 56, 16)), 10) << column;
    for (int row = 1; row <= 24; ++row)
        EXPECT_GT(inked(QRect(1, row * 17 + 1, 56, 16)), 4) << row;
    // The corner has no text, and no label spills into the cells, whose area runs from 58, 18 to
    // 455, 424.
    EXPECT_EQ(inked(QRect(1, 1, 56, 16)), 0);
    EXPECT_EQ(inked(QRect(58, 18, 398, 407)), 0);
    // "SUN" and "SAT" differ; "0" and "10" differ.
    EXPECT_NE(shot.copy(58, 1, 56, 16), shot.copy(58 + 6 * 57, 1, 56, 16));
    EXPECT_NE(shot.copy(1, 18, 56, 16), shot.copy(1, 18 + 10 * 17, 56, 16));

    EXPECT_EQ(control_pictures::CompareWithReference(shot, "schedule_grid"), "");
}

TEST(ScheduleGrid, RefusedSetupDrawsAndChangesNothing)
{
    ScheduleFixture f;
    // The refused Setup doesn't size the grid, so the test does it, and the pixel loops below rely
    // on these 10 x 10 pixels.
    f.grid->resize(10, 10);
    EXPECT_FALSE(f.setup(10, 10));
    mousePress(f.grid, {5, 5});
    mouseMove(f.grid, {8, 8}, Qt::LeftButton);
    mouseRelease(f.grid, {8, 8});
    std::uint8_t out[CScheduleGrid::kTableSize];
    f.grid->GetTable(out);
    for (std::uint8_t v : out)
        ASSERT_EQ(v, 0);
    // The picture starts out filled with 0xFF123456. Black in every pixel shows that a grid
    // without a valid Setup still covers its whole area.
    const QImage shot = render(f.grid, 0xFF123456);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(shot.pixel(x, y), 0xFF000000u);
}

} // namespace
