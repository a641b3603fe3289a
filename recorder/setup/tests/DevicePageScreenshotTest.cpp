// Pictures of the dialog with the Receiver, Preset, VideoOut, E-Mail and
// User management pages, kept as references. The live previews' rectangle
// is painted over: its picture moves.
#include <algorithm>

#include <QDir>
#include <QPainter>

#include "DevicePageTestSupport.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CPreviewWorker.h"
#include "ui/testing/ReferencePicture.h"

namespace {

// Renders the whole dialog once for each of the five device pages and compares each picture with
// its stored reference. Everything shown has to be the same on each run, so the test fixes the
// receiver, the preset steps and the version text before the first picture.
class DevicePageScreenshotTest : public setuptest::DevicePageTest {
protected:
    void Check(int tab, const char* name, bool preview)
    {
        CConfigPage* page = &ShowTab<CConfigPage>(tab);
        uitest::pumpEvents();
        QImage shot = uitest::render(dialog.get());
        if (preview) {
            QPainter painter(&shot);
            // The picture is of the dialog, so the page's own position is added to the preview's
            // place, 329 pixels in from the page's right edge and 10 down.
            const QPoint origin = page->pos() + QPoint(page->width() - 329, 10);
            painter.fillRect(QRect(origin, QSize(CPreviewWorker::kWidth, CPreviewWorker::kHeight)), Qt::darkGray);
        }
        const QString file = QStringLiteral("%1.png").arg(name);
        EXPECT_EQ(uitest::CompareWithReference(shot, QStringLiteral(SETUP_TEST_DATA "/") + file,
                                               QStringLiteral(SETUP_TEST_OUTPUT "/") + file),
                  "")
            << name;
    }
};

TEST_F(DevicePageScreenshotTest, ReferencePicturesOfThePages)
{
    QDir().mkpath(SETUP_TEST_OUTPUT);
    rig.Manager().m_ReceiverType = {0, 1};
    // Channel 0 gets three steps, given as preset and dwell: 1 for 10, 4 for 30 and 2 for 5.
    // Clearing the scenario first keeps older steps out of the list.
    CVornManager::SCENARIO& steps = rig.Manager().m_Scenario[0];
    steps = {};
    const std::uint8_t presets[] = {1, 4, 2};
    const std::uint8_t dwells[] = {10, 30, 5};
    std::copy(std::begin(presets), std::end(presets), steps.preset);
    std::copy(std::begin(dwells), std::end(dwells), steps.dwell);
    Open();
    dialog->SetProductVersion("2,1,35,0");
    // Opening has already built the frame, so it is set up again to show the version given just
    // above.
    dialog->InitFrame(true);
    Check(7, "setup_receiver", false);
    Check(8, "setup_preset", true);
    Check(9, "setup_videoout", true);
    Check(10, "setup_email", false);
    Check(11, "setup_user", false);
}

} // namespace
