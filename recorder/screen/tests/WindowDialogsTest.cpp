// The surveillance window's own dialogs, each opened from its command:
// network information (1455), quick setting (Channel Setting) and display
// setting (Display Setting).
#include <set>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>

#include "CDvrDriver.h"
#include "CVeneerStub.h"
#include "WindowTestSupport.h"
#include "net/server/tests/HarborTestSupport.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/screen/CDisplaySettingDlg.h"
#include "recorder/screen/CNetInfoDlg.h"
#include "recorder/screen/CQuickSettingDlg.h"
#include "recorder/setup/CPreviewWorker.h"
#include "ui/SpinButton.h"
#include "ui/TimerHost.h"
#include "ui/testing/ReferencePicture.h"

namespace windowtest {
namespace {

// Delivers a press and then a release straight to the widget, so it need not have the keyboard
// focus. Events are pumped afterwards so that whatever the keys set off, such as a close, has
// happened before the caller checks.
void SendKey(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
    uitest::pumpEvents();
}

// Sends the order Qt uses for a real double click: press, release, double click, release. The
// dialog therefore sees an ordinary first click before the double click, and a handler must cope
// with what that click already began.
void DoubleClick(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    uitest::mousePress(widget, at, button);
    uitest::mouseRelease(widget, at, button);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), button, button,
                    Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    uitest::mouseRelease(widget, at, button);
}

// One press, one move, one release. With `from` equal to `to` it is a plain click, which is how
// the tests below make their right clicks.
void Drag(QWidget* widget, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    uitest::mousePress(widget, from, button);
    uitest::mouseMove(widget, to, button);
    uitest::mouseRelease(widget, to, button);
}

// --- Network information -----------------------------------------------------------------------------

class NetInfoTest : public WindowTest {
protected:
    // The profile values have to be written before Start(). The port is written as 0, so the
    // number in use is known only from GetListeningPort(), which must no longer be 0 once the
    // server runs.
    void StartWithServer()
    {
        const std::string path = rig.env.SettingsPath();
        ASSERT_TRUE(platform::WriteProfileStruct(path, "Network", "Enable", std::uint8_t{1}));
        ASSERT_TRUE(platform::WriteProfileStruct(path, "Network", "NetworkPort", std::int32_t{0}));
        Start();
        LogInAs({Account("admin", "a", {0, 1, 2, 3, 4, 5, 6, 7}), Account("viewer1", "pw", {5}),
                 Account("viewer2", "pw", {5}), Account("viewer3", "pw", {5}),
                 Account("viewer4", "pw", {5})},
                "admin", "a");
        ASSERT_NE(E().GetNetManager()->GetListeningPort(), 0);
    }
    // The caller owns the returned connection. The login is checked with EXPECT_EQ because a fatal
    // googletest assertion cannot be used in a function that returns a value; the id in the
    // message tells which viewer failed.
    std::unique_ptr<harbor_test::Peer> Viewer(const char* id)
    {
        auto peer = std::make_unique<harbor_test::Peer>(E().GetNetManager()->GetListeningPort());
        EXPECT_EQ(peer->Login(NET_MODE_MONITOR, id, "pw").status, KVSTATUS_SUCCESS) << id;
        return peer;
    }
    // Makes a row current by its position. Rows have no promised order, so the tests first look up
    // the row by its id text, and must do so again after each refill of the list.
    void Select(CNetInfoDlg& d, int row)
    {
        auto* list = d.itemAs<QTreeWidget>(CNetInfoDlg::kIdList);
        list->setCurrentItem(list->topLevelItem(row));
    }
};

TEST_F(NetInfoTest, WithoutClientsTheFieldsReadNoneAndClosingEndsTheOperatorsFreeze)
{
    Start();
    // The freeze is set up first so that closing the dialog has something to end.
    W().OnFreeze();
    ASSERT_TRUE(W().m_bFrozen);
    // Filled in while the dialog is open and checked after it has closed: it records that the
    // dialog was still visible after both keys.
    bool covered = false;
    ASSERT_TRUE(WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& d) {
        // The dialog is already open here, so OnInitDialog() is run again to fill the fields from
        // this version. The first two numbers give "2.1" and the third, 35, is padded to "0035".
        d.SetProductVersion("2,1,35,0");
        d.OnInitDialog();
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdVersion), "Sentry Version 2.1 Build 0035a");
        EXPECT_EQ(d.windowTitle(), "Network Information");
        EXPECT_EQ(d.RowCount(), 0);
        for (int id : {CNetInfoDlg::kIdClientId, CNetInfoDlg::kIdClientIp, CNetInfoDlg::kIdSocket})
            EXPECT_EQ(d.itemText(id), "None");
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdCurrentIp), "127.0.0.1");
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdMac), "You have no NIC.");
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdWaypointStatus), "Disable");
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdTcpCount), "0");
        // At 800 x 600 it covers the window and its band does not drag it.
        EXPECT_FALSE(d.IsCentred());
        EXPECT_EQ(d.pos(), W().mapToGlobal(QPoint(0, 0)));
        EXPECT_EQ(d.size(), QSize(800, 600));
        // The hit test takes screen coordinates. A point in the top band counts as client area,
        // not as a caption, so the drag below has to leave the position unchanged.
        EXPECT_EQ(d.OnNcHitTest(d.mapToGlobal(QPoint(400, 10))), CNetInfoDlg::kHitClient);
        const QPoint before = d.pos();
        Drag(&d, {400, 10}, {450, 60});
        EXPECT_EQ(d.pos(), before);
        // Escape and Enter do not end it.
        SendKey(&d, Qt::Key_Escape);
        SendKey(&d, Qt::Key_Return);
        covered = d.isVisible();
        d.command(CNetInfoDlg::kIdOkButton);
    }));
    EXPECT_TRUE(covered);
    // The end of the freeze has to show in the window's flag, in its pair of buttons and in the
    // driver's counter. isVisibleTo() asks whether a button would show with its window, so the
    // result does not depend on the window being on the screen.
    EXPECT_FALSE(W().m_bFrozen);
    EXPECT_TRUE(W().item(CVornWindow::kFreezeOn)->isVisibleTo(&W()));
    EXPECT_FALSE(W().item(CVornWindow::kFreezeOff)->isVisibleTo(&W()));
    EXPECT_EQ(D().m_nFreeze.load(), 0);
}

TEST_F(NetInfoTest, TheClientListShowsTheViewersRefreshesAndBanishesOneOnYes)
{
    StartWithServer();
    // Installed before the dialog opens, so that the refresh timer started by the dialog runs on
    // the fake clock and the test can step up to its exact limit.
    ui::ScopedFakeTimers timers;
    auto v1 = Viewer("viewer1");
    auto v2 = Viewer("viewer2");
    auto v3 = Viewer("viewer3");
    // Declared outside the callback so that the fourth connection outlives it and is not dropped
    // while the dialog is still being checked.
    std::unique_ptr<harbor_test::Peer> late;
    ASSERT_TRUE(WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& d) {
        ASSERT_EQ(d.RowCount(), 3);
        // Gathered in a set because the order of the rows is not part of what is checked.
        std::set<QString> ids;
        for (int row = 0; row < 3; ++row) {
            ids.insert(d.RowText(row, 0));
            EXPECT_EQ(d.RowText(row, 1), "127.0.0.1");
            // The socket column is "0x" and exactly eight upper-case digits: "0x000001A4" matches,
            // "0x1a4" does not.
            EXPECT_TRUE(QRegularExpression("^0x[0-9A-F]{8}$").match(d.RowText(row, 2)).hasMatch())
                << d.RowText(row, 2).toStdString();
        }
        EXPECT_EQ(ids, (std::set<QString>{"viewer1", "viewer2", "viewer3"}));
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdTcpCount), QString::number(E().GetNetManager()->GetUserCount()));

        // Timer 2 (3 s) refreshes the list.
        late = Viewer("viewer4");
        timers.advance(2999);
        EXPECT_EQ(d.RowCount(), 3);
        timers.advance(1);
        ASSERT_EQ(d.RowCount(), 4);

        // Banish with no row selected: no question, nothing changes.
        d.FillList(-1);
        // The number of message boxes so far. The silent Banish must leave it as it is, and the
        // later question must raise it by exactly one.
        const std::size_t boxes = Boxes().size();
        d.command(CNetInfoDlg::kIdBanish);
        EXPECT_EQ(Boxes().size(), boxes);
        EXPECT_EQ(d.RowCount(), 4);

        // A selected row: its texts in the three fields.
        int row2 = -1;
        for (int row = 0; row < 4; ++row)
            if (d.RowText(row, 0) == "viewer2")
                row2 = row;
        ASSERT_GE(row2, 0);
        Select(d, row2);
        d.ShowSelectedClient();
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdClientId), "viewer2");
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdClientIp), "127.0.0.1");
        // Kept before the command, because the question has to quote this socket and the refill
        // that follows clears the selection.
        const QString socket = d.RowText(row2, 2);
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdSocket), socket);

        // No: a refresh without a disconnection (and no selection).
        rig.env.messages.SetAnswer(platform::kIdNo);
        d.command(CNetInfoDlg::kIdBanish);
        ASSERT_EQ(Boxes().size(), boxes + 1);
        EXPECT_EQ(Boxes().back().text, "IP : 127.0.0.1, Socket : " + socket.toStdString() +
                                           "\n[viewer2]  will be disconnected by force. Continue?");
        EXPECT_EQ(Boxes().back().caption, "Notification");
        EXPECT_EQ(d.RowCount(), 4);
        EXPECT_EQ(d.SelectionMark(), -1);
        EXPECT_EQ(d.itemText(CNetInfoDlg::kIdClientId), "None");

        // Yes: that viewer alone is disconnected.
        for (int row = 0; row < 4; ++row)
            if (d.RowText(row, 0) == "viewer2")
                Select(d, row);
        rig.env.messages.SetAnswer(platform::kIdYes);
        d.command(CNetInfoDlg::kIdBanish);
        // First the viewer's own end has to see the connection close. The server's list may lag
        // behind that, so the next step repeats Update until three rows remain instead of relying
        // on the timer, which is under the fake clock.
        EXPECT_TRUE(v2->WaitClosed());
        EXPECT_TRUE(uitest::pumpUntil([&] {
            d.command(CNetInfoDlg::kIdUpdate);
            return d.RowCount() == 3;
        }));
        for (int row = 0; row < d.RowCount(); ++row)
            EXPECT_NE(d.RowText(row, 0), "viewer2");
        d.command(CNetInfoDlg::kIdOkButton);
    }));
    // Both remaining viewers get 200 ms in which a wrong disconnection would show.
    EXPECT_FALSE(v1->WaitClosed(200));
    EXPECT_FALSE(v3->WaitClosed(200));
}

// --- Quick setting ---------------------------------------------------------------------------------------

class QuickSettingTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The window has to be running before a channel can be selected. Channel 0 is the one the
        // dialog opens for, which is why its title reads "Ch:01".
        Start(true);
        D().SelectChannel(0);
    }
    void Open(const std::function<void(CQuickSettingDlg&)>& act)
    {
        ASSERT_TRUE(WhileOpen<CQuickSettingDlg>([&] { W().command(CVornWindow::kMenuChannelSetting); }, act));
    }
    // Turns a point of the preview into a point of the dialog, because the mouse events are sent
    // to the dialog itself. At(0, 0) is the preview's upper left corner.
    static QPoint At(int x, int y) { return {CQuickSettingDlg::kPreviewX + x, CQuickSettingDlg::kPreviewY + y}; }
    // The picture values the capture board was given.
    std::vector<std::string> ColorCalls()
    {
        std::vector<std::string> calls;
        // rfind() with position 0 matches only at the start of the text. The opening bracket in
        // the prefix keeps out longer names such as "SetColorControl(".
        for (const std::string& call : E().GetDeviceLayer()->CaptureBoard()->Calls())
            if (call.rfind("SetColor(", 0) == 0)
                calls.push_back(call);
        return calls;
    }
};

TEST_F(QuickSettingTest, RegionsFollowTheMouseRules)
{
    // With this value a drag is stored as a region, and preview points map one to one: (10, 20) to
    // (40, 60) comes back unchanged. The test after this one uses 1, where no region is stored.
    D().m_byResolution[0] = 2;
    D().m_MdRegion[0] = {};
    D().m_nRegionActive[0] = 0;
    Open([&](CQuickSettingDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Quick Setting (Ch:01)");
        EXPECT_EQ(d.size(), QSize(675, 495));
        // A click without movement makes no region.
        Drag(&d, At(10, 10), At(11, 11));
        EXPECT_EQ(d.Regions().count, 0);
        // A drag makes one in region space.
        Drag(&d, At(10, 20), At(40, 60));
        ASSERT_EQ(d.Regions().count, 1);
        EXPECT_EQ(d.Regions().rect[0].left, 10);
        EXPECT_EQ(d.Regions().rect[0].top, 20);
        EXPECT_EQ(d.Regions().rect[0].right, 40);
        EXPECT_EQ(d.Regions().rect[0].bottom, 60);
        EXPECT_EQ(d.RegionActive(), 1);
        // Up to ten; the eleventh is refused with string 36.
        for (int i = 1; i < 10; ++i)
            Drag(&d, At(5 * i, 100), At(5 * i + 20, 130));
        ASSERT_EQ(d.Regions().count, 10);
        EXPECT_TRUE(Boxes().empty());
        Drag(&d, At(200, 150), At(250, 200));
        EXPECT_EQ(d.Regions().count, 10);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "Can't Create MD Region Box. (Maximum 10)");
        EXPECT_EQ(Boxes()[0].caption, "Notification");
        // A right click outside every region removes nothing; inside one removes it.
        Drag(&d, At(300, 230), At(300, 230), Qt::RightButton);
        EXPECT_EQ(d.Regions().count, 10);
        // (20, 30) lies in the first region alone, since the others begin at y = 100. Removal
        // switches off slot 0 and leaves the others in their slots, so `count` is not the index of
        // the last used slot.
        Drag(&d, At(20, 30), At(20, 30), Qt::RightButton);
        EXPECT_EQ(d.Regions().count, 9);
        EXPECT_EQ(d.Regions().enabled[0], 0);
        // A left double click outside the preview: one whole-picture region, no cells.
        DoubleClick(&d, {100, 450});
        ASSERT_EQ(d.Regions().count, 1);
        EXPECT_EQ(d.Regions().enabled[0], 1);
        EXPECT_EQ(d.Regions().rect[0].right, 319);
        EXPECT_EQ(d.Regions().rect[0].bottom, 239);
        for (int slot = 1; slot < 10; ++slot)
            EXPECT_EQ(d.Regions().enabled[slot], 0);
        // Removing the last region: both switches refuse.
        Drag(&d, At(100, 100), At(100, 100), Qt::RightButton);
        EXPECT_EQ(d.Regions().count, 0);
        EXPECT_EQ(d.RegionActive(), 0);
        for (int id : {CQuickSettingDlg::kIdMotionRecording, CQuickSettingDlg::kIdSetMotion}) {
            // Checking the box and then sending its command stands for a user's click. The handler
            // finds the box already checked and has to uncheck it again when it refuses.
            d.setChecked(id, true);
            d.command(id);
            EXPECT_FALSE(d.isChecked(id));
            EXPECT_EQ(Boxes().back().text, "Select region please.");
        }
        // A double click inside: a whole-picture region and every cell marked; the
        // region of its first click does not stay behind.
        DoubleClick(&d, At(50, 50));
        EXPECT_EQ(d.Regions().count, 1);
        EXPECT_EQ(d.RegionActive(), 1);
        // Escape and Enter do not close it.
        SendKey(&d, Qt::Key_Escape);
        SendKey(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        // The preview runs every 60 ms.
        EXPECT_TRUE(uitest::pumpUntil([&] { return d.Preview()->Pictures() >= 2; }));
        EXPECT_EQ(d.Preview()->LastPeriod(), 60);
        d.command(CQuickSettingDlg::kIdCancelButton);
    });
    // Checked after Cancel: the cells went to the driver at the double click and Cancel does not
    // take them back. ASSERT_EQ stops at the first wrong cell instead of reporting up to 1350.
    for (int cell = 0; cell < 1350; ++cell)
        ASSERT_EQ(D().GetMdBlockGrid()[0][cell], 1) << cell;
}

TEST_F(QuickSettingTest, OnAPictureWithoutCellsADrawnRegionOnlyEnablesTheSwitches)
{
    D().m_byResolution[0] = 1;
    D().m_MdRegion[0] = {};
    D().m_nRegionActive[0] = 0;
    Open([&](CQuickSettingDlg& d) {
        // The same drag that made a region in the test before leaves `count` at 0 here but still
        // raises RegionActive() to 1. The two switches go by that value and not by the number of
        // regions.
        Drag(&d, At(10, 20), At(40, 60));
        EXPECT_EQ(d.Regions().count, 0);
        EXPECT_EQ(d.RegionActive(), 1);
        for (int id : {CQuickSettingDlg::kIdMotionRecording, CQuickSettingDlg::kIdSetMotion}) {
            d.setChecked(id, true);
            d.command(id);
            EXPECT_TRUE(d.isChecked(id));
        }
        EXPECT_TRUE(Boxes().empty());
        d.command(CQuickSettingDlg::kIdCancelButton);
    });
}

TEST_F(QuickSettingTest, DefaultAndCancelPutThePictureValuesOnTheBoardAndKeepTheLiveSwitches)
{
    // Values that differ from the defaults, so that Default and Cancel each have to send something
    // distinct. Recording is switched on at the board for the calls that follow.
    E().GetDeviceLayer()->SetColor(0, 10, 200, 5, 300, 2, true);
    E().GetDeviceLayer()->CaptureBoard()->SetRecording(true);
    D().m_dwEnableMdRegion[0] = 1;
    D().m_nRegionActive[0] = 1;
    D().m_dwSmallBox[0] = 0;
    D().m_nSmallBoxMode[0] = 1;
    E().GetSMTPConnector()->m_dwEnableMotionMail[0] = 0;
    Open([&](CQuickSettingDlg& d) {
        EXPECT_EQ(d.Values(0), 10);
        // Sliders 1394 and 1396 show converted values: 10 becomes -10, and 200 becomes 511 - 200 =
        // 311. After Default the second value is 255, hence 511 - 255 = 256 below.
        EXPECT_EQ(d.itemAs<QSlider>(1394)->value(), -10);
        EXPECT_EQ(d.itemAs<QSlider>(1396)->value(), 311);
        EXPECT_EQ(d.itemAs<QSlider>(1402)->value(), 1);
        // Cleared just before the command, so that the comparison proves Default made exactly one
        // SetColor call.
        E().GetDeviceLayer()->CaptureBoard()->ClearCalls();
        d.command(CQuickSettingDlg::kIdDefault);
        EXPECT_EQ(ColorCalls(), std::vector<std::string>{"SetColor(0,0,255,0,255,0)"});
        EXPECT_EQ(d.itemAs<QSlider>(1396)->value(), 256);
        // The small box, the motion mail and the marked cells act at once, before Ok or Cancel.
        // Their new values are checked after Cancel: mode 1 became 2, the mail flag 0 became 1,
        // and the first and last cells are marked.
        d.setChecked(CQuickSettingDlg::kIdSmallBox, true);
        d.command(CQuickSettingDlg::kIdSmallBox);
        d.setChecked(CQuickSettingDlg::kIdMotionMail, true);
        d.command(CQuickSettingDlg::kIdMotionMail);
        DoubleClick(&d, At(30, 30));
        E().GetDeviceLayer()->CaptureBoard()->ClearCalls();
        d.command(CQuickSettingDlg::kIdCancelButton);
        // Cancel has to end the preview's worker. It is asked here because the dialog can be used
        // only inside the callback.
        EXPECT_FALSE(d.Preview()->IsAlive());
    });
    // Cancel sends the values from before the dialog opened back to the board, again in a single
    // call.
    EXPECT_EQ(ColorCalls(), std::vector<std::string>{"SetColor(0,10,200,5,300,2)"});
    EXPECT_EQ(D().m_nSmallBoxMode[0], 2);
    EXPECT_EQ(E().GetSMTPConnector()->m_dwEnableMotionMail[0], 1u);
    EXPECT_EQ(D().GetMdBlockGrid()[0][0], 1);
    EXPECT_EQ(D().GetMdBlockGrid()[0][1349], 1);
    // The rest stays as it was.
    EXPECT_EQ(D().m_dwSmallBox[0], 0u);
    EXPECT_EQ(D().m_MdRegion[0].count, 0);
}

TEST_F(QuickSettingTest, ApplyStoresTheValuesAndHasTheEncodeThreadWriteTheCaption)
{
    D().m_byResolution[0] = 2;
    D().m_MdRegion[0] = {};
    D().m_nRegionActive[0] = 0;
    // Motion detection starts switched on in every place that Ok has to clear, so the zeros
    // checked later are the work of Ok and not the starting state. The cells are filled with 0 to
    // show that Ok leaves them alone.
    D().m_byUseMd[0] = 1;
    D().m_dwEnableMdRegion[0] = 1;
    CRecordModeTable::Instance()->SetBits(0, CQuickSettingDlg::kRequestMotion | CQuickSettingDlg::kRequestSetMotion);
    D().FillMotionCells(0, 0);
    // A manual-reset event stays set until it is reset, so it can still be read after the dialog
    // has closed. It is reset first so that an earlier signal cannot pass for this one.
    auto caption = platform::OpenNamedEvent("ChangeCAPEvent0", platform::ResetMode::Manual, false);
    ASSERT_TRUE(caption);
    caption->Reset();
    const std::string path = E().GetSettingsPath();

    // Without an enabled region: the cells stay, requests 0x02 and 0x04 are cleared.
    Open([&](CQuickSettingDlg& d) {
        d.setItemText(CQuickSettingDlg::kIdPlace, "Gate");
        d.setItemText(CQuickSettingDlg::kIdSeconds, "130");
        d.command(ui::kIdOk);
        // A warning time outside 1..120 is refused with the range message.
        EXPECT_TRUE(d.isVisible());
        ASSERT_FALSE(Boxes().empty());
        d.setItemText(CQuickSettingDlg::kIdSeconds, "7");
        d.command(ui::kIdOk);
        EXPECT_FALSE(d.isVisible());
    });
    // Seconds are stored as milliseconds, 7 as 7000, and the refused 130 has left no trace.
    EXPECT_EQ(D().m_dwRecTime[0], 7000u);
    EXPECT_STREQ(D().m_strPlace[0], "Gate");
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(0) & 0x06, 0);
    EXPECT_EQ(D().m_byUseMd[0] & 1, 0);
    EXPECT_EQ(D().m_dwEnableMdRegion[0], 0u);
    EXPECT_EQ(D().GetMdBlockGrid()[0][0], 0);
    // The caption goes to the encode thread (no channel records here, so it is not taken yet).
    EXPECT_TRUE(caption->IsSet());
    // The profile holds one entry for each channel in a single block, so the whole array is read
    // to get at channel 0.
    std::uint32_t recTime[kChannelCount] = {};
    ASSERT_TRUE(platform::ReadProfileStruct(path, "Motion Detection", "Rec Time", recTime));
    EXPECT_EQ(recTime[0], 7000u);

    // With a region, Motion Recording and Set Motion: both requests set.
    Open([&](CQuickSettingDlg& d) {
        // The region has to come first, since both switches refuse while none is active. It starts
        // at the preview's corner and so covers cell 0, which changes from 0 to 1.
        Drag(&d, At(0, 0), At(100, 100));
        d.setChecked(CQuickSettingDlg::kIdMotionRecording, true);
        d.command(CQuickSettingDlg::kIdMotionRecording);
        d.setChecked(CQuickSettingDlg::kIdSetMotion, true);
        d.command(CQuickSettingDlg::kIdSetMotion);
        d.command(ui::kIdOk);
    });
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(0) & 0x06, 0x06);
    EXPECT_EQ(D().m_MdRegion[0].count, 1);
    EXPECT_EQ(D().m_nRegionActive[0], 1);
    EXPECT_EQ(D().GetMdBlockGrid()[0][0], 1);
}

// --- Display setting --------------------------------------------------------------------------------------

class DisplaySettingTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Written before Start() so that the program comes up with a display board; the assertion
        // below stops the setup if it did not.
        platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                        "System\\CurrentControlSet\\Services\\Prism\\Parameters", "DisplayBoard", 1);
        Start(true);
        ASSERT_TRUE(CVornManager::IsDisplayBoard());
        Board().SetRecording(true);
        // Drops what has been recorded so far, so that each test sees its own calls.
        Board().ClearCalls();
    }
    CDeviceLayer& L() { return *E().GetDeviceLayer(); }
    // The overlay board of the device layer, a different stub from the capture board that the
    // quick setting tests read.
    CVeneerStub& Board() { return *L().OverlayBoard(); }
    std::vector<std::string> Calls(const std::string& prefix)
    {
        std::vector<std::string> calls;
        for (const std::string& call : Board().Calls())
            if (call.rfind(prefix, 0) == 0)
                calls.push_back(call);
        return calls;
    }
    void Open(const std::function<void(CDisplaySettingDlg&)>& act)
    {
        ASSERT_TRUE(WhileOpen<CDisplaySettingDlg>([&] { W().command(CVornWindow::kMenuDisplayOption); }, act));
    }
};

TEST_F(DisplaySettingTest, TheModeListStandsForZeroEightyAndFortyThree)
{
    EXPECT_EQ(CDisplaySettingDlg::ModeIndex(0), 0);
    EXPECT_EQ(CDisplaySettingDlg::ModeIndex(80), 1);
    EXPECT_EQ(CDisplaySettingDlg::ModeIndex(43), 2);
    // A mode that is not in the list falls back to the first entry. That is why the board mode 40
    // set below shows as "MODE 1".
    EXPECT_EQ(CDisplaySettingDlg::ModeIndex(40), 0);
    L().m_dwBoardMode[0] = 40;
    Open([&](CDisplaySettingDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Display Setting");
        EXPECT_EQ(d.size(), QSize(277, 484));
        EXPECT_EQ(d.itemText(CDisplaySettingDlg::kIdMode), "MODE 1");
        // Escape, Enter and Space do nothing.
        SendKey(&d, Qt::Key_Escape);
        SendKey(&d, Qt::Key_Return);
        // Sent to the Reset button itself, because Space normally clicks a push button in Qt. No
        // Reset call may reach the board.
        SendKey(d.item(CDisplaySettingDlg::kIdReset), Qt::Key_Space);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(Calls("Reset").empty());
        d.command(CDisplaySettingDlg::kIdCancelButton);
    });
}

TEST_F(DisplaySettingTest, SetModeForAllChannelsKeepsEachChannelsOwnValues)
{
    // Each channel gets values of its own, so that a mix-up between channels shows. Channel 3 has
    // gain flag 1 and the values 3 and 13; after Set Mode it must read
    // "SetColorControl(3,80,3,13,1)", with the last number taken from m_dwAgc and not from the 0
    // passed here.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        L().m_dwAgc[ch] = ch % 2;
        L().SetColorControl(ch, 40, ch, 10 + ch, 0);
        L().m_dwBoardMode[ch] = 40;
    }
    Board().ClearCalls();
    std::vector<std::string> afterSetMode;
    Open([&](CDisplaySettingDlg& d) {
        d.setChecked(CDisplaySettingDlg::kIdAllChannel, true);
        d.setCurSel(CDisplaySettingDlg::kIdMode, 1);
        d.command(CDisplaySettingDlg::kIdSetMode);
        // Copied before Cancel, so that calls made while closing are not counted as calls of Set
        // Mode.
        afterSetMode = Board().Calls();
        d.command(CDisplaySettingDlg::kIdCancelButton);
    });
    for (int ch = 0; ch < kChannelCount; ++ch) {
        std::vector<std::string> sets;
        // The comma ends the channel number, otherwise channel 1 would also match the calls for
        // channels 10 and above.
        const std::string prefix = "SetColorControl(" + std::to_string(ch) + ",";
        for (const std::string& call : afterSetMode)
            if (call.rfind(prefix, 0) == 0)
                sets.push_back(call);
        ASSERT_EQ(sets.size(), 1u) << ch;
        EXPECT_EQ(sets[0], "SetColorControl(" + std::to_string(ch) + ",80," + std::to_string(ch) + "," +
                               std::to_string(10 + ch) + "," + std::to_string(ch % 2) + ")");
    }
    // Cancel left the device layer's table: Reset brings the old mode back.
    EXPECT_EQ(L().m_dwBoardMode[3], 40u);
    Board().ClearCalls();
    ASSERT_TRUE(L().ResetDisplayBoard());
    // A reset may set a channel more than once, so the last call counts, and only its mode is
    // compared.
    const auto reset = Calls("SetColorControl(3,");
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(reset.back().rfind("SetColorControl(3,40,", 0), 0u) << reset.back();
}

TEST_F(DisplaySettingTest, DefaultGoesToTheBoardAtOnceAndIsStoredOnlyWithOk)
{
    L().m_nBtColor[0] = 5;
    L().m_nBtColor[1] = 100;
    L().m_nBtColor[2] = 7;
    L().m_nBtColor[3] = 90;
    Open([&](CDisplaySettingDlg& d) {
        // The sliders show converted positions and not the stored numbers: the stored 5 stands at
        // -5.
        EXPECT_EQ(d.itemAs<QSlider>(CDisplaySettingDlg::kIdBrightness)->value(), -5);
        EXPECT_EQ(d.itemAs<QSlider>(CDisplaySettingDlg::kIdContrast)->value(), 137);
        EXPECT_EQ(d.itemAs<QSlider>(CDisplaySettingDlg::kIdChroma)->value(), 110);
        d.command(CDisplaySettingDlg::kIdDefault);
        EXPECT_EQ(Calls("BtSetColor"), std::vector<std::string>{"BtSetColor(0,120,0,120)"});
        // The board already has the defaults while the stored value is still 100, which is what
        // Cancel relies on to go back.
        EXPECT_EQ(L().m_nBtColor[1], 100);
        // A change of Enable Edge Control reaches nothing before Ok.
        d.setChecked(CDisplaySettingDlg::kIdEdge, true);
        d.command(CDisplaySettingDlg::kIdEdge);
        EXPECT_TRUE(Calls("SetEdge").empty());
        d.command(CDisplaySettingDlg::kIdCancelButton);
    });
    EXPECT_TRUE(Calls("SetEdge").empty());
    EXPECT_EQ(L().m_nEdge, 0);
    // The list was not cleared, so it still holds the call made by Default. The last entry is the
    // one from Cancel, with the stored values.
    EXPECT_EQ(Calls("BtSetColor").back(), "BtSetColor(5,100,7,90)");
    Open([&](CDisplaySettingDlg& d) {
        d.command(CDisplaySettingDlg::kIdDefault);
        d.command(ui::kIdOk);
    });
    EXPECT_EQ(L().m_nBtColor[0], 0);
    EXPECT_EQ(L().m_nBtColor[1], 120);
    EXPECT_EQ(L().m_nBtColor[3], 120);
}

// --- Reference pictures of the three dialogs ---------------------------------------------------------

std::string Shot(const QImage& shot, const char* name)
{
    // An empty result means that the pictures match. Callers compare it with "" so that a failure
    // prints the text returned.
    return uitest::CompareWithReference(shot, QStringLiteral(SCREEN_TEST_DATA "/") + name,
                                        QStringLiteral(SCREEN_TEST_OUTPUT "/") + name);
}

TEST_F(WindowTest, ReferencePicturesOfTheWindowDialogs)
{
    QDir().mkpath(SCREEN_TEST_OUTPUT);
    Start(true);
    ASSERT_TRUE(WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& d) {
        // A fixed version keeps the reference picture independent of the program's real one.
        d.SetProductVersion("2,1,35,0");
        d.OnInitDialog();
        uitest::pumpEvents();
        EXPECT_EQ(Shot(uitest::render(&d), "dialog_network_information.png"), "");
        d.command(CNetInfoDlg::kIdOkButton);
    }));
    ASSERT_TRUE(WhileOpen<CQuickSettingDlg>([&] { W().command(CVornWindow::kMenuChannelSetting); },
                                            [&](CQuickSettingDlg& d) {
        // Stopped before the picture is taken, so that the worker draws nothing while the dialog
        // is rendered.
        d.Preview()->Stop();
        uitest::pumpEvents();
        QImage shot = uitest::render(&d, d.palette().color(QPalette::Window).rgb());
        // The live preview moves: painted over.
        QPainter(&shot).fillRect(QRect(CQuickSettingDlg::kPreviewX, CQuickSettingDlg::kPreviewY, 320, 240),
                                 Qt::darkGray);
        EXPECT_EQ(Shot(shot, "dialog_quick_setting.png"), "");
        d.command(CQuickSettingDlg::kIdCancelButton);
    }));
    ASSERT_TRUE(WhileOpen<CDisplaySettingDlg>([&] { W().command(CVornWindow::kMenuDisplayOption); },
                                              [&](CDisplaySettingDlg& d) {
        uitest::pumpEvents();
        EXPECT_EQ(Shot(uitest::render(&d, d.palette().color(QPalette::Window).rgb()), "dialog_display_setting.png"),
                  "");
        d.command(CDisplaySettingDlg::kIdCancelButton);
    }));
}

} // namespace
} // namespace windowtest
