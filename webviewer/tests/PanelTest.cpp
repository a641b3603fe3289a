// The panel and the connect dialog driven by control id, offscreen, against
// the real network server on a loopback port with a fake recorder behind it,
// with a temporary configuration folder and password store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>

#include "HarborTestSupport.h"
#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "net/include/NetMonitor.h"
#include "CameraCommand.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "ui/VideoWidget.h"
#include "webviewer/CConnectDlg.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/LookoutCom.h"
#include "webviewer/LookoutIds.h"
#include "webviewer/ViewerSettings.h"

namespace lookout_test {
namespace {

using namespace lookout;

// Runs the window thread's events until `done` or the guard.
bool Pump(const std::function<bool()>& done, std::uint32_t guardMs = kGuardMs)
{
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // guard of zero. Unlike WaitUntil, this loop runs Qt events, which changes to the dialog and
    // the panel made through the event queue depend on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives the panel a page address on the loopback host and ignores the requests to change the
// browser window.
class FakeBrowser : public IWebBrowser2 {
public:
    std::string LocationURL() override { return "http://127.0.0.1/"; }
    void put_AddressBar(bool) override {}
    void put_MenuBar(bool) override {}
    void put_ToolBar(bool) override {}
    void put_Height(int) override {}
    void put_Width(int) override {}
    void put_Visible(bool) override {}
};

// Fixture for the tests that need a panel. Start brings up server, writer thread, panel and
// dialog, and LogIn goes on through a successful probe. Settings a test wants the dialog to find
// must be written before Start, since Start opens the dialog.
class PanelTest : public harbor_test::HarborTest {
protected:
    void SetUp() override
    {
        HarborTest::SetUp();
        // The store is replaced for the whole process, so it has to be in place before a dialog
        // looks for a saved password, and TearDown puts it back with nullptr.
        SetPasswordStoreForTesting(MakeFileStore(m_folder / "secret"));
        for (int channel = 0; channel < kChannelCount; ++channel)
            m_pictures[channel] = CodeIntra(RampFrame(320, 240, channel)).bytes;
    }

    void TearDown() override
    {
        // The dialog was built on the panel and goes first; the host widget then deletes the panel
        // as its child. The writer is joined before the base class tears down, because it writes
        // into the live pictures that the base provides.
        m_connect.reset();
        m_host.reset();
        m_stop.Set();
        if (m_writer.joinable())
            m_writer.join();
        HarborTest::TearDown();
        SetPasswordStoreForTesting(nullptr);
    }

    // The server offering `mask`, pictures flowing, the panel and the
    // connect dialog up.
    void Start(std::uint32_t mask)
    {
        // Bit n of the mask offers position n, so 0x000F offers the first four and 0xFFFF all
        // sixteen.
        m_server->SetChannel(static_cast<std::int32_t>(mask));
        Launch();
        m_writer = std::thread([this] {
            // The stop event doubles as the frame timer: a wait that times out after 30 ms stores
            // another round of pictures, and a set event ends the loop.
            while (!m_stop.Wait(30))
                for (int channel = 0; channel < kChannelCount; ++channel)
                    StoreLivePicture((*m_live)[channel], m_pictures[channel].data(),
                                     static_cast<std::uint32_t>(m_pictures[channel].size()), 0);
        });
        m_host = std::make_unique<QWidget>();
        m_host->resize(800, 600);
        // Owned by the host through Qt's parent link; m_panel is only a plain pointer and must not
        // be deleted here.
        m_panel = new CWebPanelDlg(m_host.get());
        ASSERT_TRUE(m_panel->Create(m_host.get()));
        m_panel->SetWebBrowser(&m_browser);
        m_host->show();
        m_panel->show();
        OpenConnectDialog();
    }

    void OpenConnectDialog()
    {
        // On a second call the new dialog is built before the old one is destroyed, so it reads
        // the settings as the last log-in left them.
        m_connect = std::make_unique<CConnectDlg>("127.0.0.1", m_panel);
        m_connect->show();
    }

    // Fills the dialog and presses CONNECT; returns once the probe ended.
    void Connect(const std::string& user, const std::string& password, bool save = false)
    {
        m_connect->setItemText(kIdUserId, QString::fromStdString(user));
        m_connect->setItemText(kIdPassword, QString::fromStdString(password));
        m_connect->setItemText(kIdPort, QString::number(m_port));
        m_connect->setChecked(kIdSave, save);
        m_connect->command(kIdConnect);
        // Runs one round of events. Tests that care about the outcome go on with Pump until the
        // dialog closes, a box appears or CONNECT is enabled again.
        QApplication::processEvents();
    }

    // Logs in with valid data and expects the dialog to close with OK. The panel then knows the
    // offered channels, but no position is connected yet.
    void LogIn(std::uint32_t mask)
    {
        Start(mask);
        Connect("admin", "1234");
        ASSERT_TRUE(Pump([&] { return !m_connect->isVisible(); }));
        EXPECT_EQ(m_connect->result(), ui::kIdOk);
    }

    // The text names what the next press does: "ON" while the position is disconnected, "OFF" once
    // it has been connected.
    std::string ButtonText(int n) const { return m_panel->itemText(kIdChannelButton0 + n).toStdString(); }

    // One entry for each live start the recorder has received since the test began. Nothing clears
    // the list, so counts add up over several rounds of connecting.
    std::vector<std::int32_t> LiveStartMasks()
    {
        std::vector<std::int32_t> masks;
        for (const auto& command : m_recorder.CommandsWithCode(NET_COMMAND_LIVE_START))
            masks.push_back(command.a);
        return masks;
    }

    // The control commands the recorder received: {channel, value, command}.
    std::vector<std::array<std::int32_t, 3>> Controls()
    {
        std::vector<std::array<std::int32_t, 3>> controls;
        // The value travels in c and the command in b, hence the swapped order here.
        for (const auto& command : m_recorder.CommandsWithCode(NET_COMMAND_CONTROL))
            controls.push_back({command.a, command.c, command.b});
        return controls;
    }

    // Takes the point in panel coordinates and sends the event straight to the video widget, so it
    // must be mapped into that widget first.
    void ClickVideo(Qt::MouseButton button, QPoint point, QEvent::Type type = QEvent::MouseButtonPress)
    {
        ui::VideoWidget* video = m_panel->VideoWindow();
        const QPoint local = video->mapFrom(m_panel, point);
        // The last button argument is the set of buttons still held, which is empty once the
        // button has been released.
        QMouseEvent event(type, QPointF(local), QPointF(video->mapToGlobal(local)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(video, &event);
    }

    // Declared before m_config, which takes its path: the folder is created first and removed
    // after the environment variable is restored.
    platform::testing::TempFolder m_folder{"lookout-panel"};
    platform::testing::ScopedEnv m_config{"XDG_CONFIG_HOME", m_folder.path().c_str()};
    // Answers each question with No, so the exit question leaves the dialog and the panel open.
    platform::testing::RecordingMessageSink m_sink{platform::kIdNo};
    std::vector<std::uint8_t> m_pictures[kChannelCount];
    // Manual reset keeps the event set once TearDown has set it, so the writer sees it whenever it
    // next waits.
    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_writer;
    FakeBrowser m_browser;
    std::unique_ptr<QWidget> m_host;
    CWebPanelDlg* m_panel = nullptr;
    std::unique_ptr<CConnectDlg> m_connect;
};

// The scheme is optional and matched in any case, the host comes back in lower case, and it ends
// at the first slash, colon, question mark or hash.
TEST(LookoutHostText, FromThePageAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1/", "127.0.0.1"},
        {"HTTP://DVR.LOCAL:8080/", "dvr.local"},
        {"dvr.local/", "dvr.local"},
        {"http://dvr/index.htm", "dvr"},
        {"http://dvr?page=1", "dvr"},
        {"http://dvr#top", "dvr"},
        {"http://10.0.0.7:20408", "10.0.0.7"},
    };
    for (const auto& [address, host] : cases)
        EXPECT_EQ(HostFromPageAddress(address), host) << address;
}

// The third number is padded to four digits and the fourth becomes a letter counted from a: 514
// and 0 give "0514a", 7 and 2 give "0007c". Null and unreadable text both give the same fallback.
TEST(LookoutVersion, TextOfTheProductVersion)
{
    EXPECT_EQ(CWebPanelDlg::FormatVersion("2,7,514,0"), "2.7 Build 0514a");
    EXPECT_EQ(CWebPanelDlg::FormatVersion("3,1,7,2"), "3.1 Build 0007c");
    EXPECT_EQ(CWebPanelDlg::FormatVersion(nullptr), "Unknown Version");
    EXPECT_EQ(CWebPanelDlg::FormatVersion("garbage"), "Unknown Version");
}

TEST_F(PanelTest, OpensWithItsVersionQualitiesAndEmptyFields)
{
    Start(0xFFFF);
    EXPECT_EQ(m_panel->itemText(kIdVersion).toStdString(), "Web 2.7 Build 0514a");
    std::string text;
    EXPECT_TRUE(m_panel->GetVersionText(&text));
    // A null target is refused with false, and the reason is left for GetErrorText.
    EXPECT_FALSE(m_panel->GetVersionText(nullptr));
    EXPECT_EQ(m_panel->GetErrorText(), "Wrong string pointer.");
    for (int n = 0; n < kViewerPositionCount; ++n) {
        // Before any log-in each position stands at index 4 and its button offers to connect.
        EXPECT_EQ(m_panel->QualityIndex(n), 4);
        EXPECT_EQ(ButtonText(n), "ON");
    }
    // No settings yet: RGB, empty fields, the default port.
    EXPECT_TRUE(m_panel->isChecked(kIdRgbMode));
    EXPECT_EQ(m_connect->itemText(kIdAddress).toStdString(), "127.0.0.1");
    EXPECT_FALSE(m_connect->item(kIdAddress)->isEnabled());
    EXPECT_EQ(m_connect->itemText(kIdPort).toStdString(), "20408");
    EXPECT_TRUE(m_connect->itemText(kIdUserId).isEmpty());
    EXPECT_TRUE(m_connect->itemText(kIdPassword).isEmpty());
    EXPECT_FALSE(m_connect->isChecked(kIdSave));
    EXPECT_TRUE(m_sink.Boxes().empty());
    // The edits take what the record and the request can hold.
    EXPECT_EQ(m_connect->itemAs<QLineEdit>(kIdUserId)->maxLength(), 49);
    // The request gives the password 64 bytes, from offset 64 to 128, so 63 characters leave room
    // for the closing zero. The user name is held to 49 because the saved record keeps it in 50
    // bytes.
    EXPECT_EQ(m_connect->itemAs<QLineEdit>(kIdPassword)->maxLength(), 63);
    EXPECT_EQ(m_connect->itemAs<QLineEdit>(kIdAddress)->maxLength(), 254);
}

TEST_F(PanelTest, AltF11OffersTheDefaultServer)
{
    platform::CreateFolderTree(SettingsFolder());
    ASSERT_TRUE(platform::WriteProfileString(SettingsFilePath(), "Advance", "DefaultServer", "dvr.example"));
    Start(0xFFFF);
    QKeyEvent altF11(QEvent::KeyPress, Qt::Key_F11, Qt::AltModifier);
    // The key goes to the user edit and not to the dialog, so the dialog has to catch it while one
    // of its fields has the focus.
    QApplication::sendEvent(m_connect->item(kIdUserId), &altF11);
    // The address field is locked until this key unlocks it and fills in the configured server.
    EXPECT_TRUE(m_connect->item(kIdAddress)->isEnabled());
    EXPECT_EQ(m_connect->itemText(kIdAddress).toStdString(), "dvr.example");
    EXPECT_TRUE(m_sink.Boxes().empty());
}

TEST_F(PanelTest, ProbeEnablesTheOfferedChannelsOnly)
{
    LogIn(0x000F);
    // Waits for both an offered and an unoffered button, since the dialog may close before the
    // panel has updated its controls.
    ASSERT_TRUE(Pump([&] { return m_panel->item(kIdChannelButton0)->isEnabled() &&
                                  !m_panel->item(kIdChannelButton0 + 4)->isEnabled(); }));
    for (int n = 0; n < kViewerPositionCount; ++n) {
        EXPECT_EQ(m_panel->item(kIdChannelButton0 + n)->isEnabled(), n < 4) << n;
        EXPECT_EQ(m_panel->item(kIdChannelLabel0 + n)->isEnabled(), n < 4) << n;
    }
    EXPECT_EQ(m_panel->ActiveMask(), 0x000F);
    // The probe asks for no pictures, and it is closed again.
    EXPECT_TRUE(LiveStartMasks().empty());
    // The connection's threads end on their own after the dialog has closed, so the count is
    // waited for and not read once.
    EXPECT_TRUE(WaitUntil([&] { return m_panel->GetGlobalData()->Tether().GetThreadCount() == 0; }));
    EXPECT_TRUE(m_sink.Boxes().empty());
}

TEST_F(PanelTest, ProbeSendsItsRequestBytes)
{
    Start(0xFFFF);
    // A bare listener in the recorder's place: it reads the request and hangs up.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which lets the system pick a free one; getsockname reads it back for
    // the dialog.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<std::uint8_t> received;
    std::thread peer([&] {
        // Each wait has the guard as its limit, so the join below returns even if the probe never
        // connects or sends too little.
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(kGuardMs)) != 1)
            return;
        const int client = ::accept(listener, nullptr, nullptr);
        std::uint8_t buffer[256];
        // TCP may deliver the request in pieces, so reading goes on until a whole request has
        // arrived or the peer stops.
        while (received.size() < sizeof(NET_CONNECT_REQ)) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(kGuardMs)) != 1)
                break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.insert(received.end(), buffer, buffer + n);
        }
        ::close(client);
    });
    m_connect->setItemText(kIdUserId, QStringLiteral("admin"));
    m_connect->setItemText(kIdPassword, QStringLiteral("1234"));
    m_connect->setItemText(kIdPort, QString::number(ntohs(address.sin_port)));
    m_connect->command(kIdConnect);
    // The vector is read only after the join, so it needs no lock. Until then this thread runs no
    // events, and the request has to go out without them.
    peer.join();
    ::close(listener);
    // Two text fields of 64 bytes and eight more bytes make 136. A change of field size or padding
    // in NET_CONNECT_REQ would show up here.
    ASSERT_EQ(received.size(), 136u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.data())), "admin");
    // Building the string stops at the first zero byte, so the text and its terminator are both
    // checked.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.data() + 64)), "1234");
    // Compared byte by byte, so that the order of the bytes on the wire counts too.
    EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + 128, received.begin() + 136),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0xBB, 0x0B, 0x00, 0x00}));
    // The hang-up ends the probe; CONNECT can be pressed again.
    EXPECT_TRUE(Pump([&] { return m_connect->item(kIdConnect)->isEnabled(); }));
}

TEST_F(PanelTest, ProbeToAPortNobodyListensOn)
{
    Start(0xFFFF);
    // A port just freed: the connection is refused.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    m_connect->setItemText(kIdPort, QString::number(ntohs(address.sin_port)));
    m_connect->command(kIdConnect);
    // Waits for the message as well as the enabled button, because the user must be able to try
    // again after the failure.
    ASSERT_TRUE(Pump([&] { return !m_sink.Boxes().empty() && m_connect->item(kIdConnect)->isEnabled(); }));
    EXPECT_EQ(m_sink.Boxes()[0].text, "It doesn't enable to connect.");
    EXPECT_EQ(m_sink.Boxes()[0].caption, "Error");
    EXPECT_TRUE(m_connect->isVisible());
}

TEST_F(PanelTest, ProbeWithoutChannelOneLetsTheUserTryAgain)
{
    // Only bit 0 is offered, and the dialog stays open without a message. Masks 0x0003 and 0x8002
    // in other tests do close it.
    Start(0x0001);
    Connect("admin", "1234");
    ASSERT_TRUE(Pump([&] { return m_connect->item(kIdConnect)->isEnabled(); }));
    EXPECT_TRUE(m_connect->isVisible());
    // One more round of events gives a box that is still queued the chance to appear before the
    // sink is checked.
    QApplication::processEvents();
    EXPECT_TRUE(m_sink.Boxes().empty());
}

TEST_F(PanelTest, WrongPasswordSaysSoAndStopsEveryPosition)
{
    LogIn(0xFFFF);
    // Connects one position first, so that the failed log-in has a running connection to stop.
    m_panel->command(kIdChannelButton0 + 2);
    ASSERT_EQ(ButtonText(2), "OFF");
    // A second log-in with another password, as after the recorder changed it.
    OpenConnectDialog();
    Connect("admin", "9999");
    ASSERT_TRUE(Pump([&] { return !m_sink.Boxes().empty(); }));
    const auto box = m_sink.Boxes()[0];
    EXPECT_EQ(box.text, "It was a wrong password.");
    EXPECT_EQ(box.caption, "Error");
    EXPECT_TRUE(m_connect->item(kIdConnect)->isEnabled());
    for (int n = 0; n < kViewerPositionCount; ++n)
        EXPECT_EQ(m_panel->GetGlobalData()->connectedPositions[n].load(), -1) << n;
    EXPECT_TRUE(WaitUntil([&] { return m_panel->GetGlobalData()->Tether().GetThreadCount() == 0; }));
}

TEST_F(PanelTest, AllConnectChoosesTheLayoutFromTheHighestChannel)
{
    {
        LogIn(0x01FF);
        m_panel->command(kIdAllConnect);
        // Mask 0x01FF has bits 0 to 8, so channel nine is the highest and the layout with nine
        // cells is the smallest that shows it.
        EXPECT_EQ(m_panel->GetDisplayEngine()->GetSplitMode(), SPLIT_9);
        ASSERT_TRUE(WaitUntil([&] { return LiveStartMasks().size() == 9; }));
        std::vector<std::int32_t> masks = LiveStartMasks();
        // The positions connect independently and may reach the recorder in any order, so the
        // masks are sorted before they are compared.
        std::sort(masks.begin(), masks.end());
        // Each connection asks for its own channel only: nine requests with the single bits 1, 2,
        // 4 up to 256.
        for (int n = 0; n < 9; ++n)
            EXPECT_EQ(masks[static_cast<std::size_t>(n)], 1 << n);
        for (int n = 0; n < kViewerPositionCount; ++n)
            EXPECT_EQ(ButtonText(n), n < 9 ? "OFF" : "ON") << n;
        EXPECT_TRUE(m_panel->item(kIdAllConnect)->isEnabled());
    }
    m_panel->command(kIdAllDisconnect);
    for (int n = 0; n < kViewerPositionCount; ++n)
        EXPECT_EQ(ButtonText(n), "ON") << n;
}

TEST_F(PanelTest, AllConnectWithFourAndWithChannelSixteen)
{
    LogIn(0x000F);
    m_panel->command(kIdAllConnect);
    EXPECT_EQ(m_panel->GetDisplayEngine()->GetSplitMode(), SPLIT_4);
    // Four starts for channels one to four; they stay in the recorder's list and count towards the
    // six expected below.
    EXPECT_TRUE(WaitUntil([&] { return LiveStartMasks().size() == 4; }));
    m_panel->command(kIdAllDisconnect);
    // The recorder now offers channels 2 and 16.
    m_server->SetChannel(0x8002);
    OpenConnectDialog();
    Connect("admin", "1234");
    ASSERT_TRUE(Pump([&] { return !m_connect->isVisible(); }));
    m_panel->command(kIdAllConnect);
    // Mask 0x8002 has only bits 1 and 15, yet the layout has sixteen cells, because the highest
    // channel decides and not the number of channels.
    EXPECT_EQ(m_panel->GetDisplayEngine()->GetSplitMode(), SPLIT_16);
    // Four starts from the first round and two from this one.
    EXPECT_TRUE(WaitUntil([&] { return LiveStartMasks().size() == 6; }));
    EXPECT_EQ(LiveStartMasks().back(), 1 << 15);
}

TEST_F(PanelTest, AnEndedConnectionStillReadsOffUntilPressed)
{
    LogIn(0x0003);
    m_panel->command(kIdChannelButton0 + 1);
    ASSERT_EQ(ButtonText(1), "OFF");
    ASSERT_TRUE(WaitUntil([&] { return LiveStartMasks().size() == 1; }));
    // The recorder goes away: status 2 for the position.
    m_server->LandNetwork();
    // The shared state shows the loss first; the events run next give the panel its chance to
    // react before the button is read.
    ASSERT_TRUE(WaitUntil([&] { return m_panel->GetGlobalData()->connectedPositions[1].load() == -1; }));
    QApplication::processEvents();
    EXPECT_EQ(ButtonText(1), "OFF");
    // This press only brings the text back to "ON"; a further one would be needed to connect
    // again.
    m_panel->command(kIdChannelButton0 + 1);
    EXPECT_EQ(ButtonText(1), "ON");
}

TEST_F(PanelTest, CameraAndQualityCommandsReachTheRecorder)
{
    LogIn(0x000F);
    m_panel->command(kIdAllConnect);
    ASSERT_TRUE(WaitUntil([&] { return LiveStartMasks().size() == 4; }));
    // Select position 2 (layout 1: the lower left cell) with the left button.
    const SplitGeometry& g = CWebDirectDraw::Geometry();
    // The video area starts at 12, 12 in the panel, and 20 more pixels each way land well inside
    // the cell instead of on its border.
    const QPoint cell2(12 + g.x[SPLIT_4][2] + 20, 12 + g.y[SPLIT_4][2] + 20);
    // Pressing selects the cell and starts a drag, and the release ends it. The camera commands
    // below go to the selected position.
    ClickVideo(Qt::LeftButton, cell2);
    EXPECT_TRUE(m_panel->IsDragging());
    ClickVideo(Qt::LeftButton, cell2, QEvent::MouseButtonRelease);
    EXPECT_FALSE(m_panel->IsDragging());
    EXPECT_EQ(m_panel->GetGlobalData()->selectedPosition.load(), 2);

    // With the slider at 2, the commands expected below carry the value 10.
    m_panel->itemAs<QSlider>(kIdSpeed)->setValue(2);
    m_panel->command(kIdUp);
    // Setting the check mark does not stand for a click, so command runs the handler afterwards:
    // checked sends 13, unchecked 14.
    m_panel->setChecked(kIdCameraOn, true);
    m_panel->command(kIdCameraOn);
    m_panel->setChecked(kIdCameraOn, false);
    m_panel->command(kIdCameraOn);
    // The quality popup of the connected cell, item "3(Medium)", then "All Apply".
    ClickVideo(Qt::RightButton, cell2);
    ASSERT_NE(m_panel->QualityMenu(), nullptr);
    const auto actions = m_panel->QualityMenu()->actions();
    ASSERT_GE(actions.size(), 7);
    // The mark is on the index the recorder reported at log-in.
    for (int k = 0; k < kQualityCount; ++k)
        EXPECT_EQ(actions[k]->isChecked(), k == m_panel->QualityIndex(2)) << k;
    EXPECT_EQ(actions[2]->text().toStdString(), "3(Medium)");
    // The third item has index 2. It applies to the selected position, and "All Apply" then copies
    // that index to all positions.
    actions[2]->trigger();
    EXPECT_EQ(m_panel->QualityIndex(2), 2);
    m_panel->command(kIdmAllApply);
    for (int n = 0; n < kViewerPositionCount; ++n)
        EXPECT_EQ(m_panel->QualityIndex(n), 2);

    // One up, one camera on, one camera off, one quality for the channel and one for all make
    // five. Waiting for the count first lets the comparison below check the order too.
    ASSERT_TRUE(WaitUntil([&] { return Controls().size() == 5; }));
    const std::vector<std::array<std::int32_t, 3>> expected = {
        {2, 10, CAM_UP},
        {2, 10, 13},
        {2, 10, 14},
        {2, 10, NET_CONTROL_QUALITY_CHANNEL},
        {2, 10, NET_CONTROL_QUALITY_ALL},
    };
    EXPECT_EQ(Controls(), expected);

    // A quality value the recorder does not use leaves the index.
    int values[kViewerPositionCount];
    // One value per position: 6 matches no quality and leaves index 2 in place, while 5 at
    // position 3 maps to index 0.
    std::fill(std::begin(values), std::end(values), 6);
    values[3] = 5;
    CWebPanelDlg::ImageQualityCallback(values);
    EXPECT_EQ(m_panel->QualityIndex(0), 2);
    EXPECT_EQ(m_panel->QualityIndex(3), 0);
}

TEST_F(PanelTest, RightClickOnACellNeverConnectedOpensNoMenu)
{
    LogIn(0xFFFF);
    const SplitGeometry& g = CWebDirectDraw::Geometry();
    // The position is offered but was never connected. The right click still selects it, and only
    // the quality menu is withheld.
    ClickVideo(Qt::RightButton, QPoint(12 + g.x[SPLIT_4][1] + 20, 12 + g.y[SPLIT_4][1] + 20));
    EXPECT_EQ(m_panel->GetGlobalData()->selectedPosition.load(), 1);
    EXPECT_EQ(m_panel->QualityMenu(), nullptr);
}

TEST_F(PanelTest, SaveKeepsThePasswordOnlyInTheProtectedStore)
{
    m_recorder.AddUser("operator", "s3cret-pass");
    Start(0xFFFF);
    // A colour mode chosen earlier.
    m_panel->command(kIdYuvMode);
    Connect("operator", "s3cret-pass", true);
    ASSERT_TRUE(Pump([&] { return !m_connect->isVisible(); }));
    const std::string path = SettingsFilePath();
    EXPECT_EQ(path, m_folder.path() + "/Dez-Odavev/ConfigInfo.ini");
    // The record is 101 bytes: the user name in 0 to 49, the password field in 50 to 99 and the
    // save flag in 100.
    std::uint8_t record[101];
    ASSERT_TRUE(platform::ReadProfileStruct(path, "Config", "ID", std::span<std::byte>(
                                                                       reinterpret_cast<std::byte*>(record), 101)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), "operator");
    // The password field must be zero throughout, as the password belongs in the store's file and
    // not in the settings.
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[100], 1);
    EXPECT_EQ(platform::testing::ReadWholeFile(m_folder / "secret"), "s3cret-pass");
    EXPECT_EQ(platform::testing::ReadWholeFile(path).find("s3cret"), std::string::npos);
    // Starts at a value that is no expected mode, so a read that left it untouched would fail the
    // comparison.
    std::uint8_t mode = 9;
    EXPECT_TRUE(platform::ReadProfileStruct(path, "Advance", "DisplayMode", mode));
    EXPECT_EQ(mode, kDisplayModeYuv);

    // The next start offers them again; CONNECT without "Save" forgets the password.
    OpenConnectDialog();
    EXPECT_EQ(m_connect->itemText(kIdUserId).toStdString(), "operator");
    EXPECT_EQ(m_connect->itemText(kIdPassword).toStdString(), "s3cret-pass");
    EXPECT_TRUE(m_connect->isChecked(kIdSave));
    // The same log-in without the check mark clears the save flag and deletes the stored password,
    // while the colour mode in the same settings file stays readable.
    Connect("operator", "s3cret-pass", false);
    ASSERT_TRUE(Pump([&] { return !m_connect->isVisible(); }));
    ASSERT_TRUE(platform::ReadProfileStruct(path, "Config", "ID", std::span<std::byte>(
                                                                       reinterpret_cast<std::byte*>(record), 101)));
    EXPECT_EQ(record[100], 0);
    EXPECT_FALSE(platform::PathExists(m_folder / "secret"));
    EXPECT_TRUE(platform::ReadProfileStruct(path, "Advance", "DisplayMode", mode));
    OpenConnectDialog();
    // With the save flag at 0, a new dialog offers neither the user name nor the password.
    EXPECT_TRUE(m_connect->itemText(kIdUserId).isEmpty());
    EXPECT_TRUE(m_connect->itemText(kIdPassword).isEmpty());
}

TEST_F(PanelTest, ALegacyRecordsPasswordIsOffered)
{
    // Zeroed first, so both texts are terminated and the rest of the record is empty. This record
    // carries the password itself, and the dialog has to take it from there because the store is
    // still empty.
    LOGIN_INFO legacy{};
    std::strcpy(legacy.userId, "old");
    std::strcpy(legacy.password, "clear-text");
    legacy.save = 1;
    platform::CreateFolderTree(SettingsFolder());
    ASSERT_TRUE(platform::WriteProfileStruct(SettingsFilePath(), "Config", "ID", legacy));
    Start(0xFFFF);
    EXPECT_EQ(m_connect->itemText(kIdUserId).toStdString(), "old");
    EXPECT_EQ(m_connect->itemText(kIdPassword).toStdString(), "clear-text");
    EXPECT_TRUE(m_connect->isChecked(kIdSave));
}

TEST_F(PanelTest, EnterMovesOnAndEscapeAsksOnce)
{
    Start(0xFFFF);
    m_connect->setItemText(kIdPort, QString::number(m_port));
    m_connect->setItemText(kIdUserId, QStringLiteral("admin"));
    m_connect->setItemText(kIdPassword, QStringLiteral("1234"));
    QWidget* password = m_connect->item(kIdPassword);
    // Focus can only be asked for in the active window, and the check below depends on the
    // password field having had it.
    m_connect->activateWindow();
    password->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return must move the focus on instead of pressing CONNECT, which the empty list of log-ins
    // confirms.
    QApplication::sendEvent(password, &enter);
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), password);
    EXPECT_TRUE(m_connect->isVisible());
    EXPECT_TRUE(m_recorder.CommandsWithCode(NET_COMMAND_LOGIN).empty());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Exactly one box is expected, so the key must not be handled by both the field and the
    // dialog. The sink answers No, and everything stays open with its text unchanged.
    QApplication::sendEvent(m_connect->item(kIdUserId), &escape);
    QApplication::processEvents();
    ASSERT_EQ(m_sink.Boxes().size(), 1u);
    EXPECT_EQ(m_sink.Boxes()[0].text, "Are You Exit?");
    EXPECT_EQ(m_sink.Boxes()[0].caption, "DezOdavev");
    EXPECT_TRUE(m_connect->isVisible());
    EXPECT_FALSE(m_panel->IsQuit());
    EXPECT_EQ(m_connect->itemText(kIdUserId).toStdString(), "admin");
    EXPECT_EQ(m_connect->itemText(kIdPassword).toStdString(), "1234");
}

TEST_F(PanelTest, APortOutOfRangeIsRefused)
{
    Start(0xFFFF);
    // An empty field, zero and a number above 65535, the highest port, are each refused with the
    // same message.
    for (const char* port : {"", "0", "70000"}) {
        // Cleared for each port, so that the count of one below belongs to this attempt alone.
        m_sink.Clear();
        m_connect->setItemText(kIdPort, QString::fromLatin1(port));
        m_connect->command(kIdConnect);
        ASSERT_EQ(m_sink.Boxes().size(), 1u) << port;
        EXPECT_EQ(m_sink.Boxes()[0].text, "PORT 를 입력해주세요");
    }
    // None of the three attempts may have got as far as a log-in at the recorder.
    EXPECT_TRUE(m_recorder.CommandsWithCode(NET_COMMAND_LOGIN).empty());
}

} // namespace
} // namespace lookout_test
