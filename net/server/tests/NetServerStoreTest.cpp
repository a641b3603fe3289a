// End to end over loopback: the real server plays back a store that the
// store's own write side recorded, through the store's real network playback
// manager, to raw-socket peers that check every byte. The recorded store (see
// store/tests/RecordedStore.h) holds, on 2024-01-15, channel 0 at 07:05-07:08
// and 07:09-07:11 (two files), channel 1 at 07:05:00.100-07:11, channel 2 at
// 07:06:30-07:08:30 and 08:00:00-08:00:05, and on 2024-01-16 channel 3 at
// 09:00:00-09:00:10; four pictures a second, every eighth an intra picture.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "HarborTestSupport.h"
#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/tests/RecordedStore.h"

namespace harbor_test {
namespace {

using storetest::RecordedPicture;
using storetest::RecordedStore;

// A picture as the stream delivered it: its channel and its number in the
// channel's recording.
struct Sent {
    int channel = -1;
    std::int64_t seq = -1;
    int second = -1; // of the hour, from the header
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << "(channel " << sent.channel << ", picture " << sent.seq << ")";
}

constexpr std::uint32_t kMoveCode = SEARCH_FUNCTION_CONTROL;

SYSTEMTIME TimeOf(std::uint64_t ticks) { return platform::ToSystemTime(FileTimeFromTicks(ticks)).value(); }

FILETIME At(int day, int hour, int minute, int second)
{
    return platform::testing::MakeFileTime(2024, 1, day, hour, minute, second);
}

class NetServerStoreTest : public HarborTest {
protected:
    struct Playback {
        std::unique_ptr<Peer> stream;
        std::unique_ptr<Peer> control;
    };

    void SetUp() override
    {
        HarborTest::SetUp();
        m_store = std::make_unique<RecordedStore>();
        m_net = std::make_unique<CNetworkPlayBackManager>(&m_store->Master(), 0x40000000);
        ASSERT_EQ(m_server->SetNetPlayBackManager(m_net.get()), 1);
        Launch();
    }

    // A playback stream and its control connection, the stream first, as the
    // stream client logs them in.
    Playback Start(std::uint32_t wanted)
    {
        Playback playback{NewPeer(), NewPeer()};
        EXPECT_EQ(playback.stream->Login(NET_MODE_SEARCH).status, KVSTATUS_SUCCESS);
        EXPECT_TRUE(playback.stream->SendRecord(NET_MONITOR_INIT{wanted}));
        EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START, ++m_playbacks));
        EXPECT_EQ(playback.control->Login(NET_MODE_SEARCH_CONTROL).status, KVSTATUS_SUCCESS);
        EXPECT_TRUE(playback.control->SendRecord(SVR_NET_SEARCH_INIT{wanted}));
        return playback;
    }

    // A request in one write, as the stream client sends it: a code and its
    // record written apart would wait for the peer's delayed acknowledgement.
    template <typename... Records>
    static void Request(Peer& control, std::uint32_t code, const Records&... records)
    {
        std::vector<std::uint8_t> bytes = Bytes(&code, sizeof code);
        (bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&records),
                      reinterpret_cast<const std::uint8_t*>(&records) + sizeof records),
         ...);
        EXPECT_TRUE(control.Send(bytes.data(), bytes.size()));
    }

    static NET_SEARCH_MONTH_ACK Month(Peer& control, std::int32_t year, std::int32_t month)
    {
        Request(control, SEARCH_FUNCTION_MONTH, SVR_NET_SEARCH_MONTH_REQ{year, month});
        return control.RecvRecord<NET_SEARCH_MONTH_ACK>();
    }
    static NET_SEARCH_DATE_ACK Date(Peer& control, std::int32_t day)
    {
        Request(control, SEARCH_FUNCTION_DATE, SVR_NET_SEARCH_DATE_REQ{day});
        return control.RecvRecord<NET_SEARCH_DATE_ACK>();
    }
    static std::unique_ptr<NET_SEARCH_HOUR_ACK> Hour(Peer& control, std::int32_t hour)
    {
        Request(control, SEARCH_FUNCTION_HOUR, SVR_NET_SEARCH_HOUR_REQ{hour});
        auto answer = std::make_unique<NET_SEARCH_HOUR_ACK>();
        EXPECT_TRUE(control.Recv(answer.get(), sizeof *answer));
        return answer;
    }
    // Every control is answered with exactly `08 00 00 00 00 00 00 00`.
    static void Control(Peer& control, std::int32_t type, FILETIME time = {}, std::int32_t delay = 0)
    {
        if (type == SEARCH_CONTROL_DELAY)
            Request(control, SEARCH_FUNCTION_CONTROL, SVR_NET_SEARCH_CONTROL_REQ{type, time}, delay);
        else
            Request(control, SEARCH_FUNCTION_CONTROL, SVR_NET_SEARCH_CONTROL_REQ{type, time});
        const auto answer = control.RecvRecord<NET_SEARCH_CONTROL_ACK>();
        const std::uint8_t expected[] = {0x08, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(&answer, sizeof answer), Bytes(expected, sizeof expected)) << "control type " << type;
    }
    static void SelectHour(Peer& control, int day, int hour)
    {
        Month(control, 2024, 1);
        Date(control, day);
        Hour(control, hour);
    }

    // The fixture records picture n of a channel with 64 + (n * 37) % 500 bytes.
    static std::uint32_t RecordedSize(std::uint32_t seq) { return 64 + (seq * 37) % 500; }

    // Reads the next playback picture and checks it byte for byte against
    // the recording: channel, size, resolution code 2 (320 wide), the
    // picture's time, zeros elsewhere, and the recorded bytes.
    Sent Read(Peer& stream)
    {
        PlaybackFrame frame;
        if (!ReadPlaybackFrame(stream, frame)) {
            ADD_FAILURE() << "no playback picture arrived";
            return {};
        }
        std::uint32_t channelInPicture = 0;
        const std::int64_t seq = RecordedStore::SequenceOf(frame.payload.data(), frame.header.size, &channelInPicture);
        const int channel = frame.header.channel;
        if (channel < 0 || channel >= 4 || static_cast<int>(channelInPicture) != channel || seq < 0 ||
            static_cast<std::size_t>(seq) >= m_store->Pictures(channel).size()) {
            ADD_FAILURE() << "picture of channel " << channelInPicture << " on channel " << channel << ", number " << seq;
            return {};
        }
        const RecordedPicture& recorded = m_store->Pictures(channel)[static_cast<std::size_t>(seq)];
        NET_SEARCH_FRAME_HEADER expected{};
        expected.channel = channel;
        expected.size = RecordedSize(recorded.seq);
        expected.resolution = 2;
        expected.time = TimeOf(recorded.ticks);
        EXPECT_EQ(Bytes(&frame.header, sizeof frame.header), Bytes(&expected, sizeof expected))
            << "header of channel " << channel << " picture " << seq;
        std::vector<std::uint8_t> bytes(expected.size);
        RecordedStore::FillPicture(bytes.data(), expected.size, static_cast<std::uint32_t>(channel), recorded.seq);
        EXPECT_EQ(frame.payload, bytes) << "channel " << channel << " picture " << seq;
        return Sent{channel, seq, expected.time.wMinute * 60 + expected.time.wSecond};
    }

    // Moves every playback channel to `time` and lets one picture through;
    // returns it. Nothing the stream sent earlier may come after it.
    Sent MoveAndStep(Playback& playback, FILETIME time)
    {
        Control(*playback.control, SEARCH_CONTROL_MOVE, time);
        Control(*playback.control, SEARCH_CONTROL_STEP_4);
        return Read(*playback.stream);
    }

    // The picture number of the channel's recording at `time`.
    std::int64_t SeqAt(int channel, FILETIME time)
    {
        const auto& pictures = m_store->Pictures(channel);
        for (const RecordedPicture& picture : pictures)
            if (picture.ticks == FileTimeTicks(time))
                return picture.seq;
        ADD_FAILURE() << "channel " << channel << " recorded nothing at that time";
        return -1;
    }

    // What the answers must say, from the recording itself.
    std::vector<std::uint8_t> RecordedHours(std::uint32_t channels, int day)
    {
        std::vector<std::uint8_t> hours(24);
        for (int channel = 0; channel < 16; ++channel)
            if (channels & (1u << channel))
                for (const RecordedPicture& picture : m_store->Pictures(static_cast<std::uint32_t>(channel))) {
                    const SYSTEMTIME time = TimeOf(picture.ticks);
                    if (time.wDay == day)
                        hours[time.wHour] = 1;
                }
        return hours;
    }
    std::vector<std::uint8_t> RecordedSeconds(std::uint32_t channels, int day, int hour)
    {
        std::vector<std::uint8_t> seconds(3600);
        for (int channel = 0; channel < 16; ++channel)
            if (channels & (1u << channel))
                for (const RecordedPicture& picture : m_store->Pictures(static_cast<std::uint32_t>(channel))) {
                    const SYSTEMTIME time = TimeOf(picture.ticks);
                    if (time.wDay == day && time.wHour == hour)
                        seconds[time.wMinute * 60 + time.wSecond] = 1;
                }
        return seconds;
    }

    std::unique_ptr<RecordedStore> m_store;
    std::unique_ptr<CNetworkPlayBackManager> m_net;
    std::size_t m_playbacks = 0;
};

TEST_F(NetServerStoreTest, MonthDayAndHourAnswerTheRecordedDaysHoursAndSeconds)
{
    Playback playback = Start(0x5);
    Peer& control = *playback.control;

    // Days 15 and 16 of January hold recordings (on two store drives).
    NET_SEARCH_MONTH_ACK month = Month(control, 2024, 1);
    const std::uint8_t january[] = {0x02, 0, 0, 0, 0x00, 0xC0, 0x00, 0x00};
    EXPECT_EQ(Bytes(&month, sizeof month), Bytes(january, sizeof january));
    EXPECT_EQ(Month(control, 2024, 2).days, 0u);
    EXPECT_EQ(Month(control, 2023, 12).days, 0u);

    // Hours: only the playback channels' count; day 16 holds channel 3 only.
    struct DayCase {
        int day;
        std::vector<std::uint8_t> hours;
    };
    std::vector<std::uint8_t> seventhAndEighth(24);
    seventhAndEighth[7] = seventhAndEighth[8] = 1;
    Month(control, 2024, 1);
    for (const DayCase& c : {DayCase{15, seventhAndEighth}, DayCase{16, std::vector<std::uint8_t>(24)},
                             DayCase{14, std::vector<std::uint8_t>(24)}}) {
        SCOPED_TRACE(c.day);
        const NET_SEARCH_DATE_ACK date = Date(control, c.day);
        EXPECT_EQ(date.type, 4u);
        EXPECT_EQ(Bytes(date.hours, 24), c.hours);
        EXPECT_EQ(Bytes(date.hours, 24), RecordedHours(0x5, c.day));
    }

    // Seconds: the union over the playback channels, across both files of
    // channel 0's hour and the part of the gap between them that channel 2
    // does not fill.
    Date(control, 15);
    for (int hour : {7, 8, 9}) {
        SCOPED_TRACE(hour);
        const auto seconds = Hour(control, hour);
        EXPECT_EQ(seconds->type, 6u);
        EXPECT_EQ(Bytes(seconds->seconds, 3600), RecordedSeconds(0x5, 15, hour));
    }
    const auto seventh = Hour(control, 7);
    EXPECT_EQ(std::count(seventh->seconds, seventh->seconds + 3600, 1), 330); // 07:05:00-07:08:30, 07:09-07:11
    const auto eighth = Hour(control, 8);
    EXPECT_EQ(std::count(eighth->seconds, eighth->seconds + 3600, 1), 5); // 08:00:00-08:00:04

    // The other store drive's day, through its channel.
    playback.control->Close();
    ASSERT_TRUE(playback.stream->WaitClosed());
    Playback other = Start(0x8);
    EXPECT_EQ(Month(*other.control, 2024, 1).days, 0xC000u);
    std::vector<std::uint8_t> ninth(24);
    ninth[9] = 1;
    EXPECT_EQ(Bytes(Date(*other.control, 16).hours, 24), ninth);
    const auto seconds = Hour(*other.control, 9);
    std::vector<std::uint8_t> tenSeconds(3600);
    std::fill_n(tenSeconds.begin(), 10, 1);
    EXPECT_EQ(Bytes(seconds->seconds, 3600), tenSeconds);
}

TEST_F(NetServerStoreTest, AnHourPlaysBackEveryRecordedPictureInOrderWithItsHeader)
{
    Playback playback = Start(0x4);
    SelectHour(*playback.control, 15, 8);
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    // Channel 2's pictures of the hour: numbers 480 to 499 of its recording.
    for (std::int64_t seq = 480; seq < 500; ++seq)
        ASSERT_EQ(Read(*playback.stream).seq, seq);
    // Past its recordings the stream sends nothing more: the next picture
    // is the one a move asks for.
    EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, 2)), (Sent{2, 488, 2}));
}

TEST_F(NetServerStoreTest, TwoChannelsOfOneHourPlayInLockstep)
{
    // Channels 0 and 1 record four pictures a second from 07:05:00; the
    // stream takes them in turn, and neither runs ahead of the other: the
    // n-th pictures of both arrive before either's next one.
    Playback playback = Start(0x3);
    SelectHour(*playback.control, 15, 7);
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    for (std::int64_t seq = 0; seq < 20; ++seq) {
        SCOPED_TRACE(seq);
        const Sent first = Read(*playback.stream);
        const Sent second = Read(*playback.stream);
        const int secondOfHour = 300 + static_cast<int>(seq / 4);
        EXPECT_EQ(first.channel + second.channel, 1);
        EXPECT_NE(first.channel, second.channel);
        EXPECT_EQ(first.seq, seq);
        EXPECT_EQ(second.seq, seq);
        EXPECT_EQ(first.second, secondOfHour);
        EXPECT_EQ(second.second, secondOfHour);
    }
}

TEST_F(NetServerStoreTest, AChannelAheadWaitsAndAChannelPastItsRecordingsHoldsNobodyBack)
{
    Playback playback = Start(0x5);
    SelectHour(*playback.control, 15, 7);
    // One step: channel 0's first picture of the hour.
    Control(*playback.control, SEARCH_CONTROL_STEP_4);
    EXPECT_EQ(Read(*playback.stream), (Sent{0, 0, 300}));

    // From 07:07:58 channel 0 has two seconds left in its first file and
    // then resumes at 07:09:00 in its second; channel 2 records until
    // 07:08:30. Channel 0 waits for channel 2, which then runs out.
    Control(*playback.control, SEARCH_CONTROL_MOVE, At(15, 7, 7, 58));
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    std::vector<Sent> sent;
    while ((sent.empty() || sent.back() != Sent{0, 724, 541}) && sent.size() < 400 && !HasFailure())
        sent.push_back(Read(*playback.stream));
    ASSERT_FALSE(HasFailure());

    std::map<int, std::vector<std::int64_t>> numbers;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        numbers[sent[i].channel].push_back(sent[i].seq);
        if (i > 0) {
            EXPECT_GE(sent[i].second, sent[i - 1].second) << "picture " << i << " " << sent[i] << " after " << sent[i - 1];
        }
    }
    std::vector<std::int64_t> channel0(8);
    std::iota(channel0.begin(), channel0.end(), SeqAt(0, At(15, 7, 7, 58)));
    for (std::int64_t seq = 720; seq <= 724; ++seq) // the second file
        channel0.push_back(seq);
    std::vector<std::int64_t> channel2(480 - 352);
    std::iota(channel2.begin(), channel2.end(), SeqAt(2, At(15, 7, 7, 58)));
    EXPECT_EQ(numbers[0], channel0);
    EXPECT_EQ(numbers[2], channel2);
    // Channel 0's second file starts only once channel 2 has run out.
    const auto firstOfSecondFile = std::find(sent.begin(), sent.end(), Sent{0, 720, 540});
    EXPECT_EQ(std::find(sent.begin(), sent.end(), Sent{2, 479, 509}) - sent.begin(),
              firstOfSecondFile - sent.begin() - 1);
}

TEST_F(NetServerStoreTest, EveryPlaybackControlBehavesAsTheClientAsks)
{
    Playback playback = Start(0x4);
    Peer& stream = *playback.stream;
    Peer& control = *playback.control;
    SelectHour(control, 15, 8);

    // Nothing is sent before a play control; each step lets exactly one
    // picture through (a second one would come before the moved-to picture).
    Control(control, SEARCH_CONTROL_STEP_4);
    EXPECT_EQ(Read(stream).seq, 480);
    Control(control, SEARCH_CONTROL_STEP_5);
    EXPECT_EQ(Read(stream).seq, 481);

    // A move positions on the intra picture at or before the time (08:00:02,
    // picture 488); with seconds in the time that picture comes next, at a
    // whole minute the one after it.
    struct MoveCase {
        int second;
        std::int64_t next;
    };
    for (const MoveCase c : {MoveCase{3, 488}, MoveCase{2, 488}, MoveCase{0, 481}, MoveCase{4, 496}}) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, c.second)).seq, c.next);
    }

    // Each play type lets the pictures flow on in order; a pause stops them
    // (the pictures on their way still arrive, then nothing until the move).
    for (std::int32_t type : {SEARCH_CONTROL_PLAY, SEARCH_CONTROL_PLAY_2, SEARCH_CONTROL_PLAY_3}) {
        SCOPED_TRACE(type);
        const std::int64_t from = MoveAndStep(playback, At(15, 8, 0, 2)).seq;
        EXPECT_EQ(from, 488);
        Control(control, type);
        std::int64_t last = from;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Read(stream).seq, ++last);
        Control(control, SEARCH_CONTROL_PAUSE);
        Control(control, SEARCH_CONTROL_MOVE, At(15, 8, 0, 0));
        Control(control, SEARCH_CONTROL_STEP_4);
        for (Sent next = Read(stream); next.seq != 481; next = Read(stream)) {
            ASSERT_EQ(next.seq, ++last);
            ASSERT_LT(last, 500);
        }
        EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, 3)).seq, 488);
    }

    // A delay between pictures, even a negative one, keeps them flowing.
    for (std::int32_t delay : {20, -1, 0}) {
        SCOPED_TRACE(delay);
        Control(control, SEARCH_CONTROL_DELAY, {}, delay);
        EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, 2)).seq, 488);
        Control(control, SEARCH_CONTROL_PLAY);
        for (std::int64_t seq = 489; seq < 500; ++seq)
            ASSERT_EQ(Read(stream).seq, seq);
        Control(control, SEARCH_CONTROL_PAUSE);
        EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, 2)).seq, 488);
    }

    // Stop: the control connection's end ends the stream, and the store's
    // channel is closed and idle again.
    control.Close();
    EXPECT_TRUE(stream.WaitClosed());
    EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END));
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return m_net->IsFileOpen(2) == 0; }));
    EXPECT_EQ(m_net->m_player[2].playing.load(), 0u);

    // The next playback starts afresh on the same store.
    Playback next = Start(0x4);
    SelectHour(*next.control, 15, 8);
    Control(*next.control, SEARCH_CONTROL_STEP_4);
    EXPECT_EQ(Read(*next.stream).seq, 480);
}

TEST_F(NetServerStoreTest, AMoveBeforeTheFirstPictureIsKept)
{
    // The stream's first turn used to put every channel back at the hour's
    // start, undoing a move the client had already been answered for.
    Playback playback = Start(0x4);
    SelectHour(*playback.control, 15, 8);
    EXPECT_EQ(MoveAndStep(playback, At(15, 8, 0, 3)), (Sent{2, 488, 2}));
}

TEST_F(NetServerStoreTest, InvalidTimesAndChannelsAreAnsweredWithoutHarm)
{
    // Bits above channel 15 are dropped: channel 3 plays alone.
    Playback playback = Start(0xFFFF0008);
    EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_PLAYBACK_START).back().a, 0x8);
    Peer& control = *playback.control;

    // Requests outside the calendar get empty answers of their full size.
    EXPECT_EQ(Month(control, 2024, 13).days, 0u);
    EXPECT_EQ(Month(control, 0, 1).days, 0u);
    Month(control, 2024, 2);
    for (std::int32_t day : {30, 0, 32, -1}) {
        SCOPED_TRACE(day);
        const NET_SEARCH_DATE_ACK date = Date(control, day);
        EXPECT_EQ(date.type, 4u);
        EXPECT_EQ(Bytes(date.hours, 24), std::vector<std::uint8_t>(24));
    }
    Month(control, 2024, 1);
    Date(control, 16);
    for (std::int32_t hour : {24, -1, 1000}) {
        SCOPED_TRACE(hour);
        const auto seconds = Hour(control, hour);
        EXPECT_EQ(seconds->type, 6u);
        EXPECT_EQ(Bytes(seconds->seconds, 3600), std::vector<std::uint8_t>(3600));
    }

    // An hour without recordings of the channel has nothing to send.
    Date(control, 15);
    Hour(control, 7);
    Control(control, SEARCH_CONTROL_STEP_4);
    SelectHour(control, 16, 9);
    Control(control, SEARCH_CONTROL_STEP_4);
    EXPECT_EQ(Read(*playback.stream), (Sent{3, 0, 0}));

    // A move to no calendar time moves nothing; a move to a time without
    // recordings leaves nothing to send; a move back into them plays on.
    Control(control, SEARCH_CONTROL_MOVE, FILETIME{0xFFFFFFFF, 0xFFFFFFFF});
    Control(control, SEARCH_CONTROL_STEP_4);
    EXPECT_EQ(Read(*playback.stream), (Sent{3, 1, 0}));
    for (const FILETIME nowhere : {At(16, 9, 30, 0), platform::testing::MakeFileTime(2030, 6, 1, 9, 0, 5)}) {
        Control(control, SEARCH_CONTROL_MOVE, nowhere);
        Control(control, SEARCH_CONTROL_STEP_4);
    }
    EXPECT_EQ(MoveAndStep(playback, At(16, 9, 0, 5)), (Sent{3, 16, 4}));
    Control(control, SEARCH_CONTROL_PLAY);
    for (std::int64_t seq = 17; seq < 40; ++seq)
        ASSERT_EQ(Read(*playback.stream).seq, seq);
    // An unknown control type is answered and changes nothing.
    Control(control, 99);
    EXPECT_EQ(MoveAndStep(playback, At(16, 9, 0, 5)), (Sent{3, 16, 4}));
}

// Descriptors and mappings of this process that refer to the store's
// record files.
int OpenRecordFiles(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder))
            ++count;
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(folder) != std::string::npos)
            ++count;
    return count;
}

TEST_F(NetServerStoreTest, AfterThePlaybackEndsItsControlConnectionAnswersNothingAndTheFilesClose)
{
    const std::string day = m_store->FilePath("20240115", "x");
    const std::string folder = day.substr(0, day.rfind("/20240115/"));
    const int descriptorsBefore = CountOpenDescriptors();
    const int threadsBefore = CountThreads();
    {
        Playback playback = Start(0x1);
        SelectHour(*playback.control, 15, 7);
        Control(*playback.control, SEARCH_CONTROL_PLAY);
        Read(*playback.stream);
        EXPECT_GT(OpenRecordFiles(folder), 0);

        // The viewer closes the stream; a move sent afterwards is not
        // answered, and the control connection ends.
        playback.stream.reset();
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END));
        std::vector<std::uint8_t> move = Bytes(&kMoveCode, sizeof kMoveCode);
        const SVR_NET_SEARCH_CONTROL_REQ request{SEARCH_CONTROL_MOVE, At(15, 7, 9, 30)};
        move.insert(move.end(), reinterpret_cast<const std::uint8_t*>(&request),
                    reinterpret_cast<const std::uint8_t*>(&request) + sizeof request);
        playback.control->Send(move.data(), move.size());
        NET_SEARCH_CONTROL_ACK answer{};
        EXPECT_FALSE(playback.control->Recv(&answer, sizeof answer));
        EXPECT_TRUE(playback.control->WaitClosed());
    }
    // Every record file of the playback is closed, so the overwrite may
    // delete it; the playback is free for the next viewer.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return OpenRecordFiles(folder) == 0; }));
    EXPECT_EQ(OpenRecordFiles(folder), 0);
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return CountThreads() == threadsBefore; }));
    EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
    Playback next = Start(0x1);
    EXPECT_EQ(Month(*next.control, 2024, 1).days & (1u << 14), 1u << 14);
}

} // namespace
} // namespace harbor_test
