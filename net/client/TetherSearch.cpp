// The playback: a stream connection that delivers pictures into the
// viewer's playback buffers, and a control connection that carries the
// month, date and hour queries and the playback controls.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "net/client/CTether.h"
#include "net/client/TetherInternal.h"
#include "platform/LocalTime.h"
#include "platform/Sinks.h"

namespace {

// Requests of the playback control connection: the function code, then its record.
#pragma pack(push, 1)
struct MonthRequest {
    std::uint32_t code;
    SVR_NET_SEARCH_MONTH_REQ month;
};
struct DateRequest {
    std::uint32_t code;
    SVR_NET_SEARCH_DATE_REQ date;
};
struct HourRequest {
    std::uint32_t code;
    SVR_NET_SEARCH_HOUR_REQ hour;
};
struct ControlRequest {
    std::uint32_t code;
    SVR_NET_SEARCH_CONTROL_REQ control;
};
struct DelayRequest {
    std::uint32_t code;
    SVR_NET_SEARCH_CONTROL_REQ control;
    std::int32_t delay;
};
#pragma pack(pop)
// The requests are sent as raw memory, so these sizes are the wire layout. A ControlRequest is 4
// bytes of code, 4 of control and 8 of FILETIME, 16 in all; the delay adds 4 for 20. A changed
// field or lost packing fails here instead of shifting every record after it.
static_assert(sizeof(MonthRequest) == 12);
static_assert(sizeof(DateRequest) == 8);
static_assert(sizeof(HourRequest) == 8);
static_assert(sizeof(ControlRequest) == 16);
static_assert(sizeof(DelayRequest) == 20);

// The viewer hears of an answer a moment after it arrived, as it always has.
constexpr auto kAnswerPause = std::chrono::milliseconds(10);

FILETIME PlaybackFileTime(const SYSTEMTIME& time)
{
    // A time that is no calendar time goes out as zero, which positions nothing.
    return platform::ToFileTime(time).value_or(FILETIME{0, 0});
}

} // namespace

// Owns the playback stream: it logs in, starts the control thread, then alternates between waiting
// at the gate and receiving one picture. Unlike a live position, playback does not go on without
// its control connection. On leaving the loop it clears both flags first, then wakes the control
// thread, and reports the end.
void CTether::SearchThread(NET_CONNECT_REQ request, std::string host)
{
    ThreadCount counted(m_runningThreads);
    Playback& playback = *m_playback;
    RunningAs running(playback.streamThread);
    THREADINFO* info = m_playbackInfo.load();
    platform::Event& gate = *m_playbackGate.load();
    platform::Event* const* frameReady = m_playbackFrameReady.load();
    info->threadId[kPlaybackStreamSlot].store(static_cast<std::int32_t>(::gettid()));
    const auto streaming = [info] { return info->searchActive.load() != 0; };

    if (!ConnectServer(playback.streamSocket, host)) {
        tether::Wipe(request);
        Notify(kTetherPlayback, TETHER_STATUS_NO_CONNECTION, 0, 0);
        info->searchActive.store(0);
        return;
    }
    const int fd = playback.streamSocket.Get();
    if (!CheckConnectInfo(fd, request, NET_MODE_SEARCH, 0)) {
        tether::Wipe(request);
        info->searchActive.store(0);
        Notify(kTetherPlayback, TETHER_STATUS_ENDED, 0, 0);
        playback.streamSocket.Close();
        return;
    }

    {
        std::lock_guard lock(playback.lock);
        // Set before the thread exists, because SearchControlThread leaves its loop as soon as it
        // finds this flag at zero.
        info->searchControlActive.store(1);
        m_runningThreads.fetch_add(1);
        try {
            playback.control = std::thread(&CTether::SearchControlThread, this, request, host);
            info->threadHandle[kPlaybackControlSlot].store(static_cast<std::uint64_t>(playback.control.native_handle()));
        } catch (const std::system_error&) {
            // The count taken for the thread is given back. With searchActive at zero the loop
            // below does not run, and the normal ending follows.
            m_runningThreads.fetch_sub(1);
            info->searchControlActive.store(0);
            info->searchActive.store(0);
        }
    }
    tether::Wipe(request);

    while (streaming()) {
        // The gate paces the stream; after its time the next picture is read anyway.
        WaitWhile(gate, m_playbackGateMs.load(), streaming);
        // Reset after the wait, so that one signal from the viewer lets one picture through early
        // and the next round waits again.
        gate.Reset();
        int local = 0;
        // The wait may have ended because playback stopped, so the flag is read again before a
        // receive that could block.
        if (!streaming() || !RecvSearchFrame(fd, local))
            break;
        // By now RecvSearchFrame has already reported the picture status; a local channel without
        // an event gets that status only.
        if (platform::Event* ready = frameReady[local])
            ready->Set();
    }

    info->searchActive.store(0);
    info->searchControlActive.store(0);
    playback.controlSocket.Shutdown();
    // The control thread may be waiting on this event instead of the socket; both flags are
    // already down when it wakes.
    m_searchControlEvent->Set();
    Notify(kTetherPlayback, TETHER_STATUS_ENDED, 0, 0);
    playback.streamSocket.Close();
}

// Receives one picture into the buffer that the viewer's index selects, without switching buffers
// itself. On true, local holds the viewer's channel for the picture; on false the caller ends the
// stream.
bool CTether::RecvSearchFrame(int fd, int& local)
{
    NET_SEARCH_FRAME_HEADER header{};
    if (platform::RecvAll(fd, &header, sizeof header) != platform::SocketResult::Ok)
        return false;
    if (!IsValidChannel(header.channel) || header.size > kPlaybackImageRoom) {
        platform::TraceText("\nERROR : Incorrect SEARCH_FRAME_HEADER value.");
        return false;
    }
    const THREADINFO* info = m_playbackInfo.load();
    IMAGE& image = *m_playbackImage.load();
    // The recorder's channel becomes the viewer's: if channelMap[2] is 0, a picture of channel 2
    // is stored and reported under 0.
    local = info->channelMap[header.channel];
    // The map and the buffer index are the viewer's: checked before they index anything.
    if (!IsValidChannel(local)) {
        platform::Trace("\nERROR : no local channel for playback channel %d.", header.channel);
        return false;
    }
    // The index is read once, so the buffer that was checked is the one written, even if the
    // viewer changes the index meanwhile.
    const std::int32_t index = image.filled[local].load();
    if (index < 0 || index >= kImageBufferCount || !image.buffer[local][index]) {
        platform::Trace("\nERROR : no playback buffer %d for local channel %d.", index, local);
        return false;
    }
    image.time[local] = header.time;
    image.size[local][index] = header.size;
    image.resolution[local] = static_cast<std::uint8_t>(header.resolution & 0xFF);
    if (header.size > 0 && platform::RecvAll(fd, image.buffer[local][index], header.size) != platform::SocketResult::Ok)
        return false;
    // Reported only after the whole body has arrived. A broken receive has already replaced time
    // and size, but announces nothing.
    Notify(kTetherPlayback, TETHER_STATUS_PICTURE, local, 0);
    return true;
}

// Sends the queued queries one after another on the control connection, each with its answer read
// before the next goes out. A quiet period sends a keep-alive.
void CTether::SearchControlThread(NET_CONNECT_REQ request, std::string host)
{
    ThreadCount counted(m_runningThreads);
    Playback& playback = *m_playback;
    RunningAs running(playback.controlThread);
    THREADINFO* info = m_playbackInfo.load();
    info->threadId[kPlaybackControlSlot].store(static_cast<std::int32_t>(::gettid()));
    const auto controlling = [info] { return info->searchControlActive.load() != 0; };
    // Used when the connection or login fails: the flags go down before the shutdown, so the
    // stream thread wakes to find playback ended.
    const auto stopBoth = [&] {
        info->searchActive.store(0);
        info->searchControlActive.store(0);
        playback.streamSocket.Shutdown();
    };

    if (!ConnectServer(playback.controlSocket, host)) {
        tether::Wipe(request);
        Notify(kTetherPlayback, TETHER_STATUS_NO_CONNECTION, 0, 0);
        stopBoth();
        return;
    }
    const int fd = playback.controlSocket.Get();
    if (!CheckConnectInfo(fd, request, NET_MODE_SEARCH_CONTROL, 0)) {
        tether::Wipe(request);
        stopBoth();
        Notify(kTetherPlayback, TETHER_STATUS_ENDED, 0, 0);
        playback.controlSocket.Close();
        return;
    }
    tether::Wipe(request);

    // The month of the playback time goes out at once.
    {
        std::lock_guard lock(m_searchLock);
        m_searchCommand = TETHER_SEARCH_MONTH;
        // Put at the front so that it goes out before queries queued while the connection was
        // being made.
        m_pendingSearch.push_front(PendingSearch{TETHER_SEARCH_MONTH, m_searchTime, m_searchDelay});
    }
    m_searchControlEvent->Set();

    platform::Event& event = *m_searchControlEvent;
    while (controlling()) {
        const bool signalled = WaitWhile(event, m_keepAliveMs.load(), controlling);
        if (!controlling())
            break;
        // The keep-alive is the bare code without a record, and no answer is read for it.
        if (!signalled) {
            const std::uint32_t keepAlive = SEARCH_FUNCTION_KEEP_ALIVE;
            if (!platform::SendAll(fd, &keepAlive, sizeof keepAlive))
                break;
            continue;
        }
        // Reset before the swap: a query queued after it sets the event again and is served in the
        // next round.
        event.Reset();
        // Swapping the queue out keeps m_searchLock free during the exchanges;
        // RequestSearchControlCmd takes it itself to store an answer.
        std::deque<PendingSearch> work;
        {
            std::lock_guard lock(m_searchLock);
            work.swap(m_pendingSearch);
        }
        bool failed = false;
        for (const PendingSearch& pending : work)
            if (!SendSearchRequest(fd, pending)) {
                failed = true;
                break;
            }
        if (failed)
            break;
    }

    // SearchThread wakes from its receive, clears searchControlActive and reports the end, so no
    // status is sent from here.
    info->searchActive.store(0);
    playback.streamSocket.Shutdown();
    playback.controlSocket.Close();
}

// Turns one pending search into a request and reports its status after the answer is stored, so
// the viewer can fetch the result when it hears of it. False means the exchange failed and the
// connection must end.
bool CTether::SendSearchRequest(int fd, const PendingSearch& pending)
{
    const SYSTEMTIME& time = pending.time;
    switch (pending.command) {
    case TETHER_SEARCH_MONTH: {
        const MonthRequest request{SEARCH_FUNCTION_MONTH, {time.wYear, time.wMonth}};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_MONTH))
            return false;
        std::this_thread::sleep_for(kAnswerPause);
        Notify(kTetherPlayback, TETHER_STATUS_MONTH, 0, 0);
        return true;
    }
    case TETHER_SEARCH_DATE: {
        // Only the day goes out; the record has no year or month. The hour request likewise
        // carries nothing but the hour.
        const DateRequest request{SEARCH_FUNCTION_DATE, {time.wDay}};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_DATE))
            return false;
        std::this_thread::sleep_for(kAnswerPause);
        Notify(kTetherPlayback, TETHER_STATUS_DATE, 0, 0);
        return true;
    }
    case TETHER_SEARCH_HOUR: {
        const HourRequest request{SEARCH_FUNCTION_HOUR, {time.wHour}};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_HOUR))
            return false;
        std::this_thread::sleep_for(kAnswerPause);
        Notify(kTetherPlayback, TETHER_STATUS_HOUR, 0, 0);
        return true;
    }
    case TETHER_SEARCH_PLAY:
    case TETHER_SEARCH_PAUSE: {
        // Play and pause share the request and differ only in the control value and the reported
        // status.
        const bool play = pending.command == TETHER_SEARCH_PLAY;
        const ControlRequest request{SEARCH_FUNCTION_CONTROL,
                                     {play ? SEARCH_CONTROL_PLAY : SEARCH_CONTROL_PAUSE, PlaybackFileTime(time)}};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_CONTROL))
            return false;
        std::this_thread::sleep_for(kAnswerPause);
        Notify(kTetherPlayback, play ? TETHER_STATUS_PLAY : TETHER_STATUS_PAUSE, 0, 0);
        return true;
    }
    case TETHER_SEARCH_MOVE: {
        // Here the pause comes before the request, not between answer and status as in the cases
        // above.
        std::this_thread::sleep_for(kAnswerPause);
        const ControlRequest request{SEARCH_FUNCTION_CONTROL, {SEARCH_CONTROL_MOVE, PlaybackFileTime(time)}};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_CONTROL))
            return false;
        Notify(kTetherPlayback, TETHER_STATUS_MOVE, 0, 0);
        return true;
    }
    case TETHER_SEARCH_DELAY: {
        // The delay travels under the control code with an unused zero time and its value
        // appended, so its answer is checked like that of play or move.
        const DelayRequest request{SEARCH_FUNCTION_CONTROL, {SEARCH_CONTROL_DELAY, FILETIME{0, 0}}, pending.delay};
        if (!RequestSearchControlCmd(fd, &request, sizeof request, SEARCH_FUNCTION_CONTROL))
            return false;
        Notify(kTetherPlayback, TETHER_STATUS_DELAY, 0, 0);
        return true;
    }
    default:
        // No such request: nothing goes out.
        return true;
    }
}

// Sends one request and reads the answer that belongs to it. Each result is received into a local
// first: the lock is not held during network waits, and a broken answer leaves the earlier result
// in place.
bool CTether::RequestSearchControlCmd(int fd, const void* request, std::size_t length, SEARCH_FUNCTION code)
{
    if (!platform::SendAll(fd, request, length))
        return false;
    std::uint32_t type = 0;
    if (platform::RecvAll(fd, &type, sizeof type) != platform::SocketResult::Ok)
        return false;
    // Every answer is the request's code plus one; anything else means the
    // two sides no longer agree on where a record starts.
    if (type != static_cast<std::uint32_t>(code) + 1) {
        platform::Trace("\nERROR : playback answer %u to request %u.", type, static_cast<unsigned>(code));
        return false;
    }
    switch (type) {
    case NET_SEARCH_MONTH_ANSWER: {
        // One bit per day, counted from bit 0: a recording on the 5th sets bit 4.
        std::uint32_t days = 0;
        if (platform::RecvAll(fd, &days, sizeof days) != platform::SocketResult::Ok)
            return false;
        std::lock_guard lock(m_searchLock);
        m_searchDays = days;
        return true;
    }
    case NET_SEARCH_DATE_ANSWER: {
        std::uint8_t hours[24];
        if (platform::RecvAll(fd, hours, sizeof hours) != platform::SocketResult::Ok)
            return false;
        std::lock_guard lock(m_searchLock);
        std::memcpy(m_searchHours, hours, sizeof hours);
        return true;
    }
    case NET_SEARCH_HOUR_ANSWER: {
        // One byte for each second of the hour, 60 * 60 in all.
        auto seconds = std::make_unique<std::uint8_t[]>(3600);
        if (platform::RecvAll(fd, seconds.get(), 3600) != platform::SocketResult::Ok)
            return false;
        std::lock_guard lock(m_searchLock);
        std::memcpy(m_searchSeconds, seconds.get(), 3600);
        return true;
    }
    // The other answers carry one 32-bit value. It is not used, but must be read so that the next
    // answer starts at its type.
    default: {
        std::uint32_t value = 0;
        return platform::RecvAll(fd, &value, sizeof value) == platform::SocketResult::Ok;
    }
    }
}
