// The Network page's registration of the recorder's address in the
// directory database, against a private MariaDB server.
#include <sys/stat.h>

#include <fstream>

#include "PageTestSupport.h"
#include "net/address/DirectorySettings.h"
#include "net/address/tests/FakeAdapters.h"
#include "net/address/tests/MariaDbServer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/setup/CConfigNetworkPage.h"

namespace {

using Page = CConfigNetworkPage;
// Position of the Network page among the dialog's tabs, counted from 0.
constexpr int kTab = 3;
// The hardware address of the recorder's adapter, as the directory keeps it.
constexpr char kKey[] = "001a2b3c4d5e";

// One server serves the whole suite. It is created in SetUpTestSuite and deleted in
// TearDownTestSuite, and SetUp resets its tables before each test.
beacon_test::MariaDbServer* g_server = nullptr;
std::string g_startFailure;

class RegistrationTest : public setuptest::PageTest {
protected:
    // A failed start is recorded here and its reason kept in g_startFailure. SetUp then sees that
    // the server is not running and stops the test with the same text.
    static void SetUpTestSuite()
    {
        g_server = new beacon_test::MariaDbServer();
        if (!g_server->Start(g_startFailure))
            ADD_FAILURE() << "the test database did not start: " << g_startFailure;
    }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(g_server && g_server->Running()) << g_startFailure;
        g_server->ResetTables(true);
        PageTest::SetUp();
        // The directory's settings: the account's password only in a file
        // nobody else can read.
        const std::string path = DirectorySettingsPath();
        {
            // The inner scope closes the stream, so the settings are flushed to disk before the
            // mode is changed and before the page reads them. The port, account and password come
            // from the running server.
            std::ofstream file(path);
            file << "[Directory]\nHost=127.0.0.1\nPort=" << g_server->Port() << "\nAccount=" << g_server->Account()
                 << "\nPassword=" << g_server->Password() << "\nConnectTimeout=2\nReadTimeout=2\nWriteTimeout=2\n";
        }
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        NetworkAdapter adapter;
        adapter.name = "eth0";
        adapter.address = {192, 168, 1, 20};
        // Only the first six of the eight bytes carry the address. Written as lower-case hex
        // without separators they give kKey, which ties this adapter to the row that AddUser
        // inserts.
        adapter.hardware = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
        adapter.dhcp = true;
        adapters.adapters = {adapter};
        CNetManager& net = *rig.Manager().GetNetManager();
        net.SetAdapterSource(&adapters);
        // The manager's own adapter table is filled by hand with the same address, hardware bytes
        // and DHCP flag as the fake adapter, so both sources agree.
        _AI table = {};
        table.count = 1;
        std::memcpy(table.address[0], adapter.address.data(), 4);
        std::memcpy(table.mac[0], adapter.hardware.data(), 8);
        table.dhcp[0] = 1;
        net.m_NICInfo = table;
    }
    // The manager holds a plain pointer to adapters. That member is destroyed before the base
    // fixture's members, so the pointer has to be cleared here first.
    void TearDown() override { rig.Manager().GetNetManager()->SetAdapterSource(nullptr); }

    // mysqlpp::quote quotes and escapes the value that follows it, so an id or address may itself
    // contain quote marks.
    void AddUser(const std::string& id, const std::string& mac)
    {
        auto admin = g_server->Admin();
        mysqlpp::Query query = admin->query();
        query << "INSERT INTO user_info (id, mac) VALUES (" << mysqlpp::quote << id << ", " << mysqlpp::quote << mac
              << ")";
        query.exec();
    }

    beacon_test::FakeAdapters adapters;
};

// Only "sentry01" has a user row, and that row carries this recorder's hardware address. The other
// two ids must be refused, each with a single message straight after the click.
TEST_F(RegistrationTest, RegisteringShowsTheDirectorysAnswerAtOnce)
{
    AddUser("sentry01", kKey);
    const struct {
        const char* id;
        const char* text;
        bool registered;
    } cases[] = {
        {"sentry01", "Registered successfully.\nThank you.", true},
        {"nobody", "Failed to register your ID.\nTry again please.", false},
        // Statement text in the user id is only a value.
        {"x' OR '1'='1", "Failed to register your ID.\nTry again please.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Messages are cleared and a new dialog opened for each case, so the count of one box
        // below belongs to this case's click alone.
        rig.env.messages.Clear();
        auto dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->item(Page::kIdRegister)->isEnabled());
        page->setItemText(Page::kIdDipUserId, QString::fromLatin1(c.id));
        Click(*page, Page::kIdRegister);
        const auto boxes = rig.env.messages.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "Notification");
        // The flag is expected true after the first case and false after the second, so a refused
        // id must not leave an earlier success standing.
        EXPECT_EQ(rig.Manager().GetNetManager()->GetDynamicIpRegist(), c.registered);
        // The registration does not wait for Apply, and Cancel does not undo it.
        dialog->OnCancelButton();
    }
    // Read after all three cases: the two refusals have neither removed the row of the first case
    // nor added another for this key. The address is the loopback one used to reach the test
    // server, not the adapter's 192.168.1.20.
    auto admin = g_server->Admin();
    mysqlpp::Query query = admin->query();
    query << "SELECT ip FROM server_info WHERE mac = " << mysqlpp::quote << kKey;
    const mysqlpp::StoreQueryResult rows = query.store();
    ASSERT_EQ(rows.num_rows(), 1u);
    EXPECT_EQ(std::string(rows[0]["ip"].data(), rows[0]["ip"].length()), "127.0.0.1");
}

} // namespace
