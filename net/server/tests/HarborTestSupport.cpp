/*
 * Surrounds the server with what its tests need: a recorder that answers its commands, a playback
 * source filled with made-up pictures, and client connections over loopback. HarborTest::SetUp
 * wires the recorder and the playback source into the CHarbor singleton, the test adjusts timeouts
 * and adds pictures, and only then does Launch start the server and learn its port. Commands from
 * the server reach the registered FakeRecorder through a plain function and are logged for tests
 * to wait on. Pictures come back through a Peer socket and are read with ReadLiveFrame or
 * ReadPlaybackFrame. Mutexes guard the recorder's log and the playback data, as tests read them
 * while the server runs.
 */
#include "HarborTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"

namespace harbor_test {
namespace {

// Guards g_recorder, and is held for the whole of each callback. When both locks are needed, this
// one is taken before the recorder's m_mutex.
std::mutex g_recorderLock;
FakeRecorder* g_recorder = nullptr;

// MoveToSuelPicture answers the first of these for an index at or beyond the channel's picture
// count; Play answers the second for a channel without pictures.
constexpr KVSTATUS kPastTheRecordings = 0x60000000;
constexpr KVSTATUS kNoPicture = 0x60000003;

std::uint64_t Ticks(const SYSTEMTIME& time) { return FileTimeTicks(FileTime(time)); }

bool SameHour(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour;
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

} // namespace

// --- FakeRecorder ---------------------------------------------------------------------

FakeRecorder::FakeRecorder()
{
    // AddUser takes and releases m_mutex before the global lock is taken, and the account exists
    // before the first callback can arrive.
    AddUser("admin", "1234");
    std::lock_guard lock(g_recorderLock);
    g_recorder = this;
}

FakeRecorder::~FakeRecorder()
{
    // Waits for a callback in progress, so the server cannot be inside Handle while the members
    // are destroyed.
    std::lock_guard lock(g_recorderLock);
    // A recorder constructed later may have taken over the registration; it must stay registered.
    if (g_recorder == this)
        g_recorder = nullptr;
}

// The server gets a bare function pointer without a context argument, so the object is found
// through g_recorder. With no recorder registered the answer is 0, the same as a refused log-in.
std::uint32_t FakeRecorder::Callback(NET_COMMAND command)
{
    std::lock_guard lock(g_recorderLock);
    return g_recorder ? g_recorder->Handle(command) : 0;
}

void FakeRecorder::AddUser(const std::string& id, const std::string& password)
{
    std::lock_guard lock(m_mutex);
    m_users[id] = password;
}

std::uint32_t FakeRecorder::Handle(const NET_COMMAND& command)
{
    std::uint32_t answer = 0;
    {
        std::lock_guard lock(m_mutex);
        // Logged before it is answered, so refused commands are recorded too. The texts are copied
        // and a null pointer becomes an empty string, so the log does not depend on the caller's
        // memory.
        m_commands.push_back(Command{command.code, command.a, command.b, command.c, command.id ? command.id : "",
                                     command.text ? command.text : ""});
        switch (command.code) {
        // The answer stays 0 unless an account matches; a null id or password matches none.
        case NET_COMMAND_LOGIN: {
            // Ids without regard to case, the password exactly.
            for (const auto& [id, password] : m_users)
                if (command.id && command.text && ::strcasecmp(id.c_str(), command.id) == 0 &&
                    password == command.text)
                    answer = 1;
            break;
        }
        case NET_COMMAND_LIVE_START:
            answer = liveAllowed.load();
            break;
        case NET_COMMAND_PLAYBACK_START:
            answer = playbackAllowed.load();
            break;
        case NET_COMMAND_ADDRESS:
            answer = acceptAddress.load() ? 1 : 0;
            break;
        default:
            answer = 1;
            break;
        }
    }
    // Notified after m_mutex is released, so a woken WaitForCode can take it at once.
    m_changed.notify_all();
    return answer;
}

// Returns a copy, which the caller can walk without the lock while new commands arrive.
std::vector<Command> FakeRecorder::Commands()
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<Command> FakeRecorder::CommandsWithCode(std::uint8_t code)
{
    std::vector<Command> found;
    for (const Command& command : Commands())
        if (command.code == code)
            found.push_back(command);
    return found;
}

// Counts over the whole log, not from the moment of the call: a command that arrived earlier
// satisfies the wait at once. To wait for a second one, pass count 2. Returns false if kGuardMs
// passes first.
bool FakeRecorder::WaitForCode(std::uint8_t code, std::size_t count)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] {
        return static_cast<std::size_t>(std::count_if(m_commands.begin(), m_commands.end(),
                                                      [&](const Command& c) { return c.code == code; })) >= count;
    });
}

// --- Pictures ---------------------------------------------------------------------------

std::vector<std::uint8_t> MakePicture(int channel, int temporalReference, bool intra, std::size_t size,
                                      std::uint32_t serial)
{
    // At least 12 bytes, whatever size is asked: the header and channel take bytes 0 to 5, the
    // serial bytes 6 to 9, and the pattern starts at 10.
    std::vector<std::uint8_t> picture(std::max<std::size_t>(size, 12), 0);
    const int tr = temporalReference & 0xFF;
    // PSC 0000 0000 0000 0000 1000 00, TR (8 bits), PTYPE 1 0 000 001 (320x240) type 0000.
    picture[0] = 0x00;
    picture[1] = 0x00;
    // The temporal reference straddles two bytes: its top two bits end byte 2, its low six begin
    // byte 3. For 200 that gives 0x83 and 0x22, and TemporalReference reads back (3 << 6) | 8 =
    // 200. Values wrap at 256.
    picture[2] = static_cast<std::uint8_t>(0x80 | (tr >> 6));
    picture[3] = static_cast<std::uint8_t>(((tr & 0x3F) << 2) | 0x2);
    // Bit 1 is clear for an intra picture and set for an inter one, giving 0x04 or 0x06; IsIntra
    // tests this bit.
    picture[4] = static_cast<std::uint8_t>((1 << 2) | ((intra ? 0 : 1) << 1));
    picture[5] = static_cast<std::uint8_t>(channel);
    // Written in the machine's own byte order. The serial lets pictures of equal size, channel and
    // temporal reference still differ.
    std::memcpy(&picture[6], &serial, sizeof serial);
    for (std::size_t i = 10; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 31 + channel + serial);
    // The pattern depends on position, channel and serial, so shifted or mixed-up payloads show in
    // a comparison. Byte 10 for channel 1, serial 2 is 310 + 3 = 313, stored as 57.
    return picture;
}

int TemporalReference(const std::uint8_t* picture) { return ((picture[2] & 0x03) << 6) | (picture[3] >> 2); }

bool IsIntra(const std::uint8_t* picture) { return ((picture[4] >> 1) & 1) == 0; }

// --- FakePlayBack ------------------------------------------------------------------------

SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return platform::testing::MakeSystemTime(year, month, day, hour, minute, second, ms);
}

FILETIME FileTime(const SYSTEMTIME& time)
{
    const auto converted = platform::ToFileTime(time);
    // A time that cannot be converted fails the test but does not stop it; the zero FILETIME below
    // avoids reading an empty optional.
    EXPECT_TRUE(converted.has_value());
    return converted.value_or(FILETIME{});
}

// Add pictures in time order, since Play takes the last one as the latest. The serial is the
// picture's index in its channel and also supplies its temporal reference.
void FakePlayBack::AddPicture(int channel, const SYSTEMTIME& time, bool intra, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    const auto serial = static_cast<std::uint32_t>(m_pictures[channel].size());
    m_pictures[channel].push_back(Picture{time, intra, MakePicture(channel, static_cast<int>(serial), intra, size, serial)});
    m_days.insert({time.wYear, time.wMonth, time.wDay});
    // Fills in a width only where none is set, so an earlier SetWidth survives.
    if (m_width[channel] == 0)
        m_width[channel] = 320;
}

void FakePlayBack::SetWidth(int channel, std::uint32_t width)
{
    std::lock_guard lock(m_mutex);
    m_width[channel] = width;
}

// Marks a day without giving it pictures: GetMonth reports it, while GetDate finds no hour in it.
void FakePlayBack::AddRecordedDay(int year, int month, int day)
{
    std::lock_guard lock(m_mutex);
    m_days.insert({year, month, day});
}

int FakePlayBack::CloseStopCount(int channel)
{
    std::lock_guard lock(m_mutex);
    return m_closeStops[channel];
}

int FakePlayBack::GetHourCount()
{
    std::lock_guard lock(m_mutex);
    return m_getHours;
}

std::uint32_t FakePlayBack::ReleaseCount()
{
    std::lock_guard lock(m_mutex);
    return m_releases;
}

std::uint32_t FakePlayBack::FetchCount(int channel)
{
    std::lock_guard lock(m_mutex);
    return m_fetches[channel];
}

// The frame is an index into the channel's pictures; one past the end fails and leaves st as it
// was. An unknown channel makes at() throw.
KVSTATUS FakePlayBack::GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st)
{
    std::lock_guard lock(m_mutex);
    if (frame >= m_pictures.at(ch).size())
        return KVSTATUS_FAILED;
    st = m_pictures[ch][frame].time;
    return KVSTATUS_SUCCESS;
}

KVSTATUS FakePlayBack::GetPlaySpeed(std::uint32_t, std::int32_t& speed)
{
    speed = 0;
    return KVSTATUS_SUCCESS;
}

// Only remembers the time. The start picture moves at the next Play, which GetImageStart then
// reports.
KVSTATUS FakePlayBack::SetPlayTime(std::uint32_t ch, SYSTEMTIME& st)
{
    std::lock_guard lock(m_mutex);
    m_playTime.at(ch) = st;
    return KVSTATUS_SUCCESS;
}

KVSTATUS FakePlayBack::Play(std::uint32_t ch)
{
    std::lock_guard lock(m_mutex);
    const auto& pictures = m_pictures.at(ch);
    if (pictures.empty())
        return kNoPicture;
    const std::uint64_t wanted = Ticks(m_playTime[ch]);
    // Past the last picture there is nothing to play. The start found by an earlier Play is kept.
    if (wanted > Ticks(pictures.back().time))
        return KVSTATUS_FAILED;
    // The intra picture at or before the play time; the first picture when
    // the time lies before every picture.
    std::uint32_t start = 0;
    // The last match wins. With intra pictures at seconds 0 and 2 and inter ones at 1 and 3, a
    // play time of second 1 starts at index 0 and second 3 at index 2.
    for (std::uint32_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].intra && Ticks(pictures[i].time) <= wanted)
            start = i;
    m_imageStart[ch] = start;
    return KVSTATUS_SUCCESS;
}

// Changes nothing, so a later Play still uses the time last set.
KVSTATUS FakePlayBack::Stop(std::uint32_t) { return KVSTATUS_SUCCESS; }

KVSTATUS FakePlayBack::CheckMemory(std::uint32_t, std::uint32_t) { return KVSTATUS_SUCCESS; }

KVSTATUS FakePlayBack::CloseStop(std::uint32_t ch)
{
    std::lock_guard lock(m_mutex);
    ++m_closeStops.at(ch);
    return KVSTATUS_SUCCESS;
}

KVSTATUS FakePlayBack::SetSearchFolder(std::string) { return KVSTATUS_SUCCESS; }

// The height follows from the width at 4:3, so 320 gives 240. A channel with neither a picture nor
// a set width reports 0 by 0.
KVSTATUS FakePlayBack::GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height)
{
    std::lock_guard lock(m_mutex);
    *width = m_width.at(ch);
    *height = *width * 3 / 4;
    return KVSTATUS_SUCCESS;
}

KVSTATUS FakePlayBack::MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture, std::uint32_t* size)
{
    std::lock_guard lock(m_mutex);
    // Counted before the range check, so fetches past the end are included in FetchCount.
    ++m_fetches.at(ch);
    auto& pictures = m_pictures[ch];
    // A negative index means the first picture. The index is only read; advancing it is left to
    // the caller.
    const std::size_t index = *frame < 0 ? 0 : static_cast<std::size_t>(*frame);
    if (index >= pictures.size()) {
        *picture = nullptr;
        *size = 0;
        return kPastTheRecordings;
    }
    *picture = pictures[index].data.data();
    *size = static_cast<std::uint32_t>(pictures[index].data.size());
    // The caller receives a pointer into the stored picture, not a copy. The memory stays with
    // this object, and ReleasePicture merely counts the return.
    return KVSTATUS_SUCCESS;
}

KVSTATUS FakePlayBack::SetPlayResolution(std::uint32_t) { return KVSTATUS_SUCCESS; }

KVSTATUS FakePlayBack::SetPlaySpeed(std::uint32_t, std::int32_t) { return KVSTATUS_SUCCESS; }

std::uint32_t FakePlayBack::GetImageStart(std::uint32_t ch)
{
    std::lock_guard lock(m_mutex);
    return m_imageStart.at(ch);
}

// The caller provides room for 24 flags. Only the date in st selects pictures, and st.wHour is
// overwritten with 23 even when no hour is found.
KVSTATUS FakePlayBack::GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours)
{
    std::lock_guard lock(m_mutex);
    std::fill_n(hours, 24, false);
    for (const Picture& picture : m_pictures.at(ch))
        if (SameDay(picture.time, st))
            hours[picture.time.wHour] = true;
    st.wHour = 23;
    return KVSTATUS_SUCCESS;
}

// Days of all channels are combined. Flags count from zero, so day 1 sets days[0]; the range test
// keeps writes within the 31 flags.
KVSTATUS FakePlayBack::GetMonth(SYSTEMTIME& st, bool* days)
{
    std::lock_guard lock(m_mutex);
    std::fill_n(days, 31, false);
    for (const auto& day : m_days)
        if (day[0] == st.wYear && day[1] == st.wMonth && day[2] >= 1 && day[2] <= 31)
            days[day[2] - 1] = true;
    return KVSTATUS_SUCCESS;
}

// One flag for each second of the hour, so the caller provides 3600. A picture at 10:02:05 sets
// flag 2 * 60 + 5 = 125.
KVSTATUS FakePlayBack::GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds)
{
    std::lock_guard lock(m_mutex);
    ++m_getHours;
    std::fill_n(seconds, 3600, false);
    for (const Picture& picture : m_pictures.at(ch))
        if (SameHour(picture.time, st))
            seconds[picture.time.wMinute * 60 + picture.time.wSecond] = true;
    return KVSTATUS_SUCCESS;
}

void FakePlayBack::ReleasePicture(std::uint32_t, std::uint32_t, std::uint8_t*)
{
    std::lock_guard lock(m_mutex);
    ++m_releases;
}

// --- Peer --------------------------------------------------------------------------------

Peer::Peer(std::uint16_t port) : m_socket(platform::ConnectTcp("127.0.0.1", port)) {}

// Connects from a chosen loopback address, so the server sees a different client address. The bind
// must come before the connect, and its port 0 lets the system pick one. If any step fails, the
// socket is reset and the peer stays unconnected.
Peer::Peer(std::uint16_t port, const char* fromAddress) : m_socket(platform::CreateTcpSocket())
{
    sockaddr_in from{};
    sockaddr_in to{};
    if (!m_socket.IsValid() || !platform::ResolveIPv4(fromAddress, 0, &from) ||
        !platform::ResolveIPv4("127.0.0.1", port, &to) ||
        ::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        !platform::ConnectSocket(m_socket.Get(), to, kGuardMs))
        m_socket.Reset();
}

NET_CONNECT_ACK Peer::Login(NETWORK_MODE mode, const std::string& id, const std::string& password,
                            std::int32_t version)
{
    return LoginRaw(mode, id, password, version);
}

// The mode is a plain integer, so values outside NETWORK_MODE can be sent too.
NET_CONNECT_ACK Peer::LoginRaw(std::int32_t mode, const std::string& id, const std::string& password,
                               std::int32_t version)
{
    NET_CONNECT_REQ request{};
    // The request starts zeroed and longer texts are cut to the field. One that fills its field
    // exactly has no terminating zero.
    std::memcpy(request.id, id.data(), std::min(id.size(), sizeof request.id));
    std::memcpy(request.password, password.data(), std::min(password.size(), sizeof request.password));
    request.mode = mode;
    request.version = version;
    NET_CONNECT_ACK answer{0, 0};
    // A partly received answer is discarded too, and the caller gets zeroes.
    if (!SendRecord(request) || !Recv(&answer, sizeof answer))
        return NET_CONNECT_ACK{0, 0};
    return answer;
}

bool Peer::Send(const void* data, std::size_t size) { return platform::SendAll(m_socket.Get(), data, size); }

// True only when the full size arrived; a closed connection, an error and a timeout all give
// false.
bool Peer::Recv(void* data, std::size_t size, std::uint32_t timeoutMs)
{
    return platform::RecvAll(m_socket.Get(), data, size, timeoutMs) == platform::SocketResult::Ok;
}

std::vector<std::uint8_t> Peer::RecvBytes(std::size_t size, std::uint32_t timeoutMs)
{
    std::vector<std::uint8_t> bytes(size);
    if (!Recv(bytes.data(), size, timeoutMs))
        bytes.clear();
    return bytes;
}

// Discards whatever the server still sends until the connection ends. The deadline is fixed at the
// start, so a steady trickle of data cannot prolong the wait.
bool Peer::WaitClosed(std::uint32_t timeoutMs)
{
    std::uint8_t sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // One byte at a time, so leftovers of any length can be drained without waiting for a
        // larger block to fill.
        const auto result = platform::RecvAll(m_socket.Get(), sink, 1, static_cast<std::uint32_t>(left.count()));
        // A failed receive counts as closed, because a connection reset by the server ends that
        // way.
        if (result == platform::SocketResult::Closed || result == platform::SocketResult::Failed)
            return true;
        if (result == platform::SocketResult::TimedOut)
            return false;
    }
}

// Ends only the sending direction: the server sees the end of the stream, while its answers can
// still be read.
void Peer::ShutdownWrite() { ::shutdown(m_socket.Get(), SHUT_WR); }

namespace {

// A frame header, then its payload unless the header announces more than `limit` bytes.
template <class Frame>
bool ReadFrame(Peer& peer, Frame& frame, std::uint32_t limit, std::uint32_t timeoutMs)
{
    if (!peer.Recv(&frame.header, sizeof frame.header, timeoutMs))
        return false;
    // Checked before the payload is allocated, so a corrupt size cannot demand a huge buffer. The
    // payload stays unread, so the next read would not begin at a header.
    if (frame.header.size > limit)
        return false;
    frame.payload.resize(frame.header.size);
    // An empty payload is complete without a read. Otherwise the timeout starts afresh, so a whole
    // frame may take up to twice timeoutMs.
    return frame.header.size == 0 || peer.Recv(frame.payload.data(), frame.header.size, timeoutMs);
}

} // namespace

// The intra limit applies to inter pictures as well.
bool ReadLiveFrame(Peer& peer, LiveFrame& frame, std::uint32_t timeoutMs)
{
    return ReadFrame(peer, frame, kMaxLiveIntraSize, timeoutMs);
}

bool ReadPlaybackFrame(Peer& peer, PlaybackFrame& frame, std::uint32_t timeoutMs)
{
    return ReadFrame(peer, frame, kMaxPlaybackPictureSize, timeoutMs);
}

// --- Fixture ---------------------------------------------------------------------------------

void HarborTest::SetUp()
{
    m_live = std::make_unique<LiveTable>();
    for (int channel = 0; channel < kChannelCount; ++channel)
        m_resolution[channel] = 2;
    // These are only stored here. Launch hands them over, so a test can still change them after
    // SetUp.
    m_timeouts.liveWaitMs = 2'000;
    m_timeouts.playbackWaitMs = 2'000;
    m_timeouts.livenessPeriodMs = 500;
    m_timeouts.handshakeMs = 2'000;
    m_server = CHarbor::Instance();
    ASSERT_NE(m_server, nullptr);
    m_server->SetCallFromNet(&FakeRecorder::Callback);
    m_server->SetNetPlayBackManager(&m_playBack);
    m_server->SetChannel(0xFFFF);
    // Port 0 lets the system choose a free port, so no fixed one has to be available; Launch asks
    // which it became.
    m_server->SetPort(NET_MODE_MONITOR, 0);
    m_server->SetResolution(m_resolution);
    m_server->SetInterface(m_live->Get());
}

// A failed ASSERT leaves only this function, and the calling test carries on.
void HarborTest::Launch()
{
    m_server->SetTimeouts(m_timeouts);
    ASSERT_TRUE(m_server->LaunchNetwork());
    m_port = m_server->GetListeningPort();
    ASSERT_NE(m_port, 0);
}

void HarborTest::TearDown()
{
    if (m_server) {
        // A test may have landed the server already, so this can be a repeated call. It comes
        // before Destroy and before the fixture's members go, since the server holds pointers to
        // the playback source and the live table.
        m_server->LandNetwork();
        CHarbor::Destroy();
    }
}

// Goes through the whole opening exchange: log-in, the image quality record from the server, then
// the wanted channels as bits, 0x1 being channel 0. Left unread, the quality record would be taken
// for the first frame header. Failures are reported, but the peer is returned all the same.
std::unique_ptr<Peer> HarborTest::LiveClient(std::uint32_t wanted)
{
    auto peer = NewPeer();
    const NET_CONNECT_ACK answer = peer->Login(NET_MODE_MONITOR);
    EXPECT_EQ(answer.status, KVSTATUS_SUCCESS);
    NET_CONNECT_IMAGE_QUALITY quality{};
    EXPECT_TRUE(peer->Recv(&quality, sizeof quality));
    EXPECT_TRUE(peer->SendRecord(NET_MONITOR_INIT{wanted}));
    return peer;
}

// Lets whole records be compared byte for byte, including fields a test does not name.
std::vector<std::uint8_t> HarborTest::Bytes(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

} // namespace harbor_test
