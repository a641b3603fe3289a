// Every screen of the recorder in one walk, each against its reference
// picture: the window in the split layouts 0 to 7, full screen and with the
// cover closed, the set-up dialog with each of its twelve pages, and the
// window's three dialogs (network information, quick setting, display
// setting). 16 cameras of the simulated board in its still mode.
//
// Beside the references, chosen pixels are checked against the layout
// manager's cell rule written out below (cell area 641 x 481 at (12, 17) for
// the recorder's skin in an 800 x 600 window) and against each camera's
// colour worked out from the board's picture by the ITU-R BT.601 equations.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QPainter>
#include <QTest>

#include "WindowPicturesSupport.h"
#include "recorder/core/CUserManager.h"
#include "recorder/screen/CDisplaySettingDlg.h"
#include "recorder/screen/CNetInfoDlg.h"
#include "recorder/screen/CQuickSettingDlg.h"
#include "recorder/setup/CConfigDlg.h"
#include "recorder/setup/CConfigEventPage.h"
#include "recorder/setup/CConfigMaintenancePage.h"
#include "recorder/setup/CConfigPage.h"
#include "recorder/setup/CPreviewWorker.h"

namespace windowtest {
namespace {

constexpr int kVideoX = 12, kVideoY = 17;
constexpr int kCellW = 641, kCellH = 481;

class ScreensComplete : public WindowPictures {
protected:
    // Each cell of the first page shows its camera's colour up to its right
    // and bottom edges, and not beyond them.
    void ExpectCells(const QImage& shot, int layout, int firstChannel)
    {
        const std::vector<Cell> cells = CellsOf(layout, kCellW, kCellH);
        ASSERT_FALSE(cells.empty());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            const QRgb camera = CameraColour(firstChannel + static_cast<int>(i));
            const int left = kVideoX + c.x, top = kVideoY + c.y;
            const int midX = left + c.w / 2, midY = top + c.h / 2;
            SCOPED_TRACE("layout " + std::to_string(layout) + " cell " + std::to_string(i));
            const QPoint inside[] = {{midX, midY}, {left + c.w - 3, midY}, {midX, top + c.h - 3}};
            for (const QPoint& p : inside)
                EXPECT_TRUE(Near(shot.pixel(p), camera))
                    << p.x() << "," << p.y() << ": " << Rgb(shot.pixel(p)) << " for " << Rgb(camera);
            const QPoint outside[] = {{left + c.w + 1, midY}, {midX, top + c.h + 1}};
            for (const QPoint& p : outside)
                EXPECT_FALSE(Near(shot.pixel(p), camera)) << p.x() << "," << p.y() << ": " << Rgb(shot.pixel(p));
        }
    }
};

// The set-up dialog's picture with a page: the moving previews and the
// machine's own texts painted over or fixed.
QImage SetupShot(CConfigDlg& dialog, int tab)
{
    CConfigPage* page = dialog.Page(tab);
    if (!page)
        return {};
    if (auto* maintenance = dynamic_cast<CConfigMaintenancePage*>(page)) {
        maintenance->setItemText(CConfigMaintenancePage::kIdOs, QStringLiteral("Linux 6.1 Build 0"));
        maintenance->setItemText(CConfigMaintenancePage::kIdCpu, QStringLiteral("Example CPU @ 2.00GHz"));
        maintenance->setItemText(CConfigMaintenancePage::kIdRam, QStringLiteral("1536 MB (free) /  4096 MB (total)"));
        maintenance->setItemText(CConfigMaintenancePage::kIdSystemVersion, QStringLiteral("2.1 Build 0035a"));
    }
    if (page->Preview())
        page->Preview()->Stop();
    uitest::pumpEvents();
    QImage shot = uitest::render(&dialog);
    QPainter painter(&shot);
    const QSize preview(CPreviewWorker::kWidth, CPreviewWorker::kHeight);
    switch (tab) {
    case 1:
    case 8:
    case 9: painter.fillRect(QRect(page->pos() + QPoint(page->width() - 329, 10), preview), Qt::darkGray); break;
    case 2:
        painter.fillRect(QRect(page->pos() + QPoint(10, 145), preview), Qt::darkGray);
        // The drive list names the test's temporary folders.
        painter.fillRect(QRect(page->pos() + QPoint(14, 25), QSize(309, 103)), Qt::lightGray);
        break;
    case 6:
        if (auto* event = dynamic_cast<CConfigEventPage*>(page))
            painter.fillRect(QRect(page->pos() + QPoint(event->PreviewLeft(), CConfigEventPage::kPreviewTop),
                                   QSize(CConfigEventPage::kPreviewWidth, CConfigEventPage::kPreviewHeight)),
                             Qt::darkGray);
        break;
    default: break;
    }
    return shot;
}

std::string Compare(const QImage& shot, const QString& name)
{
    return uitest::CompareWithReference(shot, QStringLiteral(SCREEN_TEST_DATA "/") + name,
                                        QStringLiteral(SCREEN_TEST_OUTPUT "/") + name);
}

TEST_F(ScreensComplete, EveryLayoutPageAndDialogAgainstItsReference)
{
    QDir().mkpath(SCREEN_TEST_OUTPUT);
    StartWithPictures();
    ASSERT_FALSE(HasFailure());
    // The cameras differ from each other (so a cell showing the wrong one is seen).
    for (int a = 0; a < kChannelCount; ++a)
        for (int b = a + 1; b < kChannelCount; ++b)
            ASSERT_FALSE(Near(CameraColour(a), CameraColour(b))) << a << " " << b;

    // The split layouts: 1 from the start, 2 to 7 by their buttons, 0 the single view of camera 6.
    QImage shot;
    ASSERT_EQ(D().GetSplitMode(), 1);
    EXPECT_EQ(Shot("window_layout1.png", &shot), "");
    ExpectCells(shot, 1, 0);
    for (int layout = 2; layout <= 7; ++layout) {
        W().command(CVornWindow::kSplitButtons[layout - 1]);
        ASSERT_EQ(D().GetSplitMode(), layout);
        const std::string name = "window_layout" + std::to_string(layout) + ".png";
        EXPECT_EQ(Shot(name.c_str(), &shot), "") << name;
        ExpectCells(shot, layout, 0);
    }
    W().command(CVornWindow::kFirstTile + 5);
    ASSERT_EQ(D().GetSplitMode(), 0);
    EXPECT_EQ(Shot("window_single.png", &shot), "");
    ExpectCells(shot, 0, 5);
    W().command(CVornWindow::kFirstTile + 5);
    ASSERT_EQ(D().GetSplitMode(), 7);

    // Full screen: the whole screen is the live view.
    W().command(CVornWindow::kFullScreen);
    ASSERT_TRUE(W().IsFullScreen());
    PlaceVideo();
    EXPECT_EQ(Shot("window_fullscreen.png", &shot), "");
    // The window reaches 3 pixels past each side of the 800 x 600 screen.
    EXPECT_EQ(shot.size(), QSize(806, 606));
    EXPECT_TRUE(Near(shot.pixel(100, 75), CameraColour(0))) << Rgb(shot.pixel(100, 75));
    EXPECT_TRUE(Near(shot.pixel(700, 525), CameraColour(15))) << Rgb(shot.pixel(700, 525));
    QTest::keyClick(&W(), Qt::Key_Escape);
    ASSERT_FALSE(W().IsFullScreen());
    PlaceVideo();

    // The cover closed over the panel; the live view stays.
    W().command(CVornWindow::kSplitButtons[0]);
    W().OpenCover(false);
    EXPECT_EQ(Shot("window_cover_closed.png", &shot), "");
    EXPECT_TRUE(W().item(CVornWindow::kCoverPicture)->isVisible());
    EXPECT_FALSE(W().item(CVornWindow::kPadFirst)->isVisible());
    ExpectCells(shot, 1, 0);
    W().OpenCover(true);
    uitest::pumpEvents();

    // The set-up dialog with each page, from the Setup button.
    LogInAs({Account("admin", "pw", {0, 1, 2, 3, 4, 5, 6, 7})}, "admin", "pw");
    ASSERT_TRUE(WhileOpen<CConfigDlg>([&] { W().command(1030); }, [&](CConfigDlg& d) {
        EXPECT_EQ(d.size(), QSize(CConfigDlg::kWidth, CConfigDlg::kHeight));
        d.SetProductVersion("2,1,35,0");
        d.InitFrame(true);
        const char* names[12] = {"general", "channel",  "store", "network", "schedule", "maintenance",
                                 "event",   "receiver", "preset", "videoout", "email",  "user"};
        for (int tab = 0; tab < 12; ++tab) {
            d.setRadioIndex(1033, tab);
            d.command(CConfigDlg::TabButton(tab));
            ASSERT_NE(d.Page(tab), nullptr) << tab;
            ASSERT_TRUE(d.Page(tab)->isVisible()) << tab;
            const QString name = QStringLiteral("setup_%1.png").arg(QLatin1String(names[tab]));
            EXPECT_EQ(Compare(SetupShot(d, tab), name), "") << names[tab];
        }
        d.OnCancelButton();
    }));
    uitest::pumpEvents();

    // The three dialogs of the window.
    ASSERT_TRUE(WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& d) {
        d.SetProductVersion("2,1,35,0");
        d.OnInitDialog();
        uitest::pumpEvents();
        EXPECT_EQ(d.size(), QSize(800, 600));
        EXPECT_EQ(Compare(uitest::render(&d), QStringLiteral("dialog_network_information.png")), "");
        d.command(CNetInfoDlg::kIdOkButton);
    }));
    ASSERT_TRUE(WhileOpen<CQuickSettingDlg>([&] { W().command(CVornWindow::kMenuChannelSetting); },
                                            [&](CQuickSettingDlg& d) {
        d.Preview()->Stop();
        uitest::pumpEvents();
        EXPECT_EQ(d.size(), QSize(675, 495));
        EXPECT_EQ(QPoint(CQuickSettingDlg::kPreviewX, CQuickSettingDlg::kPreviewY), QPoint(338, 11));
        QImage picture = uitest::render(&d, d.palette().color(QPalette::Window).rgb());
        // The live preview moves: painted over.
        QPainter(&picture).fillRect(QRect(338, 11, 320, 240), Qt::darkGray);
        EXPECT_EQ(Compare(picture, QStringLiteral("dialog_quick_setting.png")), "");
        d.command(CQuickSettingDlg::kIdCancelButton);
    }));
    ASSERT_TRUE(WhileOpen<CDisplaySettingDlg>([&] { W().command(CVornWindow::kMenuDisplayOption); },
                                              [&](CDisplaySettingDlg& d) {
        uitest::pumpEvents();
        EXPECT_EQ(d.size(), QSize(277, 484));
        EXPECT_EQ(Compare(uitest::render(&d, d.palette().color(QPalette::Window).rgb()),
                          QStringLiteral("dialog_display_setting.png")),
                  "");
        d.command(CDisplaySettingDlg::kIdCancelButton);
    }));
    screen->Primary()->setClipWidget(nullptr);
}

} // namespace
} // namespace windowtest
