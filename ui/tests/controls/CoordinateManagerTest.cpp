/*
 * Checks how CCoordinateManager divides a video area into cells for eight layouts, stretches the
 * frame pieces around it and moves registered windows as the main window grows. Cases with a frame
 * start from the 800 x 600 skin of FillRecorderSkin, then call Relayout, MoveTo or SetFullScreen
 * and read the manager's arrays directly. Cell arrays are indexed by layout, then slot; frame
 * arrays by piece, then side. The video area includes its right and bottom edges, so 12 to 652 is
 * 641 wide.
 */
#include <vector>

#include <gtest/gtest.h>

#include <QWidget>

#include "ui/controls/CCoordinateManager.h"

namespace {

// The expected rectangle of one slot in one layout. Cells are measured from the top left of the
// video area, not of the window: with the video at 12, 17 the first cell still starts at 0, 0.
struct CellCase {
    int layout;
    int slot;
    int x, y, w, h;
};

void ExpectCells(const CCoordinateManager& m, const std::vector<CellCase>& cases)
{
    for (const CellCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " slot " << c.slot);
        EXPECT_EQ(m.m_nCellX[c.layout][c.slot], c.x);
        EXPECT_EQ(m.m_nCellY[c.layout][c.slot], c.y);
        EXPECT_EQ(m.m_nCellW[c.layout][c.slot], c.w);
        EXPECT_EQ(m.m_nCellH[c.layout][c.slot], c.h);
    }
}

// The recorder's skin as its library hands it over: an 800 x 600 window, the
// video area 12, 17, 652, 497, and the twelve frame pieces.
void FillRecorderSkin(CCoordinateManager& m)
{
    // The frame sides fit around this area: the left side is 12 wide, the top 17 high, the right
    // side starts at 652 and the bottom at 497.
    const ui::Rect screen{0, 0, 800, 600}, video{12, 17, 652, 497};
    ASSERT_TRUE(m.SetBaseRect(&screen, &video));
    auto piece = [](int x, int y, int w, int h) {
        WINDOW_RECORD r;
        r.x = x;
        r.y = y;
        r.nWidth = w;
        r.nHeight = h;
        return r;
    };
    // Each side has a first, a middle and a last piece. The middle one is stretched to fill the
    // gap between the other two.
    const WINDOW_RECORD left[3] = {piece(0, 0, 12, 445), piece(12, 440, 12, 5), piece(0, 445, 12, 52)};
    const WINDOW_RECORD top[3] = {piece(12, 0, 533, 17), piece(540, 17, 5, 17), piece(545, 0, 107, 17)};
    const WINDOW_RECORD right[3] = {piece(652, 0, 148, 85), piece(504, 80, 148, 5), piece(652, 85, 153, 515)};
    const WINDOW_RECORD bottom[3] = {piece(0, 497, 529, 103), piece(524, 394, 5, 103), piece(529, 497, 123, 103)};
    // Sides are numbered 0 left, 1 top, 2 right, 3 bottom. A failing ASSERT leaves only this
    // helper; the calling case goes on.
    ASSERT_TRUE(m.SetFrameSide(0, &left[0], &left[1], &left[2]));
    ASSERT_TRUE(m.SetFrameSide(1, &top[0], &top[1], &top[2]));
    ASSERT_TRUE(m.SetFrameSide(2, &right[0], &right[1], &right[2]));
    ASSERT_TRUE(m.SetFrameSide(3, &bottom[0], &bottom[1], &bottom[2]));
}

TEST(CoordinateManager, ConstructionHoldsTheCellsOfA640By480Area)
{
    CCoordinateManager m;
    EXPECT_EQ(m.GetLastErrorText(), "No Error");
    EXPECT_EQ(m.GetCapacity(), 100);
    EXPECT_EQ(m.GetWindowCount(), 0);
    // A divided layout leaves one pixel around each cell. In layout 7 the steps are 640 / 4 = 160
    // and 480 / 4 = 120, so slot 15 starts at 3 * 160 + 1 = 481 and 3 * 120 + 1 = 361 and measures
    // 158 x 118. Layout 0 has no such margin.
    ExpectCells(m, {{1, 0, 1, 1, 318, 238}, {1, 1, 321, 1, 318, 238}, {1, 3, 321, 241, 318, 238},
                    {0, 5, 0, 0, 640, 480}, {7, 15, 481, 361, 158, 118}});
    // Pages needed for 16 slots, then cells per page. Six cells need 3 pages, as two pages hold
    // only 12 slots.
    const int pages[8][2] = {{16, 1}, {4, 4}, {3, 6}, {2, 8}, {2, 9}, {2, 10}, {2, 13}, {1, 16}};
    for (int layout = 0; layout < 8; ++layout) {
        EXPECT_EQ(m.m_nSplit[layout][0], pages[layout][0]);
        EXPECT_EQ(m.m_nSplit[layout][1], pages[layout][1]);
    }
}

// Slots beyond the first page repeat its positions: with thirteen cells, slot 13 lies where slot 0
// does. The big one of six cells spans two thirds each way, 2 * 213 - 2 = 424 by 2 * 160 - 2 =
// 318, and the small column beside it starts at 2 * 213 + 1 = 427.
TEST(CoordinateManager, RecorderSkinGivesA641By481CellArea)
{
    CCoordinateManager m;
    FillRecorderSkin(m);
    ASSERT_TRUE(m.Relayout());
    ui::Rect video;
    ASSERT_TRUE(m.GetVideoRect(&video));
    EXPECT_EQ(video, (ui::Rect{12, 17, 652, 497}));
    // 641 x 481: a2 320, a3 213, a4 160; b2 240, b3 160, b4 120.
    ExpectCells(m, {
                       {0, 0, 0, 0, 641, 481},
                       {1, 3, 321, 241, 318, 238},
                       // six cells: the big one on every page, small ones at x 427, 214 or 1
                       {2, 0, 1, 1, 424, 318},
                       {2, 6, 1, 1, 424, 318},
                       {2, 12, 1, 1, 424, 318},
                       {2, 1, 427, 1, 211, 158},
                       {2, 3, 427, 321, 211, 158},
                       {2, 4, 214, 321, 211, 158},
                       {2, 5, 1, 321, 211, 158},
                       {2, 15, 427, 321, 211, 158}, // slot 15 is cell 3 of page 2
                       {3, 0, 1, 1, 478, 358},
                       {3, 7, 1, 361, 158, 118},
                       {4, 8, 427, 321, 211, 158},
                       {5, 0, 161, 1, 318, 238},
                       {5, 1, 161, 241, 318, 238},
                       {5, 5, 1, 361, 158, 118},
                       {5, 9, 481, 361, 158, 118},
                       // thirteen cells: small ones at x 321, 481, 1 or 161
                       {6, 0, 1, 1, 318, 238},
                       {6, 1, 321, 1, 158, 118},
                       {6, 2, 481, 1, 158, 118},
                       {6, 9, 1, 241, 158, 118},
                       {6, 12, 161, 361, 158, 118},
                       {6, 13, 1, 1, 318, 238},
                       {6, 15, 481, 1, 158, 118},
                       {7, 0, 1, 1, 158, 118},
                       {7, 15, 481, 361, 158, 118},
                   });
}

TEST(CoordinateManager, ThirteenCellRightHalfStartsAtHalfTheWidth)
{
    CCoordinateManager m;
    const ui::Rect screen{0, 0, 800, 600}, video{0, 0, 641, 481};
    m.SetBaseRect(&screen, &video);
    // Without frame sides the video area reaches the window's right and
    // bottom: 803 x 601 cells, W mod 4 = 3, a2 = 401, a4 = 200. The right
    // half begins at a2 + 1 = 402, not at 2 a4 + 1 = 401.
    m.MoveTo(0, 0, 802, 600);
    EXPECT_EQ(m.m_nCellX[6][1], 402);
    // One quarter further right: 401 + 200 + 1 = 602. The sixteen-cell layout below counts in
    // quarters alone, so its third column starts at 2 * 200 + 1 = 401.
    EXPECT_EQ(m.m_nCellX[6][2], 602);
    EXPECT_EQ(m.m_nCellX[7][2], 401);
}

// The result adds up flags: 1 for a width under 800, 2 for one over 1600, 4 for a height under
// 600, 8 for one over 1200. The limits themselves set nothing. 799 x 1201 gives 1 + 8 = 9.
TEST(CoordinateManager, ScreenClass)
{
    struct {
        int w, h, flags;
    } cases[] = {{800, 600, 0}, {1600, 1200, 0}, {799, 599, 5}, {1601, 1201, 10}, {799, 1201, 9}, {1601, 600, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(CCoordinateManager::GetScreenClass(c.w, c.h), c.flags) << c.w << " x " << c.h;
}

TEST(CoordinateManager, FailuresKeepTheObjectAndSetTheText)
{
    CCoordinateManager m;
    const ui::Rect r{0, 0, 800, 600};
    EXPECT_FALSE(m.SetBaseRect(&r, nullptr));
    EXPECT_EQ(m.GetLastErrorText(), "Invalid pointer.");

    WINDOW_RECORD piece;
    piece.x = 5;
    EXPECT_FALSE(m.SetFrameSide(4, nullptr, &piece, &piece)); // the side is checked first
    EXPECT_EQ(m.GetLastErrorText(), "Invalid item.");
    EXPECT_FALSE(m.SetFrameSide(1, &piece, nullptr, &piece));
    EXPECT_EQ(m.GetLastErrorText(), "Wrong pointer.");
    // The first piece was valid and had x = 5, yet nothing of it was stored: one null pointer
    // refuses the whole side.
    EXPECT_EQ(m.m_SavedFrame[0][1].x, 0);

    // A value no registration would return, so it shows that a refused window leaves the index
    // unwritten.
    int index = -1;
    EXPECT_EQ(m.AddWindow(nullptr, 1, 2, 3, 4, 0, &index), 0);
    EXPECT_EQ(m.GetLastErrorText(), "Invalid window handle.");
    EXPECT_EQ(index, -1);
    EXPECT_EQ(m.GetWindowCount(), 0);
}

TEST(CoordinateManager, SetFrameSideKeepsCurrentAndSavedPieces)
{
    CCoordinateManager m;
    FillRecorderSkin(m);
    EXPECT_EQ(m.m_CurFrame[1][2].x, 504);
    EXPECT_EQ(m.m_SavedFrame[1][2].x, 504);
    EXPECT_EQ(m.m_SavedFrame[2][3].x, 529);
}

TEST(CoordinateManager, RegistrationGrowsByTenKeepingRecords)
{
    // Declared before the manager, so the host and the children it owns are destroyed after it.
    QWidget host;
    std::vector<QWidget*> children;
    CCoordinateManager m;
    for (int i = 1; i <= 100; ++i) {
        auto* child = new QWidget(&host);
        children.push_back(child);
        int index = 0;
        EXPECT_EQ(m.AddWindow(child, i, 2 * i, 10, 10, 0, &index), i);
        EXPECT_EQ(index, i);
        // Entry 0 is never used: the 99th fills the first 100 entries, the
        // 100th grows the array.
        if (i == 99) {
            EXPECT_EQ(m.GetCapacity(), 100);
        }
    }
    EXPECT_EQ(m.GetCapacity(), 110);
    // Records start at 1, which leaves 0 free as AddWindow's result for failure.
    EXPECT_EQ(m.GetWindowRecord(0)->hWnd, nullptr);
    for (int i = 1; i <= 100; ++i) {
        const WINDOW_RECORD* r = m.GetWindowRecord(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->hWnd, children[i - 1]);
        EXPECT_EQ(r->x, i);
        EXPECT_EQ(r->y, 2 * i);
    }
    // The bound is the number of registered windows, not the capacity: entry 101 exists in the
    // array of 110 but yields null.
    EXPECT_EQ(m.GetWindowRecord(101), nullptr);
}

// Anchor 0 stays put, 1 follows the bottom edge, 2 the right edge and 3 both. Growing from 800 x
// 600 to 900 x 650 therefore adds 50 to y, 100 to x, or both.
TEST(CoordinateManager, AnchorsFollowTheGrowthOfTheWindow)
{
    QWidget host;
    host.resize(1000, 800);
    CCoordinateManager m;
    FillRecorderSkin(m);
    QWidget* windows[5];
    for (int anchor = 0; anchor < 5; ++anchor) {
        windows[anchor] = new QWidget(&host);
        m.AddWindow(windows[anchor], 100, 200, 30, 20, anchor);
    }
    // Differs from the registered 100, 200, 30, 20, so a move based on the record would show.
    windows[4]->setGeometry(1, 2, 3, 4); // an unknown anchor is never moved
    m.Relayout();
    m.Relayout(); // twice: a move by (0, 0) each time
    EXPECT_EQ(windows[0]->geometry(), QRect(100, 200, 30, 20));
    EXPECT_EQ(windows[3]->geometry(), QRect(100, 200, 30, 20));

    m.MoveTo(0, 0, 900, 650);
    EXPECT_EQ(windows[0]->geometry(), QRect(100, 200, 30, 20));
    EXPECT_EQ(windows[1]->geometry(), QRect(100, 250, 30, 20));
    EXPECT_EQ(windows[2]->geometry(), QRect(200, 200, 30, 20));
    EXPECT_EQ(windows[3]->geometry(), QRect(200, 250, 30, 20));
    EXPECT_EQ(windows[4]->geometry(), QRect(1, 2, 3, 4));

    // The moves accumulate in the records.
    m.MoveTo(0, 0, 1000, 700);
    // Another 100 and 50 on top of the first move: 200 + 100 = 300 and 250 + 50 = 300. Record 4
    // belongs to anchor 3 because records count from 1.
    EXPECT_EQ(windows[3]->geometry(), QRect(300, 300, 30, 20));
    EXPECT_EQ(m.GetWindowRecord(4)->x, 300);
}

TEST(CoordinateManager, MoveToPlacesTheFrameAndTheVideoArea)
{
    CCoordinateManager m;
    FillRecorderSkin(m);
    m.Relayout();
    // At 800 x 600 every middle piece has no length.
    for (int side = 0; side < 4; ++side)
        EXPECT_EQ(side % 2 ? m.m_CurFrame[1][side].nWidth : m.m_CurFrame[1][side].nHeight, 0) << side;

    // The extra 100 x 50 goes into the middle pieces. On the left the last piece moves to 650 - 52
    // - 103 = 495, so the middle one fills the 50 pixels from 445. On top the last piece moves to
    // 645, and 645 - 533 - 12 = 100 is left.
    m.MoveTo(0, 0, 900, 650);
    const auto& f = m.m_CurFrame;
    EXPECT_EQ(f[2][0].y, 650 - 52 - 103);
    EXPECT_EQ(f[1][0].nHeight, 650 - 52 - 103 - 445);
    EXPECT_EQ(f[2][1].x, 900 - 107 - 148);
    EXPECT_EQ(f[1][1].nWidth, 900 - 107 - 148 - 533 - 12);
    EXPECT_EQ(f[0][2].x, 752);
    // The last right piece is 153 wide but lines up with the first one at 900 - 148 = 752.
    EXPECT_EQ(f[2][2].x, 752);
    EXPECT_EQ(f[2][2].y, 650 - 515);
    EXPECT_EQ(f[1][2].nHeight, 650 - 515 - 85);
    EXPECT_EQ(f[0][3].y, 547);
    EXPECT_EQ(f[2][3].y, 547);
    EXPECT_EQ(f[2][3].x, 900 - 123 - 148);
    EXPECT_EQ(f[1][3].nWidth, 900 - 123 - 148 - 529);
    // The middle pieces keep their place in the picture.
    EXPECT_EQ(f[1][2].x, 504);

    ui::Rect video;
    m.GetVideoRect(&video);
    // Right and bottom are where the right and bottom frame sides now begin. Both edges count, so
    // the single cell is 752 - 12 + 1 = 741 by 547 - 17 + 1 = 531.
    EXPECT_EQ(video, (ui::Rect{12, 17, 752, 547}));
    EXPECT_EQ(m.m_nCellW[0][0], 741);
    EXPECT_EQ(m.m_nCellH[0][0], 531);
}

TEST(CoordinateManager, FullScreenAndBack)
{
    QWidget host;
    CCoordinateManager m;
    FillRecorderSkin(m);
    auto* logo = new QWidget(&host);
    m.AddWindow(logo, 10, 518, 142, 64, 1);
    m.Relayout();

    m.SetFullScreen(0, 0, 800, 600, 1);
    ui::Rect video;
    m.GetVideoRect(&video);
    // The hit test reads only the left and top; right and bottom are pulled in by the frame.
    EXPECT_EQ(video, (ui::Rect{0, 0, 652, 497}));
    // The cells use the full 0 to 800, not the right edge of 652 above. A quarter is 801 / 4 =
    // 200, giving a width of 198 and a second column at 201.
    EXPECT_EQ(m.m_nCellW[0][0], 801);
    EXPECT_EQ(m.m_nCellW[7][0], 198);
    EXPECT_EQ(m.m_nCellX[7][1], 201);
    EXPECT_EQ(m.m_CurFrame[2][1].x, 545); // the frame keeps the windowed size
    EXPECT_EQ(logo->geometry(), QRect(10, 518, 142, 64));

    m.SetFullScreen(123, 456, 789, 1011, 0); // the rectangle is ignored
    m.GetVideoRect(&video);
    EXPECT_EQ(video, (ui::Rect{12, 17, 652, 497}));
    EXPECT_EQ(m.m_rcWindow, (ui::Rect{0, 0, 800, 600}));
    EXPECT_EQ(m.m_nCellW[2][0], 424);
}

TEST(CoordinateManager, DestroyedWindowStaysRegisteredAndIsLeftAlone)
{
    QWidget host;
    CCoordinateManager m;
    FillRecorderSkin(m);
    auto* gone = new QWidget(&host);
    auto* kept = new QWidget(&host);
    m.AddWindow(gone, 1, 1, 5, 5, 3);
    m.AddWindow(kept, 2, 2, 5, 5, 3);
    // The record is not removed, so the next MoveTo still comes across it and must pass over the
    // destroyed window to reach the one after it.
    delete gone;
    m.MoveTo(0, 0, 810, 610);
    EXPECT_EQ(m.GetWindowCount(), 2);
    EXPECT_EQ(kept->geometry(), QRect(12, 12, 5, 5));
}

} // namespace
