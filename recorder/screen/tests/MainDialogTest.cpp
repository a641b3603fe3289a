// The main dialog and the surveillance window's frame: the skin's places, the
// second skin, the hit test, the shutdown progress, the watchdog, the storage
// failure and the hand-over to the search program.
#include <csignal>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QApplication>

#include "ScreenTestSupport.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/screen/CShutdownProgressDlg.h"
#include "recorder/screen/CTimedNoticeDlg.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"

namespace {

using uitest::pumpUntil;

// The dialog's progress steps as they are set.
class RecordingDialog : public CSentryDlg {
public:
    using CSentryDlg::CSentryDlg;
    void StepShutdownProgress(int percent) override
    {
        steps.push_back(percent);
        CSentryDlg::StepShutdownProgress(percent);
    }
    std::vector<int> steps;
};

class MainDialog : public ::testing::Test {
protected:
    explicit MainDialog(bool secondSkin = true) : rig(secondSkin) {}
    void Start() { screentest::StartMainDialog(rig, app, dialog); }
    void TearDown() override
    {
        dialog.reset();
        if (app)
            app->ExitInstance();
        app.reset();
    }
    CVornWindow& Window() { return *dialog->Window(); }
    QRect GeometryOf(int id) { return Window().item(id) ? Window().item(id)->geometry() : QRect(); }

    screentest::ScreenRig rig;
    std::unique_ptr<CSentryApp> app;
    std::unique_ptr<RecordingDialog> dialog;
};

// Places after the skin is applied, written out from the layout table.
void ExpectSkinPlaces(MainDialog& t, CVornWindow& w)
{
    auto at = [&](int id) { return w.item(id) ? w.item(id)->geometry() : QRect(); };
    EXPECT_EQ(at(1000), QRect(549, 522, 52, 52));
    EXPECT_EQ(at(1058), QRect(684, 23, 89, 16));
    static const int marks[16] = {1018, 1070, 1071, 1072, 1073, 1074, 1075, 1076,
                                  1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(at(1002 + i), QRect(668 + 30 * (i % 4), 101 + 19 * (i / 4), 27, 16)) << i;
        EXPECT_EQ(at(marks[i]), QRect(671 + 30 * (i % 4), 106 + 19 * (i / 4), 6, 6)) << i;
    }
    (void)t;
}

TEST_F(MainDialog, TheWindowHasEveryControlWhereTheSkinPutsIt)
{
    Start();
    ExpectSkinPlaces(*this, Window());
    for (int record = 0; record < CVornWindow::kRecordCount; ++record)
        EXPECT_NE(Window().item(CVornWindow::ControlIdOf(record)), nullptr) << record;
    EXPECT_TRUE(Window().itemAs<CSkinButton>(1000)->HasBitmaps());
    EXPECT_EQ(Window().itemText(1000), QStringLiteral("Exit DVR"));
    EXPECT_EQ(Window().itemText(1455), QStringLiteral("Network Information"));
    // The first layout (4 cells) pages and rotates; the cover closed: its
    // picture and Cover Close shown, Cover Open and the split buttons hidden.
    EXPECT_EQ(Window().Engine()->GetDisplayEngine()->GetSplitMode(), 1);
    EXPECT_TRUE(Window().item(1001)->isEnabled());
    EXPECT_TRUE(Window().item(1024)->isEnabled());
    EXPECT_TRUE(Window().item(1307)->isVisible());
    EXPECT_TRUE(Window().item(1210)->isVisible());
    EXPECT_FALSE(Window().item(1209)->isVisible());
    EXPECT_FALSE(Window().item(1019)->isVisible());
}

TEST_F(MainDialog, TheSecondSkinChangesThePicturesNotThePlaces)
{
    Start();
    const QImage first = Window().grab().toImage();
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F1, Qt::ShiftModifier));
    EXPECT_TRUE(app->m_bSecondSkin);
    uitest::pumpEvents();
    const QImage second = Window().grab().toImage();
    ExpectSkinPlaces(*this, Window());
    EXPECT_NE(first, second);
    EXPECT_TRUE(Window().itemAs<CSkinButton>(1000)->HasBitmaps());
    // Back to the program's own skin: the first picture again.
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F1, Qt::ShiftModifier));
    uitest::pumpEvents();
    EXPECT_EQ(Window().grab().toImage(), first);
}

class WithoutSecondSkin : public MainDialog {
protected:
    WithoutSecondSkin() : MainDialog(false) {}
};

TEST_F(WithoutSecondSkin, TheFirstSkinAnswersForAMissingSecond)
{
    Start();
    const QImage first = Window().grab().toImage();
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F1, Qt::ShiftModifier));
    uitest::pumpEvents();
    ExpectSkinPlaces(*this, Window());
    for (int id : {1000, 1029, 1030, 1041})
        EXPECT_TRUE(Window().itemAs<CSkinButton>(id)->HasBitmaps()) << id;
    EXPECT_EQ(Window().grab().toImage(), first);
}

TEST_F(MainDialog, TheWindowLogoIsThePictureOfTheInstallFolder)
{
    // A picture with a different colour at every place (steps that survive
    // 16-bit colour), written by Qt's BMP writer.
    QImage logo(142, 64, QImage::Format_RGB32);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgb((x * 8) & 0xF8, (y * 4) & 0xFC, ((x / 32) * 64 + 8) & 0xF8));
    std::filesystem::create_directories(rig.install + "Logo");
    ASSERT_TRUE(logo.save(QString::fromStdString(rig.install + "Logo/logo2.bmp"), "BMP"));
    Start();
    ASSERT_TRUE(Window().item(CVornWindow::kLogoId)->isVisible());
    const QRect place = GeometryOf(CVornWindow::kLogoId);
    EXPECT_EQ(place, QRect(10, 518, 142, 64));
    const QImage shown = Window().grab().toImage().convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            wrong += shown.pixel(place.x() + x, place.y() + y) != logo.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

TEST_F(MainDialog, WithoutALogoPictureTheLogoStaysHidden)
{
    Start();
    EXPECT_FALSE(Window().item(CVornWindow::kLogoId)->isVisible());
}

TEST_F(MainDialog, TheSizingCornerOnlyWhileTheWindowMayBeResized)
{
    Start();
    // MaxWindow 1 and ResMode 0 by default: fixed.
    EXPECT_EQ(Window().HitTest(QPoint(795, 595)), CVornWindow::kHitClient);
    Window().Engine()->m_nResMode = 1;
    EXPECT_EQ(Window().HitTest(QPoint(795, 595)), CVornWindow::kHitBottomRight);
    EXPECT_EQ(Window().HitTest(QPoint(783, 583)), CVornWindow::kHitBottomRight);
    EXPECT_EQ(Window().HitTest(QPoint(782, 595)), CVornWindow::kHitClient);
    EXPECT_EQ(Window().HitTest(QPoint(400, 300)), CVornWindow::kHitClient);
}

TEST_F(MainDialog, BorderDragsStayWithinTheScreenClasses)
{
    Start();
    dialog->setGeometry(0, 0, 800, 600);
    const struct {
        QRect requested;
        QRect corrected;
    } cases[] = {
        {QRect(0, 0, 1000, 700), QRect(0, 0, 1000, 700)},     // inside the bounds
        {QRect(0, 0, 700, 500), QRect(0, 0, 800, 600)},       // an 800 x 600 window stays
        {QRect(0, 0, 1700, 1300), QRect(0, 0, 1600, 1200)},   // cut at the far edges
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog->OnSizing(c.requested), c.corrected) << c.requested.x() << "," << c.requested.width();
    // A bigger window dragged below 800 by its left edge keeps its right edge.
    dialog->setGeometry(100, 0, 900, 600);
    dialog->OnSizing(QRect(100, 0, 900, 600));
    EXPECT_EQ(dialog->OnSizing(QRect(300, 0, 700, 600)), QRect(200, 0, 800, 600));
    // ... and by its right edge keeps its left edge.
    EXPECT_EQ(dialog->OnSizing(QRect(200, 0, 700, 600)), QRect(200, 0, 800, 600));
}

// A resize by the window manager (its geometry change reaches the dialog as
// a spontaneous event): the sizing rule corrects it, and the window, its
// layout and its video rectangle follow the dialog's new size.
TEST_F(MainDialog, AWindowManagerResizeIsCorrectedAndTheWindowFollows)
{
    Start();
    QWindow* handle = dialog->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at = dialog->pos();
    ASSERT_EQ(dialog->size(), QSize(800, 600));
    ui::Rect video;
    dialog->CoordinateManager()->GetVideoRect(&video);
    const QSize videoSize(video.width(), video.height());
    const QRect exitButton = GeometryOf(1000);

    handle->setGeometry(QRect(at, QSize(1000, 700)));
    ASSERT_TRUE(pumpUntil([&] { return dialog->size() == QSize(1000, 700); }));
    EXPECT_EQ(Window().geometry(), QRect(0, 0, 1000, 700));
    dialog->CoordinateManager()->GetVideoRect(&video);
    EXPECT_EQ(QSize(video.width(), video.height()), videoSize + QSize(200, 100));
    EXPECT_NE(GeometryOf(1000), exitButton);

    // Below 800 x 600 by the right and bottom edges: back to 800 x 600 where it was.
    handle->setGeometry(QRect(at, QSize(700, 500)));
    ASSERT_TRUE(pumpUntil([&] { return dialog->size() != QSize(1000, 700); }));
    uitest::pumpEvents();
    EXPECT_EQ(dialog->geometry(), QRect(at, QSize(800, 600)));
    EXPECT_EQ(Window().geometry(), QRect(0, 0, 800, 600));
    dialog->CoordinateManager()->GetVideoRect(&video);
    EXPECT_EQ(QSize(video.width(), video.height()), videoSize);
    EXPECT_EQ(GeometryOf(1000), exitButton);
}

TEST_F(MainDialog, TheShutdownShowsItsProgressInOrder)
{
    Start();
    dialog->Shutdown();
    ASSERT_GE(dialog->steps.size(), 4u);
    EXPECT_EQ(dialog->steps.front(), 20);
    EXPECT_EQ(std::vector<int>(dialog->steps.end() - 2, dialog->steps.end()), (std::vector<int>{80, 100}));
    std::vector<int> engine(dialog->steps.begin() + 1, dialog->steps.end() - 2);
    ASSERT_FALSE(engine.empty());
    EXPECT_TRUE(std::is_sorted(engine.begin(), engine.end()));
    EXPECT_GE(engine.front(), 25);
    EXPECT_LE(engine.back(), 89);
    EXPECT_EQ(dialog->Window(), nullptr);
}

// The recorder ends only in order: Escape and Enter (the default Cancel and
// Ok, which the close box asks for too) leave the main dialog open and the
// engine running.
TEST_F(MainDialog, EscapeAndEnterLeaveTheDialogOpen)
{
    Start();
    for (const int key : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &press);
        uitest::pumpEvents();
        EXPECT_TRUE(dialog->isVisible()) << key;
    }
    ASSERT_NE(dialog->Window(), nullptr);
    EXPECT_TRUE(dialog->Window()->Engine()->IsInitialized());
}

TEST_F(MainDialog, TheWatchDogHeartbeatAndBoardPulse)
{
    rig.InstallProgram(WATCHDOG_PROGRAM, "WatchDog");
    Start();
    ASSERT_TRUE(dialog->WatchDogProgram().IsRunning());
    const pid_t pid = dialog->WatchDogProgram().Pid();
    EXPECT_FALSE(ReadAppProfileInt("CheckSum", "IsSet").has_value());
    rig.timers.advance(500);
    EXPECT_EQ(ReadAppProfileInt("CheckSum", "IsSet"), 1u);
    WriteAppProfileInt("CheckSum", "IsSet", 0);
    rig.timers.advance(500);
    EXPECT_EQ(ReadAppProfileInt("CheckSum", "IsSet"), 1u);
    CDeviceLayer* devices = Window().Engine()->GetDeviceLayer();
    const int pulses = devices->m_nWatchDogPulses;
    rig.timers.advance(59000);
    EXPECT_EQ(devices->m_nWatchDogPulses, pulses + 1);
    // The exit stops it: SIGTERM, gone within 10 s.
    dialog->RunWatchDog(false);
    EXPECT_FALSE(dialog->WatchDogProgram().Started());
    EXPECT_FALSE(platform::IsProcessRunning(pid));
}

TEST_F(MainDialog, WithoutTheWatchDogProgramNoHeartbeat)
{
    Start();
    EXPECT_FALSE(dialog->WatchDogProgram().Started());
    CDeviceLayer* devices = Window().Engine()->GetDeviceLayer();
    const int pulses = devices->m_nWatchDogPulses;
    rig.timers.advance(60000);
    EXPECT_FALSE(ReadAppProfileInt("CheckSum", "IsSet").has_value());
    EXPECT_EQ(devices->m_nWatchDogPulses, pulses + 1); // the board is still pulsed
}

TEST_F(MainDialog, AStorageFailureGivesOneNoticeAndOneReboot)
{
    Start();
    const platform::MessageId mmf = platform::RegisterMessage("MMF Message");
    platform::BroadcastMessage(mmf, 0, 3);
    platform::BroadcastMessage(mmf, 0, 3);
    uitest::pumpEvents();
    EXPECT_EQ(rig.Count("Received error event from Vault.", "CSentryDlg"), 1);
    bool noticeSeen = false;
    // The next clock tick (on its own thread, as the schedule thread runs it).
    std::thread tick([&] { Window().Engine()->OnClockTick(SYSTEMTIME{2026, 12, 4, 17, 12, 0, 0, 0}); });
    tick.join();
    // The notice runs modally: a timer inside its loop looks at it and moves
    // the fake clock on.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* notice = qobject_cast<CTimedNoticeDlg*>(w);
            if (!notice || !notice->isVisible() || noticeSeen)
                continue;
            noticeSeen = true;
            EXPECT_EQ(notice->itemText(CTimedNoticeDlg::kTextId),
                      QStringLiteral("System will be restarted for stable working."));
            rig.timers.advance(5999);
            EXPECT_TRUE(notice->isVisible());
            EXPECT_NE(dialog->Window(), nullptr); // the shutdown waits for the notice
            rig.timers.advance(1); // closes itself after 6 s
        }
    });
    watcher.start();
    ASSERT_TRUE(pumpUntil([&] { return dialog->Window() == nullptr; }));
    watcher.stop();
    EXPECT_TRUE(noticeSeen);
    EXPECT_TRUE(app->m_bAutoReboot);
    EXPECT_EQ(rig.Count("System Error Detected. System reboot."), 1);
    EXPECT_EQ(ReadStartMode(), 3u);
    app->ExitInstance();
    app.reset();
    EXPECT_EQ(rig.power.flags_, std::vector<std::uint32_t>{6u});
}

// The search program in the install folder, with the file of its test hook
// (what its window does, a line per step).
class HandOver : public MainDialog {
protected:
    void SetUp() override
    {
        hookFile = rig.runtime.path() + "/sifter.log";
        ::setenv("SENTRY_SIFTER_TEST_HOOK", hookFile.c_str(), 1);
        rig.InstallProgram(SIFTER_PROGRAM, "Sifter");
    }
    void TearDown() override
    {
        MainDialog::TearDown();
        ::unsetenv("SENTRY_SIFTER_TEST_HOOK");
    }
    std::vector<std::string> HookLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(hookFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool HookSaid(const std::string& line) const
    {
        const auto lines = HookLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string hookFile;
};

TEST_F(HandOver, TheSearchProgramTakesTheScreenAndGivesItBack)
{
    Start();
    ASSERT_TRUE(dialog->SearchProgram().IsRunning());
    EXPECT_EQ(rig.Count("Run Sifter", "CSentryDlg"), 1);
    ASSERT_TRUE(pumpUntil([&] { return HookSaid("ready hidden"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(HookSaid("start 6"));

    dialog->move(-10, 0);
    dialog->StartSearchMode();
    EXPECT_EQ(rig.Count("Start Search and Playback Mode", "CSentryDlg"), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(Window().Engine()->GetCaptureEngine()->IsFrozen());
    EXPECT_EQ(Window().Engine()->GetDisplayEngine()->m_nFreeze.load(), 1);
    // 3 with 0xFFF6 in the high word, then 4 with the size, then 1.
    ASSERT_TRUE(pumpUntil([&] { return HookSaid("shown"); }));
    // The window's steps in order (its start hides it again at some point).
    auto lines = HookLines();
    std::erase(lines, "hidden");
    const auto position = std::find(lines.begin(), lines.end(), "position 65526 0");
    ASSERT_NE(position, lines.end());
    ASSERT_GE(lines.end() - position, 4);
    EXPECT_EQ(*(position + 1), "size 800 600");
    EXPECT_EQ(*(position + 2), "place 0 0 800 600");
    EXPECT_EQ(*(position + 3), "shown");

    // "View Mode" in the search program: back to surveillance.
    ::kill(dialog->SearchProgram().Pid(), SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return rig.Count("Start Surveillance Mode", "CSentryDlg") == 1; }));
    EXPECT_FALSE(dialog->InSearchMode());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(Window().Engine()->GetCaptureEngine()->IsFrozen());

    // A search program that dies while it has the screen: back within 10 s.
    dialog->StartSearchMode();
    const pid_t pid = dialog->SearchProgram().Pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Until it has ended, left unreaped for the dialog to find.
    ASSERT_TRUE(pumpUntil([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }));
    EXPECT_TRUE(dialog->InSearchMode());
    rig.timers.advance(9999);
    EXPECT_TRUE(dialog->InSearchMode()) << rig.env.store.Log().Dump();
    rig.timers.advance(1);
    EXPECT_FALSE(dialog->InSearchMode());
    EXPECT_EQ(rig.Count("Start Surveillance Mode", "CSentryDlg"), 2);
    // The next press restarts it, without entering search mode.
    dialog->StartSearchMode();
    EXPECT_EQ(rig.Count("Failed to start Sifter", "CSentryDlg"), 1);
    EXPECT_FALSE(dialog->InSearchMode());
    EXPECT_TRUE(dialog->SearchProgram().IsRunning());
    EXPECT_EQ(rig.Count("Run Sifter", "CSentryDlg"), 2);
}

} // namespace
