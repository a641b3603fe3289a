// Pictures of the dialog with each of its pages, kept as references. The
// live preview's rectangle is painted over (its picture moves), and so is the
// Store page's drive list (it shows temporary folders).
#include <QDir>
#include <QPainter>

#include "SetupTestSupport.h"
#include "recorder/setup/CConfigChannelPage.h"
#include "recorder/setup/CPreviewWorker.h"
#include "ui/testing/ReferencePicture.h"

namespace {

using setuptest::SetupRig;

class SetupScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
        QDir().mkpath(SETUP_TEST_OUTPUT);
    }
    void Check(CConfigDlg& dialog, int tab, const char* name)
    {
        dialog.setRadioIndex(1033, tab);
        dialog.command(CConfigDlg::TabButton(tab));
        CConfigPage* page = dialog.Page(tab);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
        uitest::pumpEvents();
        QImage shot = uitest::render(&dialog);
        if (tab == 1 || tab == 2) {
            QPainter painter(&shot);
            const QPoint origin = page->pos() + (tab == 1 ? QPoint(page->width() - 329, 10) : QPoint(10, 145));
            painter.fillRect(QRect(origin, QSize(CPreviewWorker::kWidth, CPreviewWorker::kHeight)), Qt::darkGray);
            // The drive list names the test's temporary folders.
            if (tab == 2)
                painter.fillRect(QRect(page->pos() + QPoint(14, 25), QSize(309, 103)), Qt::lightGray);
        }
        const QString file = QStringLiteral("%1.png").arg(name);
        EXPECT_EQ(uitest::CompareWithReference(shot, QStringLiteral(SETUP_TEST_DATA "/") + file,
                                               QStringLiteral(SETUP_TEST_OUTPUT "/") + file),
                  "")
            << name;
    }

    SetupRig rig;
};

TEST_F(SetupScreenshotTest, ReferencePicturesOfThePages)
{
    auto dialog = rig.Open();
    dialog->SetProductVersion("2,1,35,0");
    dialog->InitFrame(true);
    Check(*dialog, 0, "setup_general");
    Check(*dialog, 1, "setup_channel");
    Check(*dialog, 2, "setup_store");
    dialog->OnCancelButton();
}

} // namespace
