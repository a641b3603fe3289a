// The address registration's adapter table, echo service and settings.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include <gtest/gtest.h>

#include "FakeAdapters.h"
#include "net/address/CDynamicIp.h"
#include "platform/Socket.h"

namespace beacon_test {
namespace {

NetworkAdapter Adapter(int n, bool dhcp)
{
    NetworkAdapter adapter;
    adapter.name = "eth" + std::to_string(n);
    adapter.address = {10, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n + 1)};
    adapter.hardware = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(n), 0xAA, 0xBB};
    adapter.dhcp = dhcp;
    return adapter;
}

// Exposes the protected hardware address.
class Registry : public CDynamicIp {
public:
    using CDynamicIp::CDynamicIp;
    using CDynamicIp::GetMacAddress;
};

// Checks the table as raw bytes rather than through its members, so that a reordered, resized or
// padded member fails here. The expected layout is addresses from byte 0 (4 each), hardware
// addresses from 32 (8 each), the count in four bytes from 96 with the low byte first, and the
// DHCP flags from 100 (4 each).
TEST(AdapterTableTest, TheFirstEightOfTenAdaptersAreListedInTheStoredLayout)
{
    FakeAdapters source;
    // Two adapters more than the table holds. The flag is set for n = 0, 3, 6 and 9, so entries 0,
    // 3 and 6 of the table must carry 1.
    for (int n = 0; n < 10; ++n)
        source.adapters.push_back(Adapter(n, n % 3 == 0));
    _AI table;
    // The fill makes an unwritten byte visible: a count stored as a single byte would leave 0xCC
    // in bytes 97 to 99.
    std::memset(&table, 0xCC, sizeof table);
    ASSERT_TRUE(CDynamicIp(DirectorySettings{}, &source).GetApaterInformation(&table));

    std::uint8_t bytes[sizeof(_AI)];
    std::memcpy(bytes, &table, sizeof table);
    EXPECT_EQ(bytes[96], 8);
    EXPECT_EQ(bytes[97], 0);
    EXPECT_EQ(bytes[98], 0);
    EXPECT_EQ(bytes[99], 0);
    // For n = 2 the address is read at byte 8, the hardware address at 48 and the flag at 108.
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const std::uint8_t address[4] = {10, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n + 1)};
        EXPECT_EQ(std::memcmp(bytes + 4 * n, address, 4), 0);
        const std::uint8_t mac[8] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(n), 0xAA, 0xBB};
        EXPECT_EQ(std::memcmp(bytes + 32 + 8 * n, mac, 8), 0);
        std::uint32_t dhcp = 0;
        // Copied out instead of read through a cast pointer, since a byte array promises no
        // alignment for a 32-bit value.
        std::memcpy(&dhcp, bytes + 100 + 4 * n, 4);
        EXPECT_EQ(dhcp, n % 3 == 0 ? 1u : 0u);
    }
}

// Holds two rules of GetApaterInformation: a successful call clears the entries it has no adapter
// for, and a failing call writes nothing at all.
TEST(AdapterTableTest, UnusedEntriesAreZeroAndAMissingListLeavesTheTableAsItWas)
{
    FakeAdapters source;
    source.adapters.push_back(Adapter(4, true));
    _AI table;
    std::memset(&table, 0xCC, sizeof table);
    ASSERT_TRUE(CDynamicIp(DirectorySettings{}, &source).GetApaterInformation(&table));
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.dhcp[0], 1u);
    // Entry 0 holds the one adapter, so the check starts at 1 and samples a byte or value of each
    // array. An entry left alone would still read 0xCC from the fill above.
    for (int n = 1; n < kMaxAdapters; ++n) {
        EXPECT_EQ(table.dhcp[n], 0u);
        EXPECT_EQ(table.mac[n][0], 0);
        EXPECT_EQ(table.address[n][3], 0);
    }

    _AI before;
    std::memset(&before, 0x5A, sizeof before);
    // ListAdapters returns false in the first pass but true with an empty vector in the second.
    // Both must come out of GetApaterInformation as a failure.
    for (bool fail : {true, false}) {
        FakeAdapters broken;
        broken.fail = fail; // no list, or an empty one
        _AI kept = before;
        EXPECT_FALSE(CDynamicIp(DirectorySettings{}, &broken).GetApaterInformation(&kept));
        // Comparing the whole structure against the 0x5A pattern also catches a failing call that
        // first zeroes the table.
        EXPECT_EQ(std::memcmp(&kept, &before, sizeof kept), 0);
    }
    // The source still has its adapter, so the null table alone accounts for the failure.
    EXPECT_FALSE(CDynamicIp(DirectorySettings{}, &source).GetApaterInformation(nullptr));
}

// Runs against the real machine, so the number of adapters is unknown. A machine with nothing but
// loopback gives an empty list, which still counts as a successful listing. The table part is then
// skipped, because the table call reports failure for an empty list.
TEST(AdapterTableTest, TheSystemsAdaptersLeaveLoopbackOut)
{
    SystemAdapterSource system;
    std::vector<NetworkAdapter> adapters;
    ASSERT_TRUE(system.ListAdapters(adapters));
    for (const NetworkAdapter& adapter : adapters) {
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_NE(adapter.name, "lo");
    }
    _AI table{};
    if (!adapters.empty()) {
        ASSERT_TRUE(CDynamicIp(DirectorySettings{}, &system).GetApaterInformation(&table));
        // The table stops at eight entries, so a machine with eleven adapters must report 8.
        EXPECT_EQ(table.count, std::min<std::size_t>(adapters.size(), 8));
    }
}

// An interface list as getifaddrs gives it: one entry per address of an
// interface (its hardware address, its IPv4 and IPv6 addresses).
class InterfaceList {
public:
    // Adds the link-level entry of an interface. Without a later Ipv4 call for the same name, the
    // interface has no address that could make it an adapter.
    void Hardware(const char* name, unsigned flags, std::array<std::uint8_t, 6> mac)
    {
        sockaddr_ll& link = m_links.emplace_back();
        link.sll_family = AF_PACKET;
        link.sll_halen = 6;
        std::memcpy(link.sll_addr, mac.data(), 6);
        Add(name, flags, reinterpret_cast<sockaddr*>(&link));
    }
    void Ipv4(const char* name, unsigned flags, const char* address)
    {
        sockaddr_in& inet = m_inets.emplace_back();
        inet.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &inet.sin_addr);
        Add(name, flags, reinterpret_cast<sockaddr*>(&inet));
    }
    void Ipv6(const char* name, unsigned flags)
    {
        sockaddr_in6& inet = m_inet6s.emplace_back();
        inet.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "fe80::1", &inet.sin6_addr);
        Add(name, flags, reinterpret_cast<sockaddr*>(&inet));
    }
    // The entries and the addresses they point to belong to this object, so the pointer is good
    // only while it lives. Null stands for an empty list.
    const ifaddrs* First() const { return m_entries.empty() ? nullptr : &m_entries.front(); }
    // The interfaces' indexes: their order of first appearance, from 1.
    static unsigned IndexOf(const char* name)
    {
        // An unknown name gives 0, the value if_nametoindex uses for "no such interface". In the
        // test below, lo, eth0, wlan0 and eth1 get 1, 2, 3 and 4.
        const auto found = std::find(s_names.begin(), s_names.end(), std::string(name));
        return found == s_names.end() ? 0 : static_cast<unsigned>(found - s_names.begin() + 1);
    }
    // Static because IndexOf is handed over as a plain function and has no object to look in. The
    // names are therefore shared between lists, and a test clears them before it builds its first
    // one.
    static inline std::vector<std::string> s_names;

private:
    void Add(const char* name, unsigned flags, sockaddr* address)
    {
        if (std::find(s_names.begin(), s_names.end(), std::string(name)) == s_names.end())
            s_names.emplace_back(name);
        ifaddrs& entry = m_entries.emplace_back();
        // The name pointer is kept, not copied, so the caller's string has to outlive the list.
        // The string literals used here do.
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = address;
        // Links the previous last entry to the new one, whose own ifa_next is null from
        // value-initialisation and so ends the chain. With a single entry there is no predecessor
        // to link.
        if (m_entries.size() > 1)
            std::prev(std::prev(m_entries.end()))->ifa_next = &entry;
    }
    // Lists rather than vectors: the entries point at each other and at the address structures
    // below, and growing a vector would move the elements and leave those pointers dangling.
    std::list<ifaddrs> m_entries;
    std::list<sockaddr_ll> m_links;
    std::list<sockaddr_in> m_inets;
    std::list<sockaddr_in6> m_inet6s;
};

// Only an interface that is up, is not the loopback and has an IPv4 address
// is an adapter of the table: not one that is down without an address, not
// the loopback, not one that is up with only a hardware or an IPv6 address.
TEST(AdapterTableTest, OnlyInterfacesThatAreUpWithAnIpv4AddressAreAdapters)
{
    constexpr unsigned kUp = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
    InterfaceList::s_names.clear();
    InterfaceList list;
    list.Hardware("lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, {0, 0, 0, 0, 0, 0});
    list.Hardware("eth0", IFF_BROADCAST | IFF_MULTICAST, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}); // down
    list.Hardware("wlan0", kUp, {0x02, 0x00, 0x00, 0x00, 0x00, 0x07});
    list.Hardware("eth1", kUp, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
    list.Ipv4("lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, "127.0.0.1");
    list.Ipv4("eth1", kUp, "192.168.1.5");
    list.Ipv4("eth1", kUp, "192.168.1.6"); // a second address: the first one counts
    list.Ipv6("wlan0", kUp);
    list.Ipv6("eth1", kUp);

    // eth1 occurs four times in the list, yet must give a single pair of its index and its
    // adapter.
    const auto adapters = AdaptersOf(list.First(), &InterfaceList::IndexOf);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].first, InterfaceList::IndexOf("eth1"));
    EXPECT_EQ(adapters[0].second.name, "eth1");

    FakeAdapters source;
    source.adapters.push_back(adapters[0].second);
    _AI table{};
    ASSERT_TRUE(CDynamicIp(DirectorySettings{}, &source).GetApaterInformation(&table));
    EXPECT_EQ(table.count, 1);
    const std::uint8_t address[4] = {192, 168, 1, 5};
    EXPECT_EQ(std::memcmp(table.address[0], address, 4), 0);
    // The six hardware bytes are followed by two zeros that fill the eight-byte field.
    const std::uint8_t mac[8] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0, 0};
    EXPECT_EQ(std::memcmp(table.mac[0], mac, 8), 0);

    // Nothing up with an address: no adapter.
    InterfaceList down;
    // Each interface fails for its own reason: eth0 is not up and has no IPv4 address, while lo is
    // up with one but is the loopback.
    down.Hardware("eth0", IFF_BROADCAST, {1, 2, 3, 4, 5, 6});
    down.Ipv4("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
    EXPECT_TRUE(AdaptersOf(down.First(), &InterfaceList::IndexOf).empty());
}

// Adapter(0xAB) has the bytes 02 11 22 33 44 AB AA BB. The text takes the first six, two digits
// per byte, which gives 0211223344ab. The second adapter must not influence the result.
TEST(AdapterTableTest, TheHardwareAddressIsTwelveLowercaseDigitsOfTheFirstAdapter)
{
    FakeAdapters source;
    source.adapters.push_back(Adapter(0xAB, false));
    source.adapters.push_back(Adapter(1, false));
    // Twelve digits and the terminating NUL. Because of the '#' fill, a missing terminator would
    // not pass for one.
    char text[13];
    std::memset(text, '#', sizeof text);
    Registry(DirectorySettings{}, &source).GetMacAddress(text);
    EXPECT_STREQ(text, "0211223344ab");

    FakeAdapters none;
    std::memset(text, '#', sizeof text);
    Registry(DirectorySettings{}, &none).GetMacAddress(text);
    // Without an adapter the buffer stays as it was and holds no terminator, so one character is
    // looked at instead of comparing it as a string.
    EXPECT_EQ(text[0], '#');
}

// --- The echo service -------------------------------------------------------------------------

// One connection's worth of an echo service: sends its pieces (with a pause
// between them), then closes or stays silent until the test ends.
class EchoService {
public:
    // The listener is open before the thread starts, so Port() is valid once the constructor
    // returns, and a client may connect before the thread has reached its accept.
    EchoService(std::vector<std::string> pieces, bool close) : m_pieces(std::move(pieces)), m_close(close)
    {
        m_listener.Reset(platform::ListenTcp(0, 4, &m_port, true));
        m_thread = std::thread([this] {
            platform::Socket peer(platform::AcceptTcp(m_listener.Get()));
            if (!peer.IsValid())
                return;
            for (const std::string& piece : m_pieces) {
                // The pause after each piece makes it likely that the client receives the pieces
                // in separate reads and has to put them together.
                platform::SendAll(peer.Get(), piece.data(), piece.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!m_close) {
                char byte;
                // Keeps the connection open without sending anything. The wait ends when the
                // client closes its side, or after 10 seconds at the latest.
                platform::RecvAll(peer.Get(), &byte, 1, 10'000);
            }
        });
    }
    ~EchoService()
    {
        // Needed before the join: if no client ever connected, the thread is still waiting in its
        // accept and the join would not return.
        platform::ShutdownSocket(m_listener.Get());
        m_thread.join();
    }
    std::uint16_t Port() const { return m_port; }

private:
    std::vector<std::string> m_pieces;
    bool m_close;
    platform::Socket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// The 300 ms time-out is far below the 10 s for which a silent service holds its connection, so in
// the silent cases it is the client that gives up first.
DirectorySettings EchoSettings(std::uint16_t port)
{
    DirectorySettings settings;
    settings.host = "127.0.0.1";
    settings.echoPort = port;
    settings.echoTimeoutMs = 300;
    return settings;
}

TEST(EchoServiceTest, TheAddressIsWhatArrivedWithoutItsLastByte)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool close;
        long result;
        std::string address;
    };
    const Case cases[] = {
        {"address and line end", {"203.0.113.5\n"}, true, SHARE_IP_OK, "203.0.113.5"},
        {"in pieces", {"203.0.", "113.5\n"}, false, SHARE_IP_OK, "203.0.113.5"},
        {"another trailing byte, then closed", {"10.1.2.3X"}, true, SHARE_IP_OK, "10.1.2.3"},
        {"the longest address", {std::string("255.255.255.255") + '\0', "more"}, true, SHARE_IP_OK, "255.255.255.255"},
        {"nothing, closed", {}, true, SHARE_IP_NOTHING_RECEIVED, ""},
        {"nothing, silent", {}, false, SHARE_IP_NOTHING_RECEIVED, ""},
        {"no address", {"hello world\n"}, true, SHARE_IP_NOTHING_RECEIVED, ""},
        {"too long to be one", {"1111111111111111111111\n"}, true, SHARE_IP_NOTHING_RECEIVED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EchoService service(c.pieces, c.close);
        // The marker shows that a failing call leaves the caller's string alone.
        std::string address = "unchanged";
        EXPECT_EQ(CDynamicIp(EchoSettings(service.Port())).GetShareDeviceIp(address), c.result);
        EXPECT_EQ(address, c.result == SHARE_IP_OK ? c.address : "unchanged");
    }
}

TEST(EchoServiceTest, AHostThatCannotBeFoundOrReachedIsReported)
{
    std::uint16_t closed = 0;
    {
        // Asks the system for a free port and gives it up again at the end of the block, which
        // leaves a port number where nothing listens.
        platform::Socket probe(platform::ListenTcp(0, 1, &closed, true));
    }
    std::string address;
    EXPECT_EQ(CDynamicIp(EchoSettings(closed)).GetShareDeviceIp(address), SHARE_IP_NO_CONNECTION);
    DirectorySettings unknown = EchoSettings(closed);
    // The top-level name "invalid" is reserved and does not resolve. An empty host, tried
    // afterwards, must give the same result.
    unknown.host = "no.such.host.invalid";
    EXPECT_EQ(CDynamicIp(unknown).GetShareDeviceIp(address), SHARE_IP_UNRESOLVED);
    unknown.host.clear();
    EXPECT_EQ(CDynamicIp(unknown).GetShareDeviceIp(address), SHARE_IP_UNRESOLVED);
}

// --- Settings ----------------------------------------------------------------------------------

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array.
        // Directory.ini is not created here: a test that does not call Write sees a missing file.
        char pattern[] = "/tmp/beacon-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/Directory.ini";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    void Write(const std::string& text, mode_t mode)
    {
        // The temporary stream closes at the end of this statement, so the text is written before
        // the mode changes. The mode is set explicitly because a new file's mode depends on the
        // umask, and an existing file keeps its old one.
        std::ofstream(m_path) << text;
        ::chmod(m_path.c_str(), mode);
    }

    std::string m_folder;
    std::string m_path;
};

TEST_F(SettingsTest, EveryValueComesFromItsKeyAndThePasswordOnlyFromAPrivateFile)
{
    // The lines end in CR LF, so the comparisons also prove that no carriage return stays attached
    // to a value.
    const std::string text = "[Directory]\r\nHost=dir.example.net\r\nPort=3307\r\nSocket=/run/db.sock\r\n"
                             "Database=dvrdb2\r\nAccount=recorder\r\nPassword=s3cret\r\nTls=1\r\nTlsCa=/etc/ca.pem\r\n"
                             "EchoPort=20999\r\nConnectTimeout=3\r\nReadTimeout=4\r\nWriteTimeout=6\r\n"
                             "EchoTimeout=700\r\n";
    Write(text, 0600);
    DirectorySettings settings = LoadDirectorySettings(m_path);
    EXPECT_EQ(settings.host, "dir.example.net");
    EXPECT_EQ(settings.port, 3307);
    EXPECT_EQ(settings.socket, "/run/db.sock");
    EXPECT_EQ(settings.database, "dvrdb2");
    EXPECT_EQ(settings.account, "recorder");
    EXPECT_EQ(settings.password, "s3cret");
    EXPECT_TRUE(settings.tls);
    EXPECT_EQ(settings.tlsCa, "/etc/ca.pem");
    EXPECT_EQ(settings.echoPort, 20999);
    EXPECT_EQ(settings.connectTimeoutSeconds, 3u);
    EXPECT_EQ(settings.readTimeoutSeconds, 4u);
    EXPECT_EQ(settings.writeTimeoutSeconds, 6u);
    EXPECT_EQ(settings.echoTimeoutMs, 700u);

    // The same text, now readable by the group: the password is left out while the other settings,
    // such as the account, are still taken.
    Write(text, 0640);
    settings = LoadDirectorySettings(m_path);
    EXPECT_EQ(settings.account, "recorder");
    EXPECT_TRUE(settings.password.empty());
}

TEST_F(SettingsTest, NothingSecretIsBuiltIn)
{
    // The first pass has no file at all. The second has a port above 65535 and one that is not a
    // number, and both fall back to their defaults. The empty text has to come first, since Write
    // leaves a file behind.
    for (const std::string& text : {std::string(), std::string("[Directory]\r\nPort=99999\r\nEchoPort=x\r\n")}) {
        if (!text.empty())
            Write(text, 0600);
        const DirectorySettings settings = LoadDirectorySettings(m_path);
        EXPECT_TRUE(settings.host.empty());
        EXPECT_TRUE(settings.account.empty());
        EXPECT_TRUE(settings.password.empty());
        EXPECT_EQ(settings.database, "dvrdb");
        EXPECT_EQ(settings.port, 3306);
        EXPECT_EQ(settings.echoPort, 20412);
        EXPECT_FALSE(settings.tls);
    }
    // Without a directory host nothing is even tried.
    EXPECT_EQ(CDynamicIp(DirectorySettings{}).PutLocalIp("admin", "203.0.113.5"), DYNAMIC_IP_DATABASE_FAILED);
}

} // namespace
} // namespace beacon_test
