// The address registration against a real MariaDB server of its own. The
// server is started once for this program and stopped when it ends; a test
// that finds no server fails.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "FakeAdapters.h"
#include "MariaDbServer.h"
#include "net/address/CDynamicIp.h"
#include "platform/Socket.h"

namespace beacon_test {
namespace {

// Registered by the initialiser of a global, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SharedServer);

constexpr const char* kKey = kMachineKey;

// The defaults describe a row that was not found. The separate null flags are needed because a
// NULL counter and a counter at 0 are different outcomes in these tests.
struct ServerRow {
    bool exists = false;
    std::string ip;
    bool serverAccessNull = true;
    long serverAccess = 0;
    bool clientAccessNull = true;
    long clientAccess = 0;
    bool registeredAt = false;
    bool lookedUpAt = false;
};

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so tests need not check the
        // server again.
        m_server = SharedServer::Get();
        ASSERT_NE(m_server, nullptr);
        ASSERT_TRUE(m_server->Running()) << "the test database did not start: " << SharedServer::StartFailure();
        // Each test begins with fresh tables whose counters have no default; tests that need
        // counters starting at 0 reset again with true.
        m_server->ResetTables(false);
        m_settings = m_server->Settings();
    }

    // Each call makes a new object over the fixture's settings and adapters, so nothing held in
    // one object can carry over to the next step.
    CDynamicIp Registry() { return CDynamicIp(m_settings, &m_adapters); }

    // Test data goes in through MySQL++ with its own quoting.
    void AddUser(const std::string& id, const std::string& mac) { m_server->AddUser(id, mac); }

    // Reads the stored row through an administrator's connection, so the checks don't rely on the
    // look-up under test.
    ServerRow Row(const std::string& mac)
    {
        auto admin = m_server->Admin();
        mysqlpp::Query query = admin->query();
        query << "SELECT ip, server_access, client_access, s_date, c_date FROM server_info WHERE mac = "
              << mysqlpp::quote << mac;
        const mysqlpp::StoreQueryResult result = query.store();
        ServerRow row;
        if (result.num_rows() == 0)
            return row;
        row.exists = true;
        // Built from pointer and length, so the text is compared exactly as stored.
        row.ip = std::string(result[0]["ip"].data(), result[0]["ip"].length());
        row.serverAccessNull = result[0]["server_access"].is_null();
        // NULL is turned into 0 here, so a test that cares about the difference has to look at the
        // flag as well.
        row.serverAccess = row.serverAccessNull ? 0 : static_cast<long>(result[0]["server_access"]);
        row.clientAccessNull = result[0]["client_access"].is_null();
        row.clientAccess = row.clientAccessNull ? 0 : static_cast<long>(result[0]["client_access"]);
        row.registeredAt = !result[0]["s_date"].is_null();
        row.lookedUpAt = !result[0]["c_date"].is_null();
        return row;
    }

    long Count(const char* table)
    {
        auto admin = m_server->Admin();
        return static_cast<long>(admin->count_rows(table));
    }

    MariaDbServer* m_server = nullptr;
    DirectorySettings m_settings;
    MachineAdapters m_adapters;
};

// Each refusal must leave server_info empty. The cases cover an unknown user, a key of 11 digits
// where a hardware address has 12, an empty key, and a complete key that belongs to another
// machine.
TEST_F(DirectoryTest, ARecorderThatIsNotItsUsersKeyRegistersNothing)
{
    AddUser("short", "001a2b3c4d5");
    AddUser("stranger", "aabbccddeeff");
    AddUser("nomac", "");
    struct Case {
        const char* id;
        long result;
    };
    const Case cases[] = {
        {"nobody", DYNAMIC_IP_NO_RECORDER},
        {"short", DYNAMIC_IP_WRONG_KEY},
        {"nomac", DYNAMIC_IP_WRONG_KEY},
        // A key that is no hardware address of this machine.
        {"stranger", DYNAMIC_IP_WRONG_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Registry().PutLocalIp(c.id, "203.0.113.5"), c.result);
    }
    EXPECT_EQ(Count("server_info"), 0);

    // This user's key does belong to the machine, so the failing adapter list is the only reason
    // left for the refusal.
    AddUser("admin", kKey);
    m_adapters.fail = true;
    EXPECT_EQ(Registry().PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_NO_ADAPTERS);
    EXPECT_EQ(Count("server_info"), 0);
}

TEST_F(DirectoryTest, AFirstRegistrationAddsTheRowAndCountsOnlyWhenTheTableGivesACount)
{
    // Counters without a default: the new row has none to raise.
    AddUser("admin", kKey);
    // The address is stored although the result says uncounted: the counter stays NULL, and so
    // does the registration date.
    EXPECT_EQ(Registry().PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_REGISTERED_UNCOUNTED);
    ServerRow row = Row(kKey);
    ASSERT_TRUE(row.exists);
    EXPECT_EQ(row.ip, "203.0.113.5");
    EXPECT_TRUE(row.serverAccessNull);
    EXPECT_FALSE(row.registeredAt);

    // Counters that start at 0.
    m_server->ResetTables(true);
    // The user is added again because the tables have just been reset.
    AddUser("admin", kKey);
    EXPECT_EQ(Registry().PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_REGISTERED);
    row = Row(kKey);
    EXPECT_EQ(row.ip, "203.0.113.5");
    EXPECT_EQ(row.serverAccess, 1);
    EXPECT_TRUE(row.registeredAt);

    // Registering again moves the address and counts once more.
    EXPECT_EQ(Registry().PutLocalIp("admin", "198.51.100.7"), DYNAMIC_IP_REGISTERED);
    row = Row(kKey);
    EXPECT_EQ(row.ip, "198.51.100.7");
    // The count goes from 1 to 2 while the table still has one row, so the second registration
    // updated the row instead of adding another.
    EXPECT_EQ(row.serverAccess, 2);
    EXPECT_EQ(Count("server_info"), 1);
}

TEST_F(DirectoryTest, TheKeyIsComparedWithEveryAdapterWithoutRegardToCase)
{
    m_server->ResetTables(true);
    // Differs from eth1's address only in the last digit, so a comparison of just the leading
    // digits would wrongly accept it.
    AddUser("second", "02000000000A"); // eth1 is 02:00:00:00:00:09
    AddUser("upper", "001A2B3C4D5E");
    EXPECT_EQ(Registry().PutLocalIp("second", "203.0.113.5"), DYNAMIC_IP_WRONG_KEY);
    EXPECT_EQ(Registry().PutLocalIp("upper", "203.0.113.9"), DYNAMIC_IP_REGISTERED);
    EXPECT_EQ(Row("001A2B3C4D5E").ip, "203.0.113.9");
}

// idKey works in both directions: it brings in the user's id and takes back the user's key. A
// successful look-up also raises the client counter and sets its date.
TEST_F(DirectoryTest, ALookUpFindsTheAddressAndCountsIt)
{
    m_server->ResetTables(true);
    AddUser("admin", kKey);
    AddUser("unregistered", "0a0b0c0d0e0f");
    ASSERT_EQ(Registry().PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_REGISTERED);

    std::string address;
    std::string idKey = "admin";
    EXPECT_EQ(Registry().GetDynamicIp(address, idKey), DYNAMIC_IP_FOUND);
    EXPECT_EQ(address, "203.0.113.5");
    EXPECT_EQ(idKey, kKey);
    const ServerRow row = Row(kKey);
    EXPECT_EQ(row.clientAccess, 1);
    EXPECT_TRUE(row.lookedUpAt);

    address.clear();
    // Both failures give the same result, but idKey tells them apart: an unknown id stays as it
    // was, while a known user without a registration gets the key back.
    idKey = "nobody";
    EXPECT_EQ(Registry().GetDynamicIp(address, idKey), DYNAMIC_IP_NOT_FOUND);
    EXPECT_EQ(idKey, "nobody");
    idKey = "unregistered";
    EXPECT_EQ(Registry().GetDynamicIp(address, idKey), DYNAMIC_IP_NOT_FOUND);
    EXPECT_EQ(idKey, "0a0b0c0d0e0f");
    EXPECT_TRUE(address.empty());
}

TEST_F(DirectoryTest, QuotesAndStatementTextInValuesAreStoredAndReadBackUnchanged)
{
    m_server->ResetTables(true);
    // The id contains both kinds of quote and the address a backslash as well, so a value pasted
    // into the statement text would end its literal early or come back altered.
    const std::string id = "o'brien\"; DROP TABLE user_info; --";
    const std::string address = "1.2.3.4'); DELETE FROM server_info; -- \\ \"x\"";
    AddUser(id, kKey);
    AddUser("other", "0a0b0c0d0e0f");
    // Only a real row matches: the text is a value, never a condition.
    EXPECT_EQ(Registry().PutLocalIp("x' OR '1'='1", "203.0.113.5"), DYNAMIC_IP_NO_RECORDER);

    EXPECT_EQ(Registry().PutLocalIp(id, address), DYNAMIC_IP_REGISTERED);
    EXPECT_EQ(Row(kKey).ip, address);
    std::string found;
    std::string idKey = id;
    EXPECT_EQ(Registry().GetDynamicIp(found, idKey), DYNAMIC_IP_FOUND);
    EXPECT_EQ(found, address);
    // Both users and the one registration are still there, so neither the DROP nor the DELETE
    // inside the values was run.
    EXPECT_EQ(Count("user_info"), 2);
    EXPECT_EQ(Count("server_info"), 1);
}

TEST_F(DirectoryTest, RegistrationsAtTheSameMomentAreAllCounted)
{
    m_server->ResetTables(true);
    AddUser("admin", kKey);
    // The row exists before the threads start, so they compete over raising one counter and not
    // over inserting the row.
    ASSERT_EQ(Registry().PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_REGISTERED);
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::atomic<int> registered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each registration uses an object of its own, while settings and adapters are shared
            // by all the threads.
            for (int i = 0; i < kEach; ++i)
                if (Registry().PutLocalIp("admin", "203.0.113.5") == DYNAMIC_IP_REGISTERED)
                    registered.fetch_add(1);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(registered.load(), kThreads * kEach);
    // One registration beforehand and 6 * 5 from the threads make 31. A counter that was read,
    // raised and written back in separate steps could lose some of them.
    EXPECT_EQ(Row(kKey).serverAccess, 1 + kThreads * kEach);
}

TEST_F(DirectoryTest, AnUnreachableOrRefusingDatabaseIsAFailure)
{
    AddUser("admin", kKey);
    std::uint16_t closedPort = 0;
    {
        // The listener yields a free port number and is closed at the end of this block, so that
        // the port is known but nobody listens on it.
        platform::Socket probe(platform::ListenTcp(0, 1, &closedPort, true));
    }
    struct Case {
        const char* what;
        std::function<void(DirectorySettings&)> change;
    };
    const Case cases[] = {
        {"no host set", [](DirectorySettings& s) { s.host.clear(); }},
        {"nothing listening", [&](DirectorySettings& s) { s.port = closedPort; }},
        {"wrong password", [](DirectorySettings& s) { s.password += "x"; }},
        {"no such database", [](DirectorySettings& s) { s.database = "nodb"; }},
        // The test server offers no TLS.
        {"TLS required", [](DirectorySettings& s) { s.tls = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes one setting in a fresh copy, so the failure comes from that setting
        // alone.
        DirectorySettings settings = m_settings;
        c.change(settings);
        CDynamicIp registry(settings, &m_adapters);
        // The two calls report a failed database differently: registering gives its own code,
        // looking up gives 0.
        EXPECT_EQ(registry.PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_DATABASE_FAILED);
        std::string address;
        std::string idKey = "admin";
        EXPECT_EQ(registry.GetDynamicIp(address, idKey), 0);
    }
    EXPECT_EQ(Count("server_info"), 0);
}

TEST_F(DirectoryTest, ASilentOrStuckDatabaseFailsAfterItsTimeOut)
{
    AddUser("admin", kKey);
    // A server that takes the connection and never says a word.
    std::uint16_t silentPort = 0;
    // The socket stays open for the rest of the test. The system completes the TCP connection from
    // the backlog although nothing accepts it, so the client is left waiting for the server's
    // greeting.
    platform::Socket silent(platform::ListenTcp(0, 8, &silentPort, true));
    DirectorySettings settings = m_settings;
    settings.port = silentPort;
    settings.connectTimeoutSeconds = 1;
    settings.readTimeoutSeconds = 1;
    EXPECT_EQ(CDynamicIp(settings, &m_adapters).PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_DATABASE_FAILED);

    // The real server, with the table locked by another session.
    auto locker = m_server->Admin();
    // The lock belongs to this session, so the connection has to stay open during the call and
    // must be the one that unlocks.
    locker->query().exec("LOCK TABLES user_info WRITE");
    settings = m_settings;
    // Connecting works normally this time; it is the wait for the answer to a statement on
    // user_info that has to run out.
    settings.readTimeoutSeconds = 1;
    EXPECT_EQ(CDynamicIp(settings, &m_adapters).PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_DATABASE_FAILED);
    locker->query().exec("UNLOCK TABLES");
    EXPECT_EQ(Count("server_info"), 0);
}

} // namespace
} // namespace beacon_test
