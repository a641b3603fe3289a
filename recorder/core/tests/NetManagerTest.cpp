// The network manager over the real network server (loopback peers), a
// pseudo-terminal receiver and the modem stand-in.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "ControlPTZ.h"
#include "PtyFixture.h"
#include "net/address/CDynamicIp.h"
#include "net/server/tests/HarborTestSupport.h"
#include "outside/logger/Logger.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CUserManager.h"
#include "store/CMasterORBManager.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using harbor_test::Peer;

// Gives the word's bytes in memory order. The expected lists below are for a little-endian
// machine: 0x0005000E gives 0E 00 05 00, quality 14 in the low half and frame rate 5 in the high
// half.
std::vector<std::uint8_t> WordBytes(std::uint32_t word)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &word, 4);
    return bytes;
}

// Builds an enabled account. Bit n of restrictMask allows channel n counted from 0, so 0x5 allows
// the first and third channels. A mask of 0 switches the restriction off instead of allowing
// nothing.
USERINFO Account(const char* id, const char* password, bool camera, bool search, std::uint32_t restrictMask)
{
    USERINFO user{};
    user.bEnable = 1;
    std::snprintf(user.szUserID, sizeof user.szUserID, "%s", id);
    std::snprintf(user.szPassword, sizeof user.szPassword, "%s", password);
    user.byRight[1] = search ? 1 : 0;
    user.byRight[3] = camera ? 1 : 0;
    user.byRight[5] = 1;
    user.byRestrict = restrictMask ? 1 : 0;
    for (int ch = 0; ch < kChannelCount; ++ch)
        user.byChannel[ch] = (restrictMask >> ch) & 1u;
    return user;
}

class NetManagerTest : public ::testing::Test {
protected:
    NetManagerTest()
    {
        // Clears the whole table first, so that the entries not filled below stay disabled.
        std::memset(m_users.m_UserInfo, 0, sizeof m_users.m_UserInfo);
        m_users.m_UserInfo[0] = Account("boss", "pw", true, true, 0);
        m_users.m_UserInfo[1] = Account("twoch", "pw", true, true, 0x3);
        m_users.m_UserInfo[2] = Account("oddch", "pw", true, true, 0x5);
        m_users.m_UserInfo[3] = Account("viewer", "pw", false, false, 0);
        std::uint32_t channel[kChannelCount];
        std::uint8_t resolution[kChannelCount] = {};
        std::fill(std::begin(channel), std::end(channel), 1u);
        m_net.ApplyChannelSettings(channel, resolution);
    }

    // Without the network no server listens, and the tests call the command handler directly. Port
    // 0 lets the system choose a free port, which GetListeningPort then tells.
    bool Start(bool network)
    {
        m_net.m_byEnable = network ? 1 : 0;
        m_net.m_nNetworkPort = 0;
        return m_net.Create(&m_store, &m_ptz, &m_users);
    }

    // Enters the manager through the same kind of command the server hands it. The tests use 0 and
    // 1 for the start and end of a live stream, 2 and 3 for those of a playback, 4 for a control
    // command (channel, command, value) and 6 for an address check, where the text is the address
    // and not a password.
    static std::uint32_t Call(std::uint8_t code, std::int32_t a, std::int32_t b, std::int32_t c, const char* id,
                              const char* text = "pw")
    {
        return CNetManager::OnNetCommand(NET_COMMAND{code, a, b, c, id, text});
    }

    // Checks with EXPECT because ASSERT can't be used in a function that returns a value. A
    // refused log-in therefore still returns its peer and the test goes on.
    std::unique_ptr<Peer> Login(const char* id, NETWORK_MODE mode = NET_MODE_MONITOR)
    {
        auto peer = std::make_unique<Peer>(m_net.GetListeningPort());
        const NET_CONNECT_ACK answer = peer->Login(mode, id, "pw");
        EXPECT_EQ(answer.status, KVSTATUS_SUCCESS) << id;
        return peer;
    }

    // The manager is declared last, so it is destroyed before the store, the camera control and
    // the users whose pointers Create gave it.
    CMasterORBManager m_store;
    CControlPTZ m_ptz;
    CUserManager m_users{nullptr};
    CNetManager m_net;
};

TEST_F(NetManagerTest, LiveStartsAnswerTheAllowedChannelsWithinTheUserLimit)
{
    ASSERT_TRUE(Start(false));
    // Mask 3 asking for channel 4 only: refused (the end follows, as the server sends it).
    EXPECT_EQ(Call(0, 0x8, 0, 0, "twoch"), 0u);
    // This start was refused and counted nothing, so its end must not take anything off the count.
    Call(1, 0x8, 0, 0, "twoch");
    // Restricted to 1 and 3, asking for all 16: only those two.
    EXPECT_EQ(Call(0, 0xFFFF, 0, 0, "oddch"), 0x5u);
    Call(1, 0xFFFF, 0, 0, "oddch");
    EXPECT_EQ(Call(0, 0x1, 0, 0, "boss", "wrong"), 0u);
    Call(1, 0x1, 0, 0, "boss", "wrong");
    // With room for 4 users, 5 channels are refused.
    ASSERT_TRUE(m_net.SetAllowUserCount(4));
    // 0x1F has five bits. The request is refused as a whole and not cut down to the four channels
    // that would fit.
    EXPECT_EQ(Call(0, 0x1F, 0, 0, "boss"), 0u);
    Call(1, 0x1F, 0, 0, "boss");
    EXPECT_EQ(Call(0, 0xF, 0, 0, "boss"), 0xFu);
    // The count goes by channels, not by connections: one viewer with four channels uses up all
    // four places.
    EXPECT_EQ(m_net.GetUserCount(), 4);
    EXPECT_EQ(m_net.GetWatchedChannelCount(), 4);
    Call(1, 0xF, 0, 0, "boss");
    EXPECT_EQ(m_net.GetUserCount(), 0);
    EXPECT_EQ(m_net.GetWatchedChannelCount(), 0);
    // Playback needs the search right.
    EXPECT_EQ(Call(2, 0x3, 0, 0, "viewer"), 0u);
    // The answer is the request limited to the account: 0x7 & 0x3 = 0x3.
    EXPECT_EQ(Call(2, 0x7, 0, 0, "twoch"), 0x3u);
    Call(3, 0x7, 0, 0, "twoch");
    EXPECT_EQ(m_net.GetUserCount(), 0);
}

TEST_F(NetManagerTest, ThousandRandomSequencesLeaveEveryCountAtZero)
{
    ASSERT_TRUE(Start(false));
    ASSERT_TRUE(m_net.SetAllowUserCount(6));
    // A fixed seed makes the generator give the same numbers in each run, so a failing round can
    // be repeated.
    std::mt19937 random(20408);
    const char* ids[] = {"boss", "twoch", "oddch", "viewer"};
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::pair<int, std::uint32_t>> open; // code of the end, mask
        const int steps = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < steps; ++i) {
            const std::uint32_t mask = random() & 0xFFFF;
            const char* id = ids[random() % 4];
            const bool playback = random() % 3 == 0;
            // About one start in three is a playback and about one in five has a wrong password,
            // so refused and accepted starts mix within a round.
            Call(playback ? 2 : 0, static_cast<std::int32_t>(mask), 0, 0, id, random() % 5 ? "pw" : "bad");
            // The server ends a live stream whether or not it started; a
            // playback only when it started.
            open.emplace_back(playback ? 3 : 1, mask);
            ASSERT_GE(m_net.GetUserCount(), 0);
        }
        // The ends come in another order than the starts, as they would from independent viewers.
        std::shuffle(open.begin(), open.end(), random);
        for (auto [code, mask] : open) {
            // Playback ends are left out of this loop, since the list doesn't keep whether the
            // playback started. The two calls with code 3 below send them instead.
            if (code == 3)
                continue;
            Call(static_cast<std::uint8_t>(code), static_cast<std::int32_t>(mask), 0, 0, "boss");
            ASSERT_GE(m_net.GetUserCount(), 0);
        }
        // Extra ends never take a count below 0.
        Call(1, 0xFFFF, 0, 0, "boss");
        Call(3, 0, 0, 0, "boss");
        Call(3, 0, 0, 0, "boss");
        // Checked for each channel in every round, because a total of 0 could hide a count that is
        // wrong for one channel.
        for (int ch = 0; ch < kChannelCount; ++ch)
            ASSERT_EQ(m_net.GetViewerCount(ch), 0);
    }
    EXPECT_EQ(m_net.GetUserCount(), 0);
    EXPECT_EQ(m_net.GetWatchedChannelCount(), 0);
}

TEST_F(NetManagerTest, QualityFrameRateFilterAndSettingTexts)
{
    ASSERT_TRUE(Start(false));
    // The rows build on each other, starting from quality 14 and frame rate 5. Qualities 4 and 15
    // and frame rate 7 are refused and change nothing. Commands 101 and 111 then set channel 3
    // alone to 9 and 10. Commands 100 and 110, sent with channel 0, reach channel 3 as well and so
    // set all channels.
    const struct {
        int command, channel, value;
        int quality3, fps3;
    } cases[] = {
        {100, 0, 4, 14, 5}, {100, 0, 15, 14, 5}, {110, 0, 7, 14, 5}, {101, 3, 9, 9, 5},
        {111, 3, 10, 9, 10}, {100, 0, 12, 12, 10}, {110, 0, 5, 12, 5},
    };
    for (const auto& c : cases) {
        Call(4, c.channel, c.command, c.value, "boss");
        EXPECT_EQ(m_net.GetNetworkQuality(3), c.quality3) << c.command << " " << c.value;
        EXPECT_EQ(m_net.GetNetworkFrameRate(3), c.fps3) << c.command << " " << c.value;
    }
    // A viewer without the camera right changes nothing.
    Call(4, 0, 100, 7, "viewer");
    // Still the 12 from the last accepted command 100, and not the viewer's 7.
    EXPECT_EQ(m_net.GetNetworkQuality(0), 12);

    // The address filter.
    ASSERT_TRUE(m_net.SetIpManagerType(1));
    // With an empty list, type 1 refuses every address while type 2 lets every address in. Under
    // type 2 the listed addresses are the refused ones, as the next steps show.
    EXPECT_EQ(Call(6, 0, 0, 0, "boss", "127.0.0.1"), 0u);
    ASSERT_TRUE(m_net.SetIpManagerType(2));
    EXPECT_EQ(Call(6, 0, 0, 0, "boss", "10.1.2.3"), 1u);
    char list[CNetManager::kMaxAddresses][16] = {"127.0.0.1"};
    ASSERT_TRUE(m_net.SetBlackList(list, 1));
    EXPECT_EQ(Call(6, 0, 0, 0, "boss", "127.0.0.1"), 0u);
    EXPECT_FALSE(m_net.SetIpManagerType(3));
    EXPECT_EQ(m_net.GetLastErrorText(), "Unknown Type");

    // Each value from here on lies one step outside its limit and must leave its own error text.
    EXPECT_FALSE(m_net.SetPort(1023));
    EXPECT_EQ(m_net.GetLastErrorText(), "Invalid port number. Port is in 1024~65535");
    EXPECT_FALSE(m_net.SetAllowUserCount(0));
    EXPECT_EQ(m_net.GetLastErrorText(), "User count is too small.");
    EXPECT_FALSE(m_net.SetAllowUserCount(101));
    EXPECT_EQ(m_net.GetLastErrorText(), "User count is too big.");
}

TEST_F(NetManagerTest, LoopbackViewersGetTheirChannelsAndQualityWords)
{
    ASSERT_TRUE(Start(true));
    ASSERT_NE(m_net.GetListeningPort(), 0);
    {
        auto peer = Login("boss");
        // The server sends these words right after a monitor log-in. They have to be read first,
        // or they would be taken for the start of the picture stream.
        NET_CONNECT_IMAGE_QUALITY quality{};
        ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
        for (std::uint32_t word : quality.quality)
            EXPECT_EQ(WordBytes(word), (std::vector<std::uint8_t>{0x0E, 0x00, 0x05, 0x00}));
    }
    {
        auto control = Login("boss", NET_MODE_MONITOR_CONTROL);
        // The record's order is channel, value, command, unlike the channel, command, value of a
        // direct Call.
        ASSERT_TRUE(control->SendRecord(NET_MONITOR_CONTROL{0, 10, NET_CONTROL_QUALITY_ALL}));
        // The control record is handled before the next log-in is answered
        // once the quality shows it.
        for (int i = 0; i < 2000 && m_net.GetNetworkQuality(15) != 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop above gives up after 2000 x 5 ms = 10 seconds, so the value is checked again
        // here.
        ASSERT_EQ(m_net.GetNetworkQuality(15), 10);
        auto peer = Login("boss");
        NET_CONNECT_IMAGE_QUALITY quality{};
        ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
        for (std::uint32_t word : quality.quality)
            EXPECT_EQ(WordBytes(word), (std::vector<std::uint8_t>{0x0A, 0x00, 0x05, 0x00}));
    }
    // Mask 3 asking for channel 4: the stream is closed.
    {
        auto peer = Login("twoch");
        NET_CONNECT_IMAGE_QUALITY quality{};
        ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
        ASSERT_TRUE(peer->SendRecord(NET_MONITOR_INIT{0x8}));
        // 0x8 & 0x3 leaves no channel, and a start with nothing to show ends the connection.
        EXPECT_TRUE(peer->WaitClosed());
    }
    // Room for 4 users, a viewer asking for 5 channels that all have video:
    // the stream is closed, and its count goes again.
    {
        ASSERT_TRUE(m_net.SetAllowUserCount(4));
        auto peer = Login("boss");
        NET_CONNECT_IMAGE_QUALITY quality{};
        ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
        ASSERT_TRUE(peer->SendRecord(NET_MONITOR_INIT{0x1F}));
        EXPECT_TRUE(peer->WaitClosed());
        EXPECT_TRUE(platform::testing::WaitUntil([&] { return m_net.GetUserCount() == 0; }));
        // Puts the limit back so that the steps below are not held to four channels.
        ASSERT_TRUE(m_net.SetAllowUserCount(100));
    }
    // Restricted to channels 1 and 3, asking for all 16: pictures of those two only.
    {
        auto peer = Login("oddch");
        NET_CONNECT_IMAGE_QUALITY quality{};
        ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
        ASSERT_TRUE(peer->SendRecord(NET_MONITOR_INIT{0xFFFF}));
        std::set<int> seen;
        std::atomic<bool> stop{false};
        // Pictures come from a second thread because the reads below block. From here to the join
        // there must be no ASSERT: its early return would destroy a thread that can still be
        // joined, which ends the whole process.
        std::thread writer([&] {
            std::uint32_t serial = 0;
            while (!stop) {
                for (int ch = 0; ch < kChannelCount; ++ch) {
                    const auto picture = harbor_test::MakePicture(ch, 0, true, 256, ++serial);
                    m_net.SendNetworkFrame(ch, picture.data(), static_cast<std::uint32_t>(picture.size()), 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // Pictures of all 16 channels are sent round after round, so 40 received frames are enough
        // for both allowed channels to appear, and for a wrongly passed channel too. A failed read
        // only leaves the loop, so the writer is still stopped and joined.
        for (int i = 0; i < 40; ++i) {
            harbor_test::LiveFrame frame;
            if (!harbor_test::ReadLiveFrame(*peer, frame))
                break;
            seen.insert(frame.header.channel);
        }
        stop = true;
        writer.join();
        // Frame headers count channels from 0, so mask 0x5 gives 0 and 2.
        EXPECT_EQ(seen, (std::set<int>{0, 2}));
    }
    // Filter type 1 with an empty list refuses this address.
    ASSERT_TRUE(m_net.SetIpManagerType(1));
    Peer refused(m_net.GetListeningPort());
    EXPECT_NE(refused.Login(NET_MODE_MONITOR, "boss", "pw").status, KVSTATUS_SUCCESS);
    ASSERT_TRUE(m_net.SetIpManagerType(2));
    // The same address is let in once the filter is back to type 2; Login itself checks the
    // answer.
    Login("boss");
}

class NetManagerPtyTest : public NetManagerTest {
protected:
    // Sends what is written to COM1 to the pseudo-terminal, where the tests read it as the
    // receiver would.
    NetManagerPtyTest() { m_map.Map("COM1", m_pty.SlavePath()); }
    Pty m_pty;
    TempComMap m_map;
    RecordingMessageSink m_messages;
};

TEST_F(NetManagerPtyTest, CameraCommandsMoveThenStopOnTheWorker)
{
    const tagRECEIVERTYPE row0{0, 1};
    ASSERT_TRUE(m_ptz.SetPort(&row0));
    ASSERT_TRUE(Start(true));
    // Channel 4, command 1 for 10 x 20 ms, on receiver row 0 (address = camera number).
    const auto before = std::chrono::steady_clock::now();
    Call(4, 4, 1, 10, "boss");
    // The last byte is the sum of the three before it: 41 + 04 + 04 = 49. The stop has 00 as its
    // third byte, which gives 45.
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 04 49");
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 00 45");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

    // Nothing for channel 16, command 99 or a viewer without the right.
    Call(4, 16, 1, 10, "boss");
    Call(4, 4, 99, 10, "boss");
    Call(4, 4, 1, 10, "viewer");
    Call(4, 1, 1, 10, "twoch");
    // Channel 1 is allowed for this account. Its command was queued last, so finding only its move
    // and stop shows that the four before it sent nothing. The 300 ms leave room for the 200 ms
    // move.
    EXPECT_EQ(Hex(m_pty.ReadAvailable(300)), "41 01 04 46 41 01 00 42");

    // A 100,000 value waits the longest move (5 s); log-ins are answered meanwhile.
    const auto start = std::chrono::steady_clock::now();
    // Taken before the move, so that an unchanged number further down proves the command is still
    // being worked on.
    const int done = m_net.GetCameraCommandsDone();
    // 100,000 x 20 ms would be 2,000 seconds; the limit of 5 seconds is reached at a value of 250.
    Call(4, 4, 2, 100'000, "boss");
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 08 4D");
    auto peer = Login("boss");
    // The log-in was answered while the camera still moves.
    EXPECT_EQ(m_net.GetCameraCommandsDone(), done);
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 00 45");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5'000));
}

TEST_F(NetManagerPtyTest, CameraCommandsThroughTheControlConnectionNeedTheRightAndTheChannel)
{
    storetest::CapturedLog log;
    // Set before the server starts, so that the messages of its threads reach the list from the
    // beginning.
    CLogger::Instance()->SetRecordSinkForTesting(&log);
    const tagRECEIVERTYPE row0{0, 1};
    ASSERT_TRUE(m_ptz.SetPort(&row0));
    ASSERT_TRUE(Start(true));
    auto boss = Login("boss", NET_MODE_MONITOR_CONTROL);
    // Channel 4, command 1 for 10 x 20 ms: the receiver's move, its stop about 200 ms later.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(boss->SendRecord(NET_MONITOR_CONTROL{4, 10, 1}));
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 04 49");
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 00 45");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

    // A viewer without the camera right, and one whose account does not
    // show channel 4 (its channels are 1 and 2): nothing moves.
    auto viewer = Login("viewer", NET_MODE_MONITOR_CONTROL);
    auto twoch = Login("twoch", NET_MODE_MONITOR_CONTROL);
    ASSERT_TRUE(viewer->SendRecord(NET_MONITOR_CONTROL{4, 10, 1}));
    ASSERT_TRUE(twoch->SendRecord(NET_MONITOR_CONTROL{4, 10, 1}));
    const std::string refused = "Camera command 1 of a viewer without the camera right ignored.";
    // Waits for both refusals before going on, since records on different connections have no
    // fixed order. The account "twoch" does have the camera right, but a channel outside its mask
    // is logged with the same text.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return log.Count(refused) == 2; })) << log.Dump();
    // An unknown command and channel 16 send nothing; the next command is
    // the first thing on the line.
    ASSERT_TRUE(boss->SendRecord(NET_MONITOR_CONTROL{4, 10, 99}));
    ASSERT_TRUE(boss->SendRecord(NET_MONITOR_CONTROL{16, 10, 1}));
    ASSERT_TRUE(twoch->SendRecord(NET_MONITOR_CONTROL{1, 10, 2}));
    // The boss's two records send nothing whenever they are handled, so their order against this
    // command on another connection doesn't matter.
    EXPECT_EQ(Hex(m_pty.ReadAvailable(300)), "41 01 08 4A 41 01 00 42");
    // The manager ends before the sink is taken away, and both happen before the local log is
    // destroyed, so no thread writes into a log that is gone.
    m_net.End();
    CLogger::Instance()->SetRecordSinkForTesting(nullptr);
}

TEST_F(NetManagerPtyTest, APeerSendingTenThousandControlRecordsNeitherHangsNorLeaks)
{
    const tagRECEIVERTYPE row0{0, 1};
    ASSERT_TRUE(m_ptz.SetPort(&row0));
    // Both counts are taken before the server starts, so they are the numbers to come back to
    // after End.
    const int threads = platform::testing::CountThreads();
    const int descriptors = platform::testing::CountOpenDescriptors();
    ASSERT_TRUE(Start(true));
    {
        auto flood = Login("boss", NET_MODE_MONITOR_CONTROL);
        // A send the server stops taking fails instead of waiting for ever.
        const timeval guard{20, 0};
        ASSERT_EQ(::setsockopt(flood->Socket(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard), 0);
        // Camera, preset, quality and unknown commands for any channel, with
        // values beyond the longest move (so that the camera worker stays
        // busy and its queue fills); never quality 7, which the last record sets.
        const std::int32_t commands[] = {1, 2, 12, 19, 40, 41, 42, 0, 99, -1, 1000, 100, 101, 110, 111};
        std::mt19937 random(10'000);
        std::vector<NET_MONITOR_CONTROL> records(10'000);
        for (auto& record : records) {
            // Gives channels from -4 to 19, which goes past both ends of the valid numbers.
            record.channel = static_cast<std::int32_t>(random() % 24) - 4;
            record.command = commands[random() % std::size(commands)];
            // The smallest value is 251, and 251 x 20 ms = 5,020 ms is just over the longest move.
            // The largest still fits a signed 32-bit number.
            record.value = static_cast<std::int32_t>(251 + random() % 0x7FFF'0000u);
        }
        // Acts as an end mark: the records of one connection are handled in order, so once quality
        // 7 shows, all those before it have been handled.
        records.back() = NET_MONITOR_CONTROL{0, 7, NET_CONTROL_QUALITY_ALL};
        ASSERT_TRUE(flood->Send(records.data(), records.size() * sizeof(NET_MONITOR_CONTROL)));
        // Every record was read and answered in turn ...
        EXPECT_TRUE(platform::testing::WaitUntil([&] { return m_net.GetNetworkQuality(0) == 7; },
                                                 std::chrono::seconds(30)));
        // ... log-ins are answered meanwhile, and the camera worker took no
        // more than its queue.
        Login("boss", NET_MODE_MONITOR);
        // The one on top of the queue's room is the command the worker has already taken out.
        EXPECT_LE(m_net.GetCameraCommandsDone(), static_cast<int>(CNetManager::kCameraQueueRoom) + 1);
    }
    // The end cuts the waits short but still stops every camera it moved.
    m_net.End();
    const std::vector<std::uint8_t> sent = m_pty.ReadAvailable(100);
    // A move and its stop are 4 bytes each. A remainder would mean a camera that was set moving
    // and never stopped.
    EXPECT_EQ(sent.size() % 8, 0u) << Hex(sent);
    EXPECT_LE(sent.size(), (CNetManager::kCameraQueueRoom + 1) * 8);
    // Both peers are closed by now, and the wait allows for threads and descriptors that take a
    // moment to go.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return platform::testing::CountThreads() <= threads; }));
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return platform::testing::CountOpenDescriptors() <= descriptors; }));
}

TEST_F(NetManagerTest, ModemViewerTakesPicturesThroughTheSharedBuffer)
{
    m_net.m_byEnable = 2;
    // A missing modem makes Create fail. The same manager can be created again afterwards with the
    // modem off.
    EXPECT_FALSE(m_net.Create(&m_store, &m_ptz, &m_users));
    EXPECT_EQ(m_net.GetLastErrorText(), "Failed to start modem.");

    m_net.m_byEnable = 0;
    ASSERT_TRUE(m_net.Create(&m_store, &m_ptz, &m_users));
    platform::testing::RecordingMessageSink messages;
    EXPECT_FALSE(m_net.Restart(2));
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, "Modem initialize failed.\nYou have no modem or modem has some errors.");

    m_net.GetCourier()->SetModemPresentForTesting(true);
    ASSERT_TRUE(m_net.Restart(2));
    ASSERT_TRUE(m_net.GetCourier()->ConnectViewerForTesting("boss", "pw", 3));
    EXPECT_TRUE(m_net.IsModemWatching(3));
    EXPECT_FALSE(m_net.IsModemWatching(2));
    std::vector<std::uint8_t> picture(1000);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 7);
    // The viewer's take below blocks until a picture comes, so the pictures have to come from
    // another thread. It holds back until the viewer waits for channel 3, for at most 4000 x 5 ms
    // = 20 seconds.
    std::thread encoder([&] {
        for (int i = 0; i < 4000 && !m_net.IsModemWaiting(3); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::uint8_t> big(CNetManager::kModemRoom + 1, 1);
        // One byte more than the buffer holds, then a picture of another channel: neither may end
        // the wait. They come before the right picture, so if either were accepted, the comparison
        // below would fail.
        m_net.SendModemFrame(1, 3, big.data(), static_cast<std::uint32_t>(big.size()));
        m_net.SendModemFrame(1, 2, picture.data(), 10);
        m_net.SendModemFrame(1, 3, picture.data(), static_cast<std::uint32_t>(picture.size()));
    });
    EXPECT_EQ(m_net.GetCourier()->TakePictureForTesting(20'000), picture);
    encoder.join();
    EXPECT_FALSE(m_net.IsModemWaiting(3));
}

} // namespace

namespace {

// The address registration with its database and adapters replaced.
class FakeRegistration : public CNetManager {
public:
    // The tests choose here what the database answers and which adapters the machine has, and read
    // back the registrations that were tried.
    long result = DYNAMIC_IP_REGISTERED;
    _AI adapters{};
    std::vector<std::pair<std::string, std::string>> registered;

protected:
    long PutLocalIp(const std::string& userId, const std::string& address) override
    {
        // Noted before the result is returned, so failed tries are in the list too.
        registered.emplace_back(userId, address);
        return result;
    }
    bool ReadAdapters(_AI& table) override
    {
        table = adapters;
        // An empty table counts as a failed read.
        return adapters.count > 0;
    }
    long ReadShareIp(std::string&) override { return SHARE_IP_NO_CONNECTION; }
};

TEST(NetManagerRegistrationTest, ResultsGiveTheirTextsAndTwoCountsAsRegistered)
{
    platform::testing::TempFolder folder;
    FakeRegistration net;
    // Keeps the settings of this test in the temporary folder.
    net.SetSettingsPath(folder.path() + "/DvrConfig.ini");
    const struct {
        long result;
        bool ok;
        const char* text;
    } cases[] = {
        {DYNAMIC_IP_REGISTERED, true, "Registered successfully.\nThank you."},
        {DYNAMIC_IP_REGISTERED_UNCOUNTED, true, "Registered successfully.\nThank you."},
        {DYNAMIC_IP_DATABASE_FAILED, false, "Failed to connect DB.\nTry again please."},
        {DYNAMIC_IP_NO_RECORDER, false, "Failed to register your ID.\nTry again please."},
        {DYNAMIC_IP_WRONG_KEY, false, "Wrong MAC Address.\nTry again please."},
        {-3, false, "You don't use dynamic IP.\nYou need not to use this service."},
        {DYNAMIC_IP_NO_ADAPTERS, false, "Failed to get adapter information.\nTry again please."},
        {-9, false, "Unknown Error"},
    };
    for (const auto& c : cases) {
        net.result = c.result;
        EXPECT_EQ(net.RegisterDynamicIp(false, "owner"), c.ok) << c.result;
        EXPECT_EQ(net.GetLastErrorText(), c.text) << c.result;
        // The rows share one manager, so the first failure after the two successes also shows that
        // the flag and the user id are cleared again.
        EXPECT_EQ(net.GetDynamicIpRegist(), c.ok) << c.result;
        EXPECT_EQ(net.GetDynamicIpUserId(), c.ok ? "owner" : "") << c.result;
    }
}

TEST(NetManagerRegistrationTest, AChangedAdapterAddressRestartsTheServerAndRegistersAgain)
{
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    FakeRegistration net;
    net.adapters.count = 1;
    const std::uint8_t first[4] = {10, 0, 0, 5};
    std::memcpy(net.adapters.address[0], first, 4);
    net.adapters.dhcp[0] = 1;
    net.m_nRegist = 1;
    std::strcpy(net.m_szRegistUserID, "owner");
    // The saved address equals the adapter's, so Create finds no change and registers just once.
    std::strcpy(net.m_szCurrentNICIP, "10.0.0.5");
    net.m_byEnable = 1;
    net.m_nNetworkPort = 0;
    ASSERT_TRUE(net.Create(&store, &ptz, &users));
    ASSERT_EQ(net.registered.size(), 1u);
    EXPECT_EQ(net.registered[0].second, "10.0.0.5");

    // The same address: nothing happens.
    net.CheckNicAddress();
    EXPECT_EQ(net.registered.size(), 1u);

    net.adapters.address[0][3] = 9;
    net.CheckNicAddress();
    ASSERT_EQ(net.registered.size(), 2u);
    EXPECT_EQ(net.registered[1], (std::pair<std::string, std::string>{"owner", "10.0.0.9"}));
    int index = -1;
    std::string address;
    net.GetCurrentNic(index, address);
    EXPECT_EQ(address, "10.0.0.9");
    // The server runs again after its restart.
    EXPECT_NE(net.GetListeningPort(), 0);
    // The port is read again because with port 0 the restarted server may listen on another one.
    Peer peer(net.GetListeningPort());
    EXPECT_TRUE(peer.Connected());
}

// A first start: no address saved (the default "127.0.0.1"), the adapter at
// 10.0.0.5. The network timer's first two checks (one a minute) find no
// change: the logged-in viewer stays connected to the same server.
TEST(NetManagerRegistrationTest, AFirstStartTakesTheAdapterAddressAndKeepsItsViewersThroughTheChecks)
{
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    std::memset(users.m_UserInfo, 0, sizeof users.m_UserInfo);
    users.m_UserInfo[0] = Account("boss", "pw", true, true, 0);
    FakeRegistration net;
    std::uint32_t channel[kChannelCount];
    std::uint8_t resolution[kChannelCount] = {};
    std::fill(std::begin(channel), std::end(channel), 1u);
    net.ApplyChannelSettings(channel, resolution);
    net.adapters.count = 1;
    const std::uint8_t first[4] = {10, 0, 0, 5};
    std::memcpy(net.adapters.address[0], first, 4);
    net.m_byEnable = 1;
    net.m_nNetworkPort = 0;
    ASSERT_STREQ(net.m_szCurrentNICIP, "127.0.0.1");
    ASSERT_TRUE(net.Create(&store, &ptz, &users));
    const std::uint16_t port = net.GetListeningPort();
    ASSERT_NE(port, 0);
    Peer viewer(port);
    ASSERT_EQ(viewer.Login(NET_MODE_MONITOR, "boss", "pw").status, KVSTATUS_SUCCESS);
    NET_CONNECT_IMAGE_QUALITY quality{};
    ASSERT_TRUE(viewer.Recv(&quality, sizeof quality));
    ASSERT_TRUE(viewer.SendRecord(NET_MONITOR_INIT{0x1}));
    // The server handles the record on its own thread, so the viewer counts only after a moment.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return net.GetUserCount() == 1; }));

    net.CheckNicAddress();
    net.CheckNicAddress();
    EXPECT_EQ(net.GetListeningPort(), port);
    EXPECT_EQ(net.GetUserCount(), 1);
    // False means that the 200 ms passed with the connection still open.
    EXPECT_FALSE(viewer.WaitClosed(200));
    net.End();
}

} // namespace

TEST_F(NetManagerTest, AServerThatCannotListenLeavesTheRecorderRunningWithItsFailure)
{
    // Another program holds the port.
    std::uint16_t port = 0;
    platform::Socket taken;
    // With port 0 the system picks a free port and stores it in the variable. The socket holds
    // that port until the test ends, so the manager can't listen on it.
    taken.Reset(platform::ListenTcp(0, 4, &port));
    ASSERT_TRUE(taken.IsValid());
    m_net.m_byEnable = 1;
    m_net.m_nNetworkPort = port;
    // Unlike a missing modem, a server that can't start does not make Create fail. The failure
    // shows only in the error text and in a listening port of 0.
    EXPECT_TRUE(m_net.Create(&m_store, &m_ptz, &m_users));
    EXPECT_EQ(m_net.GetLastErrorText(), "Failed to start TCP/IP server.");
    EXPECT_EQ(m_net.GetListeningPort(), 0);
}
