// The stream client's live positions against a raw server that checks and
// sends exact bytes.
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <set>

#include "CameraCommand.h"
#include "TetherTestSupport.h"
#include "net/include/NetStatus.h"

namespace tether_test {
namespace {

// Each test gets one viewer, one raw server and one client. Serve builds the last two, Start
// launches a live position, and the checks poll with WaitUntil because statuses and pictures
// arrive on the client's own threads.
class TetherRawTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The client goes first, so it still has its server while it winds down. Resetting an
        // empty pointer does nothing, so this may run again after StopFirst or Fresh has already
        // run it.
        m_tether.reset();
        m_server.reset();
    }

    // Starts the raw server with `handler` and a client attached to it.
    void Serve(RawServer::Handler handler)
    {
        // The server comes first because Attach needs its port. The timeouts are copied from
        // m_timeouts here, so a test that changes them must do so before calling Serve.
        m_server = std::make_unique<RawServer>(std::move(handler));
        m_tether = std::make_unique<CTether>();
        m_tether->SetTimeouts(m_timeouts);
        m_viewer->Attach(*m_tether, m_server->Port());
    }

    // Returns the client's own answer: the tests expect 1 for a started position and 0 for a
    // refused one.
    int Start(int position)
    {
        return m_tether->FlightingConnect(position, kTetherLive);
    }

    // The ended status is reported from the position's own thread, so the count can still be above
    // zero when a test sees that status. Hence the polling instead of a single read.
    bool ThreadsEnded()
    {
        return WaitUntil([&] { return m_tether->GetThreadCount() == 0; });
    }

    // Keeps the reports in the order they are returned, so comparing the whole vector also catches
    // an extra, missing or reordered status.
    std::vector<int> LiveStatuses(int position)
    {
        std::vector<int> statuses;
        for (const Status& status : m_viewer->StatusesOf(kTetherLive, position))
            statuses.push_back(status.status);
        return statuses;
    }

    // Declared after the locals a server handler uses: the client and the
    // server stop before those locals go, also when an assertion returns early.
    struct StopFirst {
        TetherRawTest* test;
        // Locals are destroyed in reverse order, so this runs before the older locals go. After a
        // Fresh in the same scope it finds both pointers empty.
        ~StopFirst() { test->TearDown(); }
    };

    // Ends the client and the server and takes a new viewer, for the next case of a table.
    void Fresh()
    {
        // The client must be stopped before its viewer is replaced, since its callbacks record
        // into the viewer.
        TearDown();
        m_viewer = std::make_unique<FakeViewer>();
    }

    TetherTimeouts m_timeouts = TestTimeouts();
    // Declared before the client, so that on destruction the viewer outlives it.
    std::unique_ptr<FakeViewer> m_viewer = std::make_unique<FakeViewer>();
    std::unique_ptr<RawServer> m_server;
    std::unique_ptr<CTether> m_tether;
};

// Logs a live stream in and reads its wanted mask; false when the connection
// is not a live stream (left once the client closes it) or failed.
bool AcceptLiveStream(int fd, const NET_CONNECT_REQ& request, NET_MONITOR_INIT* init)
{
    if (!AcceptLogIn(fd, request))
        return false;
    // A control connection sends no wanted mask. It is held open here until the client closes it,
    // because returning from a handler ends its connection.
    if (request.mode != NET_MODE_MONITOR) {
        WaitClosed(fd);
        return false;
    }
    // Anything short of the full structure within kGuardMs counts as a failure.
    return platform::RecvAll(fd, init, sizeof *init, kGuardMs) == platform::SocketResult::Ok;
}

// A live server that sends `frames` (header and payload bytes) after the
// client's wanted mask, then waits for the client to go.
RawServer::Handler LiveServer(std::vector<std::vector<std::uint8_t>> frames, std::atomic<std::uint32_t>* wanted = nullptr)
{
    // The closure owns the frames, so they live as long as the handler, and each live connection
    // gets the full list. `wanted` is only a pointer: its target must outlive the server.
    return [frames = std::move(frames), wanted](int fd, const NET_CONNECT_REQ& request) {
        NET_MONITOR_INIT init{};
        if (!AcceptLiveStream(fd, request, &init))
            return;
        // Stored before any frame goes out, so a test that has received a picture can already read
        // the mask.
        if (wanted)
            wanted->store(init.wanted);
        for (const auto& frame : frames)
            if (!platform::SendAll(fd, frame.data(), frame.size()))
                return;
        // Returning at once would close the stream, and the client would report an ended position
        // the test did not ask for.
        WaitClosed(fd);
    };
}

// The announced size is separate from the payload, so a test can build a header that disagrees
// with the bytes behind it.
std::vector<std::uint8_t> LiveFrame(int channel, std::uint32_t kind, std::uint16_t resolution,
                                    const std::vector<std::uint8_t>& payload, std::uint32_t announced)
{
    // One resolution value fills both resolution fields of the header.
    const NET_MONITOR_FRAME_HEADER header{channel, announced, resolution, resolution, kind};
    std::vector<std::uint8_t> bytes(sizeof header + payload.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!payload.empty())
        std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
    return bytes;
}

// The honest variant: the header announces exactly the size of the picture it carries, and the
// serial lets the receiver tell which picture arrived.
std::vector<std::uint8_t> LiveFrame(int channel, std::uint32_t serial, std::size_t size, std::uint16_t resolution = 2)
{
    const auto picture = MakePicture(channel, serial, size);
    return LiveFrame(channel, NET_FRAME_KIND_PICTURE, resolution, picture, static_cast<std::uint32_t>(picture.size()));
}

// Each row gives one log-in answer and the full list of statuses it must cause. The handler also
// checks that the client sends nothing more after that answer.
TEST_F(TetherRawTest, LogInAnswersReachTheLiveCallbackAndEveryRefusalEndsThePosition)
{
    struct Case {
        KVSTATUS status;
        // One bit for each channel the server offers. In the first row 0xFFFF without bit 5 is
        // 0xFFDF, so only the channel that position 5 asks for is withheld.
        std::uint32_t offered;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {KVSTATUS_SUCCESS, 0xFFFF & ~(1u << 5), {TETHER_STATUS_NOT_OFFERED, TETHER_STATUS_ENDED}},
        {KVSTATUS_NET_INVALID_PASSWORD, 0xFFFF, {TETHER_STATUS_INVALID_PASSWORD, TETHER_STATUS_ENDED}},
        {KVSTATUS_NET_VERSION_MISMATCH, 0xFFFF, {TETHER_STATUS_VERSION_MISMATCH, TETHER_STATUS_ENDED}},
        {KVSTATUS_NET_ACCESS_DENIED, 0xFFFF, {TETHER_STATUS_ACCESS_DENIED, TETHER_STATUS_ENDED}},
        // A live position hears of a busy playback on the live callback.
        {KVSTATUS_NET_PLAYBACK_BUSY, 0xFFFF, {TETHER_STATUS_PLAYBACK_BUSY, TETHER_STATUS_ENDED}},
        // A status no one knows ends the position without its own report.
        {0x12345678, 0xFFFF, {TETHER_STATUS_ENDED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        // -1 means the handler has not finished, 0 that no byte followed the answer, and 1 that
        // one did.
        std::atomic<int> initBytes{-1};
        StopFirst stopFirst{this};
        Serve([&](int fd, const NET_CONNECT_REQ&) {
            const NET_CONNECT_ACK answer{c.status, c.offered};
            platform::SendAll(fd, &answer, sizeof answer);
            // Nothing may follow a refusal or an unoffered channel.
            std::uint8_t byte = 0;
            // A result other than Ok, be it a close or a timeout, counts as silence from the
            // client.
            initBytes = platform::RecvAll(fd, &byte, 1, kGuardMs) == platform::SocketResult::Ok ? 1 : 0;
        });
        ASSERT_EQ(Start(5), 1);
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 5));
        EXPECT_TRUE(ThreadsEnded());
        EXPECT_EQ(LiveStatuses(5), c.statuses);
        // The server thread may store its result a little after the client has ended, so the test
        // waits for it to leave -1 before comparing.
        EXPECT_TRUE(WaitUntil([&] { return initBytes.load() >= 0; }));
        EXPECT_EQ(initBytes.load(), 0);
        EXPECT_EQ(m_viewer->live.active[5].load(), 0);
        Fresh();
    }
}

// One started position opens two connections. Both must carry the viewer's credentials and the
// protocol version, and they must differ in mode.
TEST_F(TetherRawTest, AStreamAndItsControlConnectionLogInWithTheirOwnModes)
{
    std::mutex lock;
    std::vector<NET_CONNECT_REQ> requests;
    std::atomic<std::uint32_t> wanted{0};
    // The empty list makes a server that sends no frames: it only records the mask and keeps the
    // stream open.
    auto live = LiveServer({}, &wanted);
    StopFirst stopFirst{this};
    Serve([&, live](int fd, const NET_CONNECT_REQ& request) {
        {
            // The lock covers only the push. The call to live below blocks until the client
            // leaves, so holding the lock across it would stall the second connection and the
            // polling test.
            std::lock_guard guard(lock);
            requests.push_back(request);
        }
        live(fd, request);
    });
    // Position and channel differ on purpose: a mask built from the position would be 1 << 7
    // instead of 1 << 11.
    m_viewer->channels[7] = 11;
    m_tether->SetChannelData(7, 11);
    ASSERT_EQ(Start(7), 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return requests.size() == 2 && wanted.load() != 0;
    }));
    // The viewer's log-in answer turned the channel number into its mask.
    EXPECT_EQ(wanted.load(), 1u << 11);
    // A set drops duplicates, so two log-ins with the same mode would leave one element and fail
    // the comparison below.
    std::set<std::int32_t> modes;
    for (const NET_CONNECT_REQ& request : requests) {
        // Packed: the fields are copied before they are compared.
        const std::int32_t mode = request.mode;
        const std::int32_t version = request.version;
        modes.insert(mode);
        EXPECT_STREQ(request.id, "admin");
        EXPECT_STREQ(request.password, "1234");
        EXPECT_EQ(version, kNetProtocolVersion);
    }
    EXPECT_EQ(modes, (std::set<std::int32_t>{NET_MODE_MONITOR, NET_MODE_MONITOR_CONTROL}));
    // The viewer's own request is left as the viewer filled it.
    const std::int32_t viewerMode = m_viewer->requests[7].mode;
    EXPECT_EQ(viewerMode, 0);
    EXPECT_EQ(m_viewer->live.startingPosition.load(), 7);
    EXPECT_NE(m_viewer->live.threadHandle[7].load(), 0u);
}

// Sends a channel name and then four pictures, and checks that the frames take turns in the two
// buffers whatever their kind.
TEST_F(TetherRawTest, LivePicturesAlternateBetweenTwoBuffersWithTheirHeaderFields)
{
    std::vector<std::vector<std::uint8_t>> frames;
    const std::string name = "Lobby";
    frames.push_back(LiveFrame(3, NET_FRAME_KIND_CHANNEL_NAME, 4, std::vector<std::uint8_t>(name.begin(), name.end()),
                               static_cast<std::uint32_t>(name.size())));
    // Serials 0 to 3 get sizes 1000, 1500, 2000 and 2500, so a mixed-up picture shows in both its
    // size and its serial.
    for (std::uint32_t serial = 0; serial < 4; ++serial)
        frames.push_back(LiveFrame(3, serial, 1'000 + serial * 500, 4));
    Serve(LiveServer(frames));
    ASSERT_EQ(Start(3), 1);
    ASSERT_TRUE(m_viewer->WaitPictures(3, 5));

    const auto pictures = m_viewer->Pictures(3);
    EXPECT_EQ(pictures[0].kind, NET_FRAME_KIND_CHANNEL_NAME);
    EXPECT_EQ(pictures[0].text, name);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        // The first goes into buffer 1, the one not filled last.
        EXPECT_EQ(pictures[i].buffer, i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(pictures[i].resolution, 4);
        // The name took index 0, so a picture's serial is its index less one. For example, index 3
        // has serial 2, size 2000 and buffer 0.
        if (i == 0)
            continue;
        EXPECT_EQ(pictures[i].kind, NET_FRAME_KIND_PICTURE);
        EXPECT_EQ(pictures[i].size, 1'000 + (i - 1) * 500);
        EXPECT_TRUE(pictures[i].info.intact);
        EXPECT_EQ(pictures[i].info.serial, i - 1);
    }
    // The server still holds the stream open, so no ended status may have been reported yet.
    EXPECT_EQ(LiveStatuses(3), (std::vector<int>{TETHER_STATUS_LOGGED_IN}));
}

// The row at the limit must be delivered whole. The others must end the position on the strength
// of the header alone, with no picture handed over.
TEST_F(TetherRawTest, HeadersBeyondTheLimitsEndThePosition)
{
    struct Case {
        const char* what;
        int channel;
        std::uint32_t size;
        bool delivered;
    };
    // The server's largest live picture (an intra picture) is accepted.
    const Case cases[] = {
        {"largest live picture", 2, kMaxLiveIntraSize, true},
        {"one byte more", 2, kMaxLiveIntraSize + 1, false},
        {"channel 16", 16, 100, false},
        {"negative channel", -1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The payload stops at the limit even when the header announces more. In the second row
        // the header is one byte above what is sent, so the client has to judge the announced
        // size.
        const auto picture = MakePicture(2, 9, std::min<std::uint32_t>(c.size, kMaxLiveIntraSize));
        auto frame = LiveFrame(c.channel, NET_FRAME_KIND_PICTURE, 2, picture, c.size);
        // The handler owns its copy of the frame and uses no local of this test, so no StopFirst
        // is needed.
        Serve(LiveServer({frame}));
        m_viewer->channels[2] = 2;
        ASSERT_EQ(Start(2), 1);
        if (c.delivered) {
            ASSERT_TRUE(m_viewer->WaitPictures(2, 1));
            EXPECT_TRUE(m_viewer->Pictures(2)[0].info.intact);
            EXPECT_EQ(m_viewer->Pictures(2)[0].size, c.size);
            // After an accepted picture the stream would simply go on, so the test ends the
            // position itself. In the other rows the client must end it unasked.
            m_tether->LandingConnect(kTetherLive, 2);
        }
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 2));
        EXPECT_TRUE(ThreadsEnded());
        EXPECT_EQ(m_viewer->Pictures(2).size(), c.delivered ? 1u : 0u);
        Fresh();
    }
}

// Each server breaks the protocol at a different stage. The position must end, deliver no picture
// and give back its threads and descriptors.
TEST_F(TetherRawTest, BadServersEndThePositionAndLeaveNothingBehind)
{
    struct Case {
        const char* what;
        RawServer::Handler handler;
    };
    // A fixed pattern, the same in each run: the bytes start 41, 138, 235, 76, the last being 332
    // cut to eight bits.
    const auto garbage = [](std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 97 + 41);
        return bytes;
    };
    const Case cases[] = {
        {"garbage instead of an answer",
         [&](int fd, const NET_CONNECT_REQ&) {
             const auto bytes = garbage(5);
             platform::SendAll(fd, bytes.data(), bytes.size());
         }},
        {"garbage instead of frames", LiveServer({garbage(4'096)})},
        {"a picture cut off",
         [&](int fd, const NET_CONNECT_REQ& request) {
             // Only the live connection gets the broken picture. The control connection stays
             // open, so it cannot be what ends the position.
             if (!AcceptLogIn(fd, request) || request.mode != NET_MODE_MONITOR) {
                 WaitClosed(fd);
                 return;
             }
             NET_MONITOR_INIT init{};
             platform::RecvAll(fd, &init, sizeof init, kGuardMs);
             auto frame = LiveFrame(0, 1, 50'000);
             // The header still announces 50,000 bytes, but only half of the frame is sent before
             // the handler returns and the connection closes.
             frame.resize(frame.size() / 2);
             platform::SendAll(fd, frame.data(), frame.size());
         }},
        {"closed at once", [](int, const NET_CONNECT_REQ&) {}},
    };
    // Outside the loop here, because the handlers use `garbage` and `cases`, which outlive a
    // single round.
    StopFirst stopFirst{this};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server = std::make_unique<RawServer>(c.handler);
        // Counted after the server exists and before the client does, so the baseline holds the
        // server's own descriptors but none of the client's. Serve would create both in one go and
        // leave no place for this.
        const int descriptors = platform::testing::CountOpenDescriptors();
        m_tether = std::make_unique<CTether>();
        m_tether->SetTimeouts(m_timeouts);
        m_viewer->Attach(*m_tether, m_server->Port());
        ASSERT_EQ(Start(0), 1);
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 0));
        EXPECT_TRUE(ThreadsEnded());
        EXPECT_TRUE(m_viewer->Pictures(0).empty());
        EXPECT_EQ(m_viewer->live.active[0].load(), 0);
        // The client must be gone before the second count, or descriptors it still rightly holds
        // would look like leaks.
        m_tether.reset();
        EXPECT_TRUE(WaitUntil([&] { return m_server->Busy() == 0; }));
        // The server may still be accepting a connection the client already
        // closed; its descriptor closes soon after, a leaked one never does.
        WaitUntil([&] { return platform::testing::CountOpenDescriptors() == descriptors; });
        // The wait above does not fail the test by itself. This comparison does, and it prints
        // both counts.
        EXPECT_EQ(platform::testing::CountOpenDescriptors(), descriptors);
        Fresh();
    }
}

// Starts all positions without waiting between them, so a channel mixed up between positions shows
// as a wrong set of masks.
TEST_F(TetherRawTest, PositionsStartingTogetherEachAskForTheirOwnChannel)
{
    std::mutex lock;
    // A multiset keeps duplicates, so two positions asking for the same channel cannot pass as
    // one.
    std::multiset<std::uint32_t> masks;
    StopFirst stopFirst{this};
    Serve([&](int fd, const NET_CONNECT_REQ& request) {
        if (!AcceptLogIn(fd, request))
            return;
        if (request.mode == NET_MODE_MONITOR) {
            NET_MONITOR_INIT init{};
            if (platform::RecvAll(fd, &init, sizeof init, kGuardMs) == platform::SocketResult::Ok) {
                std::lock_guard guard(lock);
                masks.insert(init.wanted);
            }
        }
        WaitClosed(fd);
    });
    for (int position = 0; position < kChannelCount; ++position) {
        // With 16 channels, positions 0, 1, 2 and 3 get channels 3, 8, 13 and 2 (18 % 16). Each
        // channel comes up once, and no position gets its own number.
        m_viewer->channels[position] = (position * 5 + 3) % kChannelCount;
        m_tether->SetChannelData(position, m_viewer->channels[position]);
    }
    for (int position = 0; position < kChannelCount; ++position)
        ASSERT_EQ(Start(position), 1);
    // The masks arrive in whatever order the connections get through, so the test waits for the
    // full count and then compares without regard to order.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return masks.size() == kChannelCount;
    }));
    std::multiset<std::uint32_t> expected;
    for (int position = 0; position < kChannelCount; ++position)
        expected.insert(1u << m_viewer->channels[position]);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(masks, expected);
    }
}

// The first position runs without a frame-rate callback and the second with one, so a missing
// callback must neither stop the quality report nor be called.
TEST_F(TetherRawTest, QualityWordsAreSplitForBothCallbacksAndAMissingFrameRateCallbackIsSkipped)
{
    const auto handler = [](int fd, const NET_CONNECT_REQ& request) {
        const NET_CONNECT_ACK answer{KVSTATUS_SUCCESS, 0xFFFF};
        platform::SendAll(fd, &answer, sizeof answer);
        if (request.mode == NET_MODE_MONITOR) {
            NET_CONNECT_IMAGE_QUALITY quality{};
            // Each word packs a frame rate and a quality that vary differently by channel. Channel
            // 3, for example, gets rate 10 and quality 8, so swapped halves would show.
            for (int channel = 0; channel < kChannelCount; ++channel)
                quality.quality[channel] = MakeImageQuality(channel % 2 == 0 ? 5 : 10, 5 + channel % 10);
            platform::SendAll(fd, &quality, sizeof quality);
        }
        WaitClosed(fd);
    };
    Serve(handler);
    // The viewer sets no frame-rate callback.
    ASSERT_EQ(Start(1), 1);
    // Position 1 must have had its report before the frame-rate callback is set, otherwise its
    // rates could reach that callback too.
    ASSERT_TRUE(WaitUntil([&] { return m_viewer->Qualities().size() == 1; }));

    m_viewer->ListenFrameRates(*m_tether);
    ASSERT_EQ(Start(4), 1);
    ASSERT_TRUE(WaitUntil([&] { return m_viewer->FrameRates().size() == 1; }));
    // Both positions receive the same words, so it does not matter whose report is the last one.
    const auto quality = m_viewer->Qualities().back();
    const auto rates = m_viewer->FrameRates().back();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        EXPECT_EQ(quality[channel], 5 + channel % 10);
        EXPECT_EQ(rates[channel], channel % 2 == 0 ? 5 : 10);
    }
}

// Covers the two places where a position can be stuck after its log-in: waiting for frames, or
// waiting for the viewer's mask. LandingConnect must get it out of both.
TEST_F(TetherRawTest, LandingEndsAPositionThatWaitsForTheServerOrForTheViewer)
{
    struct Case {
        const char* what;
        bool viewerAnswers;
    };
    // A silent server after the log-in; a viewer that never hands over the mask.
    const Case cases[] = {{"silent server", true}, {"silent viewer", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> loggedIn{0};
        StopFirst stopFirst{this};
        Serve([&](int fd, const NET_CONNECT_REQ& request) {
            AcceptLogIn(fd, request);
            loggedIn.fetch_add(1);
            WaitClosed(fd);
        });
        // Set before Start, since the log-in status that the viewer would answer can come at any
        // time after it.
        m_viewer->answerLogIn = c.viewerAnswers;
        ASSERT_EQ(Start(6), 1);
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_LOGGED_IN, 6));
        // With an answer from the viewer, the live and the control connection both log in, which
        // makes two. Without the mask the position never gets as far as the control connection, so
        // the count stays at one.
        ASSERT_TRUE(WaitUntil([&] { return loggedIn.load() == (c.viewerAnswers ? 2 : 1); }));
        EXPECT_EQ(m_tether->LandingConnect(kTetherLive, 6), 1);
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 6));
        EXPECT_TRUE(ThreadsEnded());
        Fresh();
    }
}

TEST_F(TetherRawTest, ARestartedPositionStreamsAgain)
{
    // Shared by all connections, so the numbering runs on across the restart.
    std::atomic<std::uint32_t> serial{0};
    StopFirst stopFirst{this};
    Serve([&](int fd, const NET_CONNECT_REQ& request) {
        NET_MONITOR_INIT init{};
        if (!AcceptLiveStream(fd, request, &init))
            return;
        for (;;) {
            const auto frame = LiveFrame(9, serial.fetch_add(1), 2'000);
            // The only way out of the loop: the send fails once the client has closed its end.
            if (!platform::SendAll(fd, frame.data(), frame.size()))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_EQ(Start(9), 1);
    ASSERT_TRUE(m_viewer->WaitPictures(9, 3));
    // Started again while running: the old connections go first.
    ASSERT_EQ(Start(9), 1);
    ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 9));
    // Taken after the first run has reported its end, so the three further pictures must come from
    // the new connection.
    const std::size_t before = m_viewer->Pictures(9).size();
    ASSERT_TRUE(m_viewer->WaitPictures(9, before + 3));
    // One thread for the stream and one for the control connection. A higher count would mean that
    // the first pair is still running.
    EXPECT_EQ(m_tether->GetThreadCount(), 2);
    m_tether->LandingConnect(kTetherLive, 9);
    // Asks for the second ended report, because the restart already caused one that would satisfy
    // a plain wait.
    ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 9, 2));
    EXPECT_TRUE(ThreadsEnded());
}

// A restart waits for the old thread to end. If that thread asks for a restart from its own
// callback it would be waiting for itself, so the client must answer 0 at once.
TEST_F(TetherRawTest, AViewerRestartingAPositionFromItsCallbackIsRefusedWhileAnotherRestartWaits)
{
    std::atomic<std::uint32_t> serial{0};
    std::mutex lock;
    std::vector<int> fromCallback;
    // Limits the callback's attempt to the restart under test. The ended status at tear-down must
    // not trigger another one.
    std::atomic<bool> restarting{false};
    StopFirst stopFirst{this};
    Serve([&](int fd, const NET_CONNECT_REQ& request) {
        if (!AcceptLogIn(fd, request) || request.mode != NET_MODE_MONITOR) {
            WaitClosed(fd);
            return;
        }
        NET_MONITOR_INIT init{};
        if (platform::RecvAll(fd, &init, sizeof init, kGuardMs) != platform::SocketResult::Ok)
            return;
        for (;;) {
            const auto frame = LiveFrame(3, serial.fetch_add(1), 500);
            if (!platform::SendAll(fd, frame.data(), frame.size()))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    m_viewer->onStatus = [&](int kind, int status, int position) {
        if (restarting.load() && kind == kTetherLive && status == TETHER_STATUS_ENDED && position == 3) {
            // The position's own thread, while this thread's restart waits for it.
            const int result = m_tether->FlightingConnect(3, kTetherLive);
            // Taken only after FlightingConnect has returned, so the lock is not held during a
            // call into the client.
            std::lock_guard guard(lock);
            fromCallback.push_back(result);
        }
    };
    ASSERT_EQ(Start(3), 1);
    ASSERT_TRUE(m_viewer->WaitPictures(3, 2));
    restarting = true;
    // Returns only when the old position has ended, callback included, so the flag can be cleared
    // right after it.
    ASSERT_EQ(Start(3), 1);
    restarting = false;
    {
        std::lock_guard guard(lock);
        // Exactly one entry, and it is a refusal. An empty list would mean that the callback never
        // tried.
        EXPECT_EQ(fromCallback, std::vector<int>{0});
    }
    const std::size_t before = m_viewer->Pictures(3).size();
    EXPECT_TRUE(m_viewer->WaitPictures(3, before + 2));
}

// --- The control connection ------------------------------------------------------------------

class TetherControlTest : public TetherRawTest {
protected:
    // Serves a live position and hands the control connection's bytes to
    // the test through Received().
    void ServeControl()
    {
        // The handler uses members of this class, which are destroyed before the base's server.
        // TearDown stops the server ahead of that.
        Serve([this](int fd, const NET_CONNECT_REQ& request) {
            if (!AcceptLogIn(fd, request))
                return;
            if (request.mode != NET_MODE_MONITOR_CONTROL) {
                WaitClosed(fd);
                return;
            }
            std::uint8_t buffer[512];
            for (;;) {
                // Takes whatever has arrived, because the test, not the handler, knows how many
                // bytes to expect. Zero means the client closed, and a negative value is an error;
                // both end the loop.
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                // Taken after recv, so that a quiet connection does not block Received.
                std::lock_guard lock(m_lock);
                m_received.insert(m_received.end(), buffer, buffer + got);
            }
            m_controlClosed = true;
        });
    }

    // Returns a copy, so callers can examine the bytes while the handler goes on adding to them.
    std::vector<std::uint8_t> Received()
    {
        std::lock_guard lock(m_lock);
        return m_received;
    }

    // More bytes than asked for also satisfy this. A test that needs an exact amount pauses and
    // reads again.
    bool WaitReceived(std::size_t count)
    {
        return WaitUntil([&] { return Received().size() >= count; });
    }

    void StartControlled(int position)
    {
        ASSERT_EQ(Start(position), 1);
        ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_LOGGED_IN, position));
        // The control connection is up once the server has seen its log-in.
        ASSERT_TRUE(WaitUntil([&] { return m_server->Busy() == 2; }));
    }

    std::mutex m_lock;
    std::vector<std::uint8_t> m_received;
    // Set after the last byte has been stored, so a test that sees it true can rely on Received
    // being complete.
    std::atomic<bool> m_controlClosed{false};
};

std::vector<std::uint8_t> ControlBytes(const NET_MONITOR_CONTROL& control)
{
    std::vector<std::uint8_t> bytes(sizeof control);
    std::memcpy(bytes.data(), &control, sizeof control);
    return bytes;
}

// The expected stream is 279 bytes: a 12-byte command, its text in a fixed field of 255 bytes, and
// the second 12-byte command.
TEST_F(TetherControlTest, ATextThenACameraCommandGoOutAsTheyWereIssued)
{
    ServeControl();
    StartControlled(4);
    const NET_MONITOR_CONTROL text{4, 0, NET_CONTROL_TEXT};
    const NET_MONITOR_CONTROL up{4, 10, CAM_UP};
    // Issued back to back, before the control thread can send the first.
    m_tether->CommandToRemote(4, text, false, "Back door open");
    m_tether->CommandToRemote(4, up, false, nullptr);
    ASSERT_TRUE(WaitReceived(12 + 255 + 12));
    // Gives surplus bytes time to arrive, so the exact size check below can catch them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto bytes = Received();
    ASSERT_EQ(bytes.size(), 12u + 255u + 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12), ControlBytes(text));
    std::string sent(bytes.begin() + 12, bytes.begin() + 12 + 255);
    // The text has 14 characters, so 241 zero bytes must fill the rest of its field.
    EXPECT_EQ(sent, std::string("Back door open") + std::string(255 - 14, '\0'));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 267, bytes.end()), ControlBytes(up));
}

TEST_F(TetherControlTest, ALongTextIsCutTo254CharactersAndEndsWithItsTerminator)
{
    ServeControl();
    StartControlled(0);
    const std::string text(400, 'x');
    // 400 characters do not fit the 255-byte field: 254 are kept and the last byte, at offset 266
    // of the stream, is the terminator.
    m_tether->CommandToRemote(0, NET_MONITOR_CONTROL{0, 0, NET_CONTROL_TEXT}, false, text.c_str());
    ASSERT_TRUE(WaitReceived(12 + 255));
    const auto bytes = Received();
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + 254), std::string(254, 'x'));
    EXPECT_EQ(bytes[12 + 254], 0);
}

TEST_F(TetherControlTest, AnIdleControlConnectionSendsZeroKeepAlives)
{
    // Must come before ServeControl, which passes the timeouts to the new client.
    m_timeouts.keepAliveMs = 200;
    ServeControl();
    StartControlled(8);
    // 24 bytes are two keep-alives, which shows that they repeat. Each is a whole 12-byte command
    // of zeros.
    ASSERT_TRUE(WaitReceived(24));
    const auto bytes = Received();
    EXPECT_EQ(bytes.size() % 12, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 24), std::vector<std::uint8_t>(24, 0));
}

TEST_F(TetherControlTest, ADisconnectCommandClosesTheControlConnectionAndStopsThePosition)
{
    ServeControl();
    StartControlled(12);
    // The third argument turns the command into a disconnect; the other control tests pass false.
    m_tether->CommandToRemote(12, NET_MONITOR_CONTROL{12, 3, CAM_LEFT}, true, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_controlClosed.load(); }));
    // Carried out instead of sent.
    EXPECT_TRUE(Received().empty());
    ASSERT_TRUE(m_viewer->WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 12));
    EXPECT_TRUE(ThreadsEnded());
    EXPECT_EQ(m_viewer->live.active[12].load(), 0);
}

TEST_F(TetherControlTest, CommandsForPositionsWithoutAControlConnectionAreIgnored)
{
    ServeControl();
    StartControlled(2);
    // Two positions out of range, one never started, and last the only one with a control
    // connection. The valid command shows that the path works, so the silence of the others means
    // something.
    m_tether->CommandToRemote(16, NET_MONITOR_CONTROL{0, 1, CAM_UP}, false, nullptr);
    m_tether->CommandToRemote(-1, NET_MONITOR_CONTROL{0, 1, CAM_UP}, false, nullptr);
    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{3, 1, CAM_UP}, false, nullptr);
    m_tether->CommandToRemote(2, NET_MONITOR_CONTROL{2, 7, CAM_ZOOM_IN}, false, nullptr);
    ASSERT_TRUE(WaitReceived(12));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Received(), ControlBytes(NET_MONITOR_CONTROL{2, 7, CAM_ZOOM_IN}));
}

// --- Set-up ----------------------------------------------------------------------------------------

TEST(TetherSetupTest, SetInterfaceKeepsEachItemBeforeTestingTheNext)
{
    CTether tether;
    NET_CONNECT_REQ request{};
    // The remaining entries are null. SetInterface is tested only for the arrays it is given, not
    // for what they hold.
    NET_CONNECT_REQ* requests[kTetherPositionCount] = {&request};
    platform::Event event(platform::ResetMode::Manual);
    platform::Event* events[kTetherPositionCount] = {&event};
    EXPECT_EQ(tether.SetInterface(kTetherLive, nullptr, events, events, &event), -1);
    EXPECT_EQ(tether.SetInterface(kTetherLive, requests, nullptr, events, &event), -2);
    // A missing last argument gives -3 and a missing fourth one gives -4, so the codes do not
    // follow the order of the parameters.
    EXPECT_EQ(tether.SetInterface(kTetherLive, requests, events, events, nullptr), -3);
    EXPECT_EQ(tether.SetInterface(kTetherLive, requests, events, nullptr, &event), -4);
    EXPECT_EQ(tether.SetInterface(kTetherLive, requests, events, events, &event), 2);
    // Playback has its own codes and gets null as its fourth argument throughout: the call below
    // with everything else in place still returns 2.
    EXPECT_EQ(tether.SetInterface(kTetherPlayback, nullptr, events, nullptr, &event), -11);
    EXPECT_EQ(tether.SetInterface(kTetherPlayback, requests, nullptr, nullptr, &event), -12);
    EXPECT_EQ(tether.SetInterface(kTetherPlayback, requests, events, nullptr, nullptr), -13);
    EXPECT_EQ(tether.SetInterface(kTetherPlayback, requests, events, nullptr, &event), 2);
    EXPECT_EQ(tether.SetInterface(7, requests, events, events, &event), -20);
    EXPECT_FALSE(tether.SetCallbackProc(3, [](int, int, std::uint32_t) {}));
    EXPECT_FALSE(tether.SetCallbackProc(kTetherLive, nullptr));
    EXPECT_TRUE(tether.SetCallbackProc(kTetherPlayback, [](int, int, std::uint32_t) {}));
    EXPECT_EQ(tether.SetThreadInfo(nullptr, nullptr), 1);
    EXPECT_EQ(tether.IndexFull(1, 2, 3), nullptr);
}

TEST(TetherSetupTest, NothingStartsWithoutTheViewersRecords)
{
    CTether tether;
    EXPECT_EQ(tether.FlightingConnect(0, kTetherLive), 0);
    EXPECT_EQ(tether.FlightingConnect(0, kTetherPlayback), 0);
    FakeViewer viewer;
    // The port is never contacted, because each start that follows is refused for its position or
    // kind.
    viewer.Attach(tether, 1);
    EXPECT_EQ(tether.FlightingConnect(17, kTetherLive), 0);
    EXPECT_EQ(tether.FlightingConnect(-1, kTetherLive), 0);
    EXPECT_EQ(tether.FlightingConnect(0, 5), 0);
    EXPECT_EQ(tether.LandingConnect(1, 0), 1);
    EXPECT_EQ(tether.GetThreadCount(), 0);
}

TEST(TetherSetupTest, AnUnreachableServerReportsNoConnection)
{
    std::uint16_t port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The socket closes at the end of
        // this scope, leaving a port number that nobody listens on.
        platform::Socket probe(platform::ListenTcp(0, 1, &port, true));
    }
    FakeViewer viewer;
    auto tether = std::make_unique<CTether>();
    tether->SetTimeouts(TestTimeouts());
    viewer.Attach(*tether, port);
    // Names under .invalid are reserved and never resolve, so position 1 fails at the name lookup
    // while position 0 fails at the connect.
    std::strcpy(viewer.live.hostName[1], "no.such.host.invalid");
    ASSERT_EQ(tether->FlightingConnect(0, kTetherLive), 1);
    ASSERT_EQ(tether->FlightingConnect(1, kTetherLive), 1);
    EXPECT_TRUE(viewer.WaitStatus(kTetherLive, TETHER_STATUS_NO_CONNECTION, 0));
    EXPECT_TRUE(viewer.WaitStatus(kTetherLive, TETHER_STATUS_NO_CONNECTION, 1));
    EXPECT_TRUE(WaitUntil([&] { return tether->GetThreadCount() == 0; }));
    // The failed connection is the only report: no ended status follows it.
    EXPECT_EQ(viewer.StatusesOf(kTetherLive, 0).size(), 1u);
    EXPECT_EQ(viewer.live.active[0].load(), 0);
}

TEST(TetherSetupTest, AThrowingCallbackDoesNotStopThePosition)
{
    std::atomic<int> calls{0};
    RawServer server(LiveServer({LiveFrame(0, 1, 100), LiveFrame(0, 2, 100)}));
    FakeViewer viewer;
    {
        // The inner scope ends the client while the server, the viewer and the counter its
        // callbacks use still exist.
        CTether tether;
        tether.SetTimeouts(TestTimeouts());
        viewer.Attach(tether, server.Port());
        tether.SetCallbackProcIQ([&](const int*) {
            calls.fetch_add(1);
            throw std::runtime_error("viewer fault");
        });
        // Throws after it has handed over the mask.
        tether.SetCallbackProc(kTetherLive, [&](int status, int position, std::uint32_t) {
            if (status == TETHER_STATUS_LOGGED_IN) {
                // The channel is stored before the event is set, since the event tells the waiting
                // position that its channel is ready.
                tether.SetChannelData(position, 1);
                tether.SetChannelEvent();
                // An int is not a std::exception, unlike the runtime_error above, so the client
                // has to catch exceptions of any type.
                throw 42;
            }
        });
        ASSERT_EQ(tether.FlightingConnect(0, kTetherLive), 1);
        // The second picture shows that the stream kept running after both callbacks had thrown.
        EXPECT_TRUE(viewer.WaitPictures(0, 2));
        EXPECT_EQ(calls.load(), 1);
    }
}

} // namespace
} // namespace tether_test
