// The surveillance window driven as the operator drives it: controls clicked
// by id, keys pressed, the mouse on the live view, and the engine's state
// read back.
#include <chrono>
#include <thread>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "BTCSliderCtrl.h"
#include "WindowPicturesSupport.h"
#include "devices/ptz/ControlPTZ.h"
#include "platform/MessageBus.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CScenarioThread.h"
#include "media/CSoundBuffer.h"
#include "recorder/screen/CLogInDlg.h"
#include "outside/capture/CDvrDriver.h"
#include "ui/VideoWidget.h"
#include "ui/testing/ReferencePicture.h"

namespace {

using windowtest::Account;
using windowtest::WindowTest;

// Rights bytes of an account (a right kind k from 2 on is byte k - 2).
constexpr int kSetupByte = 0, kSearchByte = 1, kCameraByte = 3, kRecordByte = 6, kNetworkUsersByte = 7;

TEST_F(WindowTest, SplitButtonsPagesAndTheSingleView)
{
    Start();
    ASSERT_EQ(D().GetSplitMode(), 1);
    // The layout already shown: nothing changes, not even the marks.
    W().itemAs<CSkinStatic>(1002)->SetState(0); // a state no split handler leaves on the selected tile
    const std::vector<int> pagesBefore = PageMarks();
    W().command(1019);
    EXPECT_EQ(StateOf(1002), 0);
    EXPECT_EQ(PageMarks(), pagesBefore);

    // Next Screen pages through layout 1 and marks the page shown.
    W().command(CVornWindow::kNextScreen);
    EXPECT_EQ(D().GetCurrentPage(), 1);
    EXPECT_EQ(PageMarks(), (std::vector<int>{1, 0, 1, 1}));

    // A tile: the single view of its channel, its mark 0, all page marks 1.
    W().command(1002 + 5);
    EXPECT_EQ(D().GetSplitMode(), 0);
    EXPECT_EQ(D().GetCurrentChannel(), 5);
    EXPECT_EQ(StateOf(CVornWindow::kChannelMarks[5]), 0);
    EXPECT_EQ(PageMarks(), (std::vector<int>{1, 1, 1, 1}));
    // The same tile again: back to layout 1 on its saved page.
    W().command(1289 + 5);
    EXPECT_EQ(D().GetSplitMode(), 1);
    EXPECT_EQ(D().GetCurrentPage(), 1);
    EXPECT_EQ(PageMarks(), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(StateOf(CVornWindow::kChannelMarks[5]), 2); // no audio on channel 6

    // Layout 7 disables paging and rotation; a rotation timer still armed does nothing.
    W().command(CVornWindow::kRotation);
    ASSERT_TRUE(W().m_bRotation);
    W().OnSplitButton(7); // the buttons are disabled while rotating: as a leftover message would
    EXPECT_EQ(D().GetSplitMode(), 7);
    EXPECT_FALSE(W().item(CVornWindow::kNextScreen)->isEnabled());
    EXPECT_FALSE(W().item(CVornWindow::kRotation)->isEnabled());
    EXPECT_EQ(PageMarks(), (std::vector<int>{1, 1, 1, 1}));
    const int selected = D().GetCurrentChannel();
    rig.timers.advance(10 * W().m_nRotationInterval);
    EXPECT_EQ(D().GetSplitMode(), 7);
    EXPECT_EQ(D().GetCurrentChannel(), selected);
    EXPECT_EQ(D().GetCurrentPage(), 0);
}

TEST_F(WindowTest, RotationPagesOnTheTimerAndLocksTheLayoutButtons)
{
    Start();
    W().command(CVornWindow::kRotation);
    EXPECT_EQ(W().timers().period(CVornWindow::kTimerRotation), 3000);
    for (int id : CVornWindow::kSplitButtons)
        EXPECT_FALSE(W().item(id)->isEnabled()) << id;
    EXPECT_FALSE(W().item(CVornWindow::kNextScreen)->isEnabled());
    rig.timers.advance(3000);
    EXPECT_EQ(D().GetCurrentPage(), 1);
    rig.timers.advance(3000);
    EXPECT_EQ(D().GetCurrentPage(), 2);
    W().command(CVornWindow::kRotation);
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerRotation));
    for (int id : CVornWindow::kSplitButtons)
        EXPECT_TRUE(W().item(id)->isEnabled()) << id;
}

TEST_F(WindowTest, NextScreenInTheSingleViewSkipsChannelsNotEnabledOrNotPermitted)
{
    Start();
    W().command(1002 + 2);
    ASSERT_EQ(D().GetSplitMode(), 0);
    D().m_nChannelEnable[4] = 0;
    LogInAs({Account("viewer", "v", {}, {2, 4, 7})}, "viewer", "v");
    W().command(CVornWindow::kNextScreen); // 3 not permitted, 4 off, 5 and 6 not permitted
    EXPECT_EQ(D().GetCurrentChannel(), 7);
    EXPECT_EQ(StateOf(CVornWindow::kChannelMarks[7]), 0);
    W().command(CVornWindow::kNextScreen); // round past 15 to 2
    EXPECT_EQ(D().GetCurrentChannel(), 2);

    // The rotation timer starts with the channel it moved to.
    W().command(CVornWindow::kRotation);
    rig.timers.advance(3000);
    EXPECT_EQ(D().GetCurrentChannel(), 7);

    // Nobody may view any channel: one cycle, and the view stays where Next Screen moved it.
    LogInAs({Account("blind", "b", {}, {}, true)}, "blind", "b");
    rig.timers.advance(3000);
    EXPECT_EQ(D().GetCurrentChannel(), 8);
    W().command(CVornWindow::kRotation);
    W().command(CVornWindow::kNextScreen);
    EXPECT_EQ(D().GetCurrentChannel(), 9);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(WindowTest, DraggingAChannelOntoAnotherCellExchangesThem)
{
    maxWindow = 0; // the window may be moved, but it covers the screen
    Start();
    const QPoint first = CellCentre(0), third = CellCentre(2);
    uitest::mousePress(&W(), first);
    EXPECT_TRUE(W().IsChannelDragging());
    EXPECT_EQ(D().GetCurrentChannel(), 0);
    uitest::mouseMove(&W(), third, Qt::LeftButton);
    uitest::mouseRelease(&W(), third);
    EXPECT_FALSE(W().IsChannelDragging());
    EXPECT_EQ(D().m_byChannelSlot[0], 2);
    EXPECT_EQ(D().m_byChannelSlot[2], 0);

    // A drag that ends outside every cell (the panel; the cursor is held to
    // the video area's edge, a gap) changes nothing.
    uitest::mousePress(&W(), CellCentre(1));
    EXPECT_EQ(D().GetCurrentChannel(), 1);
    uitest::mouseRelease(&W(), QPoint(W().width() - 20, 300));
    EXPECT_EQ(D().m_byChannelSlot[1], 1);
    EXPECT_EQ(D().m_byChannelSlot[0], 2);
    EXPECT_EQ(D().m_byChannelSlot[2], 0);

    // The main dialog covers the whole screen: no window drag.
    const QRect main = dialog->geometry();
    const QPoint gap((CellCentre(0).x() + CellCentre(1).x()) / 2, CellCentre(0).y());
    uitest::mousePress(&W(), gap);
    EXPECT_FALSE(W().IsWindowDragging());
    uitest::mouseMove(&W(), gap + QPoint(-50, -50), Qt::LeftButton);
    uitest::mouseRelease(&W(), gap + QPoint(-50, -50));
    EXPECT_EQ(dialog->geometry(), main);
}

TEST_F(WindowTest, TheVolumeSliderSetsTheTipTheLiveSoundAndTheMicrophone)
{
    Start();
    auto* slider = W().itemAs<BTCSliderCtrl>(CVornWindow::kVolumeSlider);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetTipText(), QStringLiteral("Mute"));
    auto liveVolume = [&] { return E().GetRealTimeSoundThread()->OutputBuffer()->GetBuffer(0)->Volume(); };
    auto lastMicrophoneWrite = [&] {
        const auto writes = factory.card->Writes();
        return writes.empty() || writes.back().values.empty() ? 0xFFFFFFFFu : writes.back().values.front();
    };
    // Position, tip, live volume (hundredths of a decibel), microphone level value.
    const struct {
        int position;
        const char* tip;
        int volume;
        std::uint32_t level;
    } cases[] = {
        {5, "Volume 100", 0, 65472}, {3, "Volume 60", -4000, 39282}, {0, "Mute", -10000, 0}, {1, "Volume 20", -8000, 13094},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        W().OnScrollNotify(c.position, slider);
        EXPECT_EQ(slider->GetTipText(), QString::fromLatin1(c.tip));
        EXPECT_EQ(liveVolume(), c.volume);
        EXPECT_EQ(lastMicrophoneWrite(), c.level);
    }
    // Outside 0 to 5, or another slider: nothing.
    W().OnScrollNotify(6, slider);
    BTCSliderCtrl other;
    W().OnScrollNotify(4, &other);
    EXPECT_EQ(slider->GetTipText(), QStringLiteral("Volume 20"));
    EXPECT_EQ(liveVolume(), -8000);
}

TEST_F(WindowTest, FullScreenHidesThePanelAndEscapeBringsItBackOpen)
{
    Start();
    W().OpenCover(false);
    const QRect before = dialog->geometry();
    W().command(CVornWindow::kFullScreen);
    EXPECT_EQ(dialog->geometry(), QRect(-3, -3, 806, 606));
    EXPECT_EQ(W().mapToGlobal(QPoint(0, 0)), QPoint(-3, -3));
    EXPECT_EQ(W().size(), QSize(806, 606));
    EXPECT_EQ(D().m_nFullScreen, 1);
    for (int id : W().itemIds()) {
        if (id == CVornWindow::kDiskFullMark || id == CVornWindow::kLogoId)
            continue;
        EXPECT_TRUE(W().item(id)->isHidden()) << id;
    }
    EXPECT_FALSE(W().item(CVornWindow::kDiskFullMark)->isHidden());

    QTest::keyClick(&W(), Qt::Key_Escape);
    EXPECT_EQ(D().m_nFullScreen, 0);
    EXPECT_EQ(dialog->geometry(), before);
    EXPECT_EQ(W().geometry(), QRect(QPoint(0, 0), before.size()));
    std::vector<int> shown = {1000, 1454, 1305, 1308, 1058, 1063, 1029, 1030, 1059, 1056, 1057,
                              1001, 1024, 1023, 1455, 1209, 1025, 1026, 1027, 1028};
    for (int id = 1002; id <= 1017; ++id)
        shown.push_back(id);
    for (int id : CVornWindow::kChannelMarks)
        shown.push_back(id);
    for (int id = 1041; id <= 1055; ++id)
        shown.push_back(id);
    for (int id : CVornWindow::kSplitButtons)
        shown.push_back(id);
    for (int id : shown)
        EXPECT_TRUE(W().item(id)->isVisible()) << id;
    for (int id : {1307, 1210, 1183, 1169, 1170, 1172, 1061, 1186})
        EXPECT_FALSE(W().item(id)->isVisible()) << id;
    EXPECT_TRUE(W().IsCoverOpen());
    EXPECT_EQ(W().timers().period(CVornWindow::kTimerRedraw), 100);
    rig.timers.advance(100);
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerRedraw));

    // Outside full screen Escape and Enter are dropped: the main dialog stays.
    QTest::keyClick(&W(), Qt::Key_Escape);
    QTest::keyClick(W().item(1000), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), before);
}

struct MenuItem {
    QString text;
    bool enabled;
    bool operator==(const MenuItem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MenuItem& item)
{
    return out << item.text.toStdString() << (item.enabled ? " (enabled)" : " (disabled)");
}

TEST_F(WindowTest, TheContextMenuByRightsTourAndFullScreen)
{
    Start();
    std::vector<MenuItem> items;
    QPoint openedAt;
    int choose = 0;
    W().SetMenuRunner([&](QMenu& menu, QPoint at) {
        items.clear();
        for (QAction* action : menu.actions())
            items.push_back({action->text(), action->isEnabled()});
        openedAt = at;
        return choose;
    });
    const QPoint click = CellCentre(2);
    uitest::mousePress(&W(), click, Qt::RightButton);
    EXPECT_EQ(D().GetCurrentChannel(), 2);
    EXPECT_EQ(items, (std::vector<MenuItem>{{"Select Channel", false},
                                           {"Channel Setting", true},
                                           {"Window Mode", false},
                                           {"Display Setting", false},
                                           {"Scenario RUN", true},
                                           {"PAUSE", false}}));
    EXPECT_EQ(openedAt, W().mapToGlobal(click));
    EXPECT_TRUE(W().CursorConfinement().isNull());

    // Scenario from the menu: the tour runs and the menu offers its stop and PAUSE.
    choose = CVornWindow::kMenuScenario;
    uitest::mousePress(&W(), click, Qt::RightButton);
    ASSERT_NE(E().GetScenarioThread(2), nullptr);
    choose = 0;
    uitest::mousePress(&W(), click, Qt::RightButton);
    EXPECT_EQ(items[4], (MenuItem{"Scenario Stop", true}));
    EXPECT_EQ(items[5], (MenuItem{"PAUSE", true}));

    // In full screen: Window Mode enabled, the menu 15 pixels right of and below the click; it leaves full screen.
    W().command(CVornWindow::kFullScreen);
    choose = CVornWindow::kMenuWindowMode;
    const QPoint fullClick = CellCentre(2);
    const QPoint fullGlobal = W().mapToGlobal(fullClick);
    uitest::mousePress(&W(), fullClick, Qt::RightButton);
    EXPECT_EQ(items[2], (MenuItem{"Window Mode", true}));
    EXPECT_EQ(openedAt, fullGlobal + QPoint(15, 15));
    EXPECT_FALSE(W().IsFullScreen());

    // Without the configuration right the channel items are disabled.
    choose = 0;
    LogInAs({Account("viewer", "v", {kSearchByte})}, "viewer", "v");
    uitest::mousePress(&W(), CellCentre(1), Qt::RightButton);
    EXPECT_EQ(items, (std::vector<MenuItem>{{"Select Channel", false},
                                           {"Channel Setting", false},
                                           {"Window Mode", false},
                                           {"Display Setting", false},
                                           {"Scenario RUN", false},
                                           {"PAUSE", false}}));
    E().StopTour(2);
}

TEST_F(WindowTest, AllRecordSwitchesEveryPermittedChannelOffFirst)
{
    Start();
    CRecordModeTable* table = CRecordModeTable::Instance();
    LogInAs({Account("clerk", "c", {kRecordByte}, {0, 1, 2, 3, 4})}, "clerk", "c");
    for (int channel : {1, 3, 9}) {
        E().m_bManualRecord[channel] = true;
        table->SetBits(channel, kReqManual);
    }
    Click(CVornWindow::kAllRecord);
    ASSERT_TRUE(W().m_bAllRecord);
    auto manual = [&](int channel) { return (table->GetMode(channel) & kReqManual) != 0; };
    W().command(CVornWindow::kRecord);
    for (int channel = 0; channel < 5; ++channel) {
        EXPECT_FALSE(manual(channel)) << channel;
        EXPECT_FALSE(E().m_bManualRecord[channel]) << channel;
    }
    EXPECT_TRUE(manual(9)); // not permitted: untouched
    W().command(CVornWindow::kRecord);
    for (int channel = 0; channel < 5; ++channel) {
        EXPECT_TRUE(manual(channel)) << channel;
        EXPECT_TRUE(E().m_bManualRecord[channel]) << channel;
    }
    EXPECT_FALSE(manual(5));
    EXPECT_TRUE(Boxes().empty());

    // One channel: without video nothing changes; with video Record toggles it.
    Click(CVornWindow::kAllRecord);
    ASSERT_FALSE(W().m_bAllRecord);
    W().command(1002 + 4);
    ASSERT_EQ(D().GetCurrentChannel(), 4);
    D().m_nVideoValid[4] = 0;
    W().command(CVornWindow::kRecord);
    EXPECT_TRUE(manual(4));
    D().m_nVideoValid[4] = 1;
    W().command(CVornWindow::kRecord);
    EXPECT_FALSE(manual(4));
    EXPECT_FALSE(E().m_bManualRecord[4]);
    for (int channel = 0; channel < 16; ++channel) {
        E().m_bManualRecord[channel] = false;
        table->ClearBits(channel, kReqManual);
    }
}

TEST_F(WindowTest, RefusalsAndAFullStoreShowTheirMessages)
{
    Start();
    E().m_bStorageFailure = true;
    E().m_nOverwrite = 0;
    E().m_nUseSound = 1;
    W().command(CVornWindow::kRecord);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Failed to start recording.\nNow your disk is full.");
    EXPECT_EQ(Boxes()[0].caption, "General Error");
    EXPECT_EQ(sounds.played, std::vector<int>{303});
    E().m_nUseSound = 0;
    W().command(CVornWindow::kRecord);
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(sounds.played.size(), 1u);
    E().m_bStorageFailure = false;

    // Each command refused by its right: "Access denied." under "Notification".
    LogInAs({Account("nobody", "n", {})}, "nobody", "n");
    const int before = rig.Count("Configuration", "CSentryDlg");
    for (int id : {CVornWindow::kRecord, 1030, 1455, 1029, 1000}) {
        SCOPED_TRACE(id);
        const std::size_t count = Boxes().size();
        W().command(id);
        ASSERT_EQ(Boxes().size(), count + 1);
        EXPECT_EQ(Boxes().back().text, "Access denied.");
        EXPECT_EQ(Boxes().back().caption, "Notification");
    }
    EXPECT_EQ(rig.Count("Configuration", "CSentryDlg"), before);
    EXPECT_FALSE(dialog->InSearchMode());
}

TEST_F(WindowTest, TheDialogCommandsLogAndCallTheirHooks)
{
    Start();
    int configuration = 0, network = 0;
    W().SetDialogHooks({[&] { ++configuration; }, [&] { ++network; }, {}, {}});
    W().command(1030);
    W().command(1455);
    EXPECT_EQ(configuration, 1);
    EXPECT_EQ(network, 1);
    EXPECT_EQ(rig.Count("Configuration", "CSentryDlg"), 1);
    EXPECT_EQ(rig.Count("Network Information", "CSentryDlg"), 1);
    for (const auto& record : rig.Log().Entries())
        if (record.text == "Configuration" || record.text == "Network Information") {
            EXPECT_EQ(record.code, 0x10000001u);
            EXPECT_EQ(record.channel, -1);
            EXPECT_EQ(record.flag, 0);
        }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(WindowTest, ThePadSendsItsCommandAndTheReleaseStopsTheCamera)
{
    // What the receiver gets for each command to camera 0, as the receiver library sends it.
    std::map<int, std::vector<std::uint8_t>> frames;
    auto written = [&] {
        std::vector<std::uint8_t> bytes;
        for (const auto& entry : serialPorts.Log())
            if (entry.kind == RecordingSerialDriver::Entry::Kind::Write)
                bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
        return bytes;
    };
    {
        CControlPTZ reference;
        const tagRECEIVERTYPE type{33, 1};
        ASSERT_TRUE(reference.SetPort(&type));
        for (int command : {1, 13, 14, 19}) {
            serialPorts.ClearLog();
            reference.SendPTZCommandTo(0, static_cast<std::uint8_t>(command), 0);
            frames[command] = written();
            ASSERT_FALSE(frames[command].empty());
        }
        ASSERT_NE(frames[13], frames[14]);
        ASSERT_NE(frames[1], frames[19]);
    }
    Start();
    serialPorts.ClearLog();
    auto* up = Button(1041);
    const QPoint centre = up->rect().center();
    uitest::mousePress(up, centre);
    uitest::pumpEvents();
    EXPECT_EQ(written(), frames[1]);
    // The release is a click too (as any button's), then 0x501: the stop 100 ms later.
    uitest::mouseRelease(up, centre);
    uitest::pumpEvents();
    std::vector<std::uint8_t> expected = frames[1];
    expected.insert(expected.end(), frames[1].begin(), frames[1].end());
    rig.timers.advance(99);
    EXPECT_EQ(written(), expected);
    rig.timers.advance(1);
    expected.insert(expected.end(), frames[19].begin(), frames[19].end());
    EXPECT_EQ(written(), expected);

    // Power: checked sends 13, unchecked 14.
    serialPorts.ClearLog();
    Click(1055);
    EXPECT_EQ(written(), frames[13]);
    serialPorts.ClearLog();
    Click(1055);
    EXPECT_EQ(written(), frames[14]);

    // Without the camera right: nothing sent, no message; the release still stops.
    LogInAs({Account("viewer", "v", {kSearchByte})}, "viewer", "v");
    serialPorts.ClearLog();
    uitest::mousePress(up, centre);
    uitest::pumpEvents();
    EXPECT_TRUE(written().empty());
    uitest::mouseRelease(up, centre);
    uitest::pumpEvents();
    rig.timers.advance(100);
    EXPECT_EQ(written(), frames[19]);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(WindowTest, LogInLogOutAndTheAutomaticLogOut)
{
    Start(true);
    auto* screen = dynamic_cast<CScreenDisplay*>(&D());
    ASSERT_NE(screen, nullptr);
    // A pixel of the frame between cells 0 and 1 (the second cell's ring,
    // black unless that cell is selected), over a colour no redraw leaves.
    constexpr unsigned kStale = 0x1234;
    auto backPixel = [&] {
        ui::SurfaceLock lock;
        EXPECT_EQ(screen->BackBuffer()->lock(lock), ui::SurfaceStatus::Ok);
        std::uint16_t value = 0;
        std::memcpy(&value, lock.bits() + 320 * 2, sizeof value);
        return static_cast<unsigned>(value);
    };
    ASSERT_TRUE(Users().IsLoggedIn());
    EXPECT_TRUE(W().item(CVornWindow::kLogOut)->isVisible());

    // Log Out: Log In shown, the cover closed, the live view redrawn from clear.
    screen->BackBuffer()->fill(nullptr, kStale);
    W().command(CVornWindow::kLogOut);
    EXPECT_FALSE(Users().IsLoggedIn());
    EXPECT_TRUE(W().item(CVornWindow::kLogIn)->isVisible());
    EXPECT_FALSE(W().item(CVornWindow::kLogOut)->isVisible());
    EXPECT_FALSE(W().IsCoverOpen());
    EXPECT_EQ(backPixel(), 0u);

    // Log In runs the log-in dialog; its OK logs the user in.
    EXPECT_TRUE(windowtest::WhileOpen<CLogInDlg>([&] { W().command(CVornWindow::kLogIn); }, [](CLogInDlg& logIn) {
        logIn.setItemText(CLogInDlg::kUserIdEdit, QStringLiteral("morel"));
        logIn.setItemText(CLogInDlg::kPasswordEdit, QStringLiteral("morel"));
        logIn.command(ui::kIdOk);
    }));
    ASSERT_TRUE(Users().IsLoggedIn());
    EXPECT_EQ(Button(CVornWindow::kLogOut)->toolTip(), QStringLiteral("morel Log Out"));
    EXPECT_TRUE(W().item(CVornWindow::kLogOut)->isVisible());
    EXPECT_FALSE(W().item(CVornWindow::kLogIn)->isVisible());

    // The cover opens for a logged-in user only.
    W().command(CVornWindow::kCoverClose);
    EXPECT_TRUE(W().IsCoverOpen());

    // Timer 128: logged out, Log In shown, the cover closed, redrawn.
    screen->BackBuffer()->fill(nullptr, kStale);
    W().setTimer(CVornWindow::kTimerAutoLogOut, 60000);
    rig.timers.advance(60000);
    EXPECT_FALSE(Users().IsLoggedIn());
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerAutoLogOut));
    EXPECT_TRUE(W().item(CVornWindow::kLogIn)->isVisible());
    EXPECT_FALSE(W().IsCoverOpen());
    EXPECT_EQ(backPixel(), 0u);
    W().command(CVornWindow::kCoverClose); // refused: nobody logged in
    EXPECT_FALSE(W().IsCoverOpen());
    EXPECT_EQ(Boxes().back().text, "Access denied.");

    // In full screen timer 128 only logs out.
    ASSERT_TRUE(Users().LogIn("morel", "morel"));
    W().OpenCover(true);
    W().command(CVornWindow::kFullScreen);
    screen->BackBuffer()->fill(nullptr, kStale);
    W().setTimer(CVornWindow::kTimerAutoLogOut, 60000);
    rig.timers.advance(60000);
    EXPECT_FALSE(Users().IsLoggedIn());
    EXPECT_TRUE(W().item(CVornWindow::kLogIn)->isHidden());
    EXPECT_TRUE(W().IsCoverOpen());
    EXPECT_EQ(backPixel(), kStale);
}

TEST_F(WindowTest, ToursStopThroughTheirFlagAndPauseOnlyFlipsWithoutOne)
{
    Start();
    W().command(1002 + 3);
    ASSERT_EQ(D().GetCurrentChannel(), 3);
    W().command(CVornWindow::kMenuScenario);
    EXPECT_EQ(E().m_dwScenarioRun[3], 1u);
    ASSERT_NE(E().GetScenarioThread(3), nullptr);
    EXPECT_TRUE(E().GetScenarioThread(3)->IsRunning());
    EXPECT_EQ(factory.toursMade, 1);
    W().command(CVornWindow::kMenuPause);
    EXPECT_EQ(E().m_dwPause[3], 1u);
    W().command(CVornWindow::kMenuScenario); // stop: joined and deleted, pause cleared
    EXPECT_EQ(E().m_dwScenarioRun[3], 0u);
    EXPECT_EQ(E().GetScenarioThread(3), nullptr);
    EXPECT_EQ(E().m_dwPause[3], 0u);
    W().command(CVornWindow::kMenuScenario); // on again: a new tour thread
    EXPECT_EQ(factory.toursMade, 2);
    EXPECT_TRUE(E().GetScenarioThread(3)->IsRunning());

    W().command(1002 + 5);
    W().command(CVornWindow::kMenuPause);
    EXPECT_EQ(E().m_dwPause[5], 1u);
    EXPECT_EQ(E().GetScenarioThread(5), nullptr);
    EXPECT_EQ(factory.toursMade, 2);
    W().command(CVornWindow::kMenuPause);
    EXPECT_EQ(E().m_dwPause[5], 0u);
}

TEST_F(WindowTest, TheWindowTimers)
{
    Start();
    // 8: the next TV-out channel, remembered.
    CDeviceLayer& devices = *E().GetDeviceLayer();
    devices.m_byTvOutChannel[0] = 3;
    devices.m_byTvOutChannel[1] = 7;
    devices.m_byTvOutCount = 2;
    W().setTimer(CVornManager::kTimerTvOut, 10000);
    rig.timers.advance(10000);
    EXPECT_EQ(devices.m_byTvOutCurrent, 3);
    rig.timers.advance(10000);
    EXPECT_EQ(devices.m_byTvOutCurrent, 7);
    W().stopTimer(CVornManager::kTimerTvOut);
    // 16: the network adapter address check (armed at start).
    EXPECT_EQ(W().timers().period(CVornManager::kTimerNetwork), 60000);
    const int reads = factory.adapterReads;
    rig.timers.advance(60000);
    EXPECT_EQ(factory.adapterReads, reads + 1);
    // 768: the mail connector's interval (armed at start with its handler).
    EXPECT_EQ(W().timers().period(CVornManager::kTimerMail), 60000);
    // 2: start-up done, once.
    W().m_bStartupDone = false;
    W().setTimer(CVornWindow::kTimerStartup, 10000);
    rig.timers.advance(10000);
    EXPECT_TRUE(W().m_bStartupDone);
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerStartup));
}

TEST_F(WindowTest, TheLiveSoundFollowsActivationAndTheSearchProgramsReturn)
{
    Start();
    CDeviceLayer& devices = *E().GetDeviceLayer();
    CMixer& mute = *E().GetMicMute();
    // The selected channel's sound from the sound card (the input after the board's own).
    devices.m_AudioInfo[0].enabled = 1;
    devices.m_AudioInfo[0].input = static_cast<std::uint8_t>(devices.GetAudioChannelCount());
    ASSERT_EQ(D().GetCurrentChannel(), 0);
    {
        // Another window takes the activation: muted; the dialog takes it back: heard.
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(uitest::pumpUntil([&] { return !dialog->isActiveWindow(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(mute.IsOn());
        dialog->activateWindow();
        ASSERT_TRUE(uitest::pumpUntil([&] { return dialog->isActiveWindow(); }, std::chrono::seconds(5)));
        EXPECT_TRUE(mute.IsOn());
        other.activateWindow();
        ASSERT_TRUE(uitest::pumpUntil([&] { return !dialog->isActiveWindow(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(mute.IsOn());
    }
    // "WM_MSG_FROM_SEARCH" unmutes it ...
    dialog->sendMessage(platform::RegisterMessage("WM_MSG_FROM_SEARCH"), 0, 0);
    EXPECT_TRUE(mute.IsOn());
    // ... and mutes it when the channel has no sound from the sound card, which (de)activation leaves.
    devices.m_AudioInfo[0].enabled = 0;
    dialog->sendMessage(platform::RegisterMessage("WM_MSG_FROM_SEARCH"), 0, 0);
    EXPECT_FALSE(mute.IsOn());
    mute.SetOn(true);
    W().SetLiveSound(false, false);
    EXPECT_TRUE(mute.IsOn());
}

TEST_F(WindowTest, TheTopLeftCornerMovesTheWindowAndCtrlF5RedrawsItAfterASecond)
{
    maxWindow = 0;
    Start();
    EXPECT_EQ(W().HitTest(QPoint(2, 3)), CVornWindow::kHitCaption);
    EXPECT_EQ(W().HitTest(QPoint(9, 9)), CVornWindow::kHitClient);
    uitest::mouseMove(&W(), QPoint(2, 3));
    EXPECT_EQ(W().cursor().shape(), Qt::SizeAllCursor);
    uitest::mouseMove(&W(), QPoint(300, 300));
    EXPECT_EQ(W().cursor().shape(), Qt::ArrowCursor);
    E().GetConfigManager()->m_nMaxWindow = 1; // may not be resized: no frame corner
    EXPECT_EQ(W().HitTest(QPoint(2, 3)), CVornWindow::kHitClient);

    // Ctrl+F5 on: the window's one-shot redraw timer 0x20 with 1000 ms; off: none.
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F5, Qt::ControlModifier));
    EXPECT_EQ(W().timers().period(CVornWindow::kTimerRedraw), 1000);
    rig.timers.advance(1000);
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerRedraw));
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F5, Qt::ControlModifier));
    EXPECT_FALSE(W().timers().isActive(CVornWindow::kTimerRedraw));

    // The shutdown runs timer 100 with 0 ms (nothing of its own).
    dialog->Shutdown();
    EXPECT_EQ(dialog->timers().period(CSentryDlg::kTimerShutdown), 0);
}

TEST_F(WindowTest, FreezeSwapsItsButtonsAndFreezesBothEngines)
{
    Start();
    W().command(CVornWindow::kFreezeOn);
    EXPECT_TRUE(W().m_bFrozen);
    EXPECT_EQ(D().m_nFreeze, 1);
    EXPECT_FALSE(W().item(CVornWindow::kFreezeOn)->isVisible());
    EXPECT_TRUE(W().item(CVornWindow::kFreezeOff)->isVisible());
    W().command(CVornWindow::kFreezeOff);
    EXPECT_FALSE(W().m_bFrozen);
    EXPECT_EQ(D().m_nFreeze, 0);
    EXPECT_TRUE(W().item(CVornWindow::kFreezeOn)->isVisible());
    EXPECT_FALSE(W().item(CVornWindow::kFreezeOff)->isVisible());
}

} // namespace

namespace {

using windowtest::WindowPictures;

TEST_F(WindowPictures, LayoutsSingleViewFullScreenAndTheCover)
{
    StartWithPictures();
    EXPECT_EQ(Shot("window_layout1.png"), "");
    W().command(1022);
    ASSERT_EQ(D().GetSplitMode(), 7);
    EXPECT_EQ(Shot("window_layout7.png"), "");
    W().command(1002 + 5);
    ASSERT_EQ(D().GetSplitMode(), 0);
    EXPECT_EQ(Shot("window_single.png"), "");
    W().command(1002 + 5);
    W().command(CVornWindow::kFullScreen);
    ASSERT_TRUE(W().IsFullScreen());
    PlaceVideo();
    EXPECT_EQ(Shot("window_fullscreen.png"), "");
    QTest::keyClick(&W(), Qt::Key_Escape);
    PlaceVideo();
    W().command(1019);
    W().OpenCover(false);
    EXPECT_EQ(Shot("window_cover_closed.png"), "");
    screen->Primary()->setClipWidget(nullptr);
}

} // namespace
