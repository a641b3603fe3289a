/*
 * Builds patterned test pictures and plays both ends of the tether client's world. FakeViewer
 * hands its records, buffers and events to a CTether, answers the status callback as it runs, and
 * takes live pictures on its own display thread, while playback pictures are copied inside the
 * callback. What arrives is stored under one mutex, and the waiting methods sleep on a condition
 * variable until enough statuses or live pictures are there. RawServer gives each accepted
 * connection a thread that reads the log-in request and then runs the test's handler. The free
 * functions at the end are building blocks for such handlers.
 */
#include "TetherTestSupport.h"

#include <chrono>
#include <cstring>

#include "KvStatus.h"
#include "platform/Socket.h"

namespace tether_test {

// The first 12 bytes hold channel, serial and intra flag, 4 bytes each; each later byte i is i *
// 13 + channel * 7 + serial, cut to 8 bits. For channel 3 and serial 5, byte 12 is 156 + 21 + 5 =
// 182 and byte 19 is 273, stored as 17.
std::vector<std::uint8_t> MakePicture(int channel, std::uint32_t serial, std::size_t size, bool intra)
{
    // A size below 12 is raised to 12 so the three header words fit; the result can then be longer
    // than asked for.
    std::vector<std::uint8_t> picture(std::max<std::size_t>(size, 12));
    const std::int32_t ch = channel;
    std::memcpy(&picture[0], &ch, 4);
    std::memcpy(&picture[4], &serial, 4);
    const std::uint32_t flags = intra ? 1 : 0;
    std::memcpy(&picture[8], &flags, 4);
    for (std::size_t i = 12; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 13 + channel * 7 + serial);
    return picture;
}

// Recomputes MakePicture's pattern from the header found in the data, so the caller needs no
// expected values. Under 12 bytes nothing is read and the defaults remain: channel -1, not intact.
PictureInfo ReadPicture(const std::uint8_t* data, std::size_t size)
{
    PictureInfo info;
    if (size < 12)
        return info;
    std::int32_t channel = 0;
    std::uint32_t flags = 0;
    std::memcpy(&channel, data, 4);
    std::memcpy(&info.serial, data + 4, 4);
    std::memcpy(&flags, data + 8, 4);
    info.channel = channel;
    info.intra = flags == 1;
    info.intact = true;
    // Stops at the first wrong byte. A picture of exactly 12 bytes has no pattern and counts as
    // intact.
    for (std::size_t i = 12; i < size && info.intact; ++i)
        info.intact = data[i] == static_cast<std::uint8_t>(i * 13 + channel * 7 + info.serial);
    return info;
}

// --- FakeViewer ----------------------------------------------------------------------------

FakeViewer::FakeViewer()
{
    for (int position = 0; position < kTetherPositionCount; ++position) {
        // The viewer names its events; these are private to each test so
        // that tests in one process never share one.
        frameReady[position] = std::make_shared<platform::Event>(platform::ResetMode::Manual);
        frameConsumed[position] = std::make_shared<platform::Event>(platform::ResetMode::Manual);
        playbackReady[position] = std::make_shared<platform::Event>(platform::ResetMode::Manual);
        // SetInterface takes arrays of plain pointers, so these mirror the shared pointers that
        // keep the events alive.
        m_readyPointers[position] = frameReady[position].get();
        m_consumedPointers[position] = frameConsumed[position].get();
        m_playbackPointers[position] = playbackReady[position].get();
        requestPointers[position] = &requests[position];
        // Positions from kChannelCount upward have no channel of their own and start on channel 0.
        channels[position] = position < kChannelCount ? position : 0;
        std::strcpy(live.hostName[position], "127.0.0.1");
        std::strcpy(playback.hostName[position], "127.0.0.1");
    }
    for (int channel = 0; channel < kChannelCount; ++channel)
        playback.channelMap[channel] = channel;
    gate = std::make_shared<platform::Event>(platform::ResetMode::Manual);
    playbackGate = std::make_shared<platform::Event>(platform::ResetMode::Manual);
    // Started last, because the thread reads m_readyPointers as soon as it runs.
    m_display = std::thread(&FakeViewer::DisplayThread, this);
}

FakeViewer::~FakeViewer()
{
    // Both waits of the display thread include m_stop, so the join returns even while the display
    // is held.
    m_stop.Set();
    m_display.join();
}

void FakeViewer::Attach(CTether& tether, std::uint16_t port, const std::string& id, const std::string& password)
{
    m_tether = &tether;
    for (auto& request : requests) {
        // Cleared first, so that copying at most size - 1 characters always leaves a terminating
        // NUL: a 70-character id is cut to 63.
        request = NET_CONNECT_REQ{};
        std::strncpy(request.id, id.c_str(), sizeof request.id - 1);
        std::strncpy(request.password, password.c_str(), sizeof request.password - 1);
        request.version = kNetProtocolVersion;
        request.mode = 0;
    }
    tether.SetPort(port);
    tether.SetThreadInfo(&live, &playback);
    tether.SetDataInteface(kTetherLive, liveImage.Get());
    tether.SetDataInteface(kTetherPlayback, playbackImage.Get());
    EXPECT_EQ(tether.SetInterface(kTetherLive, requestPointers, m_readyPointers, m_consumedPointers, gate.get()), 2);
    // Playback shares the live request records but passes no consumed events: OnStatus copies each
    // picture before the callback returns.
    EXPECT_EQ(tether.SetInterface(kTetherPlayback, requestPointers, m_playbackPointers, nullptr, playbackGate.get()), 2);
    tether.SetCallbackProc(kTetherLive, [this](int status, int position, std::uint32_t value) {
        OnStatus(kTetherLive, status, position, value);
    });
    tether.SetCallbackProc(kTetherPlayback, [this](int status, int position, std::uint32_t value) {
        OnStatus(kTetherPlayback, status, position, value);
    });
    tether.SetCallbackProcIQ([this](const int* values) {
        std::array<int, kChannelCount> copy;
        // Kept as a copy, independent of the caller's array, which must hold kChannelCount values.
        // No waiter is notified, since the waits look only at statuses and live pictures.
        std::copy(values, values + kChannelCount, copy.begin());
        std::lock_guard lock(m_mutex);
        m_qualities.push_back(copy);
    });
    for (int position = 0; position < kTetherPositionCount; ++position)
        tether.SetChannelData(position, channels[position]);
}

void FakeViewer::ListenFrameRates(CTether& tether)
{
    tether.SetCallbackProcFR([this](const int* values) {
        std::array<int, kChannelCount> copy;
        std::copy(values, values + kChannelCount, copy.begin());
        std::lock_guard lock(m_mutex);
        m_frameRates.push_back(copy);
    });
}

// The order is the viewer's own answer, the test's hook, the record, then the wake-up. A test that
// sees a status through WaitStatus therefore knows that the hook for it has returned.
void FakeViewer::OnStatus(int kind, int status, int position, std::uint32_t value)
{
    if (kind == kTetherLive && status == TETHER_STATUS_LOGGED_IN) {
        // At this position the value is kept as the offered mask and no channel is requested.
        if (position == kOfferedChannelsPosition) {
            m_offered.store(value);
        } else if (answerLogIn.load() && position >= 0 && position < kChannelCount) {
            // The wanted channel goes out as a bit: channel 3 gives mask 8.
            m_tether->SetChannelData(position, 1 << channels[position]);
            m_tether->SetChannelEvent();
        }
    }
    if (kind == kTetherLive && status == TETHER_STATUS_NO_CONNECTION)
        m_tether->LandingConnect(kTetherLive, position);
    if (kind == kTetherPlayback && status == TETHER_STATUS_PICTURE && IsValidChannel(position)) {
        IMAGE& image = *playbackImage;
        const int index = image.filled[position].load();
        PlaybackPicture picture{position, image.time[position], image.size[position][index],
                                image.resolution[position],
                                ReadPicture(image.buffer[position][index], image.size[position][index])};
        std::lock_guard lock(m_mutex);
        m_playbackPictures.push_back(picture);
    }
    // Called without m_mutex, so the hook may use Statuses() and the other getters, which take
    // that lock themselves.
    if (onStatus)
        onStatus(kind, status, position);
    {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(Status{kind, status, position, value});
    }
    m_changed.notify_all();
}

void FakeViewer::HoldDisplay(bool hold)
{
    if (hold)
        m_release.Reset();
    else
        m_release.Set();
}

void FakeViewer::DisplayThread()
{
    std::vector<platform::Event*> events(m_readyPointers, m_readyPointers + kTetherPositionCount);
    // Placed after the position events, so index kTetherPositionCount means stop and every smaller
    // index is a position.
    events.push_back(&m_stop);
    for (;;) {
        const int which = platform::WaitAny(std::span<platform::Event* const>(events.data(), events.size()));
        if (which == kTetherPositionCount || which < 0)
            return;
        // Waiting here, before the buffer is looked at, is what HoldDisplay relies on: the ready
        // event stays set and the consumed event unset until release.
        if (platform::WaitAny({&m_release, &m_stop}) == 1)
            return;
        IMAGE& image = *liveImage;
        const int index = image.filled[which].load();
        ShownPicture picture{index, image.size[which][index], image.kind[which], image.resolution[which], {}, {}};
        const std::uint8_t* data = image.buffer[which][index];
        if (picture.kind == NET_FRAME_KIND_CHANNEL_NAME)
            picture.text.assign(reinterpret_cast<const char*>(data), picture.size);
        else
            picture.info = ReadPicture(data, picture.size);
        {
            std::lock_guard lock(m_mutex);
            m_pictures[which].push_back(picture);
        }
        m_changed.notify_all();
        // Ready is reset before consumed is set. In the opposite order, a new picture signalled in
        // answer to consumed could have its ready event wiped out.
        frameReady[which]->Reset();
        frameConsumed[which]->Set();
    }
}

std::vector<Status> FakeViewer::Statuses()
{
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<Status> FakeViewer::StatusesOf(int kind, int position)
{
    std::vector<Status> found;
    // Filters a copy, so the lock is not held during the search; calling this with m_mutex held
    // would deadlock.
    for (const Status& status : Statuses())
        if (status.kind == kind && status.position == position)
            found.push_back(status);
    return found;
}

bool FakeViewer::WaitStatus(int kind, int status, int position, std::size_t count)
{
    std::unique_lock lock(m_mutex);
    // Counts from the beginning, including statuses recorded before the call: with one already
    // seen, a count of 2 waits for just one more.
    return m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] {
        std::size_t seen = 0;
        for (const Status& s : m_statuses)
            seen += s.kind == kind && s.status == status && s.position == position ? 1 : 0;
        return seen >= count;
    });
}

std::vector<ShownPicture> FakeViewer::Pictures(int position)
{
    std::lock_guard lock(m_mutex);
    return m_pictures[position];
}

bool FakeViewer::WaitPictures(int position, std::size_t count)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                              [&] { return m_pictures[position].size() >= count; });
}

std::vector<std::array<int, kChannelCount>> FakeViewer::Qualities()
{
    std::lock_guard lock(m_mutex);
    return m_qualities;
}

std::vector<std::array<int, kChannelCount>> FakeViewer::FrameRates()
{
    std::lock_guard lock(m_mutex);
    return m_frameRates;
}

std::vector<FakeViewer::PlaybackPicture> FakeViewer::PlaybackPictures()
{
    std::lock_guard lock(m_mutex);
    return m_playbackPictures;
}

// --- RawServer -------------------------------------------------------------------------------

RawServer::RawServer(Handler handler) : m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free port, which Port() then reports.
    m_listener.Reset(platform::ListenTcp(0, 64, &m_port, true));
    EXPECT_TRUE(m_listener.IsValid());
    m_accept = std::thread(&RawServer::AcceptThread, this);
}

RawServer::~RawServer()
{
    // Cleared before the shutdown, so the accept thread finds it false when its accept fails.
    // Joining that thread next ensures no connection is added while the list is taken down.
    m_running.store(false);
    platform::ShutdownSocket(m_listener.Get());
    m_accept.join();
    std::list<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        for (Connection& connection : m_connections)
            if (connection.fd >= 0)
                platform::ShutdownSocket(connection.fd);
        // Swapping a list leaves its elements in place, so the pointers held by connection threads
        // stay valid. The joins happen outside the lock because each thread needs m_mutex to clear
        // its descriptor.
        connections.swap(m_connections);
    }
    for (Connection& connection : connections)
        connection.thread.join();
}

void RawServer::AcceptThread()
{
    while (m_running.load()) {
        const int fd = platform::AcceptTcp(m_listener.Get());
        if (fd < 0) {
            if (!m_running.load())
                return;
            continue;
        }
        std::lock_guard lock(m_mutex);
        // Counted before the thread starts and uncounted after the socket is closed, so a
        // connection is not missed while its thread is still starting.
        m_busy.fetch_add(1);
        m_connections.push_back(Connection{fd, {}});
        Connection* connection = &m_connections.back();
        connection->thread = std::thread([this, fd, connection] {
            NET_CONNECT_REQ request{};
            // Without a complete request within the guard time the handler is not run, and the
            // connection is simply closed.
            if (platform::RecvAll(fd, &request, sizeof request, kGuardMs) == platform::SocketResult::Ok)
                m_handler(fd, request);
            // Forgotten under the lock before it is closed: the destructor
            // never shuts down a number the system handed out again.
            {
                std::lock_guard guard(m_mutex);
                connection->fd = -1;
            }
            platform::CloseSocket(fd);
            m_busy.fetch_sub(1);
        });
    }
}

bool AcceptLogIn(int fd, const NET_CONNECT_REQ& request, std::uint32_t channels)
{
    const NET_CONNECT_ACK answer{KVSTATUS_SUCCESS, channels};
    if (!platform::SendAll(fd, &answer, sizeof answer))
        return false;
    // Other modes get the answer alone; a monitor stream also expects the quality block right
    // behind it.
    if (request.mode != NET_MODE_MONITOR)
        return true;
    NET_CONNECT_IMAGE_QUALITY quality{};
    for (auto& word : quality.quality)
        word = kDefaultImageQuality;
    return platform::SendAll(fd, &quality, sizeof quality);
}

std::vector<std::uint8_t> RecvBytes(int fd, std::size_t size, std::uint32_t timeoutMs)
{
    std::vector<std::uint8_t> bytes(size);
    // All or nothing: a partial receive is discarded.
    if (platform::RecvAll(fd, bytes.data(), size, timeoutMs) != platform::SocketResult::Ok)
        bytes.clear();
    return bytes;
}

bool WaitClosed(int fd, std::uint32_t timeoutMs)
{
    std::uint8_t sink[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Recomputed for each byte, so a peer that keeps sending cannot stretch the wait: with a
        // timeout of 100 ms and 30 ms gone, the next receive gets 70.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        const auto result = platform::RecvAll(fd, sink, 1, static_cast<std::uint32_t>(left));
        // A failed receive, such as a reset connection, counts as closed too.
        if (result == platform::SocketResult::Closed || result == platform::SocketResult::Failed)
            return true;
        if (result == platform::SocketResult::TimedOut)
            return false;
    }
}

TetherTimeouts TestTimeouts()
{
    TetherTimeouts timeouts;
    timeouts.keepAliveMs = 60'000;
    timeouts.playbackGateMs = 50;
    timeouts.connectMs = 5'000;
    timeouts.pollMs = 20;
    return timeouts;
}

} // namespace tether_test
