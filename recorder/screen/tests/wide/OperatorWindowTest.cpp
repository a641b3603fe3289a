// The window as an operator uses it on a screen larger than 800 x 600
// (1024 x 768): full screen, the channel tiles, the second skin and the
// switch between the desktop's size and 800 x 600. The live view is the
// window's own video widget with 16 still cameras of the simulated board.
//
// Places are worked out here from the skin's layout table and the cell rule
// (truncating division; a cell spanning k units is k x unit - 2 wide and
// starts at 1 + column x unit), not asked of the layout manager.
#include <cstring>
#include <functional>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "WindowPicturesSupport.h"
#include "recorder/core/CUserManager.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CShutdownProgressDlg.h"
#include "skins/CArtPlan.h"
#include "ui/Dc.h"
#include "ui/controls/CLedStatic.h"

namespace windowtest {
namespace {

constexpr QRect kScreen(0, 0, 1024, 768);

class OperatorWindow : public WindowPictures {
protected:
    // The pictures on the window's own video widget (the one the program
    // shows), not on one the test places.
    void StartOnOwnVideo()
    {
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kScreen);
        StartWithPictures();
        if (HasFatalFailure())
            return;
        screen->Primary()->setClipWidget(W().VideoWidget());
        delete video;
        video = nullptr;
    }
    // The window as it shows now; the clock and user counts fixed.
    QImage Picture()
    {
        screen->RedrawScreen(true, true);
        screen->Present();
        uitest::pumpEvents();
        const std::pair<int, const char*> texts[] = {{1058, "26-12-17"}, {1063, "12:00:00"}, {1305, "000"}, {1308, "000"}};
        for (const auto& [id, text] : texts)
            W().itemAs<CLedStatic>(id)->SetText(QString::fromLatin1(text));
        return W().grab().toImage();
    }
    std::string Reference(const QImage& picture, const char* name)
    {
        return uitest::CompareWithReference(picture, QStringLiteral(SCREEN_TEST_DATA "/") + name,
                                            QStringLiteral(SCREEN_TEST_OUTPUT "/") + name);
    }
    // Each cell of `cells` (window coordinates, at `origin`) shows its
    // camera's colour in its middle and near its right and bottom edges.
    void ExpectCameras(const QImage& shot, const std::vector<Cell>& cells, QPoint origin, int firstChannel)
    {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            const QRgb camera = CameraColour(firstChannel + static_cast<int>(i));
            const int left = origin.x() + c.x, top = origin.y() + c.y;
            const int midX = left + c.w / 2, midY = top + c.h / 2;
            SCOPED_TRACE("cell " + std::to_string(i));
            const QPoint inside[] = {{midX, midY}, {left + c.w - 4, midY}, {midX, top + c.h - 4}};
            for (const QPoint& p : inside)
                EXPECT_TRUE(Near(shot.pixel(p), camera))
                    << p.x() << "," << p.y() << ": " << Rgb(shot.pixel(p)) << " for " << Rgb(camera);
        }
    }
    // Every control's rectangle, by id.
    std::map<int, QRect> Controls()
    {
        std::map<int, QRect> rects;
        for (int id : W().itemIds())
            rects[id] = W().item(id)->geometry();
        return rects;
    }
    // Where the skin puts each control in a window of `size`: its place in
    // the 800 x 600 layout, moved by the growth along the edges it follows
    // (anchor 1 the bottom, 2 the right, 3 both).
    void ExpectSkinPlaces(QSize size)
    {
        const CArtPlan* plan = dialog->ArtPlan();
        ASSERT_NE(plan, nullptr);
        const int dx = size.width() - 800, dy = size.height() - 600;
        int checked = 0;
        for (int record = 0; record < CVornWindow::kRecordCount; ++record) {
            const SKIN_ITEM& it = plan->m_pItems[record];
            const int id = CVornWindow::ControlIdOf(record);
            if (id < 0 || it.byKind > 3 || it.byKind == 2 || !W().item(id))
                continue;
            const QRect expected(it.x + (it.byAnchor & 2 ? dx : 0), it.y + (it.byAnchor & 1 ? dy : 0), it.nWidth,
                                 it.nHeight);
            EXPECT_EQ(W().item(id)->geometry(), expected) << "control " << id;
            ++checked;
        }
        EXPECT_GT(checked, 60);
        // The live view: from (12, 17) to the frame's right (148) and bottom (103) sides.
        EXPECT_EQ(W().VideoWidget()->geometry(), QRect(QPoint(12, 17), QPoint(size.width() - 149, size.height() - 104)));
    }
};

TEST_F(OperatorWindow, FullScreenCoversTheScreenAndEscapeGivesTheWindowBack)
{
    maxWindow = 0; // 800 x 600 in the middle of the screen
    StartOnOwnVideo();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dialog->geometry(), QRect(112, 84, 800, 600));
    const QSize full(1024 + 6, 768 + 6); // 3 pixels past each edge of the screen

    // From the 4-split, then from the single view of camera 3.
    for (int layout : {1, 0}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        if (layout == 0)
            W().command(CVornWindow::kFirstTile + 2);
        ASSERT_EQ(D().GetSplitMode(), layout);
        const QImage before = Picture();
        ExpectCameras(before, CellsOf(layout, 641, 481), {12, 17}, layout == 0 ? 2 : 0);

        W().command(CVornWindow::kFullScreen);
        ASSERT_TRUE(W().IsFullScreen());
        EXPECT_EQ(dialog->geometry(), QRect(QPoint(-3, -3), full));
        EXPECT_EQ(W().geometry(), QRect(QPoint(0, 0), full));
        EXPECT_EQ(W().VideoWidget()->geometry(), W().rect());
        // Of the panel only the disk-full mark (and a logo) stay.
        for (int id : W().itemIds()) {
            if (id != CVornWindow::kDiskFullMark && id != CVornWindow::kLogoId) {
                EXPECT_FALSE(W().item(id)->isVisible()) << "control " << id;
            }
        }
        const QImage shot = Picture();
        ASSERT_EQ(shot.size(), full);
        ExpectCameras(shot, CellsOf(layout, full.width(), full.height()), {0, 0}, layout == 0 ? 2 : 0);
        if (layout == 1) {
            EXPECT_EQ(Reference(shot, "window_fullscreen_1024.png"), "");
        }

        QTest::keyClick(&W(), Qt::Key_Escape);
        ASSERT_FALSE(W().IsFullScreen());
        EXPECT_EQ(dialog->geometry(), QRect(112, 84, 800, 600));
        const QImage after = Picture();
        EXPECT_TRUE(after == before) << "the window differs after full screen";
    }
    screen->Primary()->setClipWidget(nullptr);
}

TEST_F(OperatorWindow, AClickOnAChannelTileShowsThatChannel)
{
    maxWindow = 0;
    Start();
    ASSERT_EQ(D().GetSplitMode(), 1);
    auto click = [&](int channel) {
        QWidget* tile = W().item(CVornWindow::kFirstTile + channel);
        ASSERT_TRUE(tile->isVisible());
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        uitest::pumpEvents();
    };
    // Tile 3: the single view of channel 3; again: back to the 4-split.
    click(2);
    EXPECT_EQ(D().GetSplitMode(), 0);
    EXPECT_EQ(D().GetCurrentChannel(), 2);
    EXPECT_FALSE(W().IsWindowDragging());
    click(2);
    EXPECT_EQ(D().GetSplitMode(), 1);

    // A user without channel 3: "Access denied." and the view stays.
    LogInAs({Account("viewer", "v", {}, {0, 1})}, "viewer", "v");
    const int channel = D().GetCurrentChannel();
    click(2);
    EXPECT_EQ(D().GetSplitMode(), 1);
    EXPECT_EQ(D().GetCurrentChannel(), channel);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Access denied.");
    // Channel 2 is his: the single view.
    click(1);
    EXPECT_EQ(D().GetSplitMode(), 0);
    EXPECT_EQ(D().GetCurrentChannel(), 1);
}

// The window on the whole desktop (MaxWindow): the second skin and back
// leave every control where the skin puts it for that size; so does the
// switch to 800 x 600 and back (Ctrl+F5), the live view with it. The
// pictures: the window made fresh at that size and skin.
TEST_F(OperatorWindow, TheSecondSkinAndThe800x600SwitchKeepTheLayoutOfTheWindowsSize)
{
    maxWindow = 1;
    StartOnOwnVideo();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dialog->geometry(), kScreen);
    const QSize desktop = kScreen.size(), small(800, 600);
    ExpectSkinPlaces(desktop);
    EXPECT_EQ(Reference(Picture(), "window_1024x768.png"), "");

    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F1, Qt::ShiftModifier));
    ASSERT_TRUE(app->m_bSecondSkin);
    uitest::pumpEvents();
    ExpectSkinPlaces(desktop);
    EXPECT_EQ(Reference(Picture(), "window_1024x768_second_skin.png"), "");
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F1, Qt::ShiftModifier));
    uitest::pumpEvents();
    ExpectSkinPlaces(desktop);
    EXPECT_EQ(Reference(Picture(), "window_1024x768.png"), "");

    // Ctrl+F5: the desktop's size (already so), then 800 x 600, then the desktop again.
    for (QSize size : {desktop, small, desktop}) {
        SCOPED_TRACE(size.width());
        EXPECT_TRUE(app->HandleHotKey(Qt::Key_F5, Qt::ControlModifier));
        rig.timers.advance(1000);
        uitest::pumpEvents();
        EXPECT_EQ(dialog->geometry(), QRect(QPoint(0, 0), size));
        EXPECT_EQ(W().geometry(), QRect(QPoint(0, 0), size));
        ExpectSkinPlaces(size);
        const QImage shot = Picture();
        ExpectCameras(shot, CellsOf(1, size.width() - 160 + 1, size.height() - 120 + 1), {12, 17}, 0);
        EXPECT_EQ(Reference(shot, size == small ? "window_800x600.png" : "window_1024x768.png"), "");
    }
    screen->Primary()->setClipWidget(nullptr);
}

// Sequence Rotation shows its pressed picture while the rotation runs.
TEST_F(OperatorWindow, SequenceRotationLooksPressedWhileItRuns)
{
    maxWindow = 0;
    Start();
    auto* rotation = Button(CVornWindow::kRotation);
    EXPECT_EQ(rotation->CurrentCell(), 0);
    Click(CVornWindow::kRotation);
    ASSERT_TRUE(W().m_bRotation);
    EXPECT_EQ(rotation->CurrentCell(), 1);
    Click(CVornWindow::kRotation);
    ASSERT_FALSE(W().m_bRotation);
    EXPECT_EQ(rotation->CurrentCell(), 0);
    // In the 16-split the click changes nothing, the look neither.
    W().command(CVornWindow::kSplitButtons[6]);
    rotation->setEnabled(true);
    Click(CVornWindow::kRotation);
    EXPECT_FALSE(W().m_bRotation);
    EXPECT_EQ(rotation->CurrentCell(), 0);
}

// The same picture from a window started at 800 x 600 (on the same screen).
TEST_F(OperatorWindow, AWindowMadeAt800x600)
{
    maxWindow = 0;
    StartOnOwnVideo();
    ASSERT_FALSE(HasFatalFailure());
    ExpectSkinPlaces({800, 600});
    EXPECT_EQ(Reference(Picture(), "window_800x600.png"), "");
    screen->Primary()->setClipWidget(nullptr);
}

// The simulated camera writes its own text (channel number, frame counter,
// capture time) where the recorder writes no caption or status mark, and out
// of its motion area: in every cell of every split layout, the bounding box
// of each mark (drawn alone, with its shadow) misses the camera's text
// scaled into the cell.
TEST(CameraText, MissesEveryCaptionAndMarkInEverySplitLayout)
{
    // The camera's text: the pixels of a moving picture that are neither its
    // background nor its bar.
    CDvrDriver board;
    int chips = 0;
    ASSERT_EQ(board.Open(&chips), 0);
    std::uint32_t resolution[kChannelCount], channels[kChannelCount];
    for (int channel = 0; channel < kChannelCount; ++channel) {
        resolution[channel] = 2; // 320 x 240
        channels[channel] = static_cast<std::uint32_t>(channel + 1);
    }
    ASSERT_EQ(board.SetCaptureParameter(0, 1, resolution), 0);
    ASSERT_EQ(board.SetChannel(channels), 0);
    ASSERT_EQ(board.Start(), 0);
    std::uint8_t* frame = nullptr;
    ASSERT_EQ(board.LockAndGetImage(0, &frame), 0);
    const std::uint64_t sequence = board.LockedFrame(0).sequence;
    const std::vector<std::uint8_t> luma(frame, frame + 320 * 240);
    board.UnlockImage(0);
    board.Stop();
    board.Close();
    const int barX = static_cast<int>(sequence * 4 % 300) & ~1;
    const std::uint8_t background = luma[239 * 320 + 319]; // the bar ends at 317 at the latest
    QRect text;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if ((x < barX || x >= barX + 20) && luma[y * 320 + x] != background)
                text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isEmpty());
    // Three lines, the longest of 8 digits: at least 8 x 4 - 1 digit columns wide.
    EXPECT_GE(text.width(), 31 * 2);
    // The motion area (the middle quarter) is the camera's too.
    EXPECT_FALSE(text.intersects(QRect(120, 90, 80, 60)));

    // Each mark alone.
    CScreenDisplay display;
    display.SetCaptionFont("Tahoma", 15);
    std::strcpy(display.m_strPlace[0], "Place");
    display.m_byCaptureFps[0] = 30;
    auto off = [&] {
        display.m_byCaption[0] = 0;
        display.m_probes = {};
        display.m_nVideoValid[0] = 0;
        display.m_byRecStatus[0] = 0;
        display.m_byScheduleMark[0] = 0;
        display.m_nRegionActive[0] = 0;
        display.m_nFpsOverlay = 0;
    };
    const auto yes = [](int) { return true; };
    const std::vector<std::pair<const char*, std::function<void()>>> marks = {
        {"name", [&] { display.m_byCaption[0] = 1; }},
        {"place", [&] { display.m_byCaption[0] = 2; }},
        {"audio", [&] { display.m_probes.audio = yes; }},
        {"e-mail", [&] { display.m_probes.mailEnabled = yes; }},
        {"sending", [&] { display.m_probes.mailing = yes; }},
        {"sensor", [&] { display.m_probes.sensor = yes; }},
        {"record", [&] { display.m_nVideoValid[0] = 1, display.m_byRecStatus[0] = 1; }},
        {"schedule", [&] { display.m_nVideoValid[0] = 1, display.m_byScheduleMark[0] = 8; }},
        {"motion",
         [&] {
             display.m_nVideoValid[0] = 1, display.m_nRegionActive[0] = 1;
             display.m_probes.requestByte = [](int) { return std::uint8_t(0x02); };
         }},
        {"frame rate", [&] { display.m_nFpsOverlay = 1; }},
    };
    constexpr QRgb kGround = 0xFF010203;
    for (int layout = 1; layout <= 7; ++layout) {
        for (const Cell& cell : CellsOf(layout, 640, 480)) {
            // The picture (318 x 238 of it) stretched over the cell.
            const QRect scaled(QPoint(text.left() * cell.w / 318, text.top() * cell.h / 238),
                               QPoint((text.right() + 1) * cell.w / 318, (text.bottom() + 1) * cell.h / 238));
            for (const auto& [name, on] : marks) {
                SCOPED_TRACE("layout " + std::to_string(layout) + " cell " + std::to_string(cell.w) + "x" +
                             std::to_string(cell.h) + " " + name);
                off();
                on();
                QImage picture(cell.w, cell.h, QImage::Format_RGB32);
                picture.fill(kGround);
                {
                    ui::Dc dc(picture);
                    display.DrawCaption(0, dc, 3, 3, cell.w, cell.h);
                }
                QRect mark;
                for (int y = 0; y < cell.h; ++y)
                    for (int x = 0; x < cell.w; ++x)
                        if (picture.pixel(x, y) != kGround)
                            mark |= QRect(x, y, 1, 1);
                ASSERT_FALSE(mark.isEmpty());
                EXPECT_FALSE(mark.intersects(scaled)) << "mark " << mark.x() << "," << mark.y() << " "
                                                      << mark.width() << "x" << mark.height() << ", text "
                                                      << scaled.x() << "," << scaled.y() << " " << scaled.width()
                                                      << "x" << scaled.height();
            }
        }
    }
}

// The exit: the teardown holds the window's thread, and the progress dialog
// is on the screen the whole time, its bar moving with the steps. The
// pictures are what the screen holds of the dialog (its window's backing
// store), taken while the engine's objects go.
TEST_F(OperatorWindow, TheExitProgressIsOnTheScreenAndItsBarMovesThroughTheTeardown)
{
    maxWindow = 0;
    Start();
    ASSERT_FALSE(HasFatalFailure());
    struct Seen {
        std::string step;
        int percent;
        QImage picture;
    };
    std::vector<Seen> seen;
    factory.onNote = [&](std::string_view step) {
        for (const char* watched : {"delete UserManager", "delete NetManager", "delete DisplayEngine"}) {
            CShutdownProgressDlg* progress = dialog->ProgressDialog();
            if (step != watched || !progress)
                continue;
            const QImage picture =
                QGuiApplication::primaryScreen()->grabWindow(progress->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            seen.push_back({std::string(step), progress->GetPos(), picture});
        }
    };
    const std::size_t notesBefore = factory.notes.size();
    dialog->Shutdown();
    factory.onNote = nullptr;

    // The Part's steps, in their order, with the percentages they report.
    ASSERT_EQ(seen.size(), 3u);
    const int percents[] = {35, 65, 80};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].step);
        EXPECT_EQ(seen[i].percent, percents[i]);
        const QImage& p = seen[i].picture;
        ASSERT_EQ(p.size(), QSize(296, 186));
        // The bar's top row: the filled part in the bar colour, the rest in
        // the background colour (135 pixels in all).
        int filled = 0, empty = 0;
        for (int x = 78; x < 78 + 135; ++x) {
            filled += (p.pixel(x, 116) & 0xFFFFFF) == 0x787878;
            empty += (p.pixel(x, 116) & 0xFFFFFF) == 0xE9E9FF;
        }
        EXPECT_NEAR(filled, 135 * percents[i] / 100, 1);
        EXPECT_EQ(filled + empty, 135);
    }
    // Inside its rounded corners: the dialog leaves the pixels outside them
    // unpainted, so there its backing store holds whatever it held.
    EXPECT_EQ(Reference(seen[1].picture.copy(4, 4, 296 - 8, 186 - 8), "shutdown_exit_65.png"), "");
    EXPECT_GT(factory.notes.size(), notesBefore);
}

} // namespace
} // namespace windowtest
