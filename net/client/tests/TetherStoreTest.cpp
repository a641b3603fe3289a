// End to end over loopback: the stream client searches and plays back,
// through the real network server, a store that the store's own write side
// recorded (see store/tests/RecordedStore.h): on 2024-01-15 channel 0 at
// 07:05-07:11 with a gap, channel 2 at 07:06:30-07:08:30 and 08:00:00-08:00:05,
// four pictures a second, every eighth an intra picture.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "TetherTestSupport.h"
#include "net/include/NetCommand.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/tests/RecordedStore.h"

namespace tether_test {
namespace {

using platform::testing::MakeSystemTime;
using storetest::RecordedPicture;
using storetest::RecordedStore;

// The recorder's answers: admin may log in and play back every channel.
struct Recorder {
    static std::uint32_t Callback(NET_COMMAND command)
    {
        switch (command.code) {
        case NET_COMMAND_LOGIN:
            return command.id && command.text && std::strcmp(command.id, "admin") == 0 &&
                   std::strcmp(command.text, "1234") == 0;
        case NET_COMMAND_PLAYBACK_START:
            playbackStarts.fetch_add(1);
            return 0xFFFF;
        case NET_COMMAND_PLAYBACK_END:
            playbackEnds.fetch_add(1);
            return 1;
        default:
            return 1;
        }
    }
    static inline std::atomic<int> playbackStarts{0};
    static inline std::atomic<int> playbackEnds{0};
};

// A playback picture as the viewer's buffer held it when it was reported.
struct Received {
    int local;
    SYSTEMTIME time;
    std::uint8_t resolution;
    std::vector<std::uint8_t> bytes;
};

class TetherStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder::playbackStarts = 0;
        Recorder::playbackEnds = 0;
        m_store = std::make_unique<RecordedStore>();
        m_net = std::make_unique<CNetworkPlayBackManager>(&m_store->Master(), 0x40000000);
        for (auto& code : m_resolution)
            code = 2;
        m_server = CHarbor::Instance();
        ASSERT_NE(m_server, nullptr);
        m_server->SetCallFromNet(&Recorder::Callback);
        ASSERT_EQ(m_server->SetNetPlayBackManager(m_net.get()), 1);
        m_server->SetChannel(0xFFFF);
        m_server->SetPort(NET_MODE_MONITOR, 0);
        m_server->SetResolution(m_resolution);
        m_server->SetInterface(m_live.Get());
        HarborTimeouts timeouts;
        timeouts.playbackWaitMs = 1'000;
        timeouts.handshakeMs = 5'000;
        m_server->SetTimeouts(timeouts);
        ASSERT_TRUE(m_server->LaunchNetwork());

        // The viewer keeps each picture as it is reported and opens the gate
        // for the next one, as its display does.
        m_viewer.onStatus = [this](int kind, int status, int position) {
            if (kind != kTetherPlayback || status != TETHER_STATUS_PICTURE || position < 0 || position >= kChannelCount)
                return;
            IMAGE& image = *m_viewer.playbackImage;
            const int index = image.filled[position].load();
            const std::uint8_t* data = image.buffer[position][index];
            Received picture{position, image.time[position], image.resolution[position],
                             std::vector<std::uint8_t>(data, data + image.size[position][index])};
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back(std::move(picture));
            }
            m_viewer.playbackGate->Set();
        };
        m_tether = std::make_unique<CTether>();
        m_tether->SetTimeouts(TestTimeouts());
        m_viewer.Attach(*m_tether, m_server->GetListeningPort());
    }

    void TearDown() override
    {
        m_tether.reset();
        if (m_server) {
            m_server->LandNetwork();
            CHarbor::Destroy();
        }
    }

    std::vector<Received> Pictures()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    // Picture `seq` of the channel's recording exactly as it was recorded,
    // in the local channel the viewer shows the channel in: its bytes
    // (64 + (seq * 37) % 500 of them), its time, resolution code 2.
    void ExpectRecorded(const Received& picture, int local, int channel, std::uint32_t seq)
    {
        SCOPED_TRACE(testing::Message() << "channel " << channel << " picture " << seq);
        const RecordedPicture& recorded = m_store->Pictures(static_cast<std::uint32_t>(channel)).at(seq);
        EXPECT_EQ(picture.local, local);
        std::uint32_t channelInPicture = 0;
        EXPECT_EQ(RecordedStore::SequenceOf(picture.bytes.data(), static_cast<std::uint32_t>(picture.bytes.size()),
                                            &channelInPicture),
                  seq);
        EXPECT_EQ(channelInPicture, static_cast<std::uint32_t>(channel));
        std::vector<std::uint8_t> bytes(64 + (seq * 37) % 500);
        RecordedStore::FillPicture(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                   static_cast<std::uint32_t>(channel), seq);
        EXPECT_EQ(picture.bytes, bytes);
        const SYSTEMTIME time = platform::ToSystemTime(FileTimeFromTicks(recorded.ticks)).value();
        EXPECT_EQ(std::memcmp(&picture.time, &time, sizeof time), 0)
            << picture.time.wMinute << ":" << picture.time.wSecond << "." << picture.time.wMilliseconds;
        EXPECT_EQ(picture.resolution, 2);
    }

    std::unique_ptr<RecordedStore> m_store;
    std::unique_ptr<CNetworkPlayBackManager> m_net;
    LiveTable m_live;
    std::uint8_t m_resolution[kChannelCount];
    CHarbor* m_server = nullptr;
    FakeViewer m_viewer;
    std::unique_ptr<CTether> m_tether;
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

TEST_F(TetherStoreTest, SearchesAndPlaysARecordedHourInOrder)
{
    // Channels 0 and 2, channel 2 shown in the viewer's place 9; channel 0
    // recorded nothing in hour 8.
    m_viewer.playback.channelMask = 0x0005;
    m_viewer.playback.channelMap[2] = 9;
    m_tether->SetSearchTime(MakeSystemTime(2024, 1, 15, 8));
    ASSERT_EQ(m_tether->FlightingConnect(0, kTetherPlayback), 1);

    // The month goes out first: days 15 and 16 hold recordings.
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MONTH, 0));
    std::uint32_t days = 0;
    m_tether->GetSearchDays(&days);
    EXPECT_EQ(days, 0xC000u);

    ASSERT_TRUE(WaitUntil([] { return Recorder::playbackStarts.load() == 1; }));
    m_tether->SetSearchControlType(TETHER_SEARCH_DATE, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_DATE, 0));
    std::uint8_t hours[24];
    m_tether->GetSearchHours(hours);
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_EQ(hours[hour] != 0, hour == 7 || hour == 8) << hour;

    m_tether->SetSearchControlType(TETHER_SEARCH_HOUR, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_HOUR, 0));
    std::vector<std::uint8_t> seconds(3600);
    m_tether->GetSearchSec(seconds.data());
    std::vector<std::uint8_t> firstFive(3600);
    std::fill_n(firstFive.begin(), 5, 1);
    EXPECT_EQ(seconds, firstFive);

    // Every picture of the hour, in recording order: channel 2's numbers
    // 480 to 499.
    m_tether->SetSearchControlType(TETHER_SEARCH_PLAY, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_PLAY, 0));
    ASSERT_TRUE(WaitUntil([&] { return Pictures().size() >= 20; }));
    std::vector<Received> pictures = Pictures();
    for (std::uint32_t i = 0; i < 20; ++i)
        ExpectRecorded(pictures[i], 9, 2, 480 + i);

    // Back to 08:00:02: the hour plays on from the intra picture there.
    const SYSTEMTIME back = MakeSystemTime(2024, 1, 15, 8, 0, 2);
    m_tether->SetSearchControlType(TETHER_SEARCH_MOVE, &back, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MOVE, 0));
    ASSERT_TRUE(WaitUntil([&] { return Pictures().size() >= 32; }));
    pictures = Pictures();
    for (std::uint32_t i = 20; i < 32; ++i)
        ExpectRecorded(pictures[i], 9, 2, 488 + (i - 20));

    // Stop: both connections end, and the store's channels are closed.
    EXPECT_EQ(m_tether->LandingConnect(kTetherLandPlayback, 0), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_ENDED, 0));
    EXPECT_TRUE(WaitUntil([&] { return m_tether->GetThreadCount() == 0; }));
    EXPECT_TRUE(WaitUntil([] { return Recorder::playbackEnds.load() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return m_net->IsFileOpen(0) == 0 && m_net->IsFileOpen(2) == 0; }));
    EXPECT_EQ(Pictures().size(), 32u);
}

TEST_F(TetherStoreTest, PlaybackStartsAtTheSecondChosenBeforePlay)
{
    // The viewer picks 08:00:03 in the hour's seconds, moves there and plays:
    // the pictures start at the intra picture at or before it (08:00:02).
    m_viewer.playback.channelMask = 0x0004;
    const SYSTEMTIME chosen = MakeSystemTime(2024, 1, 15, 8, 0, 3);
    m_tether->SetSearchTime(chosen);
    ASSERT_EQ(m_tether->FlightingConnect(0, kTetherPlayback), 1);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_MONTH, 0));
    ASSERT_TRUE(WaitUntil([] { return Recorder::playbackStarts.load() == 1; }));
    m_tether->SetSearchControlType(TETHER_SEARCH_DATE, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_HOUR, nullptr, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_MOVE, &chosen, 0);
    m_tether->SetSearchControlType(TETHER_SEARCH_PLAY, nullptr, 0);
    ASSERT_TRUE(m_viewer.WaitStatus(kTetherPlayback, TETHER_STATUS_PLAY, 0));
    ASSERT_TRUE(WaitUntil([&] { return Pictures().size() >= 12; }));
    const std::vector<Received> pictures = Pictures();
    for (std::uint32_t i = 0; i < 12; ++i)
        ExpectRecorded(pictures[i], 2, 2, 488 + i);
}

} // namespace
} // namespace tether_test
