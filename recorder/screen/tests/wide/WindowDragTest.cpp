// The window dragged by its background on a screen larger than the window
// (1024 x 768): it follows the mouse and stays on the screen.
#include <QGuiApplication>
#include <QScreen>

#include "WindowTestSupport.h"

namespace {

using windowtest::WindowTest;

TEST_F(WindowTest, TheWindowIsDraggedByItsBackgroundAndStaysOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    maxWindow = 0;
    Start();
    ASSERT_EQ(dialog->geometry(), QRect(112, 84, 800, 600)); // centred
    // The gap between the first two cells of the 4-cell layout: no channel there.
    const QPoint gap((CellCentre(0).x() + CellCentre(1).x()) / 2, CellCentre(0).y());
    // Moves by the mouse's travel; a move that would leave the screen stops at its edge.
    const struct {
        QPoint travel;
        QPoint topLeft;
    } cases[] = {{{-50, -30}, {62, 54}}, {{500, 500}, {224, 168}}, {{-500, -500}, {0, 0}}, {{1, 2}, {113, 86}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.travel.x());
        dialog->move(112, 84);
        uitest::pumpEvents();
        uitest::mousePress(&W(), gap);
        ASSERT_TRUE(W().IsWindowDragging());
        uitest::mouseMove(&W(), gap + c.travel, Qt::LeftButton);
        EXPECT_TRUE(W().m_bMoved);
        uitest::mouseRelease(&W(), gap + c.travel);
        EXPECT_FALSE(W().IsWindowDragging());
        EXPECT_FALSE(W().m_bMoved);
        EXPECT_EQ(dialog->geometry(), QRect(c.topLeft, QSize(800, 600)));
    }

    // Near the window's left or top edge no drag starts; nor while the
    // window may not be resized ([System] MaxWindow with ResMode 0).
    dialog->move(112, 84);
    uitest::mousePress(&W(), QPoint(8, 300));
    EXPECT_FALSE(W().IsWindowDragging());
    uitest::mouseRelease(&W(), QPoint(8, 300));
    E().GetConfigManager()->m_nMaxWindow = 1;
    uitest::mousePress(&W(), gap);
    EXPECT_FALSE(W().IsWindowDragging());
    uitest::mouseRelease(&W(), gap);
}

} // namespace
