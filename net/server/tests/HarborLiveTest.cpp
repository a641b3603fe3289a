// Live streaming from the recorder's live-picture table.
#include <condition_variable>
#include <thread>

#include "HarborTestSupport.h"

namespace harbor_test {
namespace {

class LiveTest : public HarborTest {
protected:
    // Writes one group of the channel: an intra picture and `inter` inter
    // pictures, numbered on from the channel's temporal reference.
    std::vector<std::vector<std::uint8_t>> WriteGroup(int channel, int inter, std::size_t size = 1000)
    {
        std::vector<std::vector<std::uint8_t>> written;
        for (int i = 0; i <= inter; ++i) {
            written.push_back(MakePicture(channel, m_tr[channel]++, i == 0, size + i, m_serial++));
            EXPECT_TRUE(StoreLivePicture((*m_live)[channel], written.back().data(),
                                         static_cast<std::uint32_t>(written.back().size()), i == 0 ? 0 : 1));
        }
        return written;
    }

    std::vector<std::uint8_t> Header(int channel, std::uint32_t size, std::uint16_t resolution, std::uint32_t kind)
    {
        const NET_MONITOR_FRAME_HEADER header{channel, size, resolution, resolution, kind};
        return Bytes(&header, sizeof header);
    }

    int m_tr[kChannelCount] = {};
    std::uint32_t m_serial = 1;
};

TEST_F(LiveTest, AConnectionRunsOneGroupBehindTheRecorder)
{
    Launch();
    auto peer = LiveClient(0x1);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));
    const auto first = WriteGroup(0, 4);
    const auto second = WriteGroup(0, 0); // completes the first group

    for (const auto& picture : first) {
        LiveFrame frame;
        ASSERT_TRUE(ReadLiveFrame(*peer, frame));
        EXPECT_EQ(Bytes(&frame.header, sizeof frame.header),
                  Header(0, static_cast<std::uint32_t>(picture.size()), 2, NET_FRAME_KIND_PICTURE));
        EXPECT_EQ(frame.payload, picture);
    }
    // Slot 5 of the complete bank is empty: nothing goes out until the next
    // group starts, and then the group that just completed follows.
    WriteGroup(0, 2);
    LiveFrame frame;
    ASSERT_TRUE(ReadLiveFrame(*peer, frame));
    EXPECT_EQ(frame.payload, second[0]);
}

TEST_F(LiveTest, AShorterGroupNeverOffersPicturesOfAnOlderOne)
{
    Launch();
    // A long group, then a short one in the same bank: slots 2 to 6 of that
    // bank held the long group's pictures.
    WriteGroup(0, 6);
    WriteGroup(0, 0);
    const auto shortGroup = WriteGroup(0, 1);
    const auto following = WriteGroup(0, 0); // completes the short group
    auto peer = LiveClient(0x1);
    for (const auto& picture : shortGroup) {
        LiveFrame frame;
        ASSERT_TRUE(ReadLiveFrame(*peer, frame));
        EXPECT_EQ(frame.payload, picture);
    }
    // Next comes the following group's intra picture, not a stale inter
    // picture of the long group from slot 2.
    WriteGroup(0, 0);
    LiveFrame frame;
    ASSERT_TRUE(ReadLiveFrame(*peer, frame));
    EXPECT_EQ(frame.payload, following[0]);
}

TEST_F(LiveTest, ChannelNamesGoOutOnceBeforeTheChannelsPicture)
{
    m_resolution[0] = 4;
    m_resolution[1] = 7;
    std::string names[kChannelCount];
    names[0] = "Front door";
    m_server->SetChannelInfo(names);
    Launch();
    std::vector<std::vector<std::uint8_t>> group[2];
    std::vector<std::uint8_t> pending[2];
    for (int channel = 0; channel < 2; ++channel) {
        group[channel] = WriteGroup(channel, 2);
        pending[channel] = WriteGroup(channel, 0)[0];
    }
    auto peer = LiveClient(0x3);

    // Channel 0's turn comes first: its name, and its picture a turn later.
    LiveFrame frame;
    ASSERT_TRUE(ReadLiveFrame(*peer, frame));
    EXPECT_EQ(Bytes(&frame.header, sizeof frame.header), Header(0, 10, 4, NET_FRAME_KIND_CHANNEL_NAME));
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), "Front door");
    for (int i = 0; i < 3; ++i)
        for (int channel : {1, 0}) {
            ASSERT_TRUE(ReadLiveFrame(*peer, frame));
            EXPECT_EQ(frame.header.channel, channel);
            EXPECT_EQ(frame.header.kind, NET_FRAME_KIND_PICTURE);
            EXPECT_EQ(frame.header.resolution2, channel == 0 ? 4 : 7);
            EXPECT_EQ(frame.payload, group[channel][i]);
        }

    // New captions: one name, for the channel whose turn comes next, then
    // that channel's picture; a caption of 300 characters goes out as 254.
    // One store per channel completes the group written last (a single
    // step for the server, so no reading in between changes what it sees).
    names[0] = "Gate";
    names[1] = std::string(300, 'y');
    m_server->SetChannelInfo(names);
    for (int channel = 0; channel < 2; ++channel)
        WriteGroup(channel, 0);
    int nameFrames = 0;
    int namedChannel = -1;
    bool pictureSeen[2] = {};
    while (!(pictureSeen[0] && pictureSeen[1])) {
        ASSERT_TRUE(ReadLiveFrame(*peer, frame));
        const int channel = frame.header.channel;
        if (frame.header.kind == NET_FRAME_KIND_CHANNEL_NAME) {
            ++nameFrames;
            namedChannel = channel;
            EXPECT_FALSE(pictureSeen[channel]);
            EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), channel == 0 ? "Gate" : std::string(254, 'y'));
        } else {
            EXPECT_EQ(frame.payload, pending[channel]);
            pictureSeen[channel] = true;
        }
    }
    EXPECT_EQ(nameFrames, 1);
    EXPECT_NE(namedChannel, -1);
}

TEST_F(LiveTest, OnlyChannelsOfferedAndAllowedToTheUserAreStreamed)
{
    m_server->SetChannel(0x0007);
    m_recorder.liveAllowed = 0x0006;
    Launch();
    for (int channel = 0; channel < 4; ++channel) {
        WriteGroup(channel, 1);
        WriteGroup(channel, 0);
    }
    auto peer = LiveClient(0x000F);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));
    EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_LIVE_START)[0].a, 0x000F);
    // Channels 1 and 2 alternate; 0 (not allowed) and 3 (not offered) never come.
    for (int i = 0; i < 4; ++i) {
        LiveFrame frame;
        ASSERT_TRUE(ReadLiveFrame(*peer, frame));
        EXPECT_EQ(frame.header.channel, i % 2 == 0 ? 1 : 2);
    }
    const IPLIST* list = m_server->GetIpList();
    EXPECT_EQ(m_server->GetConnection(list->socket[0]).GetMask(), 0x0006u);
}

TEST_F(LiveTest, AStartWithoutChannelsEndsAfterTheRecorderHeardOfIt)
{
    struct Case {
        const char* name;
        std::uint32_t offered;
        std::uint32_t allowed;
        std::uint32_t wanted;
    };
    const Case cases[] = {
        {"wanted channels not offered", 0x00F0, 0xFFFF, 0x0001},
        {"recorder refuses the start", 0xFFFF, 0, 0x0001},
        {"only channels above 15", 0xFFFF, 0xFFFF, 0xFFFF0000},
    };
    Launch();
    std::size_t ends = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->SetChannel(static_cast<std::int32_t>(c.offered));
        m_recorder.liveAllowed = c.allowed;
        auto peer = LiveClient(c.wanted);
        // Nothing is sent: the next thing the client sees is the end.
        std::uint8_t byte;
        EXPECT_EQ(platform::RecvAll(peer->Socket(), &byte, 1, kGuardMs), platform::SocketResult::Closed);
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_END, ++ends));
        const auto end = m_recorder.CommandsWithCode(NET_COMMAND_LIVE_END).back();
        EXPECT_EQ(end.a, static_cast<std::int32_t>(c.wanted & 0xFFFF));
        EXPECT_EQ(end.id, "admin");
        EXPECT_EQ(end.text, "1234");
    }
    EXPECT_EQ(m_server->GetClientCount(), 0u);
}

// Sixteen channels, groups of 1 to 15 pictures, and a recorder that writes
// each channel on its own thread. Every channel must arrive as a coded
// stream: an intra picture first, then temporal references one after another.
TEST_F(LiveTest, SixteenChannelsEachArriveInCodingOrderFromAnIntraPicture)
{
    m_timeouts.liveWaitMs = 200;
    Launch();
    constexpr int kRounds = 6;
    auto groupLength = [](int round, int channel) { return 1 + (round * 7 + channel * 3) % 15; };
    // Pictures of the channel in groups 0 .. round.
    auto through = [&](int round, int channel) {
        int total = 0;
        for (int r = 0; r <= round; ++r)
            total += groupLength(r, channel);
        return total;
    };

    auto peer = LiveClient(0xFFFF);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_LIVE_START));

    std::mutex mutex;
    std::condition_variable progress;
    int received[kChannelCount] = {};
    bool finished = false;
    std::vector<std::thread> writers;
    for (int channel = 0; channel < kChannelCount; ++channel)
        writers.emplace_back([&, channel] {
            int tr = 0;
            // Channels go on past the rounds the test counts, so that no
            // channel stands still while the others finish.
            for (int round = 0;; ++round) {
                // Starting group `round` overwrites group round-2: the
                // viewer must have had all of it.
                if (round >= 2) {
                    std::unique_lock lock(mutex);
                    if (!progress.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                                           [&] { return finished || received[channel] >= through(round - 2, channel); }))
                        return;
                    if (finished)
                        return;
                }
                for (int i = 0; i < groupLength(round, channel); ++i) {
                    const auto picture =
                        MakePicture(channel, tr++, i == 0, 2000 + 97 * ((channel + i) % 80), static_cast<std::uint32_t>(round));
                    StoreLivePicture((*m_live)[channel], picture.data(), static_cast<std::uint32_t>(picture.size()),
                                     i == 0 ? 0 : 1);
                }
            }
        });

    int lastTr[kChannelCount];
    for (auto& tr : lastTr)
        tr = -1;
    bool done = false;
    while (!done) {
        LiveFrame frame;
        if (!ReadLiveFrame(*peer, frame)) {
            ADD_FAILURE() << "the stream stopped";
            break;
        }
        const int channel = frame.header.channel;
        ASSERT_TRUE(IsValidChannel(channel));
        ASSERT_EQ(frame.header.kind, NET_FRAME_KIND_PICTURE);
        ASSERT_GE(frame.payload.size(), 12u);
        EXPECT_EQ(frame.payload[5], channel);
        const int tr = TemporalReference(frame.payload.data());
        if (lastTr[channel] < 0)
            EXPECT_TRUE(IsIntra(frame.payload.data())) << "channel " << channel << " starts on an inter picture";
        else
            EXPECT_EQ(tr, (lastTr[channel] + 1) % 256) << "channel " << channel;
        lastTr[channel] = tr;
        std::lock_guard lock(mutex);
        ++received[channel];
        done = true;
        for (int c = 0; c < kChannelCount; ++c)
            done = done && received[c] >= through(kRounds - 2, c);
        progress.notify_all();
        if (::testing::Test::HasFailure())
            break;
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    progress.notify_all();
    for (auto& writer : writers)
        writer.join();
}

} // namespace
} // namespace harbor_test
