// The stream client's playback against a raw server that checks and sends
// exact bytes.
#include <cstring>

#include "TetherTestSupport.h"
#include "net/include/NetStatus.h"
#include "platform/LocalTime.h"

namespace tether_test {
namespace {

using platform::testing::MakeSystemTime;

// Copies the object as it lies in memory, padding and byte order included, so expected bytes
// follow the structures' own layout. T has to be trivially copyable for the memcpy.
template <typename T>
std::vector<std::uint8_t> Bytes(const T& value)
{
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A playback server: the stream sends the test's frames; the control
// connection answers every request as the recorder's server does, records the
// bytes of each request, and can be told to answer with a wrong type.
class PlaybackServer {
public:
    // The callback captures this and may run as soon as the RawServer exists, so the frames are
    // moved into place first.
    explicit PlaybackServer(std::vector<std::vector<std::uint8_t>> frames = {}) : m_frames(std::move(frames))
    {
        m_server = std::make_unique<RawServer>([this](int fd, const NET_CONNECT_REQ& request) { Serve(fd, request); });
    }
    // The server goes first, while the lock, the frames and the lists that Serve reaches through
    // this still exist.
    ~PlaybackServer() { m_server.reset(); }

    std::uint16_t Port() const { return m_server->Port(); }
    int Busy() const { return m_server->Busy(); }

    // Hands out a copy made under the lock, so a test can compare it while the connections go on
    // adding requests.
    std::vector<std::vector<std::uint8_t>> Requests()
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // Each check takes the lock anew through Requests(), so Serve can add between checks. More
    // than count requests also satisfies it, since others may arrive before the check runs.
    bool WaitRequests(std::size_t count)
    {
        return WaitUntil([&] { return Requests().size() >= count; });
    }
    std::vector<std::uint32_t> Inits()
    {
        std::lock_guard lock(m_lock);
        return m_inits;
    }

    // Serve reads this and days without the lock, so a test sets them before Start() lets the
    // client connect.
    KVSTATUS streamAnswer = KVSTATUS_SUCCESS;
    std::atomic<bool> wrongAnswer{false};
    // Bits 0 and 30, the first and last day of a 31-day month: bit n stands for day n + 1.
    std::uint32_t days = 0x40000001;

private:
    // Handles one connection from the answer to its end. Both kinds share the opening, answer out
    // and then one 32-bit word in; after that the search mode only sends and the other mode loops
    // over requests.
    void Serve(int fd, const NET_CONNECT_REQ& request)
    {
        // Only the stream connection can be refused; the control connection is accepted whatever
        // streamAnswer holds.
        const KVSTATUS status = request.mode == NET_MODE_SEARCH ? streamAnswer : KVSTATUS_SUCCESS;
        const NET_CONNECT_ACK answer{status, 0xFFFF};
        // A refused connection ends right after its answer: no first word is read, so m_inits gets
        // no entry for it.
        if (!platform::SendAll(fd, &answer, sizeof answer) || status != KVSTATUS_SUCCESS)
            return;
        std::uint32_t init = 0;
        if (platform::RecvAll(fd, &init, sizeof init, kGuardMs) != platform::SocketResult::Ok)
            return;
        {
            std::lock_guard lock(m_lock);
            m_inits.push_back(init);
        }
        if (request.mode == NET_MODE_SEARCH) {
            for (const auto& frame : m_frames)
                if (!platform::SendAll(fd, frame.data(), frame.size()))
                    return;
            // Holds the connection after the last frame until the client closes it; returning at
            // once would end it while the client may still be taking pictures.
            WaitClosed(fd);
            return;
        }
        // Runs until a receive fails, which is how the client's closing, or kGuardMs without a
        // request, ends the connection.
        for (;;) {
            std::uint32_t code = 0;
            if (platform::RecvAll(fd, &code, sizeof code, kGuardMs) != platform::SocketResult::Ok)
                return;
            std::vector<std::uint8_t> got = Bytes(code);
            // Bytes after the code: year and month make 8, a day or an hour 4, a control type with
            // its FILETIME 4 + 8 = 12. Other codes, such as the keep-alive 9, carry nothing.
            std::size_t follows = 0;
            switch (code) {
            case SEARCH_FUNCTION_MONTH:
                follows = 8;
                break;
            case SEARCH_FUNCTION_DATE:
            case SEARCH_FUNCTION_HOUR:
                follows = 4;
                break;
            case SEARCH_FUNCTION_CONTROL:
                follows = 12;
                break;
            default:
                break;
            }
            // A short read means that the request never arrived whole, so it is dropped and not
            // recorded.
            auto record = RecvBytes(fd, follows);
            if (record.size() != follows)
                return;
            got.insert(got.end(), record.begin(), record.end());
            if (code == SEARCH_FUNCTION_CONTROL) {
                std::int32_t type = 0;
                std::memcpy(&type, record.data(), sizeof type);
                // Only this type has four more bytes, which makes its request 4 + 12 + 4 = 20
                // bytes. Left unread, they would be taken for the next request's code.
                if (type == SEARCH_CONTROL_DELAY) {
                    auto delay = RecvBytes(fd, 4);
                    got.insert(got.end(), delay.begin(), delay.end());
                }
            }
            {
                // Recorded before the reply goes out: once the client reports an answer, its
                // request is already in the list, and a test can read it without waiting.
                std::lock_guard lock(m_lock);
                m_requests.push_back(got);
            }
            std::vector<std::uint8_t> reply;
            // The right type is the request's code plus one, so a month request (1) is answered
            // with 2. The wrong type 4 shows at that first request, though it would be right for a
            // date request (3).
            const std::uint32_t type = wrongAnswer.load() ? 4u : code + 1;
            switch (code) {
            case SEARCH_FUNCTION_MONTH:
                reply = Join({Bytes(type), Bytes(days)});
                break;
            case SEARCH_FUNCTION_DATE: {
                NET_SEARCH_DATE_ACK date{};
                date.type = type;
                date.hours[10] = 1;
                date.hours[23] = 1;
                reply = Bytes(date);
                break;
            }
            case SEARCH_FUNCTION_HOUR: {
                auto hour = std::make_unique<NET_SEARCH_HOUR_ACK>();
                std::memset(hour.get(), 0, sizeof *hour);
                hour->type = type;
                // The index is minute * 60 + second, here 1230 for 20:30. Entry 3599 is the last,
                // so a copy that stops short would show.
                hour->seconds[20 * 60 + 30] = 1;
                hour->seconds[3599] = 1;
                reply = Bytes(*hour);
                break;
            }
            case SEARCH_FUNCTION_CONTROL:
                reply = Join({Bytes(type), Bytes(std::uint32_t{0})});
                break;
            default:
                break;
            }
            // An empty reply means that the code gets no answer, as with the keep-alive; the loop
            // then waits for the next request.
            if (!reply.empty() && !platform::SendAll(fd, reply.data(), reply.size()))
                return;
        }
    }

    std::vector<std::vector<std::uint8_t>> m_frames;
    // Guards m_requests and m_inits, which the two connections fill while the test reads them.
    // m_frames needs no lock, as it stays unchanged after construction.
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_requests;
    std::vector<std::uint32_t> m_inits;
    std::unique_ptr<RawServer> m_server;
};

// The size given in the header (announced) is separate from the bytes that really follow (size),
// so a frame can claim too much while sending only 100 bytes.
std::vector<std::uint8_t> PlaybackFrame(int channel, std::uint32_t serial, std::uint32_t size, std::uint16_t resolution,
                                        const SYSTEMTIME& time, std::uint32_t announced)
{
    NET_SEARCH_FRAME_HEADER header{};
    header.channel = channel;
    header.size = announced;
    header.resolution = resolution;
    header.time = time;
    return Join({Bytes(header), MakePicture(channel, serial, size)});
}

class TetherPlaybackTest : public ::testing::Test {
protected:
    // The client goes before the server it talks to. Resetting an empty pointer does nothing, so a
    // test may call this itself between cases.
    void TearDown() override
    {
        m_tether.reset();
        m_server.reset();
    }

    // Timeouts, search time, viewer and mask are all set before the connect, which starts the
    // traffic that depends on them. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void Start(std::unique_ptr<PlaybackServer> server, const SYSTEMTIME& time = SYSTEMTIME{})
    {
        m_server = std::move(server);
        m_tether = std::make_unique<CTether>();
        m_tether->SetTimeouts(m_timeouts);
        m_tether->SetSearchTime(time);
        m_viewer.Attach(*m_tether, m_server->Port());
        // Bits 0 and 2, so channels 0 and 2.
        m_viewer.playback.channelMask = 0x0005;
        ASSERT_EQ(m_tether->FlightingConnect(0, kTetherPlayback), 1);
    }

    std::vector<int> PlaybackStatuses()
    {
        std::vector<int> statuses;
        for (const Status& status : m_viewer.Statuses())
            if (status.kind == kTetherPlayback)
                statuses.push_back(status.status);
        return statuses;
    }

    bool ThreadsEnded()
    {
        return WaitUntil([&] { return m_tether->GetThreadCount() == 0; });
    }

    // A member, so that a test can change a timeout before Start() passes the set to the client.
    TetherTimeouts m_timeouts = TestTimeouts();
    FakeViewer m_viewer;
    std::unique_ptr<PlaybackServer> m_server;
    std::unique_ptr<CTether> m_tether;
};

TEST_F(TetherPlaybackTest, EveryRequestGoesOutWithItsExactBytesAndItsAnswerIsReported)
{
    const SYSTEMTIME when = MakeSystemTime(2024, 3, 5, 10, 20, 30);
    Start(std::make_unique<PlaybackServer>(), when);
    // The month goes out as soon as the control connection is up.
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MONTH, 0));
    std::uint32_t days = 0;
    m_tether->GetSearchDays(&days);
    EXPECT_EQ(days, 0x40000001u);

    // The six requests are made without waiting between them; only the last answer is awaited. The
    // exact lists below then prove that none was lost, doubled or reordered.
    m_tether->SetSearchControlType(TETHER_SEARCH_DATE, &when, 0);
    // With no time given, the one already set stays in force: hour 10 and the FILETIME in the
    // play, pause and move requests all come from it.
    m_tether->SetSearchControlType(TETHER_SEARCH_HOUR, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_PLAY, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_PAUSE, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_MOVE, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_DELAY, nullptr, 250);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_DELAY, 0));

    const FILETIME at = platform::ToFileTime(when).value();
    // The codes are written as plain numbers, so a changed constant would show up as different
    // bytes.
    const auto control = [&](std::int32_t type, FILETIME time) {
        return Join({Bytes(std::uint32_t{7}), Bytes(type), Bytes(time)});
    };
    const std::vector<std::vector<std::uint8_t>> expected = {
        Join({Bytes(std::uint32_t{1}), Bytes(std::int32_t{2024}), Bytes(std::int32_t{3})}),
        Join({Bytes(std::uint32_t{3}), Bytes(std::int32_t{5})}),
        Join({Bytes(std::uint32_t{5}), Bytes(std::int32_t{10})}),
        control(SEARCH_CONTROL_PLAY, at),
        control(SEARCH_CONTROL_PAUSE, at),
        control(SEARCH_CONTROL_MOVE, at),
        Join({control(SEARCH_CONTROL_DELAY, FILETIME{0, 0}), Bytes(std::int32_t{250})}),
    };
    EXPECT_EQ(m_server->Requests(), expected);
    EXPECT_EQ(PlaybackStatuses(), (std::vector<int>{TETHER_STATUS_MONTH, TETHER_STATUS_DATE, TETHER_STATUS_HOUR,
                                                    TETHER_STATUS_PLAY, TETHER_STATUS_PAUSE, TETHER_STATUS_MOVE,
                                                    TETHER_STATUS_DELAY}));
    std::uint8_t hours[24];
    m_tether->GetSearchHours(hours);
    EXPECT_EQ(hours[10], 1);
    EXPECT_EQ(hours[23], 1);
    EXPECT_EQ(hours[0], 0);
    std::vector<std::uint8_t> seconds(3600);
    m_tether->GetSearchSec(seconds.data());
    EXPECT_EQ(seconds[20 * 60 + 30], 1);
    EXPECT_EQ(seconds[3599], 1);
    // Exactly two marked seconds, so nothing stray was set besides the two checked above.
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 1), 2);
    // Both connections sent the playback channel mask first.
    EXPECT_EQ(m_server->Inits(), (std::vector<std::uint32_t>{0x0005, 0x0005}));
    SYSTEMTIME kept{};
    m_tether->GetSearchTime(kept);
    EXPECT_EQ(std::memcmp(&kept, &when, sizeof when), 0);

    EXPECT_EQ(m_tether->LandingConnect(kTetherLandPlayback, 0), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_ENDED, 0));
    EXPECT_TRUE(ThreadsEnded());
    EXPECT_EQ(m_viewer.playback.searchActive.load(), 0);
    EXPECT_EQ(m_viewer.playback.searchControlActive.load(), 0);
}

TEST_F(TetherPlaybackTest, AnIdleControlConnectionSendsItsKeepAliveCode)
{
    m_timeouts.keepAliveMs = 150;
    Start(std::make_unique<PlaybackServer>());
    // The first request is the month, so requests 1 and 2 are the keep-alives. The second also
    // shows that the client carries on although the first got no reply.
    ASSERT_TRUE(m_server->WaitRequests(3));
    const auto requests = m_server->Requests();
    EXPECT_EQ(requests[1], Bytes(std::uint32_t{9}));
    EXPECT_EQ(requests[2], Bytes(std::uint32_t{9}));
}

TEST_F(TetherPlaybackTest, PicturesUpToTheStoresRoomReachTheirLocalChannel)
{
    const SYSTEMTIME when = MakeSystemTime(2024, 3, 5, 10, 20, 31);
    // Channel 2 is shown in place 7, while channel 0 is expected in its own place 0.
    m_viewer.playback.channelMap[2] = 7;
    // The second picture is exactly as large as the store allows, the largest size that must still
    // be accepted.
    Start(std::make_unique<PlaybackServer>(std::vector<std::vector<std::uint8_t>>{
        PlaybackFrame(2, 1, 100, 2, when, 100),
        PlaybackFrame(0, 2, kMaxPlaybackPictureSize, 5, when, kMaxPlaybackPictureSize),
    }));
    ASSERT_TRUE(WaitUntil([&] { return m_viewer.PlaybackPictures().size() == 2; }));
    const auto pictures = m_viewer.PlaybackPictures();
    EXPECT_EQ(pictures[0].local, 7);
    EXPECT_EQ(pictures[0].size, 100u);
    EXPECT_EQ(pictures[0].resolution, 2);
    EXPECT_EQ(std::memcmp(&pictures[0].time, &when, sizeof when), 0);
    EXPECT_TRUE(pictures[0].info.intact);
    EXPECT_EQ(pictures[1].local, 0);
    EXPECT_EQ(pictures[1].size, kMaxPlaybackPictureSize);
    EXPECT_EQ(pictures[1].resolution, 5);
    EXPECT_TRUE(pictures[1].info.intact);
    // The ready event follows the picture's notice on the stream thread.
    EXPECT_TRUE(m_viewer.playbackReady[7]->Wait(5000));
    EXPECT_TRUE(m_viewer.playbackReady[0]->Wait(5000));
}

TEST_F(TetherPlaybackTest, BadPlaybackFramesAndAnswersEndThePlayback)
{
    const SYSTEMTIME when = MakeSystemTime(2024, 3, 5, 10, 0, 0);
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> frames;
        int localOfChannel1;
        bool wrongAnswer;
    };
    const Case cases[] = {
        {"one byte beyond the store's room", {PlaybackFrame(1, 1, 100, 2, when, kMaxPlaybackPictureSize + 1)}, 1, false},
        {"channel 16", {PlaybackFrame(16, 1, 100, 2, when, 100)}, 1, false},
        {"no local channel", {PlaybackFrame(1, 1, 100, 2, when, 100)}, 16, false},
        {"an answer of the wrong type", {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_unique<PlaybackServer>(c.frames);
        server->wrongAnswer = c.wrongAnswer;
        // Written on every pass, so the 16 from the third case does not carry over into the
        // fourth.
        m_viewer.playback.channelMap[1] = c.localOfChannel1;
        // Counted once the server exists but before the client does. After the client is gone and
        // no connection is busy, the number has to be the same again.
        const int descriptors = platform::testing::CountOpenDescriptors();
        Start(std::move(server));
        ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_ENDED, 0));
        EXPECT_TRUE(ThreadsEnded());
        EXPECT_TRUE(m_viewer.PlaybackPictures().empty());
        m_tether.reset();
        EXPECT_TRUE(WaitUntil([&] { return m_server->Busy() == 0; }));
        EXPECT_EQ(platform::testing::CountOpenDescriptors(), descriptors);
        TearDown();
    }
}

TEST_F(TetherPlaybackTest, ABusyRecorderIsReportedToThePlaybackCallback)
{
    auto server = std::make_unique<PlaybackServer>();
    server->streamAnswer = KVSTATUS_NET_PLAYBACK_BUSY;
    Start(std::move(server));
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_ENDED, 0));
    EXPECT_TRUE(ThreadsEnded());
    // The exact list also shows that no month was reported, although the control connection itself
    // would have been accepted.
    EXPECT_EQ(PlaybackStatuses(), (std::vector<int>{TETHER_STATUS_PLAYBACK_BUSY, TETHER_STATUS_ENDED}));
}

} // namespace
} // namespace tether_test
