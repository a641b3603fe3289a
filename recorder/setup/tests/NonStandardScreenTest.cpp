// The dialog on a screen other than 800 x 600 (here 1024 x 768): centred
// over the main dialog, dragged by its title strip, and the live view's
// freeze left as it was.
#include <QGuiApplication>
#include <QScreen>

#include "SetupTestSupport.h"
#include "recorder/core/CCaptureEngine.h"

namespace {

using setuptest::SetupRig;

class NonStandardScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The positions below hold for this screen size, so the test stops at once on any other.
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768));
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
        // The centre of the screen: (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. The dialog is
        // expected at exactly this rectangle.
        rig.mainDialog->setGeometry(112, 84, 800, 600);
        rig.window->setGeometry(10, 10, 600, 400);
        uitest::pumpEvents();
    }

    SetupRig rig;
};

TEST_F(NonStandardScreenTest, CentredOverTheMainDialogAndDraggedByItsTitleStrip)
{
    EXPECT_TRUE(IsNonStandardScreen());
    auto dialog = rig.Open();
    EXPECT_TRUE(dialog->IsOnNonStandardScreen());
    EXPECT_EQ(dialog->geometry(), QRect(112, 84, 800, 600));

    const QPoint before = dialog->pos();
    // At 10 pixels from the top the point counts as caption, at 30 as client area; the drag below
    // therefore starts at 10.
    EXPECT_EQ(dialog->OnNcHitTest(dialog->mapToGlobal(QPoint(50, 10))), CConfigDlg::kHitCaption);
    EXPECT_EQ(dialog->OnNcHitTest(dialog->mapToGlobal(QPoint(50, 30))), CConfigDlg::kHitClient);
    uitest::mousePress(dialog.get(), QPoint(50, 10));
    uitest::mouseMove(dialog.get(), QPoint(80, 30), Qt::LeftButton);
    uitest::mouseRelease(dialog.get(), QPoint(80, 30));
    // The pointer went from (50, 10) to (80, 30), so the dialog moves by the difference, (30, 20).
    EXPECT_EQ(dialog->pos(), before + QPoint(30, 20));
    // Below the strip nothing moves.
    const QPoint after = dialog->pos();
    uitest::mousePress(dialog.get(), QPoint(790, 590));
    uitest::mouseMove(dialog.get(), QPoint(700, 500), Qt::LeftButton);
    uitest::mouseRelease(dialog.get(), QPoint(700, 500));
    EXPECT_EQ(dialog->pos(), after);
    dialog->OnCancelButton();
}

TEST_F(NonStandardScreenTest, TheFreezeOfTheLiveViewIsLeftAsItWas)
{
    CDisplayEngine* display = rig.Manager().GetDisplayEngine();
    CCaptureEngine* capture = rig.Manager().GetCaptureEngine();
    // Both states are tried, since a dialog that cleared or set the freeze itself would pass one
    // of them by chance.
    for (bool frozen : {false, true}) {
        SCOPED_TRACE(frozen);
        display->SetFreeze(frozen);
        capture->SetFreeze(frozen, false);
        auto dialog = rig.Open();
        EXPECT_EQ(display->m_nFreeze, frozen ? 1 : 0);
        dialog->OnCancelButton();
        EXPECT_EQ(display->m_nFreeze, frozen ? 1 : 0);
        EXPECT_EQ(capture->IsFrozen(), frozen);
        EXPECT_EQ(rig.owner->freezeCleared, 0);
    }
    // The last round left the capture frozen; it is released before the rig is torn down.
    capture->SetFreeze(false, false);
}

} // namespace
