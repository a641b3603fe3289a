// Peers that misbehave, a full server, and shutdown: the server keeps serving
// the others, leaks no descriptor or thread, and joins every thread it started.
#include <random>
#include <thread>

#include "platform/testing/TestSupport.h"

#include "HarborTestSupport.h"

namespace harbor_test {
namespace {

class RobustnessTest : public HarborTest {
protected:
    void SetUp() override
    {
        HarborTest::SetUp();
        m_descriptorsBefore = CountOpenDescriptors();
        m_threadsBefore = CountThreads();
    }

    void WriteGroup(int channel, int inter)
    {
        for (int i = 0; i <= inter; ++i) {
            const auto picture = MakePicture(channel, m_tr++, i == 0, 8000 + i);
            StoreLivePicture((*m_live)[channel], picture.data(), static_cast<std::uint32_t>(picture.size()),
                             i == 0 ? 0 : 1);
        }
    }

    // After the server has landed and every peer is gone, nothing it opened
    // or started is left.
    void ExpectNothingLeft()
    {
        m_server->LandNetwork();
        EXPECT_EQ(CountOpenDescriptors(), m_descriptorsBefore);
        EXPECT_EQ(CountThreads(), m_threadsBefore);
    }

    // A live client watching channel 0 still gets the next group.
    void ExpectStillServed(Peer& live)
    {
        WriteGroup(0, 0);
        WriteGroup(0, 0);
        LiveFrame frame;
        ASSERT_TRUE(ReadLiveFrame(live, frame));
        EXPECT_EQ(frame.header.channel, 0);
    }

    int m_descriptorsBefore = 0;
    int m_threadsBefore = 0;
    int m_tr = 0;
};

TEST_F(RobustnessTest, BadPeersAreDroppedWhileOthersAreServed)
{
    m_timeouts.handshakeMs = 300;
    Launch();
    {
        auto live = LiveClient(0x1);
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));

        // Garbage in place of a request: answered (its mode is no mode) and dropped.
        std::mt19937 random(7);
        std::vector<std::uint8_t> garbage(sizeof(NET_CONNECT_REQ));
        for (auto& byte : garbage)
            byte = static_cast<std::uint8_t>(random());
        garbage[128] = 0x77;
        {
            Peer peer(m_port);
            peer.Send(garbage.data(), garbage.size());
            const auto answer = peer.RecvRecord<NET_CONNECT_ACK>();
            EXPECT_EQ(answer.status, KVSTATUS_NET_INVALID_MODE);
            EXPECT_TRUE(peer.WaitClosed());
        }
        // A truncated request from a peer that then leaves, and one that stays.
        {
            Peer leaves(m_port);
            leaves.Send(garbage.data(), 100);
            leaves.Close();
            Peer stays(m_port);
            stays.Send(garbage.data(), 100);
            // A silent peer holds up nobody's log-in ...
            Peer other(m_port);
            EXPECT_EQ(other.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
            Peer silent(m_port);
            Peer another(m_port);
            EXPECT_EQ(another.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
            // ... and is let go when its time for the handshake is up.
            EXPECT_TRUE(stays.WaitClosed());
            EXPECT_TRUE(silent.WaitClosed());
        }
        // A wrong protocol version.
        {
            Peer peer(m_port);
            EXPECT_EQ(peer.Login(NET_MODE_MONITOR, "admin", "1234", 2003).status, KVSTATUS_NET_VERSION_MISMATCH);
            EXPECT_TRUE(peer.WaitClosed());
        }
        // A live viewer that leaves in the middle of a picture.
        {
            auto leaving = LiveClient(0x1);
            WriteGroup(0, 1);
            WriteGroup(0, 0);
            NET_MONITOR_FRAME_HEADER header{};
            ASSERT_TRUE(leaving->Recv(&header, sizeof header));
            ASSERT_EQ(header.channel, 0);
            leaving->RecvBytes(header.size / 2);
            leaving->Close();
            // Its thread ends once a send fails (or it sees the end): the
            // recorder hears of both live ends' starts, and of this end.
            for (int i = 0; i < 20 && m_recorder.CommandsWithCode(NET_COMMAND_LIVE_END).empty(); ++i) {
                WriteGroup(0, 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_END));
        }
        // Meanwhile the first viewer was served all along.
        LiveFrame frame;
        bool gotOne = false;
        while (!gotOne) {
            ASSERT_TRUE(ReadLiveFrame(*live, frame));
            gotOne = frame.header.channel == 0;
        }
        EXPECT_EQ(m_server->GetClientCount(), 1u);
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, ChannelBitsAboveFifteenAndANegativeDelayAreHarmless)
{
    m_playBack.AddPicture(0, Time(2024, 3, 1, 10, 0, 0), true);
    m_playBack.AddPicture(0, Time(2024, 3, 1, 10, 0, 1), false);
    Launch();
    {
        auto stream = NewPeer();
        ASSERT_EQ(stream->Login(NET_MODE_SEARCH).status, KVSTATUS_SUCCESS);
        stream->SendRecord(NET_MONITOR_INIT{0xFFFF0001});
        auto control = NewPeer();
        ASSERT_EQ(control->Login(NET_MODE_SEARCH_CONTROL).status, KVSTATUS_SUCCESS);
        control->SendRecord(SVR_NET_SEARCH_INIT{0xFFFF0001});
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));
        EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_PLAYBACK_START)[0].a, 0x1);

        auto send = [&](auto record) { control->SendRecord(record); };
        send(std::uint32_t{SEARCH_FUNCTION_MONTH});
        send(SVR_NET_SEARCH_MONTH_REQ{2024, 3});
        control->RecvRecord<NET_SEARCH_MONTH_ACK>();
        send(std::uint32_t{SEARCH_FUNCTION_DATE});
        send(SVR_NET_SEARCH_DATE_REQ{1});
        control->RecvRecord<NET_SEARCH_DATE_ACK>();
        send(std::uint32_t{SEARCH_FUNCTION_HOUR});
        send(SVR_NET_SEARCH_HOUR_REQ{10});
        control->RecvBytes(sizeof(NET_SEARCH_HOUR_ACK));
        // A delay of -1 ms would be a sleep of some 49 days.
        send(std::uint32_t{SEARCH_FUNCTION_CONTROL});
        send(SVR_NET_SEARCH_CONTROL_REQ{SEARCH_CONTROL_DELAY, {}});
        send(std::int32_t{-1});
        control->RecvRecord<NET_SEARCH_CONTROL_ACK>();
        send(std::uint32_t{SEARCH_FUNCTION_CONTROL});
        send(SVR_NET_SEARCH_CONTROL_REQ{SEARCH_CONTROL_PLAY, {}});
        control->RecvRecord<NET_SEARCH_CONTROL_ACK>();
        for (int second = 0; second < 2; ++second) {
            PlaybackFrame frame;
            ASSERT_TRUE(ReadPlaybackFrame(*stream, frame));
            EXPECT_EQ(frame.header.channel, 0);
            EXPECT_EQ(frame.header.time.wSecond, second);
        }
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, AHundredClientsAreServedAndTheNextIsRefused)
{
    Launch();
    {
        std::vector<std::unique_ptr<Peer>> clients;
        for (int i = 0; i < kMaxNetClients; ++i)
            clients.push_back(LiveClient(0x1));
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START, kMaxNetClients));
        EXPECT_EQ(m_server->GetClientCount(), static_cast<std::uint32_t>(kMaxNetClients));

        Peer refused(m_port);
        const NET_CONNECT_ACK answer = refused.Login(NET_MODE_MONITOR);
        const std::uint8_t denied[] = {0x06, 0x00, 0x00, 0xE0, 0xFF, 0xFF, 0x00, 0x00};
        EXPECT_EQ(Bytes(&answer, sizeof answer), Bytes(denied, sizeof denied));
        EXPECT_TRUE(refused.WaitClosed());
        // Control connections are not counted as clients.
        Peer control(m_port);
        EXPECT_EQ(control.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);

        const IPLIST* list = m_server->GetIpList();
        EXPECT_EQ(std::count(std::begin(list->valid), std::end(list->valid), 1), kMaxNetClients);

        // Every one of them gets the pictures.
        WriteGroup(0, 0);
        WriteGroup(0, 0);
        for (auto& client : clients) {
            LiveFrame frame;
            ASSERT_TRUE(ReadLiveFrame(*client, frame));
            EXPECT_EQ(frame.header.size, 8000u);
        }
        // When one leaves, a newcomer gets its place.
        clients.pop_back();
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_END));
        platform::testing::WaitUntil([&] { return m_server->GetClientCount() != kMaxNetClients; },
                                     std::chrono::seconds(2));
        clients.push_back(LiveClient(0x1));
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, ShutdownWakesEveryThreadWithoutWaitingForATimeOut)
{
    // Every wait endless: LandNetwork can only return by waking the threads.
    m_timeouts.liveWaitMs = platform::kInfinite;
    m_timeouts.playbackWaitMs = platform::kInfinite;
    m_timeouts.handshakeMs = platform::kInfinite;
    m_playBack.AddPicture(0, Time(2024, 3, 1, 10, 0, 0), true);
    Launch();
    auto live = LiveClient(0x1);       // waits for a picture that never comes
    auto liveNoInit = NewPeer();       // waits for its wanted channels
    liveNoInit->Login(NET_MODE_MONITOR);
    auto camera = NewPeer();           // waits for a command
    camera->Login(NET_MODE_MONITOR_CONTROL);
    auto silent = NewPeer();           // never logs in
    auto stream = NewPeer();           // paused playback
    stream->Login(NET_MODE_SEARCH);
    stream->SendRecord(NET_MONITOR_INIT{1});
    auto control = NewPeer();          // waits for a request
    control->Login(NET_MODE_SEARCH_CONTROL);
    control->SendRecord(SVR_NET_SEARCH_INIT{1});
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));

    m_server->LandNetwork();
    for (Peer* peer : {live.get(), liveNoInit.get(), camera.get(), silent.get(), stream.get(), control.get()})
        EXPECT_TRUE(peer->WaitClosed());
    EXPECT_EQ(m_server->GetClientCount(), 0u);
    EXPECT_EQ(CountThreads(), m_threadsBefore);
    for (int channel = 0; channel < kChannelCount; ++channel)
        EXPECT_GE(m_playBack.CloseStopCount(channel), 1);
    live.reset();
    liveNoInit.reset();
    camera.reset();
    silent.reset();
    stream.reset();
    control.reset();
    ExpectNothingLeft();
}

// The server's own threads while it runs: accept, playback liveness and
// the live dispatcher.
constexpr int kServerThreads = 3;

TEST_F(RobustnessTest, SilentPeersLockNobodyOutAndTheExcessIsDenied)
{
    // No handshake time-out: whatever gets in, gets in past the silent peers.
    m_timeouts.handshakeMs = platform::kInfinite;
    Launch();
    {
        const std::uint8_t denied[] = {0x06, 0x00, 0x00, 0xE0, 0xFF, 0xFF, 0x00, 0x00};
        std::vector<std::unique_ptr<Peer>> silent;
        for (int i = 0; i < kMaxNetConnections; ++i) {
            silent.push_back(NewPeer());
            ASSERT_TRUE(silent.back()->Connected());
        }
        // The 257th connection of the address is refused with its status ...
        Peer excess(m_port);
        const NET_CONNECT_ACK answer = excess.Login(NET_MODE_MONITOR_CONTROL);
        EXPECT_EQ(Bytes(&answer, sizeof answer), Bytes(denied, sizeof denied));
        EXPECT_TRUE(excess.WaitClosed());
        // ... as were those beyond the address's share, which hold no thread.
        const auto last = silent.back()->RecvRecord<NET_CONNECT_ACK>();
        EXPECT_EQ(Bytes(&last, sizeof last), Bytes(denied, sizeof denied));
        EXPECT_LE(CountThreads(), m_threadsBefore + kServerThreads + kMaxUnfinishedPerAddress);

        // A viewer of another address logs in meanwhile.
        Peer other(m_port, "127.0.0.2");
        ASSERT_TRUE(other.Connected());
        EXPECT_EQ(other.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);

        // Silent peers of many addresses fill every place: the next
        // connection is refused, and gets in once they are gone.
        for (int address = 3; address <= 9; ++address) {
            const std::string from = "127.0.0." + std::to_string(address);
            for (int i = 0; i < kMaxUnfinishedPerAddress; ++i)
                silent.push_back(std::make_unique<Peer>(m_port, from.c_str()));
        }
        Peer late(m_port, "127.0.0.10");
        const NET_CONNECT_ACK full = late.Login(NET_MODE_MONITOR_CONTROL);
        EXPECT_EQ(Bytes(&full, sizeof full), Bytes(denied, sizeof denied));
        silent.clear();
        EXPECT_TRUE(platform::testing::WaitUntil(
            [&] { return CountThreads() <= m_threadsBefore + kServerThreads + 1; }, std::chrono::seconds(20)));
        Peer afterwards(m_port, "127.0.0.10");
        EXPECT_EQ(afterwards.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, ABurstOfThirtyThreeLogInsIsServedInFull)
{
    Launch();
    {
        constexpr int kBurst = 33;
        std::vector<std::unique_ptr<Peer>> peers(kBurst);
        std::vector<KVSTATUS> statuses(kBurst, KVSTATUS_NET_SOCKET_FAILED);
        std::atomic<bool> go{false};
        std::vector<std::thread> viewers;
        for (int i = 0; i < kBurst; ++i)
            viewers.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                peers[i] = NewPeer();
                statuses[i] = peers[i]->Login(NET_MODE_MONITOR).status;
            });
        go = true;
        for (auto& viewer : viewers)
            viewer.join();
        for (int i = 0; i < kBurst; ++i)
            EXPECT_EQ(statuses[i], KVSTATUS_SUCCESS) << "log-in " << i;
        EXPECT_EQ(m_server->GetClientCount(), static_cast<std::uint32_t>(kBurst));
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, TheSixthWrongPasswordOfAnAddressWaitsWhileOtherAddressesAreNotSlowed)
{
    // Longer than the test: a throttled attempt is never checked.
    m_timeouts.loginDelayMs = 600'000;
    m_timeouts.maxLoginDelayMs = 600'000;
    platform::testing::RecordingTraceSink traces;
    Launch();
    {
        for (int i = 1; i <= kFreeLoginFailures; ++i) {
            Peer guess(m_port);
            EXPECT_EQ(guess.Login(NET_MODE_MONITOR_CONTROL, "admin", "guess-" + std::to_string(i)).status,
                      KVSTATUS_NET_INVALID_PASSWORD);
        }
        Peer sixth(m_port);
        NET_CONNECT_REQ request{};
        std::strcpy(request.id, "admin");
        std::strcpy(request.password, "guess-6");
        request.mode = NET_MODE_MONITOR_CONTROL;
        request.version = kNetProtocolVersion;
        ASSERT_TRUE(sixth.SendRecord(request));
        ASSERT_TRUE(platform::testing::WaitUntil(
            [&] { return traces.All().find("waits") != std::string::npos; }, std::chrono::seconds(20)));

        // A correct log-in of another address goes through at once.
        Peer other(m_port, "127.0.0.2");
        EXPECT_EQ(other.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);

        // The waiting attempt is let go unchecked and unanswered when the server stops.
        m_server->LandNetwork();
        NET_CONNECT_ACK answer{};
        EXPECT_FALSE(sixth.Recv(&answer, sizeof answer));
        for (const Command& login : m_recorder.CommandsWithCode(NET_COMMAND_LOGIN))
            EXPECT_NE(login.text, "guess-6");
        EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_LOGIN).size(), kFreeLoginFailures + 1u);
    }
    // Each failure is logged with the address and the id, never the password.
    const std::string log = traces.All();
    EXPECT_NE(log.find("\"admin\" from 127.0.0.1 (5 in a row)"), std::string::npos) << log;
    EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, AViewerThatStopsReadingIsDroppedWhileAnotherGetsEveryPicture)
{
    m_timeouts.sendMs = 1'000;
    Launch();
    {
        auto reader = LiveClient(0x1);
        auto stalled = LiveClient(0x1);
        platform::SetSocketBuffers(stalled->Socket(), 4096, 4096);
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START, 2));

        // Groups of one large intra picture; each completes the one before.
        auto write = [&](std::uint32_t serial) {
            auto picture = MakePicture(0, m_tr++, true, 150'000, serial);
            StoreLivePicture((*m_live)[0], picture.data(), static_cast<std::uint32_t>(picture.size()), 0);
            return picture;
        };
        std::vector<std::uint8_t> previous = write(0);
        bool dropped = false;
        for (std::uint32_t serial = 1; !dropped && serial < 2'000; ++serial) {
            std::vector<std::uint8_t> next = write(serial);
            LiveFrame frame;
            ASSERT_TRUE(ReadLiveFrame(*reader, frame));
            ASSERT_EQ(frame.payload, previous) << "picture " << serial - 1;
            previous = std::move(next);
            dropped = m_server->GetClientCount() == 1 && !m_recorder.CommandsWithCode(NET_COMMAND_LIVE_END).empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(dropped);
        EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_LIVE_END).size(), 1u);
        EXPECT_TRUE(stalled->WaitClosed());
        // The reader goes on as before.
        write(9'999);
        LiveFrame frame;
        ASSERT_TRUE(ReadLiveFrame(*reader, frame));
        EXPECT_EQ(frame.payload, previous);
    }
    ExpectNothingLeft();
}

TEST_F(RobustnessTest, WithoutAPlaybackInterfaceTheMonthIsEmpty)
{
    m_server->LandNetwork();
    CHarbor::Destroy();
    m_server = CHarbor::Instance();
    m_server->SetCallFromNet(&FakeRecorder::Callback);
    m_server->SetChannel(0xFFFF);
    m_server->SetPort(NET_MODE_MONITOR, 0);
    m_playBack.AddRecordedDay(2024, 3, 1);
    Launch();
    {
        auto stream = NewPeer();
        ASSERT_EQ(stream->Login(NET_MODE_SEARCH).status, KVSTATUS_SUCCESS);
        stream->SendRecord(NET_MONITOR_INIT{1});
        auto control = NewPeer();
        ASSERT_EQ(control->Login(NET_MODE_SEARCH_CONTROL).status, KVSTATUS_SUCCESS);
        control->SendRecord(SVR_NET_SEARCH_INIT{1});
        control->SendRecord(std::uint32_t{SEARCH_FUNCTION_MONTH});
        control->SendRecord(SVR_NET_SEARCH_MONTH_REQ{2024, 3});
        const auto answer = control->RecvRecord<NET_SEARCH_MONTH_ACK>();
        EXPECT_EQ(answer.type, 2u);
        EXPECT_EQ(answer.days, 0u);
    }
    ExpectNothingLeft();
}

} // namespace
} // namespace harbor_test
