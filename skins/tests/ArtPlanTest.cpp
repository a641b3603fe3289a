/*
 * Checks the records CArtPlan builds, and what it passes on to a CCoordinateManager, against the
 * hand-written tables of the linked library. Each test makes its own plan, so no state carries
 * over between tests. The first tests compare element and frame records through ExpectItem and
 * IsZero. The later ones run InitBaseRectWizard, without and with a manager, and then read the
 * manager's window, video area and frame pieces.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "ArtTables.h"
#include "skins/CArtPlan.h"
#include "ui/controls/CCoordinateManager.h"

namespace {

using skintest::ThisLibrary;

// Uses EXPECT throughout, so one run reports every field of a record that differs, with the
// record's number from the trace.
void ExpectItem(const SKIN_ITEM& item, const skintest::ItemRow& row)
{
    SCOPED_TRACE(::testing::Message() << "record " << row.index);
    EXPECT_EQ(item.byAnchor, row.anchor);
    EXPECT_EQ(item.byKind, row.kind);
    EXPECT_EQ(item.x, row.x);
    EXPECT_EQ(item.y, row.y);
    EXPECT_EQ(item.nWidth, row.w);
    EXPECT_EQ(item.nHeight, row.h);
    EXPECT_EQ(item.nExtra, row.extra);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(item.nBitmapID[i], row.bitmaps[i]) << "bitmap " << i;
    EXPECT_EQ(item.crBack, row.back);
    EXPECT_EQ(item.crText, row.text);
}

bool IsZero(const SKIN_ITEM& item)
{
    static const SKIN_ITEM zero{};
    // Compares all bytes of the record, so a value in a field that ExpectItem does not look at
    // counts as well.
    return std::memcmp(&item, &zero, sizeof(item)) == 0;
}

TEST(SKIN_SUITE(ArtPlan), EveryElementRecord)
{
    const auto& lib = ThisLibrary();
    CArtPlan plan(nullptr);
    ASSERT_NE(plan.m_pItems, nullptr);
    EXPECT_EQ(plan.GetItemCount(), lib.itemCount);
    // Marks the records that have a row, which catches duplicates in the table and tells the last
    // loop which records must be zero.
    std::vector<bool> listed(lib.itemCount, false);
    for (const auto& row : lib.items) {
        // Must come before listed is indexed, as the row number comes straight from the table.
        ASSERT_LT(row.index, lib.itemCount);
        ASSERT_FALSE(listed[row.index]) << "record " << row.index << " listed twice";
        listed[row.index] = true;
        ExpectItem(plan.m_pItems[row.index], row);
    }
    // Every record the tables do not list stays zero.
    for (int i = 0; i < lib.itemCount; ++i) {
        if (!listed[i]) {
            EXPECT_TRUE(IsZero(plan.m_pItems[i])) << "record " << i;
        }
    }
}

TEST(SKIN_SUITE(ArtPlan), FrameRecords)
{
    const auto& lib = ThisLibrary();
    CArtPlan plan(nullptr);
    EXPECT_TRUE(IsZero(plan.m_FrameItems[0]));
    // Record 1 is the video area. The table gives it as left, top, right and bottom, so nWidth and
    // nHeight are compared with the right and bottom edges.
    const SKIN_ITEM& video = plan.m_FrameItems[1];
    EXPECT_EQ(video.x, lib.frame.video[0]);
    EXPECT_EQ(video.y, lib.frame.video[1]);
    EXPECT_EQ(video.nWidth, lib.frame.video[2]);
    EXPECT_EQ(video.nHeight, lib.frame.video[3]);
    for (int i = 0; i < 12; ++i) {
        const auto* p = lib.frame.pieces[i];
        // Piece i is record 2 + i, so pieces 0 to 11 are records 2 to 13. The values are
        // positional: anchor 0, the library's frame kind, the place, then no pictures, colours or
        // extra.
        skintest::ItemRow row{2 + i, 0, lib.frameKind, p[0], p[1], p[2], p[3], {}, 0, 0, 0};
        ExpectItem(plan.m_FrameItems[2 + i], row);
    }
}

TEST(SKIN_SUITE(ArtPlan), WizardWithoutManagerDoesNothing)
{
    CArtPlan plan(nullptr);
    // A plan without a manager must report 0 and leave its pointer null.
    EXPECT_EQ(plan.InitBaseRectWizard(), 0);
    EXPECT_EQ(plan.m_pCoordinateManager, nullptr);
}

TEST(SKIN_SUITE(ArtPlan), WizardHandsTheFrameToTheManager)
{
    const auto& lib = ThisLibrary();
    CCoordinateManager manager;
    CArtPlan plan(&manager);
    EXPECT_EQ(plan.m_pCoordinateManager, &manager);
    EXPECT_EQ(plan.InitBaseRectWizard(), 1);
    EXPECT_EQ(manager.GetLastErrorText(), "No Error");
    EXPECT_EQ(manager.m_rcWindow, (ui::Rect{0, 0, 800, 600}));
    ui::Rect video;
    manager.GetVideoRect(&video);
    EXPECT_EQ(video, (ui::Rect{lib.frame.video[0], lib.frame.video[1], lib.frame.video[2], lib.frame.video[3]}));
    // Frame records per side (left 5-7, top 2-4, right 11-13, bottom 8-10),
    // each held twice: as the current and as the saved piece.
    const int records[4] = {5, 2, 11, 8};
    for (int side = 0; side < 4; ++side)
        for (int piece = 0; piece < 3; ++piece) {
            SCOPED_TRACE(::testing::Message() << "side " << side << " piece " << piece);
            // Pieces are stored from record 2 on, hence the - 2. Side 3, piece 2 gives 8 - 2 + 2 =
            // 8, which is record 10.
            const int* p = lib.frame.pieces[records[side] - 2 + piece];
            // Both arrays are indexed by piece first and side second, the reverse of the loops'
            // nesting.
            for (const WINDOW_RECORD* r : {&manager.m_CurFrame[piece][side], &manager.m_SavedFrame[piece][side]}) {
                EXPECT_EQ(r->hWnd, nullptr);
                EXPECT_EQ(r->x, p[0]);
                EXPECT_EQ(r->y, p[1]);
                EXPECT_EQ(r->nWidth, p[2]);
                EXPECT_EQ(r->nHeight, p[3]);
                EXPECT_EQ(r->nAnchor, 0);
            }
        }
}

TEST(SKIN_SUITE(ArtPlan), FrameClosesAt800By600)
{
    // At the skin's own size the frame pieces meet with middles of no length.
    CCoordinateManager manager;
    CArtPlan plan(&manager);
    // Has to run before Relayout(), since it gives the manager the frame pieces to lay out.
    plan.InitBaseRectWizard();
    // A reference, not a copy: the checks below read the saved pieces as they stand after
    // Relayout().
    const auto& saved = manager.m_SavedFrame;
    manager.Relayout();
    for (int side = 0; side < 4; ++side) {
        // Sides run left, top, right, bottom, so 0 and 2 stretch in height and the others in
        // width.
        const bool vertical = side == 0 || side == 2;
        EXPECT_EQ(vertical ? manager.m_CurFrame[1][side].nHeight : manager.m_CurFrame[1][side].nWidth, 0) << side;
        // Only the end pieces must keep their saved place; the middle one is checked for its
        // length alone.
        for (int piece : {0, 2}) {
            EXPECT_EQ(manager.m_CurFrame[piece][side].x, saved[piece][side].x) << side << " " << piece;
            EXPECT_EQ(manager.m_CurFrame[piece][side].y, saved[piece][side].y) << side << " " << piece;
        }
    }
}

} // namespace
