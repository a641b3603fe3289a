/*
 * Manages a viewer's network connections: several live positions and one playback, with a stream
 * thread and a control thread for each. The setters store pointers that remain the caller's, and
 * FlightingConnect refuses to start until the ones it needs are present. It then stops and joins
 * the previous threads, re-arms the sockets and starts a new stream thread. A connection is opened
 * by ConnectServer and logs in through CheckConnectInfo and RecvConnectAck, with results reported
 * through Notify. Commands go into bounded queues under a lock, and an event wakes the control
 * side. The flight locks serialise starting and joining, while smaller locks guard queues,
 * callbacks and channel data.
 */
#include "net/client/CTether.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "KvStatus.h"
#include "net/client/TetherInternal.h"
#include "net/include/NetStatus.h"
#include "platform/Sinks.h"

CTether::CTether()
{
    // The events are manual-reset and start unset: once set, they stay set until something resets
    // them, so a signal given before a thread begins to wait is not lost.
    m_channelEvent = platform::OpenNamedEvent("NCChannelEvent", platform::ResetMode::Manual, false);
    m_searchControlEvent = platform::OpenNamedEvent("NCSearchControlEvent", platform::ResetMode::Manual, false);
    for (int position = 0; position < kChannelCount; ++position) {
        char name[32];
        // The control events are numbered by position, for example NCControlEvent3. Positions from
        // kChannelCount upwards have none, which is why StopLive checks the position before it
        // sets one.
        std::snprintf(name, sizeof name, "NCControlEvent%d", position);
        m_controlEvents[position] = platform::OpenNamedEvent(name, platform::ResetMode::Manual, false);
    }
    for (auto& position : m_positions)
        position = std::make_unique<LivePosition>();
    m_playback = std::make_unique<Playback>();
}

CTether::~CTether()
{
    // Everything is told to stop before anything is joined. The threads wind down side by side, so
    // the wait is about as long as the slowest one needs, not the sum of them.
    for (int position = 0; position < kTetherPositionCount; ++position) {
        std::lock_guard flight(m_positions[position]->flightLock);
        StopLive(position);
    }
    {
        std::lock_guard flight(m_playback->flightLock);
        StopPlayback();
    }
    for (int position = 0; position < kTetherPositionCount; ++position) {
        std::lock_guard flight(m_positions[position]->flightLock);
        JoinLive(position);
    }
    std::lock_guard flight(m_playback->flightLock);
    JoinPlayback();
}

// --- Set-up -------------------------------------------------------------------------

void CTether::SetDataInteface(int kind, IMAGE* image)
{
    if (kind == kTetherLive)
        m_liveImage.store(image);
    else if (kind == kTetherPlayback)
        m_playbackImage.store(image);
}

// Each pointer is stored before it is checked, so passing null also withdraws an earlier one, and
// the early return leaves the later ones as they were. A live call with a null gate returns -3:
// requests and frameReady are already replaced, frameConsumed keeps its previous value.
// FlightingConnect repeats the null checks before it starts anything.
int CTether::SetInterface(int kind, NET_CONNECT_REQ* const* requests, platform::Event* const* frameReady,
                          platform::Event* const* frameConsumed, platform::Event* gate)
{
    if (kind == kTetherLive) {
        m_requests.store(requests);
        if (!requests)
            return -1;
        m_frameReady.store(frameReady);
        if (!frameReady)
            return -2;
        m_gate.store(gate);
        if (!gate)
            return -3;
        m_frameConsumed.store(frameConsumed);
        if (!frameConsumed)
            return -4;
        return 2;
    }
    if (kind == kTetherPlayback) {
        // Playback has a single connection, so it takes the first request of the array.
        // frameConsumed plays no part here.
        NET_CONNECT_REQ* request = requests ? requests[0] : nullptr;
        m_playbackRequest.store(request);
        if (!request)
            return -11;
        m_playbackFrameReady.store(frameReady);
        if (!frameReady)
            return -12;
        m_playbackGate.store(gate);
        if (!gate)
            return -13;
        return 2;
    }
    return -20;
}

// The tables stay the caller's. Their active flags are what StopLive and StopPlayback clear, so a
// table has to outlive the threads started with it.
int CTether::SetThreadInfo(THREADINFO* live, THREADINFO* playback)
{
    m_liveInfo.store(live);
    m_playbackInfo.store(playback);
    return 1;
}

// The result says whether a callback is now installed. An empty one removes the previous callback
// and gives false, as does an unknown kind, which is refused before it can index the array.
bool CTether::SetCallbackProc(int kind, TetherStatusCallback callback)
{
    if (kind != kTetherLive && kind != kTetherPlayback)
        return false;
    const bool given = static_cast<bool>(callback);
    std::lock_guard lock(m_callbackLock);
    m_callbacks[kind] = std::move(callback);
    return given;
}

bool CTether::SetCallbackProcIQ(TetherValuesCallback callback)
{
    const bool given = static_cast<bool>(callback);
    std::lock_guard lock(m_callbackLock);
    m_qualityCallback = std::move(callback);
    return given;
}

bool CTether::SetCallbackProcFR(TetherValuesCallback callback)
{
    const bool given = static_cast<bool>(callback);
    std::lock_guard lock(m_callbackLock);
    m_frameRateCallback = std::move(callback);
    return given;
}

// The same slot carries two meanings. Up to the log-in the value is a channel number that
// RecvConnectAck tests against the recorder's offer; after the log-in it is the channel mask sent
// back. m_awaitingMask tells which one applies. The mask takes effect only with a following
// SetChannelEvent, so set the data first and then the event.
void CTether::SetChannelData(int position, std::int32_t value)
{
    if (position < 0 || position >= kTetherPositionCount)
        return;
    std::lock_guard lock(m_channelLock);
    m_channelData[position] = value;
    if (m_awaitingMask[position])
        m_maskSet[position] = true;
}

void CTether::SetChannelEvent()
{
    // One event serves every position, so each position that was given its
    // mask is marked ready: a position starting beside it never takes its
    // unchanged channel number for a mask.
    std::lock_guard lock(m_channelLock);
    for (int position = 0; position < kTetherPositionCount; ++position)
        if (m_awaitingMask[position] && m_maskSet[position])
            m_maskReady[position] = true;
    m_channelEvent->Set();
}

void CTether::SetPort(int port) { m_port.store(port); }

void CTether::SetTimeouts(const TetherTimeouts& timeouts)
{
    m_keepAliveMs.store(timeouts.keepAliveMs);
    m_playbackGateMs.store(timeouts.playbackGateMs);
    m_connectMs.store(timeouts.connectMs);
    // At least 1 ms, because the wait loops use this as their slice and would spin at 0. A
    // WaitWhile already in progress picks up a new value with its next slice.
    m_pollMs.store(std::max<std::uint32_t>(timeouts.pollMs, 1));
}

int CTether::SetCounter(void* counter)
{
    m_counter = counter;
    return 1;
}

int CTether::SetScreenChannel(void* channels)
{
    m_screenChannels = channels;
    return 1;
}

void CTether::SetChannelInterval(int interval) { m_channelInterval = interval; }

int CTether::SetOrbObject(void* orb)
{
    m_orb = orb;
    return 1;
}

void* CTether::IndexFull(int, int, int) { return nullptr; }

// --- Starting and stopping --------------------------------------------------------------

bool CTether::LiveActive(int position) const
{
    // Without a table the position counts as stopped. The position is not checked here, so callers
    // pass one that is in range.
    const THREADINFO* info = m_liveInfo.load();
    return info && info->active[position].load() != 0;
}

// Signals the position's threads and returns without waiting for them. The flag is cleared first,
// so that a thread whose socket call breaks off, or that wakes from the event, already finds
// itself stopped. JoinLive does the waiting.
void CTether::StopLive(int position)
{
    LivePosition& pos = *m_positions[position];
    if (THREADINFO* info = m_liveInfo.load())
        info->active[position].store(0);
    pos.streamSocket.Shutdown();
    pos.controlSocket.Shutdown();
    if (position < kChannelCount)
        m_controlEvents[position]->Set();
}

// The playback counterpart of StopLive, with separate flags for the stream and the control side.
// The search event stays set afterwards, until the next FlightingConnect resets it.
void CTether::StopPlayback()
{
    if (THREADINFO* info = m_playbackInfo.load()) {
        info->searchActive.store(0);
        info->searchControlActive.store(0);
    }
    m_playback->streamSocket.Shutdown();
    m_playback->controlSocket.Shutdown();
    m_searchControlEvent->Set();
}

void CTether::JoinLive(int position)
{
    LivePosition& pos = *m_positions[position];
    // The stream thread starts the control thread, so once it has ended the
    // control thread object no longer changes.
    if (pos.stream.joinable())
        pos.stream.join();
    // The thread object is moved out under the lock but joined after the lock is released. Joining
    // while holding pos.lock would deadlock if the control thread needed that lock to finish.
    std::thread control;
    {
        std::lock_guard lock(pos.lock);
        control = std::move(pos.control);
    }
    if (control.joinable())
        control.join();
}

void CTether::JoinPlayback()
{
    if (m_playback->stream.joinable())
        m_playback->stream.join();
    std::thread control;
    {
        std::lock_guard lock(m_playback->lock);
        control = std::move(m_playback->control);
    }
    if (control.joinable())
        control.join();
}

// Starts or restarts a connection and returns 1 once its stream thread is running, or 0 if
// something is missing or no thread could be created. A 1 does not mean that the recorder was
// reached or accepted the log-in; that is reported later through the status callback.
int CTether::FlightingConnect(int position, int kind)
{
    const auto self = std::this_thread::get_id();
    if (kind == kTetherLive) {
        if (position < 0 || position >= kTetherPositionCount)
            return 0;
        // The atomics are read once into locals, so the pointers checked here are the ones used
        // below, even if another thread calls a setter in between.
        THREADINFO* info = m_liveInfo.load();
        NET_CONNECT_REQ* const* requests = m_requests.load();
        platform::Event* const* frameReady = m_frameReady.load();
        platform::Event* const* frameConsumed = m_frameConsumed.load();
        if (!info || !requests || !requests[position] || !m_liveImage.load() || !frameReady ||
            !frameReady[position] || !frameConsumed || !frameConsumed[position] || !m_gate.load())
            return 0;

        LivePosition& pos = *m_positions[position];
        // A position's own thread (in a callback) cannot wait for itself.
        if (pos.streamThread.load() == self || pos.controlThread.load() == self)
            return 0;
        std::lock_guard flight(pos.flightLock);
        // The old threads must be gone before the sockets are re-armed and the flag is set again.
        // Otherwise an old thread would see the flag return to 1 and carry on beside the new one.
        StopLive(position);
        JoinLive(position);

        // The thread gets its own copy of the request, so the caller may change the original
        // afterwards. The local copy is wiped on both ways out, whether the thread started or not.
        NET_CONNECT_REQ request = *requests[position];
        std::string host = tether::FieldText(info->hostName[position], kTetherHostNameSize);
        pos.streamSocket.Rearm();
        pos.controlSocket.Rearm();
        {
            std::lock_guard lock(pos.lock);
            // Commands and a disconnect left over from the previous connection must not be carried
            // out on the new one.
            pos.pending.clear();
            pos.disconnect = false;
        }
        // Set before the thread exists, since a thread that found it at 0 would take itself for
        // stopped. If the thread cannot be created, the flag and the thread count are taken back
        // in the catch.
        info->active[position].store(1);
        info->startingPosition.store(position);
        m_runningThreads.fetch_add(1);
        try {
            pos.stream = std::thread(&CTether::MonitorThread, this, position, request, std::move(host));
        } catch (const std::system_error&) {
            m_runningThreads.fetch_sub(1);
            info->active[position].store(0);
            tether::Wipe(request);
            return 0;
        }
        tether::Wipe(request);
        info->threadHandle[position].store(static_cast<std::uint64_t>(pos.stream.native_handle()));
        return 1;
    }

    if (kind == kTetherPlayback) {
        THREADINFO* info = m_playbackInfo.load();
        NET_CONNECT_REQ* source = m_playbackRequest.load();
        // Playback has no frameConsumed events, so that pointer is not required here.
        if (!info || !source || !m_playbackImage.load() || !m_playbackFrameReady.load() || !m_playbackGate.load())
            return 0;
        Playback& playback = *m_playback;
        if (playback.streamThread.load() == self || playback.controlThread.load() == self)
            return 0;
        std::lock_guard flight(playback.flightLock);
        StopPlayback();
        JoinPlayback();

        NET_CONNECT_REQ request = *source;
        std::string host = tether::FieldText(info->hostName[0], kTetherHostNameSize);
        playback.streamSocket.Rearm();
        playback.controlSocket.Rearm();
        {
            std::lock_guard lock(m_searchLock);
            m_pendingSearch.clear();
        }
        // StopPlayback has just set this manual-reset event. Without the reset, the new control
        // side would wake at once although the queue has been emptied.
        m_searchControlEvent->Reset();
        info->searchActive.store(1);
        info->searchControlActive.store(1);
        m_runningThreads.fetch_add(1);
        try {
            playback.stream = std::thread(&CTether::SearchThread, this, request, std::move(host));
        } catch (const std::system_error&) {
            m_runningThreads.fetch_sub(1);
            info->searchActive.store(0);
            info->searchControlActive.store(0);
            tether::Wipe(request);
            return 0;
        }
        tether::Wipe(request);
        info->threadHandle[kPlaybackStreamSlot].store(static_cast<std::uint64_t>(playback.stream.native_handle()));
        return 1;
    }
    return 0;
}

// Asks a connection to stop and returns at once; the threads are joined by the next
// FlightingConnect or by the destructor. As it neither waits nor takes the flight lock, a
// connection's own callback may call it. Playback is named by kTetherLandPlayback here, not by the
// kTetherPlayback that FlightingConnect takes. The result is 1 even for an unknown kind or a
// position out of range.
int CTether::LandingConnect(int kind, int position)
{
    if (kind == kTetherLive) {
        if (position >= 0 && position < kTetherPositionCount)
            StopLive(position);
    } else if (kind == kTetherLandPlayback) {
        StopPlayback();
    }
    return 1;
}

// --- Commands -----------------------------------------------------------------------

void CTether::CommandToRemote(int position, const NET_MONITOR_CONTROL& control, bool disconnect, const char* text)
{
    if (!IsValidChannel(position))
        return;
    PendingControl pending;
    pending.control = control;
    // The text is cut at kMaxControlTextLength characters. A null text still marks the command as
    // a text command.
    if (control.command == NET_CONTROL_TEXT) {
        pending.hasText = true;
        if (text)
            std::memcpy(pending.text, text, ::strnlen(text, kMaxControlTextLength));
    }
    LivePosition& pos = *m_positions[position];
    {
        std::lock_guard lock(pos.lock);
        // Once asked for, a disconnect stays asked for until the control
        // connection has carried it out.
        pos.disconnect = pos.disconnect || disconnect;
        // A disconnect is kept as a flag and its control is not queued, so a full queue cannot
        // push it out. For ordinary commands a full queue loses its oldest entry, and the newest
        // ones get through.
        if (!disconnect) {
            if (pos.pending.size() >= kMaxPendingControls)
                pos.pending.pop_front();
            pos.pending.push_back(pending);
        }
    }
    // Set after the queue has changed and the lock is free, so the woken thread finds the command
    // and can take the lock straight away.
    m_controlEvents[position]->Set();
}

void CTether::SetSearchControlType(int command, const SYSTEMTIME* time, std::int32_t delay)
{
    {
        std::lock_guard lock(m_searchLock);
        // Without a time the previous one stays in force. A command with 10:00 followed by one
        // without a time queues 10:00 twice. Each queued entry has its own copy, so a later
        // SetSearchTime does not alter commands that are already waiting.
        if (time)
            m_searchTime = *time;
        m_searchCommand = command;
        m_searchDelay = delay;
        if (m_pendingSearch.size() >= kMaxPendingSearches)
            m_pendingSearch.pop_front();
        m_pendingSearch.push_back(PendingSearch{command, m_searchTime, delay});
    }
    m_searchControlEvent->Set();
}

void CTether::SetSearchTime(const SYSTEMTIME& time)
{
    std::lock_guard lock(m_searchLock);
    m_searchTime = time;
}

void CTether::GetSearchTime(SYSTEMTIME& time)
{
    std::lock_guard lock(m_searchLock);
    time = m_searchTime;
}

// Copies the stored result in one piece under the lock, so a caller does not get half of an
// update. The buffer must hold the full size of m_searchDays; null is ignored. The hour and second
// variants follow the same rule.
void CTether::GetSearchDays(void* out)
{
    if (!out)
        return;
    std::lock_guard lock(m_searchLock);
    std::memcpy(out, &m_searchDays, sizeof m_searchDays);
}

void CTether::GetSearchHours(void* out)
{
    if (!out)
        return;
    std::lock_guard lock(m_searchLock);
    std::memcpy(out, m_searchHours, sizeof m_searchHours);
}

void CTether::GetSearchSec(void* out)
{
    if (!out)
        return;
    std::lock_guard lock(m_searchLock);
    std::memcpy(out, m_searchSeconds, sizeof m_searchSeconds);
}

// --- Connection steps -------------------------------------------------------------------

void CTether::Notify(int kind, int status, int position, std::uint32_t value)
{
    // The callback is copied under the lock and called after the lock is released. It may
    // therefore replace itself through SetCallbackProc without a deadlock, and a slow one does not
    // block the setters.
    TetherStatusCallback callback;
    {
        std::lock_guard lock(m_callbackLock);
        callback = m_callbacks[kind];
    }
    if (!callback) {
        platform::TraceText(kind == kTetherLive ? "\nERROR : Monitor callback pointer Error"
                                                : "\nERROR : Search callback pointer Error");
        return;
    }
    try {
        callback(status, position, value);
    } catch (...) {
        // The viewer's failure is not the connection's.
    }
}

// Waits in slices of at most pollMs, so a stop is noticed even if nobody sets the event. With a
// 250 ms time-out and a 100 ms poll, the waits are about 100, 100 and 50 ms. True means the event
// was set; false means either stopped or timed out. running is asked before each wait, so a
// stopped connection gets false even if the event is set. A time-out of 0 returns false without
// looking at the event.
bool CTether::WaitWhile(platform::Event& event, std::uint32_t timeoutMs, const std::function<bool()>& running)
{
    const bool endless = timeoutMs == platform::kInfinite;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endless ? 0 : timeoutMs);
    for (;;) {
        if (!running())
            return false;
        std::uint32_t slice = m_pollMs.load();
        if (!endless) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            slice = std::min<std::uint32_t>(slice, static_cast<std::uint32_t>(left));
        }
        if (event.Wait(slice))
            return true;
    }
}

bool CTether::ConnectServer(SocketSlot& slot, const std::string& host)
{
    const int port = m_port.load();
    sockaddr_in address{};
    // The range is checked before the port is narrowed to 16 bits, where 70000 would silently
    // become 4464.
    if (port <= 0 || port > 0xFFFF || !platform::ResolveIPv4(host, static_cast<std::uint16_t>(port), &address))
        return false;
    const int fd = platform::CreateTcpSocket();
    if (fd < 0)
        return false;
    platform::SetSocketBuffers(fd, kClientSocketBuffer, kClientSocketBuffer);
    platform::SetLingerOff(fd);
    // The socket goes into the slot before the connect begins, so StopLive or StopPlayback on
    // another thread can break off a connection attempt in progress.
    if (!slot.Publish(fd))
        return false;
    if (!platform::ConnectSocket(fd, address, m_connectMs.load())) {
        slot.Close();
        return false;
    }
    return true;
}

bool CTether::CheckConnectInfo(int fd, NET_CONNECT_REQ& request, NETWORK_MODE mode, int position)
{
    // Each connection sends its own copy, so the stream and the control
    // connection of a position never see each other's mode.
    request.mode = mode;
    if (!platform::SendAll(fd, &request, sizeof request))
        return false;
    return RecvConnectAck(fd, mode, position);
}

// Reads the recorder's answer and finishes the log-in. True means that it accepted the request and
// that, for the monitor and search modes, the channel mask has been sent back as the next message.
// A broken connection gives false without a callback.
bool CTether::RecvConnectAck(int fd, NETWORK_MODE mode, int position)
{
    NET_CONNECT_ACK answer{};
    if (platform::RecvAll(fd, &answer, sizeof answer) != platform::SocketResult::Ok)
        return false;

    if (answer.status == KVSTATUS_SUCCESS) {
        std::int32_t data = 0;
        {
            std::lock_guard lock(m_channelLock);
            data = m_channelData[position];
        }
        // Converting to unsigned before the remainder keeps the bit between 0 and 31 for negative
        // values too: 33 gives bit 1 and -1 gives bit 31. The shift below is therefore defined for
        // whatever the caller stored.
        const std::uint32_t bit = static_cast<std::uint32_t>(data) % 32;
        const bool offered = ((answer.channels >> bit) & 1) != 0;
        if (offered && mode == NET_MODE_MONITOR) {
            // Ready for the viewer's mask before the viewer hears of the log-in:
            // it may answer from within the callback.
            std::lock_guard lock(m_channelLock);
            m_awaitingMask[position] = true;
            m_maskSet[position] = false;
            m_maskReady[position] = false;
        }
        if (offered && (mode == NET_MODE_MONITOR || mode == NET_MODE_MONITOR_CONTROL))
            Notify(mode == NET_MODE_MONITOR ? kTetherLive : kTetherPlayback, TETHER_STATUS_LOGGED_IN, position,
                   answer.channels);

        switch (mode) {
        case NET_MODE_MONITOR: {
            if (!offered) {
                Notify(kTetherLive, TETHER_STATUS_NOT_OFFERED, position, 0);
                return false;
            }
            std::int32_t mask = 0;
            // Blocks until the viewer has chosen its channels or the position is stopped, so the
            // recorder gets the init message only after the viewer's answer.
            if (!WaitChannelMask(position, mask))
                return false;
            const NET_MONITOR_INIT init{static_cast<std::uint32_t>(mask)};
            return platform::SendAll(fd, &init, sizeof init);
        }
        case NET_MODE_SEARCH:
        case NET_MODE_SEARCH_CONTROL: {
            const THREADINFO* info = m_playbackInfo.load();
            // Playback does not wait for the viewer: its mask is read from the table as it stands
            // now, or is 0 without a table.
            const std::uint32_t channels = info ? info->channelMask.load() : 0;
            // NET_MONITOR_INIT and SVR_NET_SEARCH_INIT are the same four bytes.
            const NET_MONITOR_INIT init{channels};
            return platform::SendAll(fd, &init, sizeof init);
        }
        default:
            return true;
        }
    }

    // The recorder refused. The four known reasons are passed on to the viewer, while for another
    // status -1 suppresses the callback and the caller just gets false.
    int status = -1;
    switch (answer.status) {
    case KVSTATUS_NET_VERSION_MISMATCH:
        status = TETHER_STATUS_VERSION_MISMATCH;
        break;
    case KVSTATUS_NET_INVALID_PASSWORD:
        status = TETHER_STATUS_INVALID_PASSWORD;
        break;
    case KVSTATUS_NET_ACCESS_DENIED:
        status = TETHER_STATUS_ACCESS_DENIED;
        break;
    case KVSTATUS_NET_PLAYBACK_BUSY:
        status = TETHER_STATUS_PLAYBACK_BUSY;
        break;
    default:
        break;
    }
    if (status >= 0)
        Notify(mode == NET_MODE_SEARCH ? kTetherPlayback : kTetherLive, status, position, 0);
    return false;
}

// Takes the mask given to this position and consumes it, clearing the three marks so that it
// cannot be used twice. A mask that is already ready is taken even if the position has been
// stopped meanwhile, because the stop is checked afterwards. When stopped without a mask, the wait
// is cancelled and a later SetChannelData counts as a channel number again.
bool CTether::WaitChannelMask(int position, std::int32_t& mask)
{
    // Reads the marks of the other positions as well, so it may be called only while m_channelLock
    // is held.
    const auto anyReady = [this] {
        return std::any_of(std::begin(m_maskReady), std::end(m_maskReady), [](bool ready) { return ready; });
    };
    for (;;) {
        {
            std::lock_guard lock(m_channelLock);
            if (m_maskReady[position]) {
                mask = m_channelData[position];
                m_awaitingMask[position] = false;
                m_maskSet[position] = false;
                m_maskReady[position] = false;
            }
            // The shared event stays set only while some position still has
            // its mask to take; the others wait rather than spin.
            if (!anyReady())
                m_channelEvent->Reset();
            if (!m_awaitingMask[position])
                return true;
            if (!LiveActive(position)) {
                m_awaitingMask[position] = false;
                m_maskSet[position] = false;
                return false;
            }
        }
        // Waits without the lock, or SetChannelData and SetChannelEvent could not deliver the
        // mask. The time limit brings the loop back to check for a stop, since StopLive does not
        // set this event.
        m_channelEvent->Wait(m_pollMs.load());
    }
}
