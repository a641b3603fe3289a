// The outer window and the hand-over with the recorder: a fake recorder
// program on the message bus, the window in this process on fake timers (the
// test program's screen is 1024 x 768), and the program itself as a process.
#include <csignal>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QScreen>

#include "SifterTestSupport.h"

#include "platform/InstanceLock.h"
#include "search/shell/CBackupFolderDlg.h"
#include "search/shell/CFolderTreeCtrl.h"
#include "search/panel/CDvrPManager.h"
#include "search/shell/CSifterApp.h"
#include "search/shell/CSifterDlg.h"
#include "ui/TimerHost.h"

namespace {

using namespace siftertest;
using uitest::pumpUntil;

// Tests the search program's outer window and its hand-over with the recorder at three levels. The
// OuterWindow tests run the window in this process on fake timers, with requests coming from the
// fake recorder or straight through OnSearchMessage(): position and size are stored, and a show
// request applies them. The SifterEngine tests check how the parts behind the window are made and
// deleted. The SifterProgram tests start the real program and follow it by its output lines, exit
// status and instance locks. The last test answers the modal folder dialog during start-up.
class OuterWindow : public ::testing::Test {
protected:
    // A fatal failure here makes gtest leave out the test body, so without the skin no window is
    // built.
    void SetUp() override { ASSERT_NE(Skin(), nullptr); }
    // The window of a start of `kind`, initialised as the program does it.
    void Make(std::uint8_t kind)
    {
        // Kinds other than the hidden and the RGB start get "-Y", so Make() serves only the three
        // command-line starts. The app has to know its kind before OnInitDialog(), which acts on
        // it.
        app.ParseCommandLine({kind == CSifterApp::kStartHidden    ? "-p"
                              : kind == CSifterApp::kStartClientRgb ? "-R"
                                                                    : "-Y"});
        dialog = std::make_unique<CSifterDlg>(&app);
        dialog->SetInstallPath(installation.install);
        ASSERT_TRUE(dialog->OnInitDialog());
    }
    // Runs before the members are destroyed, so the window goes while the app it points to and the
    // fake timers still exist.
    void TearDown() override { dialog.reset(); }

    Installation installation;
    ui::ScopedFakeTimers timers;
    CSifterApp app{CountingHooks()};
    std::unique_ptr<CSifterDlg> dialog;
};

TEST_F(OuterWindow, TheRecordersShowRequestPlacesTheWindowAndLoadsTodayASecondLater)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    Make(CSifterApp::kStartHidden);
    EXPECT_FALSE(dialog->isVisible());
    timers.advance(0); // timer 3 keeps it hidden
    EXPECT_FALSE(dialog->isVisible());
    CDvrPManager* panel = dialog->GetPanel();
    ASSERT_NE(panel, nullptr);

    const std::string log = installation.Path("recorder.log");
    // The sends wait for their receivers but the post doesn't, so the recorder may have ended
    // before the window has acted on the show request. That is why the next step pumps events
    // until it is shown.
    ASSERT_EQ(RunFakeRecorder(log, {"send3=" + Word(100, 50), "send4=" + Word(640, 480), "post1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsShown(); }));
    EXPECT_TRUE(HasLine(log, "sent 3 1")); // this process took it
    // 640 x 480 was asked for, but the show rule doesn't go below 800 x 600.
    EXPECT_EQ(dialog->geometry(), QRect(100, 50, 800, 600));
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 800, 600));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sentry"));
    EXPECT_EQ(panel->m_nReloadCount, 1);
    // Today's recordings about a second later.
    timers.advance(999);
    // One shot: nothing at 999 ms, one load at 1000 ms and no second one in the 5 seconds after.
    EXPECT_EQ(panel->m_nLoadTodayCount, 0);
    timers.advance(1);
    EXPECT_EQ(panel->m_nLoadTodayCount, 1);
    timers.advance(5000);
    EXPECT_EQ(panel->m_nLoadTodayCount, 1);

    // Places off the screen: the table of the show rule.
    const struct {
        // The place asked for. In the first row 900 + 640 = 1540 is beyond 1024, so x becomes 0
        // and the width 800. In the second 300 + 480 = 780 is beyond 768, so y becomes 0 and the
        // height 600. In the last, 65526 is 65536 - 10, the 16-bit form of -10, and counts as a
        // place beyond the screen.
        int x, y, width, height;
        QRect expected;
    } cases[] = {
        {900, 50, 640, 480, {0, 50, 800, 600}},     // x + width beyond: x 0, width 800
        {100, 300, 640, 480, {100, 0, 800, 600}},   // y + height beyond
        {1100, 800, 900, 700, {0, 0, 900, 700}},    // x, y beyond the screen
        {0, 0, 1024, 768, {0, 0, 1024, 768}},       // the whole screen
        {10, 10, 1100, 800, {10, 10, 800, 600}},    // larger than the screen
        {65526, 0, 800, 600, {0, 0, 800, 600}},     // -10 as the recorder sends it
    };
    for (const auto& c : cases) {
        // Each message packs two numbers, the first in the upper 16 bits. The order matters: the
        // show request uses whatever position and size were stored last.
        dialog->OnSearchMessage(CSifterDlg::kSearchPosition, (c.x << 16) | c.y);
        dialog->OnSearchMessage(CSifterDlg::kSearchSize, (c.width << 16) | c.height);
        dialog->OnSearchMessage(CSifterDlg::kSearchShow, 0);
        EXPECT_EQ(dialog->geometry(), c.expected) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        EXPECT_EQ(panel->geometry(), QRect(QPoint(0, 0), c.expected.size()));
    }
}

TEST_F(OuterWindow, AShowRequestInsideTheHandlingOfAnotherIsIgnored)
{
    Make(CSifterApp::kStartHidden);
    int inner = 0;
    // Called while a show request is being handled. The nested position is still stored, but the
    // nested show must neither move the window nor call this again, which would recurse without
    // end.
    dialog->m_onShowing = [&] {
        ++inner;
        dialog->OnSearchMessage(CSifterDlg::kSearchPosition, (200 << 16) | 100);
        dialog->OnSearchMessage(CSifterDlg::kSearchShow, 0);
    };
    dialog->OnSearchMessage(CSifterDlg::kSearchPosition, (100 << 16) | 50);
    dialog->OnSearchMessage(CSifterDlg::kSearchShow, 0);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(dialog->geometry().topLeft(), QPoint(100, 50));
    EXPECT_EQ(dialog->GetPanel()->m_nReloadCount, 1);
    // Afterwards a request is taken again (with the place stored meanwhile).
    dialog->m_onShowing = nullptr;
    dialog->OnSearchMessage(CSifterDlg::kSearchShow, 0);
    EXPECT_EQ(dialog->geometry().topLeft(), QPoint(200, 100));
    EXPECT_EQ(dialog->GetPanel()->m_nReloadCount, 2);
}

TEST_F(OuterWindow, ViewModeInTheHiddenStartHidesAndTellsTheRecorderAndQuitEndsIt)
{
    Make(CSifterApp::kStartHidden);
    dialog->OnSearchMessage(CSifterDlg::kSearchShow, 0);
    ASSERT_TRUE(dialog->isVisible());
    const std::string log = installation.Path("recorder.log");
    platform::ChildProcess recorder;
    // Passing the process object lets the call return while the recorder is still waiting. "ready"
    // must be in the log before the button is pressed, or the message could go out before anyone
    // listens and the recorder would end with status 3.
    ASSERT_EQ(RunFakeRecorder(log, {"wait-from"}, &recorder), 0);
    ASSERT_TRUE(pumpUntil([&] { return HasLine(log, "ready"); }));
    // The panel's button posts "View Mode" to the window.
    dialog->GetPanel()->command(CDvrPManager::kIdViewMode);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsShown(); }));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(recorder.Wait(std::chrono::seconds(30)));
    EXPECT_EQ(recorder.ExitStatus(), 0);
    EXPECT_EQ(CountLines(log, "from 0 0"), 1);
    EXPECT_NE(dialog->GetPanel(), nullptr); // still loaded
    // No load of today after "View Mode".
    timers.advance(1000);
    // The show request at the start had begun the one-second wait for today's recordings. "View
    // Mode" ends that wait, so a full second brings no load.
    EXPECT_EQ(dialog->GetPanel()->m_nLoadTodayCount, 0);

    bool finished = false;
    QObject::connect(dialog.get(), &QDialog::finished, [&] { finished = true; });
    // Unlike "View Mode", which only hid the window and kept the panel loaded, this request ends
    // the dialog with the Ok result and deletes the engine.
    ASSERT_EQ(RunFakeRecorder(log, {"post2"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(dialog->result(), ui::kIdOk);
    EXPECT_EQ(dialog->GetPanel(), nullptr);
    EXPECT_EQ(dialog->GetMasterORBManager(), nullptr);
}

TEST_F(OuterWindow, ViewModeInAVisibleStartEndsTheDialog)
{
    Make(CSifterApp::kStartClientYuv);
    EXPECT_EQ(dialog->SurfaceMode(), 0);
    bool finished = false;
    QObject::connect(dialog.get(), &QDialog::finished, [&] { finished = true; });
    // The same button as in the hidden start, but here there is no hidden state to go back to, so
    // the dialog ends and the panel goes with it.
    dialog->GetPanel()->command(CDvrPManager::kIdViewMode);
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(dialog->result(), ui::kIdOk);
    EXPECT_EQ(dialog->GetPanel(), nullptr);
}

TEST_F(OuterWindow, SizingKeepsTheWindowWithin800x600And1600x1200)
{
    Make(CSifterApp::kStartClientRgb);
    EXPECT_EQ(dialog->SurfaceMode(), 1);
    dialog->setGeometry(100, 100, 1000, 700);
    // Set by hand so that the check after the loop can show that sizing clears it.
    dialog->GetPanel()->m_bWindowDrag = true;
    const struct {
        // The rule compares the request with the rectangle at the start of the drag to see which
        // edge moved. In the first row the left edge moved from 100 to 300, so the right edge of
        // 300 + 700 = 1000 is kept and x becomes 1000 - 800 = 200. In the fourth the bottom of 300
        // + 500 = 800 is kept, so y becomes 800 - 600 = 200.
        QRect requested;
        QRect expected;
    } cases[] = {
        {{300, 100, 700, 700}, {200, 100, 800, 700}},   // left edge dragged in: the right edge stays
        {{100, 100, 700, 700}, {100, 100, 800, 700}},   // right edge dragged in
        {{100, 100, 1700, 700}, {100, 100, 1600, 700}}, // too wide
        {{100, 300, 1000, 500}, {100, 200, 1000, 600}}, // top edge dragged down: the bottom stays
        {{100, 100, 1000, 500}, {100, 100, 1000, 600}}, // bottom edge dragged up
        {{100, 100, 1000, 1300}, {100, 100, 1000, 1200}},
        {{100, 100, 1200, 900}, {100, 100, 1200, 900}},
    };
    for (const auto& c : cases) {
        dialog->OnSizing(dialog->geometry()); // the drag starts from the window
        EXPECT_EQ(dialog->OnSizing(c.requested), c.expected) << c.requested.x() << "," << c.requested.y() << " "
                                                             << c.requested.width() << "x" << c.requested.height();
    }
    EXPECT_FALSE(dialog->GetPanel()->m_bWindowDrag);
    // A window already 800 wide stays where it is.
    dialog->setGeometry(100, 100, 800, 600);
    // Keeping the right and bottom edges of the request would give x 850 - 800 = 50 and y 620 -
    // 600 = 20. At the smallest size the window must not be pushed along like that, so 100, 100 is
    // expected.
    dialog->OnSizing(dialog->geometry());
    EXPECT_EQ(dialog->OnSizing(QRect(150, 120, 700, 500)), QRect(100, 100, 800, 600));
    // The end of a resize: the panel follows the window.
    dialog->resize(1000, 700);
    dialog->OnExitSizeMove();
    EXPECT_EQ(dialog->GetPanel()->geometry(), QRect(0, 0, 1000, 700));
}

TEST_F(OuterWindow, TheTopLeftCornerMovesTheWindowAndEscapeDoesNotCloseIt)
{
    Make(CSifterApp::kStartClientYuv);
    dialog->show();
    EXPECT_TRUE(dialog->IsMoveCorner(QPoint(0, 0)));
    EXPECT_TRUE(dialog->IsMoveCorner(QPoint(5, 5)));
    // Being close to the top isn't enough; both coordinates have to be near the corner.
    EXPECT_FALSE(dialog->IsMoveCorner(QPoint(40, 3)));
    EXPECT_FALSE(dialog->IsMoveCorner(QPoint(400, 300)));
    CDvrPManager* panel = dialog->GetPanel();
    // Sent to the panel because it covers the whole window and so gets the mouse in the corner
    // too.
    uitest::mouseMove(panel, QPoint(3, 3));
    EXPECT_EQ(panel->cursor().shape(), Qt::SizeAllCursor);
    uitest::mouseMove(panel, QPoint(300, 300));
    EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);

    bool finished = false;
    QObject::connect(dialog.get(), &QDialog::finished, [&] { finished = true; });
    // A plain QDialog rejects itself on Escape, which would set finished.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &release);
    uitest::pumpEvents();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog->isVisible());
}

// A panel that records what it sees of the window when it goes, or that
// cannot be made.
class WatchedPanel : public CountingPanel {
public:
    // window and seen are borrowed, not owned, and must outlive the panel. Both may be null, and
    // then the destructor records nothing.
    WatchedPanel(QWidget* parent, const std::string& install, CSifterDlg* window, bool fail,
                 std::vector<std::string>* seen)
        : CountingPanel(parent, install), m_window(window), m_fail(fail), m_seen(seen)
    {
    }
    // Asks the window, in the middle of the engine's deletion, which of the other parts still
    // exist. This catches an order in which the panel would outlive something it may need.
    ~WatchedPanel() override
    {
        if (m_window && m_seen)
            m_seen->push_back(std::string("panel goes; master ") + (m_window->GetMasterORBManager() ? "yes" : "no") +
                              ", plan " + (m_window->GetArtPlan() ? "yes" : "no") + ", manager " +
                              (m_window->GetCoordinateManager() ? "yes" : "no"));
    }
    // With fail set, it reports failure before the base class has built anything.
    bool CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host) override
    {
        return !m_fail && CDvrPManager::CreatePanel(x, y, width, height, parent, host);
    }

private:
    CSifterDlg* m_window;
    bool m_fail;
    std::vector<std::string>* m_seen;
};

TEST(SifterEngine, TheEngineGoesInOrderPanelMasterPlanManager)
{
    ASSERT_NE(Skin(), nullptr);
    Installation installation;
    // Declared before the dialog, so it still exists when the dialog is destroyed and the panel or
    // the deletion hook might write to it.
    std::vector<std::string> seen;
    CSifterDlg* window = nullptr;
    SifterAppHooks hooks;
    hooks.makePanel = [&](QWidget* parent, const std::string& install) {
        return std::make_unique<WatchedPanel>(parent, install, window, false, &seen);
    };
    CSifterApp app(hooks);
    app.ParseCommandLine({"-Y"});
    CSifterDlg dialog(&app);
    // Must come before OnInitDialog(): the hook reads window when the panel is made, and a null
    // there would leave the destructor without anything to record.
    window = &dialog;
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.m_onEngineDeleted = [&](std::string_view what) { seen.emplace_back(what); };
    EXPECT_EQ(dialog.CreateEngine(false), 1);
    // The first entry is written by the panel's destructor while the other three still exist, the
    // rest by the hook as each part is deleted.
    EXPECT_EQ(seen, (std::vector<std::string>{"panel goes; master yes, plan yes, manager yes", "panel", "master",
                                              "plan", "manager"}));
    EXPECT_EQ(dialog.GetPanel(), nullptr);
    EXPECT_EQ(dialog.GetCoordinateManager(), nullptr);
    seen.clear();
    EXPECT_EQ(dialog.CreateEngine(false), 1); // nothing left to delete
    EXPECT_TRUE(seen.empty());
}

TEST(SifterEngine, APanelThatCannotBeMadeEndsTheProgramCleanly)
{
    ASSERT_NE(Skin(), nullptr);
    Installation installation;
    SifterAppHooks hooks;
    hooks.makePanel = [&](QWidget* parent, const std::string& install) {
        return std::make_unique<WatchedPanel>(parent, install, nullptr, true, nullptr);
    };
    CSifterApp app(hooks);
    // InitInstance() reports the failure but leaves the main dialog in place, so its state can be
    // looked at until ExitInstance() is called.
    EXPECT_FALSE(app.InitInstance({"-Y"}));
    ASSERT_NE(app.MainDialog(), nullptr);
    EXPECT_EQ(app.MainDialog()->GetPanel(), nullptr);
    EXPECT_FALSE(app.MainDialog()->isVisible());
    EXPECT_FALSE(app.MainDialog()->IsInitialized());
    EXPECT_EQ(app.ExitInstance(), 0);
    // Acquire() gives null while another holder has the lock, so a result here shows that the
    // failed start didn't keep it.
    EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
}

TEST(SifterProgram, TheHiddenCopyHandsOverAndEndsOnQuit)
{
    Installation installation;
    // A real process on real timers, so the test can only wait for the lines it writes.
    SifterProcess sifter(installation, "hidden");
    ASSERT_TRUE(sifter.Start({"-p"}));
    ASSERT_TRUE(sifter.WaitFor("ready hidden")) << sifter.Dump();
    const std::string log = installation.Path("recorder.log");
    ASSERT_EQ(RunFakeRecorder(log, {"send3=" + Word(100, 50), "send4=" + Word(640, 480), "post1"}), 0);
    ASSERT_TRUE(sifter.WaitFor("shown")) << sifter.Dump();
    EXPECT_TRUE(sifter.Said("place 100 50 800 600")) << sifter.Dump();
    ASSERT_TRUE(sifter.WaitFor("load today")) << sifter.Dump();
    // Only a new position is sent. The size of 640 x 480 stored earlier still applies, so 900 +
    // 640 is beyond the screen and x becomes 0.
    ASSERT_EQ(RunFakeRecorder(log, {"send3=" + Word(900, 50), "post1"}), 0);
    ASSERT_TRUE(sifter.WaitFor("place 0 50 800 600")) << sifter.Dump();

    // "View Mode": the recorder hears of it, the program stays.
    platform::ChildProcess recorder;
    ASSERT_EQ(RunFakeRecorder(log, {"wait-from"}, &recorder), 0);
    // The recorder appends to the same log on each run. The two earlier runs wrote "ready" once
    // each, so the third means that this one is listening.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return CountLines(log, "ready") == 3; }));
    ASSERT_EQ(::kill(sifter.process.Id(), SIGUSR1), 0);
    ASSERT_TRUE(recorder.Wait(std::chrono::seconds(30)));
    EXPECT_EQ(recorder.ExitStatus(), 0);
    EXPECT_TRUE(HasLine(log, "from 0 0"));
    ASSERT_TRUE(sifter.WaitFor("from search"));
    EXPECT_TRUE(sifter.process.IsRunning());
    // Null because the hidden copy still runs and holds its lock.
    EXPECT_EQ(platform::InstanceLock::Acquire(CSifterApp::kHiddenSearchMutex), nullptr);

    // 2 ends it, and its lock is free again.
    ASSERT_EQ(RunFakeRecorder(log, {"post2"}), 0);
    ASSERT_TRUE(sifter.WaitForEnd()) << sifter.Dump();
    EXPECT_EQ(sifter.Status(), 0);
    EXPECT_TRUE(sifter.Said("end 1"));
    EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kHiddenSearchMutex), nullptr);
}

// SIGTERM (and SIGINT) end the program in order, as the recorder's quit
// request does, whether the window is pre-loaded hidden or shown.
TEST(SifterProgram, TerminationSignalsEndItInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The line to wait for before signalling. A signal that came before the program handles it
        // would kill the process outright.
        const char* ready;
        int signal;
    };
    const Case cases[] = {
        {"hidden", {"-p"}, "ready hidden", SIGTERM},
        {"visible", {"-Y"}, "ready visible", SIGTERM},
        {"interrupted", {"-Y"}, "ready visible", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new installation for each case, so nothing carries over from the one before.
        Installation installation;
        SifterProcess sifter(installation, c.name);
        ASSERT_TRUE(sifter.Start(c.arguments));
        ASSERT_TRUE(sifter.WaitFor(c.ready)) << sifter.Dump();
        ASSERT_EQ(::kill(sifter.process.Id(), c.signal), 0);
        ASSERT_TRUE(sifter.WaitForEnd()) << sifter.Dump();
        // Status 0 tells an orderly end from a process killed by the signal.
        EXPECT_EQ(sifter.Status(), 0) << sifter.Dump();
        EXPECT_TRUE(sifter.Said("quit")) << sifter.Dump();
        // Its locks are free again.
        EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
        EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kHiddenSearchMutex), nullptr);
    }
}

} // namespace

namespace {

using namespace siftertest;

// Answers the folder dialog that the window runs modally, by control id.
void AnswerFolderDialog(const std::function<void(CBackupFolderDlg&)>& answer)
{
    // OnInitDialog() blocks in the dialog's own event loop, so the answer has to come from a timer
    // that fires inside that loop. The timer has no parent and deletes itself once it has
    // answered.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // Both are captured by value, since the lambda runs after this function has returned.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* folder = qobject_cast<CBackupFolderDlg*>(w); folder && folder->isVisible()) {
                // Stopped before answering, so that events handled during the answer can't start a
                // second one. deleteLater() is needed because this code runs in the timer's own
                // signal.
                timer->stop();
                timer->deleteLater();
                answer(*folder);
                return;
            }
        }
    });
    timer->start();
}

TEST(SifterFolderStart, TheFolderDialogsAnswersGoIntoTheProgram)
{
    ASSERT_NE(Skin(), nullptr);
    Installation installation;
    TempFolder backup{"sifter-backup"};
    std::filesystem::create_directories(backup / "BACKUPORBDATA/20040515");
    // The first case picks a day folder and expects the folder above BACKUPORBDATA. The second
    // presses no mode button, so it expects the dialog's default of 1 for RGB, and no folder.
    const struct {
        bool systemData;
        bool yuv;
        std::uint8_t kind;
        std::uint8_t surface;
        std::string folder;
    } cases[] = {
        {false, true, CSifterApp::kStartBackupData, 0, backup.path() + "/"},
        {true, false, CSifterApp::kStartLocalData, 1, ""},
    };
    for (const auto& c : cases) {
        std::string splashText;
        CSifterDlg* window = nullptr;
        SifterAppHooks hooks;
        // The panel is made while the splash is still up, so this is where its text can be read.
        // window is null until the dialog exists, hence the check.
        hooks.makePanel = [&](QWidget* parent, const std::string& install) {
            if (window && window->Splash())
                splashText = window->Splash()->GetText().toStdString();
            return std::make_unique<CountingPanel>(parent, install);
        };
        CSifterApp app(hooks);
        app.ParseCommandLine({});
        auto dialog = std::make_unique<CSifterDlg>(&app);
        dialog->SetInstallPath(installation.install);
        window = dialog.get();
        // Has to be armed before OnInitDialog(), which doesn't return until the folder dialog is
        // closed.
        AnswerFolderDialog([&](CBackupFolderDlg& folder) {
            if (c.yuv)
                folder.command(CBackupFolderDlg::kIdYuvMode);
            if (c.systemData)
                folder.command(CBackupFolderDlg::kIdSystemData);
            else
                ASSERT_TRUE(folder.Tree()->SelectPath(backup.path() + "/BACKUPORBDATA/20040515"));
            // Pressed last, because it closes the dialog with the choices made so far.
            folder.command(CBackupFolderDlg::kIdOk);
        });
        ASSERT_TRUE(dialog->OnInitDialog());
        EXPECT_EQ(app.m_byStartKind, c.kind);
        EXPECT_EQ(dialog->SurfaceMode(), c.surface);
        EXPECT_EQ(app.m_strDataFolder, c.folder);
        // The splash showed the steps while the engine was made, and is gone.
        EXPECT_EQ(splashText, "Initializing PlayBack...");
        EXPECT_EQ(dialog->Splash(), nullptr);
        EXPECT_NE(dialog->GetPanel(), nullptr);
    }
}

} // namespace
