// Remote search and playback through the store's network playback interface.
#include <thread>

#include "HarborTestSupport.h"

namespace harbor_test {
namespace {

class PlaybackTest : public HarborTest {
protected:
    struct Playback {
        std::unique_ptr<Peer> stream;
        std::unique_ptr<Peer> control;
    };

    // Logs in a playback stream and its control connection, as the stream
    // client does: the stream first.
    Playback Start(std::uint32_t wanted, const std::string& id = "admin")
    {
        Playback playback{NewPeer(), NewPeer()};
        EXPECT_EQ(playback.stream->Login(NET_MODE_SEARCH, id).status, KVSTATUS_SUCCESS);
        EXPECT_TRUE(playback.stream->SendRecord(NET_MONITOR_INIT{wanted}));
        EXPECT_EQ(playback.control->Login(NET_MODE_SEARCH_CONTROL, id).status, KVSTATUS_SUCCESS);
        EXPECT_TRUE(playback.control->SendRecord(SVR_NET_SEARCH_INIT{wanted}));
        return playback;
    }

    static NET_SEARCH_MONTH_ACK Month(Peer& control, std::int32_t year, std::int32_t month)
    {
        SendCode(control, SEARCH_FUNCTION_MONTH);
        control.SendRecord(SVR_NET_SEARCH_MONTH_REQ{year, month});
        return control.RecvRecord<NET_SEARCH_MONTH_ACK>();
    }
    static NET_SEARCH_DATE_ACK Date(Peer& control, std::int32_t day)
    {
        SendCode(control, SEARCH_FUNCTION_DATE);
        control.SendRecord(SVR_NET_SEARCH_DATE_REQ{day});
        return control.RecvRecord<NET_SEARCH_DATE_ACK>();
    }
    static std::unique_ptr<NET_SEARCH_HOUR_ACK> Hour(Peer& control, std::int32_t hour)
    {
        SendCode(control, SEARCH_FUNCTION_HOUR);
        control.SendRecord(SVR_NET_SEARCH_HOUR_REQ{hour});
        auto answer = std::make_unique<NET_SEARCH_HOUR_ACK>();
        EXPECT_TRUE(control.Recv(answer.get(), sizeof *answer));
        return answer;
    }
    static NET_SEARCH_CONTROL_ACK Control(Peer& control, std::int32_t type, FILETIME time = {}, std::int32_t delay = 0)
    {
        SendCode(control, SEARCH_FUNCTION_CONTROL);
        control.SendRecord(SVR_NET_SEARCH_CONTROL_REQ{type, time});
        if (type == SEARCH_CONTROL_DELAY)
            control.SendRecord(delay);
        return control.RecvRecord<NET_SEARCH_CONTROL_ACK>();
    }
    static void SendCode(Peer& control, std::uint32_t code) { control.SendRecord(code); }

    // Selects 2024-03-01, hour 10.
    static void SelectHour(Peer& control)
    {
        Month(control, 2024, 3);
        Date(control, 1);
        Hour(control, 10);
    }

    // One picture a second on the channel, from minute:second on, with an
    // intra picture every `intraEvery` pictures.
    void Record(int channel, int minute, int second, int count, int intraEvery = 5)
    {
        for (int i = 0; i < count; ++i) {
            const int at = minute * 60 + second + i;
            m_playBack.AddPicture(channel, Time(2024, 3, 1, 10, at / 60, at % 60), i % intraEvery == 0, 100 + i);
        }
    }

    static int SecondOf(const PlaybackFrame& frame) { return frame.header.time.wMinute * 60 + frame.header.time.wSecond; }
};

TEST_F(PlaybackTest, QueriesAreAnsweredWithExactRecords)
{
    Record(0, 0, 5, 3);
    m_playBack.AddPicture(1, Time(2024, 3, 1, 11, 59, 59), true);
    m_playBack.AddRecordedDay(2024, 3, 31);
    Launch();
    Playback playback = Start(0x3);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));
    Peer& control = *playback.control;

    NET_SEARCH_MONTH_ACK month = Month(control, 2024, 3);
    const std::uint8_t monthBytes[] = {0x02, 0, 0, 0, 0x01, 0, 0, 0x40};
    EXPECT_EQ(Bytes(&month, sizeof month), Bytes(monthBytes, sizeof monthBytes));

    const NET_SEARCH_DATE_ACK date = Date(control, 1);
    NET_SEARCH_DATE_ACK expectedDate{};
    expectedDate.type = 4;
    expectedDate.hours[10] = 1; // channel 0
    expectedDate.hours[11] = 1; // channel 1
    EXPECT_EQ(Bytes(&date, sizeof date), Bytes(&expectedDate, sizeof expectedDate));

    const auto hour = Hour(control, 10);
    auto expectedHour = std::make_unique<NET_SEARCH_HOUR_ACK>();
    std::memset(expectedHour.get(), 0, sizeof *expectedHour);
    expectedHour->type = 6;
    expectedHour->seconds[5] = expectedHour->seconds[6] = expectedHour->seconds[7] = 1;
    EXPECT_EQ(Bytes(hour.get(), sizeof *hour), Bytes(expectedHour.get(), sizeof *expectedHour));

    // Type 7 takes 20 bytes with its code: code, record, delay.
    const NET_SEARCH_CONTROL_ACK delay = Control(control, SEARCH_CONTROL_DELAY, {}, 0);
    const std::uint8_t controlBytes[] = {0x08, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(&delay, sizeof delay), Bytes(controlBytes, sizeof controlBytes));

    // The keep-alive, an unknown code and code 0 get no answer: the next
    // answer to arrive is the month's.
    SendCode(control, SEARCH_FUNCTION_KEEP_ALIVE);
    SendCode(control, 2);
    SendCode(control, SEARCH_FUNCTION_INIT);
    control.SendRecord(SVR_NET_SEARCH_INIT{0xFFFFFFFF});
    month = Month(control, 2024, 3);
    EXPECT_EQ(Bytes(&month, sizeof month), Bytes(monthBytes, sizeof monthBytes));
}

TEST_F(PlaybackTest, RequestsOutsideTheCalendarAreAnsweredEmpty)
{
    Record(0, 0, 0, 3);
    m_playBack.AddPicture(0, Time(2024, 4, 30, 10, 0, 0), true);
    Launch();
    Playback playback = Start(0x1);
    Peer& control = *playback.control;

    struct MonthCase {
        std::int32_t year, month;
    };
    for (const MonthCase c : {MonthCase{2024, 13}, MonthCase{2024, 0}, MonthCase{0, 3}, MonthCase{-2024, 3},
                              MonthCase{40000, 3}}) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
        EXPECT_EQ(Month(control, c.year, c.month).days, 0u);
    }
    // A day before any month was chosen, then days the month does not have.
    const NET_SEARCH_DATE_ACK none{};
    NET_SEARCH_DATE_ACK answer = Date(control, 30);
    EXPECT_EQ(Bytes(answer.hours, 24), Bytes(none.hours, 24));
    EXPECT_EQ(Month(control, 2024, 4).days, 1u << 29);
    for (std::int32_t day : {0, 31, 32, -1}) {
        SCOPED_TRACE(day);
        answer = Date(control, day);
        EXPECT_EQ(answer.type, 4u);
        EXPECT_EQ(Bytes(answer.hours, 24), Bytes(none.hours, 24));
    }
    // Only the low 16 bits count.
    EXPECT_EQ(Date(control, 0x10000 + 30).hours[10], 1);
    for (std::int32_t hour : {24, -1, 100}) {
        SCOPED_TRACE(hour);
        const auto seconds = Hour(control, hour);
        EXPECT_EQ(seconds->type, 6u);
        EXPECT_EQ(std::count(std::begin(seconds->seconds), std::end(seconds->seconds), 0), 3600);
    }
    // A move to a time that is no calendar time is answered and moves nothing.
    EXPECT_EQ(Control(control, SEARCH_CONTROL_MOVE, FILETIME{0xFFFFFFFF, 0xFFFFFFFF}).type, 8u);
    EXPECT_EQ(Control(control, 99).type, 8u);
}

TEST_F(PlaybackTest, PlaybackStartsPausedStepsOnePictureAndEveryPlayTypeGoesOnInOrder)
{
    Record(0, 0, 0, 20);
    Launch();
    Playback playback = Start(0x1);
    SelectHour(*playback.control);

    PlaybackFrame frame;
    // A step lets exactly one picture through: the next step gives the next one.
    for (int expected : {0, 1}) {
        Control(*playback.control, SEARCH_CONTROL_STEP_4);
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        EXPECT_EQ(SecondOf(frame), expected);
    }
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    for (int expected = 2; expected < 6; ++expected) {
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        EXPECT_EQ(SecondOf(frame), expected);
    }
    // Pause and the other play types: the pictures go on in order.
    int last = SecondOf(frame);
    const PlaybackFrame fifth = frame;
    for (std::int32_t type : {SEARCH_CONTROL_PAUSE, SEARCH_CONTROL_PLAY_2, SEARCH_CONTROL_PAUSE, SEARCH_CONTROL_PLAY_3}) {
        EXPECT_EQ(Control(*playback.control, type).type, 8u);
        if (type == SEARCH_CONTROL_PAUSE)
            continue;
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        EXPECT_EQ(SecondOf(frame), last + 1);
        last = SecondOf(frame);
    }
    frame = fifth;
    // The header: channel, size, resolution 2 for a 320-wide recording, the
    // picture's time, zeros elsewhere; the picture follows.
    NET_SEARCH_FRAME_HEADER expected{};
    expected.channel = 0;
    expected.size = 105;
    expected.resolution = 2;
    expected.time = Time(2024, 3, 1, 10, 0, 5);
    EXPECT_EQ(Bytes(&frame.header, sizeof frame.header), Bytes(&expected, sizeof expected));
    EXPECT_EQ(frame.payload, MakePicture(0, 5, true, 105, 5));
}

TEST_F(PlaybackTest, ResolutionCodeFollowsTheRecordingsWidth)
{
    const std::pair<std::uint32_t, std::uint16_t> widths[] = {{320, 2}, {640, 4}, {720, 5}, {768, 5}};
    for (int channel = 0; channel < 4; ++channel) {
        Record(channel, 0, 0, 1);
        m_playBack.SetWidth(channel, widths[channel].first);
    }
    Launch();
    Playback playback = Start(0xF);
    SelectHour(*playback.control);
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    for (int i = 0; i < 4; ++i) {
        PlaybackFrame frame;
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        EXPECT_EQ(frame.header.channel, i);
        EXPECT_EQ(frame.header.resolution, widths[i].second);
    }
}

TEST_F(PlaybackTest, TheChannelFurthestBehindGoesFirstAndAFinishedChannelHoldsNobodyBack)
{
    Record(0, 0, 5, 6); // 10:00:05 .. 10:00:10
    Record(1, 0, 2, 4); // 10:00:02 .. 10:00:05
    Launch();
    Playback playback = Start(0x3);
    SelectHour(*playback.control);
    Control(*playback.control, SEARCH_CONTROL_PLAY);

    std::vector<std::pair<int, int>> sent; // channel, second
    PlaybackFrame frame;
    while (sent.size() < 10) {
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        sent.emplace_back(frame.header.channel, SecondOf(frame));
    }
    const std::vector<std::pair<int, int>> firstThree = {{1, 2}, {1, 3}, {1, 4}};
    EXPECT_EQ(std::vector(sent.begin(), sent.begin() + 3), firstThree);
    // Channel 0 waits at 10:00:05 until channel 1 reaches it, and once
    // channel 1 has run out, channel 0 plays on to its end.
    int lastOf0 = 0;
    for (const auto& [channel, second] : sent)
        if (channel == 0) {
            EXPECT_GT(second, lastOf0);
            lastOf0 = second;
        }
    EXPECT_EQ(lastOf0, 10);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.first == 1; }), 4);
}

TEST_F(PlaybackTest, AMoveStepsBackOneIndexOnlyForATimeWithSeconds)
{
    Record(0, 15, 0, 41, 10); // 10:15:00 .. 10:15:40, intra every 10 s
    Launch();
    Playback playback = Start(0x1);
    SelectHour(*playback.control);
    PlaybackFrame frame;
    Control(*playback.control, SEARCH_CONTROL_STEP_5);
    ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
    EXPECT_EQ(SecondOf(frame), 15 * 60);

    struct Case {
        int second;
        int firstSent;
    };
    // The move positions on the intra picture at or before the time; with
    // seconds the index steps back, so that picture itself comes next.
    for (const Case c : {Case{30, 30}, Case{0, 1}, Case{25, 20}}) {
        SCOPED_TRACE(c.second);
        Control(*playback.control, SEARCH_CONTROL_MOVE, FileTime(Time(2024, 3, 1, 10, 15, c.second)));
        Control(*playback.control, SEARCH_CONTROL_STEP_4);
        ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
        EXPECT_EQ(SecondOf(frame), 15 * 60 + c.firstSent);
    }
}

TEST_F(PlaybackTest, HourAndMoveAreAnsweredAtOnceWhilePaused)
{
    // With endless waits, an answer that waited for a paused stream would
    // never come.
    m_timeouts.playbackWaitMs = platform::kInfinite;
    Record(0, 0, 0, 10);
    Launch();
    Playback playback = Start(0x1);
    Month(*playback.control, 2024, 3);
    Date(*playback.control, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Hour(*playback.control, 10)->type, 6u);
        EXPECT_EQ(Control(*playback.control, SEARCH_CONTROL_MOVE, FileTime(Time(2024, 3, 1, 10, 0, 3))).type, 8u);
    }
    // And while playing: the stream finishes its turn and lets them through.
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    PlaybackFrame frame;
    ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
    EXPECT_EQ(Hour(*playback.control, 10)->type, 6u);
    Control(*playback.control, SEARCH_CONTROL_PLAY);
    EXPECT_EQ(Control(*playback.control, SEARCH_CONTROL_MOVE, FileTime(Time(2024, 3, 1, 10, 0, 3))).type, 8u);
}

TEST_F(PlaybackTest, ANewControlConnectionDoesNotInheritAnEarlierPlaybacksStop)
{
    Record(0, 0, 0, 10);
    Launch();
    {
        Playback first = Start(0x1);
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));
        // The control connection's end ends its playback.
        first.control->Close();
        EXPECT_TRUE(first.stream->WaitClosed());
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END));
    }
    // The next client's control connection works before its stream has
    // even sent its channels.
    auto stream = NewPeer();
    ASSERT_EQ(stream->Login(NET_MODE_SEARCH).status, KVSTATUS_SUCCESS);
    auto control = NewPeer();
    ASSERT_EQ(control->Login(NET_MODE_SEARCH_CONTROL).status, KVSTATUS_SUCCESS);
    control->SendRecord(SVR_NET_SEARCH_INIT{1});
    EXPECT_EQ(Month(*control, 2024, 3).days, 1u);
    stream->SendRecord(NET_MONITOR_INIT{1});
    Date(*control, 1);
    Hour(*control, 10);
    Control(*control, SEARCH_CONTROL_STEP_4);
    PlaybackFrame frame;
    EXPECT_TRUE(ReadPlaybackFrame(*stream, frame));
}

TEST_F(PlaybackTest, ASecondPlaybackIsBusyAndEndsAFirstThatSentNothingForAPeriod)
{
    m_timeouts.livenessPeriodMs = 50;
    Record(0, 0, 0, 10);
    Launch();
    Playback first = Start(0x1);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));

    // The first playback stays paused, so it soon counts as dead: a refused
    // attempt ends it and a later attempt gets in.
    bool admitted = false;
    for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
        Peer second(m_port);
        const NET_CONNECT_ACK answer = second.Login(NET_MODE_SEARCH);
        if (answer.status == KVSTATUS_SUCCESS) {
            admitted = true;
            break;
        }
        const std::uint8_t busy[] = {0x08, 0x00, 0x00, 0xE0};
        EXPECT_EQ(Bytes(&answer.status, 4), Bytes(busy, 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(first.stream->WaitClosed());
    EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END));
}

TEST_F(PlaybackTest, ABusyPlaybackIsAnsweredBeforeTheAddressFilterAndAFilteredStreamHoldsNoPlayback)
{
    Record(0, 0, 0, 10);
    Launch();
    // A stream the address filter turns away leaves the playback free.
    m_recorder.acceptAddress = false;
    {
        Peer refused(m_port);
        EXPECT_EQ(refused.Login(NET_MODE_SEARCH).status, KVSTATUS_NET_ACCESS_DENIED);
        EXPECT_TRUE(refused.WaitClosed());
    }
    m_recorder.acceptAddress = true;
    Playback first = Start(0x1);
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));

    // While it runs, a second stream is told so before the filter is asked.
    const std::size_t asked = m_recorder.CommandsWithCode(NET_COMMAND_ADDRESS).size();
    m_recorder.acceptAddress = false;
    Peer second(m_port);
    EXPECT_EQ(second.Login(NET_MODE_SEARCH).status, KVSTATUS_NET_PLAYBACK_BUSY);
    EXPECT_EQ(m_recorder.CommandsWithCode(NET_COMMAND_ADDRESS).size(), asked);
}

TEST_F(PlaybackTest, TheRecorderDecidesWhichChannelsAUserPlaysBack)
{
    Record(0, 0, 0, 3);
    Record(1, 0, 0, 3);
    m_recorder.playbackAllowed = 0x2;
    Launch();
    {
        Playback playback = Start(0x3);
        ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_START));
        const auto start = m_recorder.CommandsWithCode(NET_COMMAND_PLAYBACK_START)[0];
        EXPECT_EQ(start.a, 0x3);
        EXPECT_EQ(start.id, "admin");
        SelectHour(*playback.control);
        Control(*playback.control, SEARCH_CONTROL_PLAY);
        for (int i = 0; i < 3; ++i) {
            PlaybackFrame frame;
            ASSERT_TRUE(ReadPlaybackFrame(*playback.stream, frame));
            EXPECT_EQ(frame.header.channel, 1);
        }
        // Another user's control connection gets nothing of this playback.
        m_recorder.AddUser("guest", "0000");
        Peer other(m_port);
        ASSERT_EQ(other.Login(NET_MODE_SEARCH_CONTROL, "guest", "0000").status, KVSTATUS_SUCCESS);
        other.SendRecord(SVR_NET_SEARCH_INIT{3});
        EXPECT_EQ(Month(other, 2024, 3).days, 0u);
        EXPECT_EQ(Month(*playback.control, 2024, 3).days, 1u);
    }
    ASSERT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END));

    // A refused start ends the stream.
    m_recorder.playbackAllowed = 0;
    Playback refused = Start(0x3);
    EXPECT_TRUE(refused.stream->WaitClosed());
    EXPECT_TRUE(m_recorder.WaitForCode(NET_COMMAND_PLAYBACK_END, 2));
}

} // namespace
} // namespace harbor_test
