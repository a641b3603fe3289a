// The Network page: the port check, the address lists and their filter, the
// adapters, the network timer and what Apply writes.
#include <fstream>
#include <map>
#include <sstream>

#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QListWidget>

#include "PageTestSupport.h"
#include "recorder/core/CNetManager.h"
#include "recorder/setup/CConfigNetworkPage.h"

namespace {

using setuptest::PageTest;
using Page = CConfigNetworkPage;
// The index goes to Show, which clicks that tab's button and casts the dialog's page at the same
// index to Page. With a wrong index the cast gives null, and the ASSERT_NE after each Show ends
// the test.
constexpr int kTab = 3;

// The adapter table with `count` adapters: adapter i at 10.0.i.(i + 1), its
// hardware address 00-1B-21-00-00-0i, DHCP as given.
_AI Adapters(int count, bool dhcp = false)
{
    // The table starts zeroed, so the entries past `count` stay empty. The tests pass 0 to 3
    // adapters; a larger count must still fit the table's arrays, as the loop does not check it.
    _AI table = {};
    table.count = static_cast<std::uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t address[4] = {10, 0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1)};
        std::memcpy(table.address[i], address, 4);
        const std::uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, static_cast<std::uint8_t>(i)};
        std::memcpy(table.mac[i], mac, 6);
        table.dhcp[i] = dhcp ? 1 : 0;
    }
    return table;
}

// The settings file's sections, each as its lines.
std::map<std::string, std::string> Sections(const std::string& path)
{
    // Keyed by the header line with its brackets, such as "[Network]". Lines ahead of the first
    // header go under the empty key, and a header that comes twice gathers its lines in one entry.
    std::map<std::string, std::string> sections;
    std::ifstream file(path);
    std::string line, current;
    while (std::getline(file, line)) {
        // getline cuts at the line feed and may leave a carriage return; without this a header
        // would not match "[Network]".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A header just switches the key. The entry itself is made by the first line added under
        // it, so a section without lines does not appear in the map.
        if (!line.empty() && line.front() == '[')
            current = line;
        else
            sections[current] += line + "\n";
    }
    return sections;
}

// The tests set the net manager's state first, then open the dialog, work the page through its
// controls and read the manager back after Apply. State has to be set before Open where the page
// is to show it.
class NetworkPageTest : public PageTest {
protected:
    CNetManager& Net() { return *rig.Manager().GetNetManager(); }
    void SetUp() override
    {
        // The base class starts the rig, and Net() reaches through the rig's manager, so this call
        // has to come first.
        PageTest::SetUp();
        // One fixed adapter replaces whatever table the start left, so the results do not depend
        // on the machine's own network cards. Tests that need another table set it before they
        // open the dialog.
        Net().m_NICInfo = Adapters(1);
    }
    static void LeavePort(Page& page, const QString& text)
    {
        // Setting the text does not stand for leaving the field, so the focus-out event is sent by
        // hand. sendEvent delivers it before returning and does not take ownership, which is why
        // the event can live on the stack.
        page.setItemText(Page::kIdPort, text);
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(page.item(Page::kIdPort), &out);
        uitest::pumpEvents();
    }
    static void AddAddress(Page& page, const QString& address)
    {
        // A filter has to be chosen first: Add is disabled without one, and click() on a disabled
        // button does nothing. The address goes to the list of the filter that is on.
        page.setItemText(Page::kIdAddAddress, address);
        Click(page, Page::kIdAdd);
    }
    static QListWidget* List(Page& page, int id) { return page.itemAs<QListWidget>(id); }
};

TEST_F(NetworkPageTest, LeavingThePortFieldChecksItsRange)
{
    // The cases run in order on one page. 1024 and 32767 are the ends of the accepted range, 1023
    // and 32768 their neighbours outside. After 32767 was kept, 32768 brings back 20408, so a
    // refusal restores that port and not the last accepted one.
    const struct {
        const char* typed;
        int kept;
        bool refused;
    } cases[] = {{"80", 20408, true}, {"1024", 1024, false}, {"32767", 32767, false}, {"32768", 20408, true},
                 {"0", 20408, true},  {"1023", 20408, true}};
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared for each case, so that the count below is of this case's boxes alone.
        rig.env.messages.Clear();
        LeavePort(*page, QString::fromLatin1(c.typed));
        EXPECT_EQ(page->itemText(Page::kIdPort), QString::number(c.kept));
        EXPECT_EQ(page->Port(), static_cast<std::uint32_t>(c.kept));
        const auto boxes = rig.env.messages.Boxes();
        ASSERT_EQ(boxes.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(boxes[0].text, "Invalid port number.");
            EXPECT_EQ(boxes[0].caption, "Notification");
        }
    }
    EXPECT_TRUE(dialog->item(CConfigDlg::kIdApply)->isEnabled());
    dialog->OnApplyButton();
    // The last case, 1023, was refused and left 20408 in the field, and that is what Apply hands
    // to the manager.
    EXPECT_EQ(Net().GetPort(), 20408);
}

TEST_F(NetworkPageTest, ListsHoldAHundredAddressesAndDisableKeepsThemForApply)
{
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->item(Page::kIdAdd)->isEnabled()) << "no filter at first";
    Click(*page, Page::kIdFilterWhite);
    EXPECT_TRUE(page->item(Page::kIdWhiteList)->isEnabled());
    EXPECT_FALSE(page->item(Page::kIdBlackList)->isEnabled());
    for (int i = 0; i < 100; ++i)
        AddAddress(*page, QStringLiteral("255.255.255.%1").arg(i + 1));
    EXPECT_TRUE(rig.env.messages.Boxes().empty());
    // The 101st address brings up one box and leaves the count at 100.
    AddAddress(*page, QStringLiteral("192.168.0.1"));
    ASSERT_EQ(rig.env.messages.Boxes().size(), 1u);
    EXPECT_EQ(rig.env.messages.Boxes()[0].text, "You add more than Max data.\nYou can add to the extend of 100.");
    EXPECT_EQ(rig.env.messages.Boxes()[0].caption, "General Error");
    EXPECT_EQ(List(*page, Page::kIdWhiteList)->count(), 100);

    // Add and Remove now work on the black list, while the hundred white addresses stay where they
    // are.
    Click(*page, Page::kIdFilterBlack);
    AddAddress(*page, QStringLiteral("127.0.0.1"));
    AddAddress(*page, QStringLiteral("10.1.2.3"));
    List(*page, Page::kIdBlackList)->setCurrentRow(0);
    Click(*page, Page::kIdRemove);
    ASSERT_EQ(List(*page, Page::kIdBlackList)->count(), 1);
    EXPECT_EQ(List(*page, Page::kIdBlackList)->item(0)->text(), "10.1.2.3");

    // Turning the filter off disables the controls but empties neither list; Apply then stores
    // type 0 together with both lists.
    Click(*page, Page::kIdFilterNone);
    for (int id : {Page::kIdAddAddress, Page::kIdAdd, Page::kIdRemove, Page::kIdWhiteList, Page::kIdBlackList})
        EXPECT_FALSE(page->item(id)->isEnabled()) << id;
    EXPECT_EQ(List(*page, Page::kIdWhiteList)->count(), 100);
    dialog->OnApplyButton();

    EXPECT_EQ(Net().GetIpManagerType(), 0);
    ASSERT_EQ(Net().GetWhiteCount(), 100);
    for (int i = 0; i < 100; ++i) {
        const std::string expected = "255.255.255." + std::to_string(i + 1);
        EXPECT_EQ(std::string(Net().GetWhiteList()[i], 16), expected + std::string(16 - expected.size(), '\0')) << i;
    }
    ASSERT_EQ(Net().GetBlackCount(), 1);
    EXPECT_STREQ(Net().GetBlackList()[0], "10.1.2.3");
    // The entry after the last address begins with a zero, so the removed address has left no
    // second entry behind.
    EXPECT_EQ(Net().GetBlackList()[1][0], '\0');
}

TEST_F(NetworkPageTest, EmptyListsAndNoSelectionAreRefused)
{
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdFilterWhite);
    // The list is still empty here, which gives the first of the two messages.
    Click(*page, Page::kIdRemove);
    AddAddress(*page, QStringLiteral("1.2.3.4"));
    // Clears the current row, so that Remove finds an address in the list but none selected. That
    // gives the second message, and the address stays.
    List(*page, Page::kIdWhiteList)->setCurrentRow(-1);
    Click(*page, Page::kIdRemove);
    const auto boxes = rig.env.messages.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "You don't have any datas.");
    EXPECT_EQ(boxes[1].text, "You don't select any datas.");
    EXPECT_EQ(List(*page, Page::kIdWhiteList)->count(), 1);
    dialog->OnCancelButton();
}

TEST_F(NetworkPageTest, TheAdapterButtonGoesRoundTheAdapters)
{
    {
        auto dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->item(Page::kIdChangeNic)->isEnabled()) << "one adapter";
        EXPECT_EQ(page->itemText(Page::kIdCurrentIp), "10.0.0.1");
        EXPECT_EQ(page->itemText(Page::kIdMac), "00-1B-21-00-00-00");
        dialog->OnCancelButton();
    }
    Net().m_NICInfo = Adapters(3);
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->item(Page::kIdChangeNic)->isEnabled());
    // The arrays are indexed by press and begin with adapter 1, because adapter 0 is shown before
    // the first press. The third press gives (2 + 1) % 3 = 0 and comes back to 10.0.0.1.
    const char* addresses[] = {"10.0.1.2", "10.0.2.3", "10.0.0.1"};
    const char* macs[] = {"00-1B-21-00-00-01", "00-1B-21-00-00-02", "00-1B-21-00-00-00"};
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        Click(*page, Page::kIdChangeNic);
        EXPECT_EQ(page->AdapterIndex(), (press + 1) % 3);
        EXPECT_EQ(page->AdapterAddress(), addresses[press]);
        EXPECT_EQ(page->itemText(Page::kIdCurrentIp), addresses[press]);
        EXPECT_EQ(page->itemText(Page::kIdMac), macs[press]);
    }
    dialog->OnCancelButton();
}

TEST_F(NetworkPageTest, WithoutAnAdapterRegistrationIsUnavailable)
{
    // With a count of zero the page shows the loopback address and a text in place of the hardware
    // address, and the four controls that need an adapter are disabled.
    Net().m_NICInfo = Adapters(0);
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->itemText(Page::kIdCurrentIp), "127.0.0.1");
    EXPECT_EQ(page->itemText(Page::kIdMac), "You have no NIC.");
    for (int id : {Page::kIdDipUserId, Page::kIdRegister, Page::kIdForceIp, Page::kIdChangeNic})
        EXPECT_FALSE(page->item(id)->isEnabled()) << id;
    dialog->OnCancelButton();
}

TEST_F(NetworkPageTest, RegistrationNeedsDhcpOrForce)
{
    // Registration is open when the adapter uses DHCP or when force is set. The force box itself
    // is enabled just for an adapter without DHCP, where it makes a difference.
    const struct {
        bool dhcp;
        bool force;
        bool registration;
        bool forceBox;
    } cases[] = {{true, false, true, false}, {false, false, false, true}, {false, true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dhcp << c.force);
        // Both settings are made before Open, so every case starts a new dialog from them.
        Net().m_NICInfo = Adapters(1, c.dhcp);
        Net().SetForceRegId(c.force);
        auto dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->item(Page::kIdDipUserId)->isEnabled(), c.registration);
        EXPECT_EQ(page->item(Page::kIdRegister)->isEnabled(), c.registration);
        EXPECT_EQ(page->item(Page::kIdForceIp)->isEnabled(), c.forceBox);
        dialog->OnCancelButton();
    }
}

TEST_F(NetworkPageTest, AnotherAdapterWithTheServerOffDoesNotRestartIt)
{
    Net().m_NICInfo = Adapters(3);
    // Guards the premise: bit 1 is the server's, and with it set Apply would be on another path
    // than the one tested here.
    ASSERT_EQ(Net().GetEnable() & 1, 0);
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdChangeNic);
    ASSERT_EQ(page->AdapterIndex(), 1);
    dialog->OnApplyButton();
    // Starts at a value no adapter has, so the 0 expected below has to come from GetCurrentNic.
    int index = -1;
    std::string address;
    Net().GetCurrentNic(index, address);
    // The page moved on to adapter 1, yet the manager still names adapter 0: with the server off
    // Apply does not take the new one over.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Net().GetListeningPort(), 0) << "no server runs";
}

TEST_F(NetworkPageTest, ApplyRestartsTheNetworkTimerByAddressSharing)
{
    const struct {
        bool share;
        std::uint32_t period;
    } cases[] = {{true, 600'000}, {false, 60'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        // The setting starts as the opposite of the wanted one, so the single click on the check
        // box turns it to c.share and gives Apply a change.
        Net().SetIpShare(!c.share);
        // Emptied so that a network timer found below was set after this point, with the period
        // that goes with the new setting: ten times as long with sharing on.
        rig.owner->timers.clear();
        auto dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        ASSERT_NE(page, nullptr);
        Click(*page, Page::kIdUseIpShare);
        dialog->OnApplyButton();
        EXPECT_EQ(Net().GetIpShare(), c.share);
        ASSERT_EQ(rig.owner->timers.count(CVornManager::kTimerNetwork), 1u);
        EXPECT_EQ(rig.owner->timers[CVornManager::kTimerNetwork], c.period);
    }
}

TEST_F(NetworkPageTest, ApplyRewritesOnlyTheNetworkSection)
{
    // A complete file is written first; otherwise there would be no other sections to compare with
    // after Apply.
    ASSERT_TRUE(rig.Manager().SaveConfig(rig.SettingsPath()));
    const auto before = Sections(rig.SettingsPath());
    ASSERT_TRUE(before.count("[Network]"));
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    LeavePort(*page, QStringLiteral("21000"));
    Click(*page, Page::kIdUseModemServer);
    dialog->OnApplyButton();

    const auto after = Sections(rig.SettingsPath());
    // Equal counts together with the lookup of each earlier section below mean that no section was
    // added or lost.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [section, lines] : before) {
        SCOPED_TRACE(section);
        ASSERT_TRUE(after.count(section));
        if (section == "[Network]")
            EXPECT_NE(after.at(section), lines);
        else
            EXPECT_EQ(after.at(section), lines);
    }
    // A second manager that knows nothing but the file shows what was written, apart from what the
    // running manager holds in memory.
    CNetManager reloaded;
    reloaded.LoadConfig(rig.SettingsPath());
    EXPECT_EQ(reloaded.GetPort(), 21000);
    // Compared with the running manager's bit and not with the click, because the modem server's
    // start can fail and the file follows what runs.
    EXPECT_EQ(reloaded.GetEnable() & 2, Net().GetEnable() & 2) << "the servers that run are stored";
}

TEST_F(NetworkPageTest, TheServerBitsAreKeptAndTheHiddenHttpBitPassesThrough)
{
    // Bit 2 is the modem server, which has a visible check box; bit 4 is the HTTP server, whose
    // box is hidden. The click clears 2, so 6 becomes 4, and the 4 must survive although the user
    // cannot see it.
    Net().m_byEnable = 4 | 2;
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    // isVisibleTo asks whether the control would show if the page did, so the check does not pass
    // merely because a parent is hidden.
    EXPECT_FALSE(page->item(Page::kIdUseHttpServer)->isVisibleTo(page));
    EXPECT_FALSE(page->item(Page::kIdUserAnonymous)->isVisibleTo(page));
    EXPECT_EQ(page->itemText(Page::kIdUseHttpServer), "Enable the HTTP server. (Web Add-in required)");
    EXPECT_TRUE(page->isChecked(Page::kIdUseModemServer));
    Click(*page, Page::kIdUseModemServer);
    dialog->OnApplyButton();
    EXPECT_EQ(Net().GetEnable(), 4);
    CNetManager reloaded;
    reloaded.LoadConfig(rig.SettingsPath());
    EXPECT_EQ(reloaded.GetEnable(), 4) << "the next start runs what the page set";
}

// Apply shows the busy cursor while the pages apply (a box the modem's
// failure brings up meanwhile sees it), and gives the cursor back after.
TEST_F(NetworkPageTest, ApplyShowsTheBusyCursorWhileItRuns)
{
    // Stands in for the message boxes: it notes the cursor at the moment a box would appear and
    // answers OK at once, so Apply runs on without a user.
    class CursorSink : public platform::MessageSink {
    public:
        int Show(std::string_view, std::string_view, unsigned) override
        {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            // Qt returns null when no override cursor is set. That is noted as an arrow, which
            // makes the comparison with the wait cursor fail.
            shapes.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
            return platform::kIdOk;
        }
        std::vector<Qt::CursorShape> shapes;
    } sink;
    // The modem bit is clear here, so the click below turns the modem server on and Apply tries to
    // start it.
    Net().m_byEnable = 1;
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdUseModemServer); // no modem here: its start fails
    platform::SetMessageSink(&sink);
    dialog->OnApplyButton();
    // The rig's own sink goes back before `sink` leaves its scope, as the platform would otherwise
    // keep a pointer to a destroyed object.
    platform::SetMessageSink(&rig.env.messages);
    // Without at least one box the loop below would check nothing and pass.
    ASSERT_FALSE(sink.shapes.empty());
    for (Qt::CursorShape shape : sink.shapes)
        EXPECT_EQ(shape, Qt::WaitCursor);
    // Null means that every override pushed during Apply was popped again, as Qt keeps them on a
    // stack.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(NetworkPageTest, ReferencePicture)
{
    // The table is fixed so that the addresses drawn are the same on every machine. Two adapters
    // also enable the change button.
    Net().m_NICInfo = Adapters(2, true);
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(CompareShot(*dialog, "setup_network.png"), "");
    dialog->OnCancelButton();
}

} // namespace
