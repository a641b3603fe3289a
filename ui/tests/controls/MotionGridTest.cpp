#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "ControlPictures.h"
#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/controls/CMotionGridCtrl.h"

namespace {

using namespace controls_test;

constexpr QRgb kBlue = 0xFF0000FF;  // 0xFF0000 as a Windows colour
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr int kGridId = 1234;

struct GridFixture {
    RecordingParent parent;
    CMotionGridCtrl* grid = new CMotionGridCtrl(&parent);

    GridFixture()
    {
        ui::setControlId(grid, kGridId);
        grid->setGeometry(0, 0, 330, 250);
    }
    // The WM_COMMAND messages posted so far, checked for the id and window.
    int commands() { return control_pictures::CommandsFrom(parent, grid, kGridId); }
};

TEST(MotionGrid, LeftPressMarksItsCellAndEachReleaseNotifies)
{
    GridFixture f;
    f.grid->SetCellSize(8, 8);
    mousePress(f.grid, {20, 21});
    EXPECT_FALSE(f.grid->IsIdle());
    EXPECT_EQ(f.grid->Cells()[2][2], 1);
    EXPECT_EQ(f.commands(), 0);
    mouseMove(f.grid, {28, 21}, Qt::LeftButton);
    mouseMove(f.grid, {36, 21}, Qt::LeftButton);
    mouseRelease(f.grid, {36, 21});
    EXPECT_TRUE(f.grid->IsIdle());
    EXPECT_EQ(f.commands(), 1);
    int marked = 0;
    for (const auto& row : f.grid->Cells())
        marked += static_cast<int>(std::count(std::begin(row), std::end(row), 1));
    EXPECT_EQ(marked, 3);
    EXPECT_EQ(f.grid->Cells()[2][3], 1);
    EXPECT_EQ(f.grid->Cells()[2][4], 1);

    // A press and release with the right button is one more notification.
    mousePress(f.grid, {20, 21}, Qt::RightButton);
    EXPECT_EQ(f.grid->Cells()[2][2], 0);
    mouseRelease(f.grid, {20, 21}, Qt::RightButton);
    EXPECT_EQ(f.commands(), 2);
}

TEST(MotionGrid, RightDragClearsEveryCellPassed)
{
    GridFixture f;
    f.grid->SetCellSize(8, 8);
    CMotionGridCtrl::CellTable all;
    for (auto& row : all)
        std::fill(std::begin(row), std::end(row), 1);
    f.grid->SetCells(all, true);
    mousePress(f.grid, {3, 50}, Qt::RightButton);
    for (int x = 7; x <= 100; x += 4)
        mouseMove(f.grid, {x, 50}, Qt::RightButton);
    // Down the column at x 100, then out of the control (the cursor is kept inside).
    for (int y = 54; y <= 84; y += 4)
        mouseMove(f.grid, {100, y}, Qt::RightButton);
    mouseMove(f.grid, {100, 400}, Qt::RightButton);
    mouseRelease(f.grid, {100, 400}, Qt::RightButton);
    EXPECT_EQ(f.commands(), 1);
    for (int column = 0; column <= 12; ++column)
        EXPECT_EQ(f.grid->Cells()[6][column], 0) << column;
    for (int row = 6; row <= 10; ++row)
        EXPECT_EQ(f.grid->Cells()[row][12], 0) << row;
    EXPECT_EQ(f.grid->Cells()[31][12], 0); // y 249 of a 250-pixel control
    EXPECT_EQ(f.grid->Cells()[6][13], 1);
    EXPECT_EQ(f.grid->Cells()[5][0], 1);
    EXPECT_EQ(f.grid->Cells()[11][12], 1);
}

TEST(MotionGrid, SetCellsVisibleOnlyKeepsTheRest)
{
    GridFixture f;
    CMotionGridCtrl::CellTable fives, zeros = {};
    for (auto& row : fives)
        std::fill(std::begin(row), std::end(row), 5);
    f.grid->SetCells(fives, true);
    f.grid->SetCells(zeros, false);
    for (int row = 0; row < CMotionGridCtrl::kRows; ++row)
        for (int column = 0; column < CMotionGridCtrl::kColumns; ++column) {
            const bool visible = row < 30 && column < 40;
            ASSERT_EQ(f.grid->Cells()[row][column], visible ? 0 : 5) << row << "," << column;
        }
    f.grid->SetCells(zeros, true);
    EXPECT_EQ(f.grid->Cells()[35][47], 0);
}

TEST(MotionGrid, PaintsLinesAndMarkedCells)
{
    GridFixture f;
    f.grid->SetCellSize(8, 8);
    CMotionGridCtrl::CellTable cells = {};
    cells[2][3] = 1;
    cells[29][39] = 1;
    cells[31][44] = 1; // outside the visible grid: never drawn
    f.grid->SetCells(cells, true);
    const QImage shot = render(f.grid);

    struct {
        int x, y;
        QRgb colour;
    } pixels[] = {
        // Vertical lines at x = 0, 8, ..., 320 from y 0 to 238.
        {0, 0, kBlue}, {8, 100, kBlue}, {320, 238, kBlue}, {8, 239, kWhite}, {321, 100, kWhite},
        // Horizontal lines at y = 8k - 2 from x 0 to 319.
        {3, 6, kBlue}, {319, 238, kBlue}, {3, 230, kBlue}, {325, 6, kWhite}, {3, 240, kWhite}, {3, 7, kWhite},
        // Cell (row 2, column 3): x 26 to 30, y 16 to 20.
        {26, 16, kBlue}, {30, 20, kBlue}, {25, 16, kWhite}, {31, 16, kWhite}, {26, 21, kWhite}, {28, 15, kWhite},
        // Cell (29, 39): x 314 to 318, y 232 to 236.
        {314, 232, kBlue}, {318, 236, kBlue}, {313, 232, kWhite}, {319, 232, kWhite},
        // Nothing at (31, 44): x 354 is outside anyway, and nothing below the grid.
        {326, 248, kWhite},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    // A cell marked by the mouse looks the same as one marked by the table.
    mousePress(f.grid, {45, 45});
    mouseRelease(f.grid, {45, 45});
    const QImage after = render(f.grid);
    EXPECT_EQ(after.pixel(42, 40), kBlue);
    EXPECT_EQ(after.pixel(46, 44), kBlue);
    EXPECT_EQ(after.pixel(47, 44), kWhite);
    EXPECT_EQ(control_pictures::CompareWithReference(after, "motion_grid"), "");
}

TEST(MotionGrid, WithoutCellSizeNothingIsDrawnAndTheMouseIsIgnored)
{
    GridFixture f;
    mousePress(f.grid, {20, 20});
    mouseMove(f.grid, {40, 20}, Qt::LeftButton);
    mouseRelease(f.grid, {40, 20});
    mousePress(f.grid, {20, 20}, Qt::RightButton);
    mouseRelease(f.grid, {20, 20}, Qt::RightButton);
    EXPECT_TRUE(f.grid->IsIdle());
    EXPECT_EQ(f.commands(), 0);
    for (const auto& row : f.grid->Cells())
        for (int v : row)
            ASSERT_EQ(v, 0);
    const QImage shot = render(f.grid);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_EQ(shot.pixel(x, y), kWhite) << x << "," << y;
}

TEST(MotionGrid, LargeCellsKeepIndicesInTheTable)
{
    GridFixture f;
    f.grid->setGeometry(0, 0, 800, 600);
    f.grid->SetCellSize(1, 1);
    // Points far right and below the 48 x 36 table change nothing.
    mousePress(f.grid, {700, 500});
    mouseMove(f.grid, {47, 35}, Qt::LeftButton);
    mouseRelease(f.grid, {47, 35});
    EXPECT_EQ(f.grid->Cells()[35][47], 1);
    int marked = 0;
    for (const auto& row : f.grid->Cells())
        marked += static_cast<int>(std::count(std::begin(row), std::end(row), 1));
    EXPECT_EQ(marked, 1);
}

} // namespace
