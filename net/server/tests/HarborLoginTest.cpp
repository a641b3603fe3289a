// Log-in: every connection's handshake, the client table and the set-up
// operations around it.
#include "HarborTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace harbor_test {
namespace {

using LoginTest = HarborTest;

// Nothing more comes: the next read finds the end of the connection.
void ExpectClosedWithoutMoreBytes(Peer& peer)
{
    std::uint8_t byte = 0;
    // Reading one byte is enough to tell: a stray byte completes the read, and a socket left open
    // runs into kGuardMs, so only a real end of the connection gives Closed.
    EXPECT_EQ(platform::RecvAll(peer.Socket(), &byte, 1, kGuardMs), platform::SocketResult::Closed);
}

// One log-in attempt: what the client sends, whether the recorder's address filter accepts it, and
// the status that must come back.
struct LoginCase {
    const char* name;
    std::int32_t mode;
    const char* id;
    const char* password;
    std::int32_t version;
    bool addressAccepted;
    KVSTATUS status;
};

TEST_F(LoginTest, EveryRefusalIsAnsweredWithItsStatusAndTheOfferedChannels)
{
    // Refused clients get this mask as well, so it differs from the full set of channels to show
    // that the answer carries the configured one.
    m_server->SetChannel(0x00FF);
    Launch();
    // Rows with two faults pin which one is reported: mode 7 with a bad password gives the mode
    // status, and version 3002 with a bad password gives the password status. Mode therefore
    // outranks password, and password outranks version.
    const LoginCase cases[] = {
        {"good live log-in", NET_MODE_MONITOR, "admin", "1234", 3003, true, KVSTATUS_SUCCESS},
        {"id without regard to case", NET_MODE_MONITOR_CONTROL, "ADMIN", "1234", 3003, true, KVSTATUS_SUCCESS},
        {"wrong version", NET_MODE_MONITOR, "admin", "1234", 3002, true, KVSTATUS_NET_VERSION_MISMATCH},
        {"wrong password after wrong version", NET_MODE_MONITOR, "admin", "bad", 3002, true,
         KVSTATUS_NET_INVALID_PASSWORD},
        {"password with a trailing blank", NET_MODE_SEARCH, "admin", "1234 ", 3003, true, KVSTATUS_NET_INVALID_PASSWORD},
        {"unknown user", NET_MODE_MONITOR, "guest", "1234", 3003, true, KVSTATUS_NET_INVALID_PASSWORD},
        {"mode 5", 5, "admin", "1234", 3003, true, KVSTATUS_NET_INVALID_MODE},
        {"negative mode", -1, "admin", "1234", 3003, true, KVSTATUS_NET_INVALID_MODE},
        {"wrong mode after wrong password", 7, "admin", "bad", 3003, true, KVSTATUS_NET_INVALID_MODE},
        {"address refused, live", NET_MODE_MONITOR, "admin", "1234", 3003, false, KVSTATUS_NET_ACCESS_DENIED},
        {"address refused, camera control", NET_MODE_MONITOR_CONTROL, "admin", "1234", 3003, false,
         KVSTATUS_NET_ACCESS_DENIED},
        {"address refused, playback control", NET_MODE_SEARCH_CONTROL, "admin", "1234", 3003, false,
         KVSTATUS_NET_ACCESS_DENIED},
        {"address refused, file transfer", NET_MODE_FILE_TRANSFER, "admin", "1234", 3003, false,
         KVSTATUS_NET_ACCESS_DENIED},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the connection is made, because the server consults the filter while it
        // handles the log-in.
        m_recorder.acceptAddress = c.addressAccepted;
        Peer peer(m_port);
        const NET_CONNECT_ACK answer = peer.LoginRaw(c.mode, c.id, c.password, c.version);
        std::uint8_t expected[8];
        std::memcpy(expected, &c.status, 4);
        // The mask 0x00FF as it travels, low byte first. Spelling out the bytes checks the wire
        // layout rather than the struct against itself.
        const std::uint8_t mask[4] = {0xFF, 0x00, 0x00, 0x00};
        std::memcpy(expected + 4, mask, 4);
        EXPECT_EQ(Bytes(&answer, sizeof answer), Bytes(expected, sizeof expected));
        if (c.status != KVSTATUS_SUCCESS) {
            // No quality block, no table entry, and the server lets go of the socket.
            ExpectClosedWithoutMoreBytes(peer);
            EXPECT_EQ(m_server->GetClientCount(), 0u);
        } else {
            // The next case starts once the server has let this stream go.
            peer.Close();
            // Without this wait, the entry of an accepted stream could still be counted when a
            // later refusal expects an empty table.
            EXPECT_TRUE(platform::testing::WaitUntil([&] { return m_server->GetClientCount() == 0; }));
        }
    }
}

TEST_F(LoginTest, TheRecorderSeesTheTextsOfTheRequest)
{
    Launch();
    // An id that fills its whole field is read as ending in its last byte.
    const std::string longId(64, 'x');
    // The 64 characters leave no room for a terminator, so the recorder must see 63 of them.
    Peer first(m_port);
    first.Login(NET_MODE_MONITOR_CONTROL, longId, "secret");
    Peer second(m_port);
    EXPECT_EQ(second.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_ADDRESS));

    const auto logins = m_recorder.CommandsWithCode(NET_COMMAND_LOGIN);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].id, std::string(63, 'x'));
    EXPECT_EQ(logins[0].text, "secret");
    EXPECT_EQ(logins[1].id, "admin");
    EXPECT_EQ(logins[1].text, "1234");
    const auto addresses = m_recorder.CommandsWithCode(NET_COMMAND_ADDRESS);
    // Two log-ins but one address question: the unknown long id is turned down before the filter
    // is asked.
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].id, "admin");
    EXPECT_EQ(addresses[0].text, "127.0.0.1");
    // Descriptors 0 to 2 are by convention the standard streams, so a real connection has a higher
    // number.
    EXPECT_GT(addresses[0].a, 2); // the connection's socket
}

TEST_F(LoginTest, LiveLogInSendsTheImageQualityOfTheMomentAndEntersTheTable)
{
    Launch();
    {
        // The inner scope ends this connection before the quality changes; the second log-in then
        // has to pick up the new values.
        auto peer = NewPeer();
        EXPECT_EQ(peer->Login(NET_MODE_MONITOR).status, KVSTATUS_SUCCESS);
        std::vector<std::uint8_t> expected;
        for (int channel = 0; channel < kChannelCount; ++channel)
            expected.insert(expected.end(), {0x0A, 0x00, 0x00, 0x00});
        // Sixteen channels with a four-byte word each, low byte first: 0x0000000A arrives as 0A 00
        // 00 00.
        EXPECT_EQ(peer->RecvBytes(64), expected);
        // Checked without waiting, so the entry has to be in the table before the quality block
        // reaches the client.
        EXPECT_EQ(m_server->GetClientCount(), 1u);
    }
    std::uint32_t quality[kChannelCount];
    // The first argument lands in the upper half of the word and the second in the lower: 5 and 14
    // give 0x0005000E, sent as 0E 00 05 00.
    for (auto& word : quality)
        word = MakeImageQuality(5, 14);
    m_server->SetImageQuality(quality);
    auto peer = NewPeer();
    EXPECT_EQ(peer->Login(NET_MODE_MONITOR).status, KVSTATUS_SUCCESS);
    std::vector<std::uint8_t> expected;
    for (int channel = 0; channel < kChannelCount; ++channel)
        expected.insert(expected.end(), {0x0E, 0x00, 0x05, 0x00});
    EXPECT_EQ(peer->RecvBytes(64), expected);
}

TEST_F(LoginTest, TheClientListShowsTheStreamsAndBanishingEndsOne)
{
    Launch();
    const IPLIST* empty = m_server->GetIpList();
    for (int i = 0; i < kIpListSize; ++i)
        EXPECT_EQ(empty->valid[i], 0);

    auto live = LiveClient(0x1);
    auto control = NewPeer();
    EXPECT_EQ(control->Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));

    // Only stream connections are listed.
    const IPLIST* list = m_server->GetIpList();
    EXPECT_EQ(list->valid[0], 1);
    EXPECT_EQ(list->valid[1], 0);
    EXPECT_STREQ(list->address[0], "127.0.0.1");
    EXPECT_STREQ(list->id[0], "admin");
    // This is the server's end of the connection, and the key that GetConnection and BanishUser
    // take; the client's own descriptor is a different number.
    const SOCKET socket = list->socket[0];
    // The entry takes the channels once the recorder has answered.
    platform::testing::WaitUntil([&] { return m_server->GetConnection(socket).GetMask() != 0; });
    EXPECT_EQ(m_server->GetConnection(socket).GetMask(), 0x1u);

    // A number that is not in the table is left alone (it may belong to
    // anything in the process by now).
    m_server->BanishUser(control->Socket() + 1000);
    m_server->BanishUser(socket);
    EXPECT_TRUE(live->WaitClosed());
    EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_END));
    // No wait here: the entry must be gone by the time the recorder hears of the end.
    EXPECT_EQ(m_server->GetClientCount(), 0u);
}

TEST_F(LoginTest, SettingsKeepTheirRanges)
{
    EXPECT_EQ(m_server->GetPort(NET_MODE_MONITOR), 0u);
    // Mode 7 lies outside the port table: the set must be dropped and the read must give 0, not
    // touch a neighbouring entry.
    m_server->SetPort(static_cast<NETWORK_MODE>(7), 1234);
    EXPECT_EQ(m_server->GetPort(static_cast<NETWORK_MODE>(7)), 0u);
    m_server->SetPort(NET_MODE_SEARCH, 1234);
    EXPECT_EQ(m_server->GetPort(NET_MODE_SEARCH), 1234u);
    EXPECT_EQ(CHarbor::GetVersion(), 3003);
    EXPECT_EQ(CHarbor::GetHarborVersion(), 3003);
    EXPECT_EQ(m_server->SetNetPlayBackManager(nullptr), 0);
    EXPECT_EQ(m_server->SetInterface(nullptr), 0);
    EXPECT_FALSE(m_server->SetResolution(nullptr));
    // Only the low 16 bits name channels, so 0xFFFF0003 leaves 0x3.
    m_server->SetChannel(static_cast<std::int32_t>(0xFFFF0003));
    EXPECT_EQ(m_server->GetActiveChannels(), 0x3u);
}

TEST_F(LoginTest, ABusyPortIsReportedAndTheServerCanRestartOnItsPort)
{
    // Port 0 lets the system choose a free port. The holder stays open for the whole test, which
    // keeps that port taken.
    platform::Socket holder(platform::ListenTcp(0, 1));
    std::uint16_t taken = 0;
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        // The socket address holds the port in network byte order.
        taken = ntohs(address.sin_port);
    }
    m_server->SetPort(NET_MODE_MONITOR, taken);
    EXPECT_FALSE(m_server->LaunchNetwork());
    // A failed launch must not leave a port number behind that callers could take for a running
    // server.
    EXPECT_EQ(m_server->GetListeningPort(), 0);

    m_server->SetPort(NET_MODE_MONITOR, 0);
    // The same server object launches after its failed attempt, so that failure must leave nothing
    // that blocks a new start.
    Launch();
    const std::uint16_t port = m_port;
    // Landing has to release the listening socket, or the relaunch on the same number could not
    // bind.
    m_server->LandNetwork();
    m_server->SetPort(NET_MODE_MONITOR, port);
    Launch();
    EXPECT_EQ(m_port, port);
    Peer peer(m_port);
    // A complete log-in shows that the restarted server really serves connections and does not
    // merely hold the port.
    EXPECT_EQ(peer.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
}

} // namespace
} // namespace harbor_test
