// End to end over loopback: the stream client against the real network
// server, with a fake recorder (its callback and a writer of the live-picture
// table) and a fake store playback interface.
#include <algorithm>
#include <cstring>
#include <map>

#include "CameraCommand.h"
#include "TetherTestSupport.h"
#include "net/include/NetCommand.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "platform/LocalTime.h"
#include "platform/Sinks.h"
#include "store/INetworkPlayBackManager.h"

namespace tether_test {
namespace {

using platform::testing::MakeSystemTime;

// Turns a time into one number so that times can be compared. An invalid time throws from value()
// and fails the test.
std::uint64_t Ticks(const SYSTEMTIME& time) { return FileTimeTicks(platform::ToFileTime(time).value()); }

// --- The recorder ---------------------------------------------------------------------------

struct Command {
    std::uint8_t code;
    // For a control command these are channel, code and value; for a live start, a is the mask of
    // wanted channels.
    std::int32_t a, b, c;
    std::string id;
};

// Stands in for the recorder behind the server's callback. The callback is a plain function, so
// the current instance is found through a static pointer that the constructor sets and the
// destructor clears.
class FakeRecorder {
public:
    FakeRecorder()
    {
        std::lock_guard lock(s_lock);
        s_recorder = this;
    }
    ~FakeRecorder()
    {
        // Taking the lock waits for a callback in progress; later callbacks find no recorder and
        // answer 0.
        std::lock_guard lock(s_lock);
        s_recorder = nullptr;
    }

    static std::uint32_t Callback(NET_COMMAND command)
    {
        // Held through Handle, so the recorder cannot be destroyed in the middle of a command. The
        // order is s_lock, then m_mutex.
        std::lock_guard lock(s_lock);
        return s_recorder ? s_recorder->Handle(command) : 0;
    }

    // Returns copies in order of arrival, so a test can examine them while server threads add
    // more.
    std::vector<Command> WithCode(std::uint8_t code)
    {
        std::lock_guard lock(m_mutex);
        std::vector<Command> found;
        for (const Command& command : m_commands)
            if (command.code == code)
                found.push_back(command);
        return found;
    }

private:
    std::uint32_t Handle(const NET_COMMAND& command)
    {
        std::lock_guard lock(m_mutex);
        // The id is copied into a string because the command only lends a pointer; a null id is
        // stored as empty. The command is recorded before it is judged, so refused logins are
        // listed too.
        m_commands.push_back(Command{command.code, command.a, command.b, command.c, command.id ? command.id : ""});
        switch (command.code) {
        case NET_COMMAND_LOGIN:
            // Null fields are tested first, since strcmp must not see them.
            return command.id && command.text && std::strcmp(command.id, "admin") == 0 &&
                           std::strcmp(command.text, "1234") == 0
                       ? 1
                       : 0;
        case NET_COMMAND_LIVE_START:
        case NET_COMMAND_PLAYBACK_START:
            // Sixteen set bits, the same mask that the fixture gives to SetChannel.
            return 0xFFFF;
        default:
            return 1;
        }
    }

    static inline std::mutex s_lock;
    static inline FakeRecorder* s_recorder = nullptr;
    std::mutex m_mutex;
    std::vector<Command> m_commands;
};

// Collects the texts that would be shown as messages and answers OK at once, so the calling thread
// does not wait for a user. The lock is needed because the test reads while another thread may
// show a text.
class RecordingSink : public platform::MessageSink {
public:
    int Show(std::string_view text, std::string_view, unsigned) override
    {
        std::lock_guard lock(m_mutex);
        m_texts.emplace_back(text);
        return platform::kIdOk;
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// --- The store's playback ----------------------------------------------------------------------

constexpr KVSTATUS kPastTheRecordings = 0x60000000;

// One day's pictures per channel in memory, answering as the store's
// network playback does.
class FakePlayBack : public INetworkPlayBackManager {
public:
    struct Picture {
        SYSTEMTIME time;
        std::vector<std::uint8_t> data;
        bool intra;
    };

    // The serial inside each picture is its index in the channel, which lets the playback test
    // compare serials with positions in the list. Pictures must be added in time order, because
    // Play relies on it.
    void Add(int channel, const SYSTEMTIME& time, std::size_t size, bool intra)
    {
        std::lock_guard lock(m_mutex);
        auto& pictures = m_pictures[channel];
        pictures.push_back(Picture{time, MakePicture(channel, static_cast<std::uint32_t>(pictures.size()), size, intra),
                                   intra});
    }

    KVSTATUS GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st) override
    {
        std::lock_guard lock(m_mutex);
        if (ch >= kChannelCount || frame >= m_pictures[ch].size())
            return KVSTATUS_FAILED;
        st = m_pictures[ch][frame].time;
        return KVSTATUS_SUCCESS;
    }
    KVSTATUS GetPlaySpeed(std::uint32_t, std::int32_t& speed) override
    {
        speed = 0;
        return KVSTATUS_SUCCESS;
    }
    // Only remembers the time; Play turns it into a starting picture.
    KVSTATUS SetPlayTime(std::uint32_t ch, SYSTEMTIME& st) override
    {
        std::lock_guard lock(m_mutex);
        m_playTime[ch] = st;
        return KVSTATUS_SUCCESS;
    }
    // Fails for a channel without pictures or a time after its last one. Otherwise it starts at
    // the last intra picture not later than the time: with intra pictures at seconds 0 and 5, a
    // play time of second 7 starts at index 5.
    KVSTATUS Play(std::uint32_t ch) override
    {
        std::lock_guard lock(m_mutex);
        const auto& pictures = m_pictures[ch];
        if (pictures.empty() || Ticks(m_playTime[ch]) > Ticks(pictures.back().time))
            return KVSTATUS_FAILED;
        // A time before the first picture matches nothing in the loop and starts at index 0.
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i < pictures.size(); ++i)
            if (pictures[i].intra && Ticks(pictures[i].time) <= Ticks(m_playTime[ch]))
                start = i;
        m_start[ch] = start;
        return KVSTATUS_SUCCESS;
    }
    KVSTATUS Stop(std::uint32_t) override { return KVSTATUS_SUCCESS; }
    KVSTATUS CheckMemory(std::uint32_t, std::uint32_t) override { return KVSTATUS_SUCCESS; }
    KVSTATUS CloseStop(std::uint32_t) override { return KVSTATUS_SUCCESS; }
    KVSTATUS SetSearchFolder(std::string) override { return KVSTATUS_SUCCESS; }
    KVSTATUS GetResolution(std::uint32_t, std::uint32_t* width, std::uint32_t* height) override
    {
        *width = 640;
        *height = 480;
        return KVSTATUS_SUCCESS;
    }
    // Lends a pointer into the stored picture, which outlives the lock. It stays valid only while
    // no pictures are added to the channel, so a test must add them all before playback starts.
    KVSTATUS MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture, std::uint32_t* size) override
    {
        std::lock_guard lock(m_mutex);
        auto& pictures = m_pictures[ch];
        // A negative frame number counts as the first picture.
        const std::size_t index = *frame < 0 ? 0 : static_cast<std::size_t>(*frame);
        if (index >= pictures.size()) {
            *picture = nullptr;
            *size = 0;
            return kPastTheRecordings;
        }
        *picture = pictures[index].data.data();
        *size = static_cast<std::uint32_t>(pictures[index].data.size());
        return KVSTATUS_SUCCESS;
    }
    KVSTATUS SetPlayResolution(std::uint32_t) override { return KVSTATUS_SUCCESS; }
    KVSTATUS SetPlaySpeed(std::uint32_t, std::int32_t) override { return KVSTATUS_SUCCESS; }
    // The index that the last successful Play found, or 0 before one.
    std::uint32_t GetImageStart(std::uint32_t ch) override
    {
        std::lock_guard lock(m_mutex);
        return m_start[ch];
    }
    // Marks the hours of the given day that have a picture of this channel. The caller's array
    // must hold 24 entries.
    KVSTATUS GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours) override
    {
        std::lock_guard lock(m_mutex);
        std::fill_n(hours, 24, false);
        for (const Picture& picture : m_pictures[ch])
            if (picture.time.wYear == st.wYear && picture.time.wMonth == st.wMonth && picture.time.wDay == st.wDay)
                hours[picture.time.wHour] = true;
        st.wHour = 23;
        return KVSTATUS_SUCCESS;
    }
    // Looks through all channels, since the call names none. Days count from 1 and the array from
    // 0, so the 5th sets days[4].
    KVSTATUS GetMonth(SYSTEMTIME& st, bool* days) override
    {
        std::lock_guard lock(m_mutex);
        std::fill_n(days, 31, false);
        for (const auto& pictures : m_pictures)
            for (const Picture& picture : pictures)
                if (picture.time.wYear == st.wYear && picture.time.wMonth == st.wMonth)
                    days[picture.time.wDay - 1] = true;
        return KVSTATUS_SUCCESS;
    }
    KVSTATUS GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds) override
    {
        std::lock_guard lock(m_mutex);
        // The index is the second within the hour: 10:02:03 sets entry 2 * 60 + 3 = 123. Only day
        // and hour are compared, so the pictures of a test should lie in one month.
        std::fill_n(seconds, 3600, false);
        for (const Picture& picture : m_pictures[ch])
            if (picture.time.wDay == st.wDay && picture.time.wHour == st.wHour)
                seconds[picture.time.wMinute * 60 + picture.time.wSecond] = true;
        return KVSTATUS_SUCCESS;
    }
    // Nothing to free: the picture still belongs to m_pictures.
    void ReleasePicture(std::uint32_t, std::uint32_t, std::uint8_t*) override {}

    virtual ~FakePlayBack() = default;

private:
    std::mutex m_mutex;
    std::vector<Picture> m_pictures[kChannelCount];
    SYSTEMTIME m_playTime[kChannelCount] = {};
    std::uint32_t m_start[kChannelCount] = {};
};

// --- The fixture --------------------------------------------------------------------------------

class TetherHarborTest : public ::testing::Test {
protected:
    // Configures the server completely before it is launched, then starts the picture writer and
    // attaches the viewer to the client last, when the listening port is known.
    void SetUp() override
    {
        platform::SetMessageSink(&m_sink);
        // ExpectInOrder and the playback test look for this same value in every received picture.
        for (auto& code : m_resolution)
            code = 4;
        m_server = CHarbor::Instance();
        ASSERT_NE(m_server, nullptr);
        m_server->SetCallFromNet(&FakeRecorder::Callback);
        std::uint32_t quality[kChannelCount];
        for (auto& word : quality)
            word = MakeImageQuality(5, 14);
        // Frame rate 5 and quality 14 for every channel; the first test expects to find them again
        // on the client's side.
        m_server->SetImageQuality(quality);
        ASSERT_EQ(m_server->SetNetPlayBackManager(&m_playBack), 1);
        m_server->SetChannel(0xFFFF);
        // Port 0 lets the system choose a free port, which is why the viewer asks for
        // GetListeningPort below.
        m_server->SetPort(NET_MODE_MONITOR, 0);
        m_server->SetResolution(m_resolution);
        m_server->SetInterface(m_live.Get());
        std::string captions[kChannelCount];
        for (int channel = 0; channel < kChannelCount; ++channel)
            captions[channel] = "Camera " + std::to_string(channel + 1);
        m_server->SetChannelInfo(captions);
        HarborTimeouts timeouts;
        // Short waits keep the server's threads from holding up a test's end for long.
        timeouts.liveWaitMs = 1'000;
        timeouts.playbackWaitMs = 1'000;
        timeouts.handshakeMs = 5'000;
        m_server->SetTimeouts(timeouts);
        ASSERT_TRUE(m_server->LaunchNetwork());

        m_writer = std::thread([this] { WritePictures(); });
        m_tether = std::make_unique<CTether>();
        m_tether->SetTimeouts(TestTimeouts());
        m_viewer.Attach(*m_tether, m_server->GetListeningPort());
    }

    // The client goes first, while the server can still answer it, then the writer, then the
    // server. The message sink is removed last, because server threads may still show a text until
    // then. The checks allow for a SetUp that stopped halfway.
    void TearDown() override
    {
        m_tether.reset();
        m_stop.Set();
        if (m_writer.joinable())
            m_writer.join();
        if (m_server) {
            m_server->LandNetwork();
            CHarbor::Destroy();
        }
        platform::SetMessageSink(nullptr);
    }

    // The recorder's encode threads: every channel a group of an intra and
    // four inter pictures, one picture every few milliseconds.
    void WritePictures()
    {
        std::uint32_t serial = 0;
        // The wait is both the pace and the stop signal: it times out after 4 ms for the next
        // round and succeeds once m_stop is set.
        while (!m_stop.Wait(4)) {
            for (int channel = 0; channel < kChannelCount; ++channel) {
                // Serials 0, 5, 10 and so on are intra pictures, in all channels at once.
                const bool intra = serial % 5 == 0;
                // The size varies between 600 and 3599 bytes: serial 10 of channel 2 gives 600 +
                // 392 = 992. Varying sizes show up a receiver that misjudges where a picture ends.
                const auto picture = MakePicture(channel, serial, 600 + (serial * 37 + channel * 11) % 3'000, intra);
                StoreLivePicture(m_live[channel], picture.data(), static_cast<std::uint32_t>(picture.size()),
                                 intra ? 0 : 1);
            }
            // One serial serves all channels of a round, so each channel sees it rise by one.
            ++serial;
        }
    }

    // Every picture of the position is its channel's, whole, and in coding
    // order from an intra picture on (a reader may move on to a newer group,
    // which starts with its intra picture).
    void ExpectInOrder(int position, int channel) { ExpectInOrder(m_viewer.Pictures(position), channel); }

    // Follows the serials: the first picture must be intra, and a gap is accepted only if it leads
    // forward to another intra picture. After serial 3, serial 10 passes, while 5 would have to be
    // intra and fails as an inter picture.
    void ExpectInOrder(const std::vector<ShownPicture>& pictures, int channel)
    {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        bool started = false;
        std::uint32_t last = 0;
        for (const ShownPicture& picture : pictures) {
            // Channel-name records come through the same buffers but have no serial, so they are
            // checked and left out of the order.
            if (picture.kind == NET_FRAME_KIND_CHANNEL_NAME) {
                EXPECT_EQ(picture.text, "Camera " + std::to_string(channel + 1));
                continue;
            }
            ASSERT_EQ(picture.kind, NET_FRAME_KIND_PICTURE);
            EXPECT_EQ(picture.info.channel, channel);
            EXPECT_TRUE(picture.info.intact);
            EXPECT_EQ(picture.resolution, 4);
            if (!started) {
                EXPECT_TRUE(picture.info.intra);
                started = true;
            } else if (picture.info.serial != last + 1) {
                EXPECT_TRUE(picture.info.intra);
                EXPECT_GT(picture.info.serial, last);
            }
            last = picture.info.serial;
        }
        // A list without any picture would pass the loop unnoticed.
        EXPECT_TRUE(started);
    }

    std::size_t PictureCount(int position)
    {
        const auto pictures = m_viewer.Pictures(position);
        // Channel-name records are not counted, so waiting for a number means that many real
        // pictures.
        return static_cast<std::size_t>(std::count_if(pictures.begin(), pictures.end(), [](const ShownPicture& p) {
            return p.kind == NET_FRAME_KIND_PICTURE;
        }));
    }

    RecordingSink m_sink;
    FakeRecorder m_recorder;
    FakePlayBack m_playBack;
    LiveTable m_live;
    std::uint8_t m_resolution[kChannelCount];
    CHarbor* m_server = nullptr;
    // Manual reset keeps the stop signal set however often it is waited for.
    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_writer;
    FakeViewer m_viewer;
    std::unique_ptr<CTether> m_tether;
};

TEST_F(TetherHarborTest, SixteenPositionsReceiveTheirChannelsInCodingOrder)
{
    // Set before the first connection, because each stream thread reports the rates once, right
    // after its login.
    m_viewer.ListenFrameRates(*m_tether);
    for (int position = 0; position < kChannelCount; ++position)
        ASSERT_EQ(m_tether->FlightingConnect(position, kTetherLive), 1);
    // Position 16 only learns which channels are offered.
    ASSERT_EQ(m_tether->FlightingConnect(kOfferedChannelsPosition, kTetherLive), 1);
    // Twelve pictures in coding order must include at least three intra pictures, so the order is
    // checked across group boundaries.
    for (int position = 0; position < kChannelCount; ++position)
        ASSERT_TRUE(WaitUntil([&] { return PictureCount(position) >= 12; })) << position;
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherLive, TETHER_STATUS_LOGGED_IN, kOfferedChannelsPosition));
    EXPECT_EQ(m_viewer.OfferedMask(), 0xFFFFu);
    m_tether->LandingConnect(kTetherLive, kOfferedChannelsPosition);

    for (int position = 0; position < kChannelCount; ++position)
        ExpectInOrder(position, position);
    // Position 16 stops before it asks for pictures, so before the quality block.
    const auto qualities = m_viewer.Qualities();
    // One report for each of the sixteen streaming positions.
    ASSERT_EQ(qualities.size(), 16u);
    EXPECT_EQ(qualities[0], (std::array<int, kChannelCount>{14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                                            14, 14}));
    const auto rates = m_viewer.FrameRates();
    ASSERT_EQ(rates.size(), 16u);
    EXPECT_EQ(rates[0][9], 5);
    // Each live stream asked for exactly its channel.
    std::multiset<std::int32_t> wanted;
    // A multiset, because the streams start in no fixed order and a channel requested twice must
    // still show as an error.
    for (const Command& command : m_recorder.WithCode(NET_COMMAND_LIVE_START))
        wanted.insert(command.a);
    std::multiset<std::int32_t> expected;
    for (int channel = 0; channel < kChannelCount; ++channel)
        expected.insert(1 << channel);
    // Channel 3, for example, must have been requested as the mask 8.
    EXPECT_EQ(wanted, expected);

    // Position 16 has been landed before; the repeated call's result is not checked.
    for (int position = 0; position <= kOfferedChannelsPosition; ++position)
        m_tether->LandingConnect(kTetherLive, position);
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return m_server->GetClientCount() == 0; }));
    // One end for each streaming position, and none for position 16.
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_LIVE_END).size() == kChannelCount; }));
}

TEST_F(TetherHarborTest, CameraQualityAndTextCommandsReachTheRecorder)
{
    ASSERT_EQ(m_tether->FlightingConnect(3, kTetherLive), 1);
    ASSERT_TRUE(m_viewer.WaitPictures(3, 2));
    // The control connection logs in beside the stream.
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_LOGIN).size() >= 2; }));
    // The recorder notes the login before the client has read the answer; the pause gives the
    // control connection time to finish it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{3, 10, CAM_UP}, false, nullptr);
    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{3, 12, NET_CONTROL_QUALITY_CHANNEL}, false, nullptr);
    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{0, 10, NET_CONTROL_FRAME_RATE_ALL}, false, nullptr);
    // The text goes to the server's message sink, not to the recorder, so five commands lead to
    // only four recorded ones.
    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{3, 0, NET_CONTROL_TEXT}, false, "Intruder at the gate");
    m_tether->CommandToRemote(3, NET_MONITOR_CONTROL{3, 1, CAM_PRESET_GOTO}, false, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_CONTROL).size() == 4; }));
    const auto commands = m_recorder.WithCode(NET_COMMAND_CONTROL);
    // The fields arrive in another order than they were sent: {3, 10, CAM_UP} becomes {3, CAM_UP,
    // 10}. Comparing by index also checks that the commands kept their sequence.
    const std::vector<std::array<std::int32_t, 3>> expected = {
        {3, CAM_UP, 10}, {3, NET_CONTROL_QUALITY_CHANNEL, 12}, {0, NET_CONTROL_FRAME_RATE_ALL, 10}, {3, CAM_PRESET_GOTO, 1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((std::array<std::int32_t, 3>{commands[i].a, commands[i].b, commands[i].c}), expected[i]);
        // The server adds the name of the user who logged in on the connection.
        EXPECT_EQ(commands[i].id, "admin");
    }
    // Waited for separately, since the text takes another path than the recorded commands.
    ASSERT_TRUE(WaitUntil([&] { return m_sink.Texts().size() == 1; }));
    EXPECT_EQ(m_sink.Texts()[0], "Intruder at the gate");
}

TEST_F(TetherHarborTest, APositionDisconnectsCleanlyAndConnectsAgain)
{
    ASSERT_EQ(m_tether->FlightingConnect(6, kTetherLive), 1);
    ASSERT_TRUE(WaitUntil([&] { return PictureCount(6) >= 5; }));
    EXPECT_EQ(m_tether->LandingConnect(kTetherLive, 6), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 6));
    // With no thread left, the position's picture list cannot grow, so the count taken below is
    // final for the first connection.
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_LIVE_END).size() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return m_server->GetClientCount() == 0; }));
    const std::size_t before = PictureCount(6);

    ASSERT_EQ(m_tether->FlightingConnect(6, kTetherLive), 1);
    // The first connection left a login status as well, so the second one is waited for.
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherLive, TETHER_STATUS_LOGGED_IN, 6, 2));
    ASSERT_TRUE(WaitUntil([&] { return PictureCount(6) >= before + 5; }));
    // Each stream starts from an intra picture of its own and keeps the
    // coding order.
    const auto pictures = m_viewer.Pictures(6);
    std::vector<ShownPicture> first;
    std::vector<ShownPicture> second;
    // Splits the list at the old count: with 7 pictures before, the eighth opens the second part.
    // A channel name that comes just ahead of it still falls into the first part, where it is
    // checked in the same way.
    std::size_t seen = 0;
    for (const ShownPicture& picture : pictures) {
        if (picture.kind == NET_FRAME_KIND_PICTURE)
            ++seen;
        (seen > before ? second : first).push_back(picture);
    }
    ExpectInOrder(first, 6);
    ExpectInOrder(second, 6);
    m_tether->LandingConnect(kTetherLive, 6);
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
}

TEST_F(TetherHarborTest, AWrongPasswordIsReportedAndEndsThePosition)
{
    // Changes the request of position 2 only, before it connects, so that the recorder's callback
    // refuses the login.
    std::strcpy(m_viewer.requests[2].password, "4321");
    ASSERT_EQ(m_tether->FlightingConnect(2, kTetherLive), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherLive, TETHER_STATUS_ENDED, 2));
    std::vector<int> statuses;
    for (const Status& status : m_viewer.StatusesOf(kTetherLive, 2))
        statuses.push_back(status.status);
    // The whole list is compared: the refusal comes first, then the end, with no login status and
    // no lost connection between them.
    EXPECT_EQ(statuses, (std::vector<int>{TETHER_STATUS_INVALID_PASSWORD, TETHER_STATUS_ENDED}));
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
}

TEST_F(TetherHarborTest, RemoteSearchByMonthDayAndHourThenPlaybackControl)
{
    // Channels 0 and 2 recorded ten seconds at 10:00 on 5 March, a picture a
    // second, a group every five; the last picture of channel 0 takes all
    // the room the store lends one picture.
    for (int second = 0; second < 10; ++second) {
        // Second 9 is the tenth and last picture. Seconds 0 and 5 are intra.
        m_playBack.Add(0, MakeSystemTime(2024, 3, 5, 10, 0, second), second == 9 ? kMaxPlaybackPictureSize : 2'000, second % 5 == 0);
        m_playBack.Add(2, MakeSystemTime(2024, 3, 5, 10, 0, second), 1'500, second % 5 == 0);
    }
    // Bits 0 and 2, the two channels that have recordings.
    m_viewer.playback.channelMask = 0x0005;
    // Must be set before connecting, because the control thread sends the month query by itself as
    // soon as it is logged in.
    m_tether->SetSearchTime(MakeSystemTime(2024, 3, 5, 10, 0, 0));
    ASSERT_EQ(m_tether->FlightingConnect(0, kTetherPlayback), 1);

    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MONTH, 0));
    std::uint32_t days = 0;
    m_tether->GetSearchDays(&days);
    // The 5th is bit 4, and no other day may be set.
    EXPECT_EQ(days, 1u << 4);

    ASSERT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_PLAYBACK_START).size() == 1; }));
    // No time is passed here; the expected answers below are those for the search time set before
    // connecting.
    m_tether->SetSearchControlType(TETHER_SEARCH_DATE, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_DATE, 0));
    std::uint8_t hours[24];
    m_tether->GetSearchHours(hours);
    // Hours are compared as zero or not zero, so the exact value of a set byte does not matter.
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_EQ(hours[hour] != 0, hour == 10) << hour;

    m_tether->SetSearchControlType(TETHER_SEARCH_HOUR, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_HOUR, 0));
    std::vector<std::uint8_t> seconds(3600);
    m_tether->GetSearchSec(seconds.data());
    // Two seconds beyond the recording are included to see the marks stop after second 9.
    for (int second = 0; second < 12; ++second)
        EXPECT_EQ(seconds[second] != 0, second < 10) << second;

    m_tether->SetSearchControlType(TETHER_SEARCH_PLAY, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_PLAY, 0));
    // Two channels with ten pictures each: everything recorded must arrive before the pause.
    ASSERT_TRUE(WaitUntil([&] { return m_viewer.PlaybackPictures().size() >= 20; }));
    m_tether->SetSearchControlType(TETHER_SEARCH_PAUSE, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_PAUSE, 0));

    std::map<int, std::vector<FakeViewer::PlaybackPicture>> byChannel;
    for (const auto& picture : m_viewer.PlaybackPictures())
        byChannel[picture.local].push_back(picture);
    // Pictures are sorted by local channel first, since the two channels may arrive interleaved.
    ASSERT_EQ(byChannel.size(), 2u);
    for (const auto& [local, pictures] : byChannel) {
        SCOPED_TRACE(local);
        ASSERT_EQ(pictures.size(), 10u);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].info.channel, local);
            // Add gave each picture its index as serial and one second per index, so both must
            // equal i, with nothing lost or repeated.
            EXPECT_EQ(pictures[i].info.serial, i);
            EXPECT_TRUE(pictures[i].info.intact);
            EXPECT_EQ(pictures[i].time.wSecond, i);
            EXPECT_EQ(pictures[i].resolution, 4);
        }
    }
    // The largest picture that the store lends must pass through whole, without being cut or
    // refused for its size.
    EXPECT_EQ(byChannel[0].back().size, kMaxPlaybackPictureSize);

    // Second 5 is an intra picture, so playback can start exactly there and need not go back to an
    // earlier one.
    const SYSTEMTIME back = MakeSystemTime(2024, 3, 5, 10, 0, 5);
    m_tether->SetSearchControlType(TETHER_SEARCH_MOVE, &back, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MOVE, 0));
    m_tether->SetSearchControlType(TETHER_SEARCH_DELAY, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_DELAY, 0));
    m_tether->SetSearchControlType(TETHER_SEARCH_PLAY, nullptr, 0);
    // Played again from the intra picture at the moved-to time.
    ASSERT_TRUE(WaitUntil([&] { return m_viewer.PlaybackPictures().size() >= 22; }));
    // The first run filled entries 0 to 19, so entry 20 is the first picture of the second run.
    const auto again = m_viewer.PlaybackPictures()[20];
    EXPECT_EQ(again.time.wSecond, 5);
    EXPECT_TRUE(again.info.intra);

    // Ending playback uses its own landing code, not the one that started it.
    EXPECT_EQ(m_tether->LandingConnect(kTetherLandPlayback, 0), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_ENDED, 0));
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
    // Waited for, because the server notices the closed connection in its own time; exactly one
    // end must match the one start.
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.WithCode(NET_COMMAND_PLAYBACK_END).size() == 1; }));
}

} // namespace
} // namespace tether_test
