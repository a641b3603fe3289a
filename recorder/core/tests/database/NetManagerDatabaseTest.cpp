// The network manager's address registration against a private MariaDB
// server, started once for this program, with the machine's adapters told
// by the test.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ControlPTZ.h"
#include "FakeAdapters.h"
#include "MariaDbServer.h"
#include "net/server/tests/HarborTestSupport.h"
#include "outside/logger/Logger.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CUserManager.h"
#include "store/CMasterORBManager.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using beacon_test::kMachineKey;
using beacon_test::MariaDbServer;
using beacon_test::SharedServer;

// GoogleTest takes ownership of the environment, sets it up before the first test and tears it
// down after the last. The variable exists so that the call runs during static initialization,
// before the tests start; nothing reads it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SharedServer);

constexpr char kRegistered[] = "Registered successfully.\nThank you.";

// Each test gets its own install folder, log capture and network manager, while the database
// server is shared and has its tables reset in SetUp. The tests drive m_net, then check its result
// from outside: the row in server_info, the saved settings file and the captured log.
class NetManagerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = SharedServer::Get();
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs, so TearDown can
        // meet a manager that was never created.
        ASSERT_NE(m_server, nullptr);
        ASSERT_TRUE(m_server->Running()) << "the test database did not start: " << SharedServer::StartFailure();
        m_server->ResetTables(true);
        m_server->AddUser("owner", kMachineKey);
        // This ID exists under a MAC other than kMachineKey, so registering it from this machine
        // reaches the wrong-MAC answer rather than the unknown-ID one.
        m_server->AddUser("stranger", "aabbccddeeff");

        // The directory settings the recorder reads, private to its owner as
        // a file holding a password must be.
        platform::SetInstallFolderForTesting(m_install.path());
        const DirectorySettings settings = m_server->Settings();
        const std::string path = DirectorySettingsPath();
        std::filesystem::create_directories(m_install.path() + "/Config");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its mode is changed and before anything reads it.
        std::ofstream(path) << "[Directory]\r\nHost=" << settings.host << "\r\nPort=" << settings.port
                            << "\r\nAccount=" << settings.account << "\r\nPassword=" << settings.password
                            << "\r\nConnectTimeout=2\r\nReadTimeout=2\r\nWriteTimeout=2\r\n";
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

        CLogger::Instance()->SetRecordSinkForTesting(&m_log);
        m_net.SetAdapterSource(&m_adapters);
        m_net.SetSettingsPath(SettingsPath());
    }
    void TearDown() override
    {
        // End runs while the sink is still attached, so log records written during shutdown still
        // reach m_log. The sink is cleared next because the logger is a singleton that outlives
        // this fixture's m_log.
        m_net.End();
        CLogger::Instance()->SetRecordSinkForTesting(nullptr);
        platform::SetInstallFolderForTesting({});
    }

    std::string SettingsPath() const { return m_install.path() + "/Config/DvrConfig.ini"; }

    // The address the directory holds for this machine (empty: no row).
    std::string DirectoryAddress() const
    {
        // Reads through an admin connection of the test's own, so the answer is what the database
        // stores and not what m_net believes it sent. A row with an empty ip would also come back
        // as an empty string.
        auto admin = m_server->Admin();
        mysqlpp::Query query = admin->query();
        query << "SELECT ip FROM server_info WHERE mac = " << mysqlpp::quote << kMachineKey;
        const mysqlpp::StoreQueryResult result = query.store();
        return result.num_rows() == 0 ? std::string() : std::string(result[0]["ip"].data(), result[0]["ip"].length());
    }

    // [DynamicIP] Regist and UserID as the settings file holds them, each a key of its own.
    std::pair<std::int32_t, std::string> SavedRegistration() const
    {
        // Starts at -1, which is neither of the expected values 0 and 1, so a read that leaves it
        // untouched cannot pass for a saved state.
        std::int32_t regist = -1;
        char userId[255] = {};
        EXPECT_TRUE(platform::ReadProfileStruct(SettingsPath(), "DynamicIP", "Regist",
                                                std::as_writable_bytes(std::span(&regist, 1))));
        EXPECT_TRUE(platform::ReadProfileStruct(SettingsPath(), "DynamicIP", "UserID",
                                                std::as_writable_bytes(std::span(userId))));
        // strnlen stops at 255 bytes, so a value that fills the buffer without a terminator is not
        // read past its end.
        return {regist, std::string(userId, strnlen(userId, sizeof userId))};
    }

    platform::testing::TempFolder m_install{"netmanager-database"};
    MariaDbServer* m_server = nullptr;
    beacon_test::MachineAdapters m_adapters;
    storetest::CapturedLog m_log;
    // Declared last and so destroyed first, before the adapters and the log that it and the logger
    // were given by pointer.
    CNetManager m_net;
};

// Begins with a success so that the first failure has a saved 1 and "owner" to clear; the later
// failures check that the state stays 0 and empty.
TEST_F(NetManagerDatabaseTest, EachRegistrationResultGivesItsTextAndIsSaved)
{
    m_net.SetCurrentNic(0, "192.168.1.20");
    ASSERT_TRUE(m_net.RegisterDynamicIp(false, "owner"));
    EXPECT_EQ(m_net.GetLastErrorText(), kRegistered);
    EXPECT_EQ(SavedRegistration(), (std::pair<std::int32_t, std::string>{1, "owner"}));
    EXPECT_EQ(DirectoryAddress(), "192.168.1.20");

    const struct {
        const char* id;
        bool adaptersFail;
        const char* text;
    } failures[] = {
        {"nobody", false, "Failed to register your ID.\nTry again please."},
        {"stranger", false, "Wrong MAC Address.\nTry again please."},
        {"owner", true, "Failed to get adapter information.\nTry again please."},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.id);
        // The last case uses the ID that has just registered, so only the adapter failure can
        // account for its different result.
        m_adapters.fail = failure.adaptersFail;
        EXPECT_FALSE(m_net.RegisterDynamicIp(false, failure.id));
        EXPECT_EQ(m_net.GetLastErrorText(), failure.text);
        EXPECT_FALSE(m_net.GetDynamicIpRegist());
        EXPECT_EQ(SavedRegistration(), (std::pair<std::int32_t, std::string>{0, ""}));
    }
    m_adapters.fail = false;

    // A table whose counters have no default registers without a count: registered.
    m_server->ResetTables(false);
    m_server->AddUser("owner", kMachineKey);
    // A new address, so that finding .21 in the directory proves this registration wrote it.
    m_net.SetCurrentNic(0, "192.168.1.21");
    EXPECT_TRUE(m_net.RegisterDynamicIp(false, "owner"));
    EXPECT_EQ(m_net.GetLastErrorText(), kRegistered);
    EXPECT_EQ(SavedRegistration(), (std::pair<std::int32_t, std::string>{1, "owner"}));
    EXPECT_EQ(DirectoryAddress(), "192.168.1.21");

    // The database stopped.
    m_server->Halt();
    EXPECT_FALSE(m_net.RegisterDynamicIp(false, "owner"));
    std::string why;
    // The server is brought back before the remaining checks because other tests share it. The
    // error text and the saved settings do not need the database, so they can still be checked
    // afterwards.
    ASSERT_TRUE(m_server->Relaunch(why)) << why;
    EXPECT_EQ(m_net.GetLastErrorText(), "Failed to connect DB.\nTry again please.");
    EXPECT_EQ(SavedRegistration(), (std::pair<std::int32_t, std::string>{0, ""}));
}

TEST_F(NetManagerDatabaseTest, AChangedAdapterAddressRestartsTheServerAndRegistersAgain)
{
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    std::memset(users.m_UserInfo, 0, sizeof users.m_UserInfo);
    users.m_UserInfo[0].bEnable = 1;
    std::strcpy(users.m_UserInfo[0].szUserID, "boss");
    std::strcpy(users.m_UserInfo[0].szPassword, "pw");
    users.m_UserInfo[0].byRight[5] = 1; // may log in from the network
    m_adapters.adapters[0].dhcp = true;
    // The registration state is put straight into the members before Create, as if it had been
    // saved earlier; Create then registers .20 without a call to RegisterDynamicIp.
    m_net.m_nRegist = 1;
    std::strcpy(m_net.m_szRegistUserID, "owner");
    std::strcpy(m_net.m_szCurrentNICIP, "192.168.1.20");
    m_net.m_byEnable = 1;
    // Port 0 lets the system pick a free port, which is why the test asks GetListeningPort for the
    // real one, and asks again after the restart.
    m_net.m_nNetworkPort = 0;
    ASSERT_TRUE(m_net.Create(&store, &ptz, &users));
    // The start registers the address.
    EXPECT_EQ(DirectoryAddress(), "192.168.1.20");
    ASSERT_NE(m_net.GetListeningPort(), 0);
    // A control connection stays open, idle, until the server goes down.
    harbor_test::Peer before(m_net.GetListeningPort());
    // The login proves that the server had accepted this connection, so its closing later can be
    // put down to the restart.
    ASSERT_EQ(before.Login(NET_MODE_MONITOR_CONTROL, "boss", "pw").status, KVSTATUS_SUCCESS);

    // The same address: nothing happens.
    m_net.CheckNicAddress();
    EXPECT_FALSE(m_log.Has("Changed NIC IP.")) << m_log.Dump();

    m_adapters.adapters[0].address = {192, 168, 1, 33};
    m_net.CheckNicAddress();
    EXPECT_TRUE(m_log.Has("Changed NIC IP.")) << m_log.Dump();
    EXPECT_TRUE(m_log.Has("Restart TCP/IP Server.")) << m_log.Dump();
    EXPECT_TRUE(m_log.Has("Changed NIC IP. Auto Register DynamicIP UserID.")) << m_log.Dump();
    // Checked with no wait, so the new address must be in the directory by the time
    // CheckNicAddress returns.
    EXPECT_EQ(DirectoryAddress(), "192.168.1.33");
    int index = -1;
    std::string address;
    m_net.GetCurrentNic(index, address);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(address, "192.168.1.33");

    // The server went down and up again: the old connection is gone, a new one is taken.
    EXPECT_TRUE(before.WaitClosed());
    ASSERT_NE(m_net.GetListeningPort(), 0);
    harbor_test::Peer after(m_net.GetListeningPort());
    EXPECT_EQ(after.Login(NET_MODE_MONITOR_CONTROL, "boss", "pw").status, KVSTATUS_SUCCESS);
}

} // namespace
