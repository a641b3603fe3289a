/*
 * Runs the recorder's network server: one thread accepts TCP connections, each admitted connection
 * gets its own thread, and two helper threads wake live viewers and judge whether a playback is
 * still alive. LaunchNetwork binds the port and starts the threads. A connection then passes its
 * log-in in CheckClientRequest, is served by its mode, and is cleaned up at the end of
 * ConnectionThread. The threads share the client table, the live-picture table, the one playback
 * session and the callback into the recorder, guarded by separate locks or atomics. StopLocked
 * ends it all in a fixed order, so that the threads can be joined.
 */
#include "net/server/CHarbor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "net/server/HarborInternal.h"
#include "platform/Sinks.h"
#include "platform/Socket.h"
#include "store/INetworkPlayBackManager.h"

namespace {

// Guards the pointer, not the object: callers of Instance go on using the object without this
// lock, so Destroy must follow their last use.
std::mutex g_instanceLock;
CHarbor* g_instance = nullptr;

// Buffers of every accepted socket.
constexpr int kServerSocketBuffer = 40'960;

// Pending connections the system keeps for the accept loop: a viewer that
// starts every position connects 33 times at once.
constexpr int kListenBacklog = std::max(SOMAXCONN, 128);

// A user id as the log shows it: printable characters only, so that a
// peer cannot forge log lines.
std::string LoggedId(const char* id)
{
    std::string text(id, ::strnlen(id, kNetTextSize));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return text;
}

// Copies a text field of a wire record: it ends at its first NUL or, at the
// latest, in its last byte.
void CopyField(char* to, const char* from, std::size_t size)
{
    // With size 4, "abcdef" is stored as "abc" and a NUL. The size must be at least 1, because the
    // NUL is written in any case.
    std::size_t length = 0;
    while (length + 1 < size && from[length] != '\0')
        ++length;
    std::memcpy(to, from, length);
    to[length] = '\0';
}

} // namespace

CHarbor* CHarbor::Instance()
{
    // The lock makes two simultaneous first callers share one object. When memory runs out the
    // result is null, and the next call tries again.
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = new (std::nothrow) CHarbor();
    return g_instance;
}

void CHarbor::Destroy()
{
    CHarbor* instance = nullptr;
    {
        // The pointer is taken out under the lock but deleted after it: the destructor joins the
        // server threads, and one of them waiting in Instance for this lock would never finish.
        std::lock_guard lock(g_instanceLock);
        instance = g_instance;
        g_instance = nullptr;
    }
    delete instance;
}

CHarbor::CHarbor()
{
    for (auto& port : m_ports)
        port = 0;
    // The one listening port serves every mode, so LaunchNetwork reads this entry alone; the
    // others stay 0 until SetPort fills them.
    m_ports[NET_MODE_MONITOR] = kDefaultNetworkPort;
    for (auto& quality : m_imageQuality)
        quality = kDefaultImageQuality;
    std::memset(m_channelNames, 0, sizeof m_channelNames);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_playbackChannels[channel] = -1;
        m_frameIndex[channel] = 0;
        m_channelPlayTime[channel] = SYSTEMTIME{};
    }
    m_searchTransEvent = platform::OpenNamedEvent("SearchTransEvent", platform::ResetMode::Manual, false);
    m_randomAccessEvent = platform::OpenNamedEvent("RandomAccessEvent", platform::ResetMode::Manual, false);
    m_sendingWaitEvent = platform::OpenNamedEvent("SendingWaitEvent", platform::ResetMode::Manual, false);
    // The resets give a known start state, whatever state the named events were opened in.
    m_searchTransEvent->Reset();
    m_randomAccessEvent->Reset();
    m_sendingWaitEvent->Reset();
}

CHarbor::~CHarbor()
{
    // The threads use the members, so they must be joined before the members are destroyed.
    LandNetwork();
    // The list holds addresses and user ids. A plain memset of a dying object may be optimized
    // away; explicit_bzero is not.
    explicit_bzero(&m_ipList, sizeof m_ipList);
}

// --- Set-up -----------------------------------------------------------------

void CHarbor::SetCallFromNet(NET_CALLBACK callback) { m_callback.store(callback); }

void CHarbor::SetImageQuality(const std::uint32_t quality[kChannelCount])
{
    if (!quality)
        return;
    // ConnectionThread copies the block under the same lock, so a viewer never gets a mix of old
    // and new values.
    std::lock_guard lock(m_qualityLock);
    std::memcpy(m_imageQuality, quality, sizeof m_imageQuality);
}

int CHarbor::SetNetPlayBackManager(INetworkPlayBackManager* playBack)
{
    if (!playBack)
        return 0;
    // StopLocked holds this lock while it closes the channels, so the manager cannot be exchanged
    // halfway through that loop. A null is refused above, so a manager can be replaced but not
    // taken away.
    std::lock_guard lock(m_playbackStateLock);
    m_pPlayBack.store(playBack);
    return 1;
}

// Keeps the low 16 bits, one per channel: -1 becomes 0xFFFF. The mask goes to clients as the
// second word of every connect answer.
void CHarbor::SetChannel(std::int32_t mask) { m_activeChannels.store(static_cast<std::uint32_t>(mask) & 0xFFFF); }

void CHarbor::SetPort(NETWORK_MODE mode, std::uint32_t port)
{
    // The value is read at the next LaunchNetwork; a listener already running keeps its port.
    if (IsValidNetworkMode(mode))
        m_ports[mode].store(port);
}

std::uint32_t CHarbor::GetPort(NETWORK_MODE mode) const
{
    // This is the port asked for. The port really bound is kept apart in m_listeningPort.
    return IsValidNetworkMode(mode) ? m_ports[mode].load() : 0;
}

bool CHarbor::SetResolution(const std::uint8_t* codes)
{
    if (!codes)
        return false;
    // The pointer is kept, not the codes, so the array must stay valid while the server can read
    // it.
    m_resolution.store(codes);
    return true;
}

int CHarbor::SetInterface(SIMAGE* table)
{
    if (!table)
        return 0;
    m_liveTable.store(table);
    // Set after the store, so that LiveDispatchThread leaves its wait and collects the new table's
    // events; otherwise it would go on waiting for the old ones.
    m_liveTableChanged.Set();
    return 1;
}

// Does nothing: each log-in is put to the recorder through CallToMain instead.
void CHarbor::SetPassword(const char*, const char*) {}

void CHarbor::SetChannelInfo(const std::string captions[kChannelCount])
{
    if (!captions)
        return;
    {
        std::lock_guard lock(m_namesLock);
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const std::string& caption = captions[channel];
            const std::size_t length = std::min<std::size_t>(caption.size(), kMaxChannelNameLength);
            // Clears the whole field first, because a shorter caption would keep the tail of the
            // longer one before it: "Door" over "Entrance" would read "Doorance".
            std::memset(m_channelNames[channel], 0, sizeof m_channelNames[channel]);
            std::memcpy(m_channelNames[channel], caption.data(), length);
        }
    }
    // Raised once the names are in place, so whoever sees the new number also finds the new names.
    m_namesGeneration.fetch_add(1);
}

std::string CHarbor::ChannelName(int channel)
{
    std::lock_guard lock(m_namesLock);
    // The bounded length copes with a name that fills the field without a NUL. The channel is not
    // checked and must be in range.
    return std::string(m_channelNames[channel], ::strnlen(m_channelNames[channel], kMaxChannelNameLength));
}

void CHarbor::SetSearchDelay(std::int32_t milliseconds)
{
    // Holds the delay between 0 and one minute: -5 becomes 0 and 90,000 becomes 60,000.
    m_playbackDelay.store(std::clamp<std::int32_t>(milliseconds, 0, 60'000));
}

void CHarbor::SetTimeouts(const HarborTimeouts& timeouts)
{
    // The limits are separate atomics, read when an operation starts: a wait under way keeps its
    // old limit, and the next one takes the new.
    m_liveWaitMs.store(timeouts.liveWaitMs);
    m_playbackWaitMs.store(timeouts.playbackWaitMs);
    m_livenessPeriodMs.store(timeouts.livenessPeriodMs);
    m_handshakeMs.store(timeouts.handshakeMs);
    m_recordMs.store(timeouts.recordMs);
    m_sendMs.store(timeouts.sendMs);
    m_loginThrottle.SetDelays(timeouts.loginDelayMs, timeouts.maxLoginDelayMs);
}

// --- Client table -------------------------------------------------------------

std::uint32_t CHarbor::GetClientCount()
{
    std::lock_guard lock(m_tableLock);
    return static_cast<std::uint32_t>(m_clientTable.size());
}

CNetClientConnection CHarbor::GetConnection(SOCKET socket)
{
    std::lock_guard lock(m_tableLock);
    auto found = m_clientTable.find(socket);
    // Hands out a copy, which stays usable after the entry is erased; an unknown socket gives a
    // default-built object.
    return found != m_clientTable.end() ? found->second : CNetClientConnection();
}

bool CHarbor::Add(SOCKET socket, const CNetClientConnection& connection)
{
    std::lock_guard lock(m_tableLock);
    // Only a new socket needs a free place; an entry already there is replaced even when the table
    // is full.
    if (!m_clientTable.count(socket) && m_clientTable.size() >= kMaxNetClients)
        return false;
    m_clientTable[socket] = connection;
    return true;
}

void CHarbor::Remove(SOCKET socket) { EraseClient(socket); }

void CHarbor::EraseClient(SOCKET socket)
{
    std::lock_guard lock(m_tableLock);
    // Erasing a socket that is not there does nothing, so a refused log-in, BanishUser and the
    // connection's end may each do it for the same client.
    m_clientTable.erase(socket);
}

void CHarbor::SetClientChannels(SOCKET socket, std::uint32_t mask)
{
    std::lock_guard lock(m_tableLock);
    auto found = m_clientTable.find(socket);
    if (found != m_clientTable.end())
        found->second.SetChannels(mask);
}

const IPLIST* CHarbor::GetIpList()
{
    std::lock_guard lock(m_tableLock);
    // Only the flags are cleared: slots past the last client may keep old text, which counts for
    // nothing while valid is 0.
    std::memset(m_ipList.valid, 0, sizeof m_ipList.valid);
    int index = 0;
    for (const auto& [socket, client] : m_clientTable) {
        if (index >= kIpListSize)
            break;
        m_ipList.valid[index] = 1;
        CopyTextField(m_ipList.address[index], sizeof m_ipList.address[index], client.GetAddress());
        CopyTextField(m_ipList.id[index], sizeof m_ipList.id[index], client.GetUserId());
        m_ipList.socket[index] = socket;
        ++index;
    }
    // The result is a member that the next call overwrites, and the lock ends here, so a caller
    // must be done with it before anyone calls again.
    return &m_ipList;
}

void CHarbor::BanishUser(SOCKET socket)
{
    // A socket that is in the table is still open: its thread erases the
    // entry before it closes the socket. Anything else may be a number the
    // system has handed out again, so it is left alone.
    std::lock_guard lock(m_tableLock);
    auto found = m_clientTable.find(socket);
    if (found == m_clientTable.end())
        return;
    // The socket is shut down but not closed. That ends the owning thread's blocked send or
    // receive, and the thread then closes the socket itself, so the number is not freed while
    // still in use.
    platform::ShutdownSocket(socket);
    m_clientTable.erase(found);
}

// --- Calls into the recorder ------------------------------------------------------

std::uint32_t CHarbor::CallToMain(const NET_COMMAND& command)
{
    // Lets one callback run at a time across all connections. A callback that led back here on the
    // same thread would block itself, and a slow one holds up the other log-ins.
    std::lock_guard lock(m_callbackLock);
    NET_CALLBACK callback = m_callback.load();
    if (!callback) {
        platform::TraceText("\nError : CallToMain pointer is null.");
        // The log-in and address checks read 0 as a refusal, so nobody gets in until a callback is
        // set.
        return 0;
    }
    return callback(command);
}

// --- Sockets ----------------------------------------------------------------------

KVSTATUS CHarbor::Recv(SOCKET socket, void* buffer, std::size_t count)
{
    return platform::RecvAll(socket, buffer, count, m_recordMs.load()) == platform::SocketResult::Ok
               ? KVSTATUS_SUCCESS
               : KVSTATUS_NET_SOCKET_FAILED;
}

KVSTATUS CHarbor::RecvRequest(SOCKET socket, void* buffer, std::size_t count)
{
    // Without this test the first read would store a byte in an empty buffer, and count - 1 would
    // wrap to a huge size.
    if (count == 0)
        return KVSTATUS_SUCCESS;
    // The first byte is awaited without the record limit, so a client may stay idle between
    // requests. Once it has arrived, the rest must come within m_recordMs.
    if (platform::RecvAll(socket, buffer, 1) != platform::SocketResult::Ok)
        return KVSTATUS_NET_SOCKET_FAILED;
    return Recv(socket, static_cast<std::uint8_t*>(buffer) + 1, count - 1);
}

KVSTATUS CHarbor::Send(SOCKET socket, const void* buffer, std::size_t count)
{
    return platform::SendAll(socket, buffer, count, m_sendMs.load()) ? KVSTATUS_SUCCESS : KVSTATUS_NET_SOCKET_FAILED;
}

void CHarbor::SetupClientConnection(SOCKET socket)
{
    platform::SetSocketBuffers(socket, kServerSocketBuffer, kServerSocketBuffer);
    // Keep-alive probes let the system notice a peer that vanished while a thread waits for its
    // next request.
    platform::SetKeepAlive(socket, true);
    platform::SetLingerOff(socket);
}

bool CHarbor::Pause(std::uint32_t milliseconds)
{
    // StopLocked clears m_running before it sets the stop event, so a pause cut short by the stop
    // returns false.
    if (milliseconds > 0)
        m_stopEvent.Wait(milliseconds);
    return m_running.load();
}

bool CHarbor::WaitFor(platform::Event& event, std::uint32_t milliseconds)
{
    // True only for the event itself; a timeout and the server's stop both give false.
    return platform::WaitAny({&event, &m_stopEvent}, milliseconds) == 0;
}

CHarbor::WaitOutcome CHarbor::WaitWatching(platform::Event* event, SOCKET socket, platform::SocketWaker& waker,
                                           std::uint32_t milliseconds)
{
    // Fixed once, so repeated wakes do not stretch the wait: with 1,000 ms and a wake after 300,
    // the next round has 700 left.
    const harbor::Deadline deadline(milliseconds);
    for (;;) {
        if (!m_running.load())
            return WaitOutcome::Ended;
        // The waker only prompts another look and the event decides. It is tested before the time,
        // so an event already set counts even with 0 ms. Without an event, the wait ends by
        // timeout, hang-up or stop.
        if (event && event->IsSet())
            return WaitOutcome::Signalled;
        const std::uint32_t left = deadline.Left();
        if (left == 0)
            return WaitOutcome::TimedOut;
        switch (platform::WaitHangUpOrWake(socket, waker, left)) {
        case platform::SocketWake::HungUp:
            return WaitOutcome::Ended;
        case platform::SocketWake::TimedOut:
            // An event set just as the time ran out still counts as signalled.
            return event && event->IsSet() ? WaitOutcome::Signalled : WaitOutcome::TimedOut;
        case platform::SocketWake::Woken:
            break;
        }
    }
}

// --- Start and stop -------------------------------------------------------------------

bool CHarbor::LaunchNetwork()
{
    std::lock_guard launch(m_launchLock);
    // A second launch returns false and leaves the running server as it is.
    if (m_launched)
        return false;

    std::uint16_t bound = 0;
    const auto port = m_ports[NET_MODE_MONITOR].load();
    // A port above 65,535 is refused, because the cast would quietly cut it: 70,000 would listen
    // on 4,464.
    const int listener =
        port <= 0xFFFF ? platform::ListenTcp(static_cast<std::uint16_t>(port), kListenBacklog, &bound) : -1;
    if (listener < 0) {
        platform::Trace("\nHarbor : cannot listen on port %u (%s).", port, std::strerror(errno));
        return false;
    }

    // The flags and events must be ready before the threads start: their loops run only while the
    // flags are true, and a stop event left set would end their waits at once.
    m_running.store(true);
    m_stopEvent.Reset();
    m_searchTransEvent->Reset();
    m_randomAccessEvent->Reset();
    m_sendingWaitEvent->Reset();
    ForgetPlayback();
    m_listenSocket = listener;
    m_listeningPort.store(bound);
    m_livenessRunning.store(true);
    m_frameSent.store(0);
    m_playbackAlive.store(0);
    try {
        m_acceptThread = std::thread(&CHarbor::AcceptThread, this);
        m_livenessThread = std::thread(&CHarbor::SearchCheckThread, this);
        m_dispatchThread = std::thread(&CHarbor::LiveDispatchThread, this);
    } catch (const std::system_error&) {
        platform::TraceText("\nHarbor : a server thread cannot start.");
        // Some of the threads may already be running; StopLocked joins those that started and
        // closes the listener.
        StopLocked();
        return false;
    }
    m_launched = true;
    return true;
}

void CHarbor::LandNetwork()
{
    // Waits for the server's threads, so it must not be called on one of them, for instance from
    // inside the callback. When nothing is running it does nothing.
    std::lock_guard launch(m_launchLock);
    if (m_launched)
        StopLocked();
}

void CHarbor::StopLocked()
{
    // The caller holds m_launchLock. The flags fall before any wake-up, or a woken thread could
    // find them still true and go back to waiting.
    m_livenessRunning.store(false);
    m_running.store(false);
    m_stopEvent.Set();

    // The shutdown releases a blocked accept; the close waits for the join, so the accept loop
    // never uses a number given out again. With that loop gone, no connection can join the list
    // that is shut down below.
    platform::ShutdownSocket(m_listenSocket);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    platform::CloseSocket(m_listenSocket);
    m_listenSocket = INVALID_SOCKET;
    m_listeningPort.store(0);
    if (m_livenessThread.joinable())
        m_livenessThread.join();
    if (m_dispatchThread.joinable())
        m_dispatchThread.join();

    {
        // The session is told to stop before the events are set, so a playback thread woken by
        // them finds the flag already true.
        std::lock_guard lock(m_sessionLock);
        if (m_streamSession)
            m_streamSession->stop.store(true);
    }
    m_sendingWaitEvent->Set();
    m_searchTransEvent->Set();
    m_randomAccessEvent->Set();

    {
        std::lock_guard lock(m_connectionLock);
        // A connection clears its open flag under this lock before it closes its socket, so no
        // reused number is shut down here.
        for (auto& connection : m_connections)
            if (connection->open)
                platform::ShutdownSocket(connection->socket);
    }
    ReapConnections(true);

    {
        // Runs after the connection threads have been joined, so none of them can still be reading
        // from the manager while its channels are closed.
        std::lock_guard lock(m_playbackStateLock);
        if (INetworkPlayBackManager* playBack = m_pPlayBack.load())
            for (std::uint32_t channel = 0; channel < kChannelCount; ++channel)
                playBack->CloseStop(channel);
        m_playbackOwner = nullptr;
    }
    ForgetPlayback();
    m_launched = false;
}

void CHarbor::ForgetPlayback()
{
    std::lock_guard lock(m_sessionLock);
    // Drops only this object's share: a thread that still holds the session keeps it alive. The
    // count of 0 is what lets AdmitPlayback accept the next client.
    m_streamSession.reset();
    m_playbackClientCount = 0;
    m_playbackSocket = INVALID_SOCKET;
}

void CHarbor::ReapConnections(bool all)
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(m_connectionLock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // Records are moved out under the lock and joined after it. A connection thread needs
            // the same lock near its end, so joining it here with `all` set would deadlock.
            if (all || (*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done)
        if (connection->thread.joinable())
            connection->thread.join();
}

// --- Accept loop ---------------------------------------------------------------------

void CHarbor::AcceptThread()
{
    while (m_running.load()) {
        sockaddr_in peer{};
        const SOCKET socket = platform::AcceptTcp(m_listenSocket, &peer);
        if (socket < 0) {
            // Saved at once, since later calls may change errno.
            const int error = errno;
            if (!m_running.load())
                break;
            // A shortage of descriptors or memory pauses 100 ms, because an immediate retry would
            // most likely fail again and spin.
            if (platform::IsTransientAcceptError(error)) {
                // Out of descriptors or a connection that went away before it
                // was taken: the listener is fine, so keep serving.
                Pause(error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ? 100 : 0);
                continue;
            }
            platform::Trace("\nHarbor : accept failed (%s).", std::strerror(error));
            break;
        }
        SetupClientConnection(socket);

        // Admission: a place among all connections, and among the
        // unfinished log-ins of the peer's address.
        const std::uint32_t address = peer.sin_addr.s_addr;
        // Held until the connection is in the list. The new thread needs this lock before it
        // closes its socket, so it cannot finish before its record is stored.
        std::lock_guard lock(m_connectionLock);
        int running = 0;
        int unfinished = 0;
        for (const auto& connection : m_connections) {
            // Finished connections stay listed until they are reaped, but take up no place.
            if (connection->finished.load())
                continue;
            ++running;
            if (connection->address == address && !connection->loggedIn.load())
                ++unfinished;
        }
        if (running >= kMaxNetConnections || unfinished >= kMaxUnfinishedPerAddress) {
            RefuseConnection(socket);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->address = address;
        Connection* raw = connection.get();
        try {
            // The raw pointer stays good, because moving the unique_ptr into the list does not
            // move the Connection. If the thread cannot start, the unique_ptr frees the record.
            raw->thread = std::thread(&CHarbor::ConnectionThread, this, raw);
        } catch (const std::system_error&) {
            // KVSTATUS_NET_THREAD_FAILED: nobody serves the connection.
            RefuseConnection(socket);
            continue;
        }
        m_connections.push_back(std::move(connection));
    }
}

void CHarbor::RefuseConnection(SOCKET socket)
{
    // The answer fits the empty send buffer, so nothing here waits. The
    // request (if it came already) is read first: a socket closed with
    // unread bytes resets the connection instead of ending it.
    const NET_CONNECT_ACK answer{KVSTATUS_NET_ACCESS_DENIED, m_activeChannels.load()};
    platform::SendAll(socket, &answer, sizeof answer, 0);
    NET_CONNECT_REQ request;
    platform::RecvAll(socket, &request, sizeof request, 0);
    // The request may carry a password, which should not linger on the stack.
    explicit_bzero(&request, sizeof request);
    platform::CloseSocket(socket);
}

void CHarbor::LiveDispatchThread()
{
    // The table's events are manual-reset and shared by nobody else: this
    // thread resets them and wakes the live connections waiting for those
    // channels. A reset follows the picture that set the event, so no
    // picture is missed: a waiter registers its channel before it looks
    // at the table, and is woken after every later picture.
    while (m_running.load()) {
        // Loaded anew each round. The shared pointers below keep the events alive during the wait,
        // even if another table is set meanwhile.
        SIMAGE* table = m_liveTable.load();
        std::shared_ptr<platform::Event> held[kChannelCount];
        std::vector<platform::Event*> events{&m_stopEvent, &m_liveTableChanged};
        for (int channel = 0; table && channel < kChannelCount; ++channel) {
            held[channel] = table[channel].event;
            if (held[channel])
                events.push_back(held[channel].get());
        }
        // Indices 0 and 1 are the stop and the table change, so 2 and up are channels. Without a
        // table only those two are waited for.
        if (platform::WaitAny(events) < 2 || !m_running.load())
            continue; // stopping, or another table
        std::uint32_t signalled = 0;
        // The wait reports one event though several may be set, so every channel is looked at.
        // Channels 0 and 3 together give the mask 9.
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (held[channel] && held[channel]->IsSet()) {
                held[channel]->Reset();
                signalled |= 1u << channel;
            }
        WakeLiveWatches(signalled);
    }
}

void CHarbor::WakeLiveWatches(std::uint32_t channels)
{
    if (channels == 0)
        return;
    std::lock_guard lock(m_liveWatchLock);
    for (LiveWatch* watch : m_liveWatches)
        if (watch->channels.load() & channels)
            watch->waker.Wake();
}

void CHarbor::SearchCheckThread()
{
    while (m_livenessRunning.load()) {
        if (!Pause(m_livenessPeriodMs.load()))
            break;
        // Reading and clearing in one step loses no frame counted in between. With a period of 5 s
        // and a last frame 1 s after a check, the next check still says alive and the one after
        // it, 9 s after the frame, says dead.
        if (m_frameSent.exchange(0) != 0)
            m_playbackAlive.store(1);
        else
            m_playbackAlive.store(0);
        // Joins finished connections even when no new client arrives.
        ReapConnections(false);
    }
}

// --- One connection ----------------------------------------------------------------

void CHarbor::ConnectionThread(Connection* connection)
{
    {
        // The start record lives only in this inner block, so its hold on the playback session is
        // gone before the socket is closed.
        StartRecord start;
        start.socket = connection->socket;
        const KVSTATUS status = CheckClientRequest(start);
        // Set whatever the outcome, so that a long-running connection no longer counts among its
        // address's unfinished log-ins.
        connection->loggedIn.store(true);
        if (status == KVSTATUS_SUCCESS && m_running.load()) {
            switch (start.kind) {
            case NET_MODE_MONITOR: {
                NET_CONNECT_IMAGE_QUALITY quality;
                {
                    // Copied under the lock and sent without it, so a slow client cannot hold up
                    // SetImageQuality.
                    std::lock_guard lock(m_qualityLock);
                    std::memcpy(quality.quality, m_imageQuality, sizeof quality.quality);
                }
                if (Send(start.socket, &quality, sizeof quality) == KVSTATUS_SUCCESS)
                    MonitorThread(start);
                break;
            }
            case NET_MODE_MONITOR_CONTROL:
                MonitorControlThread(start);
                break;
            case NET_MODE_SEARCH:
                SearchThread(start);
                break;
            case NET_MODE_SEARCH_CONTROL:
                SearchControlThread(start);
                break;
            default:
                // A file transfer connection is answered and then ended.
                break;
            }
        }
        // AdmitPlayback sets the session only for the client it lets in, so one refused as busy
        // cannot end the other's playback here.
        if (start.kind == NET_MODE_SEARCH && start.session)
            EndPlaybackStream(start.session, false, 0, start);
    }
    // The table entry goes first, then the open flag, then the socket. After the close the system
    // may reuse the number, and a late erase would hit the new client.
    EraseClient(connection->socket);
    {
        std::lock_guard lock(m_connectionLock);
        connection->open = false;
    }
    platform::CloseSocket(connection->socket);
    // Comes last, so that a join in ReapConnections has next to nothing left to wait for.
    connection->finished.store(true);
}

KVSTATUS CHarbor::CheckClientRequest(StartRecord& start)
{
    const SOCKET socket = start.socket;
    NET_CONNECT_REQ request;
    if (platform::RecvAll(socket, &request, sizeof request, m_handshakeMs.load()) != platform::SocketResult::Ok) {
        explicit_bzero(&request, sizeof request);
        return KVSTATUS_NET_SOCKET_FAILED;
    }
    CopyField(start.id, request.id, sizeof start.id);
    CopyField(start.password, request.password, sizeof start.password);
    const std::int32_t mode = request.mode;
    const std::int32_t version = request.version;
    explicit_bzero(&request, sizeof request);

    if (platform::GetPeer(socket, &start.peer)) {
        CopyTextField(start.address, sizeof start.address, platform::AddressText(start.peer).c_str());
    }
    const std::uint32_t address = start.peer.sin_addr.s_addr;

    // An address that has failed several log-ins waits for its turn before
    // its password is checked; one with no turn near is refused unchecked.
    const std::int64_t wait = m_loginThrottle.Reserve(address, harbor::LoginThrottle::Clock::now());
    if (wait == harbor::LoginThrottle::kRefused) {
        const NET_CONNECT_ACK answer{KVSTATUS_NET_ACCESS_DENIED, m_activeChannels.load()};
        Send(socket, &answer, sizeof answer);
        // Nothing has been entered in the client table or claimed for playback yet, so there is
        // nothing to undo.
        return KVSTATUS_NET_ACCESS_DENIED;
    }
    if (wait > 0) {
        platform::Trace("\nHarbor : log-in of \"%s\" from %s waits %lld ms after failed log-ins.",
                        LoggedId(start.id).c_str(), start.address, static_cast<long long>(wait));
        // The wait holds up this connection's thread alone. False means the server is stopping,
        // and the client gets no answer.
        if (!Pause(static_cast<std::uint32_t>(wait)))
            return KVSTATUS_NET_SOCKET_FAILED;
    }

    // When several checks fail, the later check's status stands.
    KVSTATUS status = KVSTATUS_SUCCESS;
    // Version 3002 with a wrong password is answered as a wrong password, and with mode 9 as well,
    // as an invalid mode.
    if (version != kNetProtocolVersion)
        status = KVSTATUS_NET_VERSION_MISMATCH;
    // Asked even after a version mismatch, so a wrong password always counts towards the address's
    // delay.
    if (CallToMain(NET_COMMAND{NET_COMMAND_LOGIN, 0, 0, 0, start.id, start.password}) == 0) {
        status = KVSTATUS_NET_INVALID_PASSWORD;
        const int failures = m_loginThrottle.Failed(address, harbor::LoginThrottle::Clock::now());
        platform::Trace("\nHarbor : wrong password for user \"%s\" from %s (%d in a row).", LoggedId(start.id).c_str(),
                        start.address, failures);
    } else {
        m_loginThrottle.Succeeded(address);
    }
    if (!IsValidNetworkMode(mode))
        status = KVSTATUS_NET_INVALID_MODE;
    start.kind = mode;

    // Only the two stream modes enter the client table, so control connections do not appear in
    // GetClientCount or GetIpList.
    const bool stream = mode == NET_MODE_MONITOR || mode == NET_MODE_SEARCH;
    if (stream) {
        CNetClientConnection client;
        client.SetSocket(socket);
        client.SetPeer(start.peer, start.address);
        client.SetUserId(start.id);
        if (!Add(socket, client))
            status = KVSTATUS_NET_ACCESS_DENIED; // the table is full
    }

    // A second playback is refused before the address filter is asked (a
    // refusal that finds the running playback dead ends it), and every
    // kind of connection passes the filter. A playback admitted here and
    // then filtered out is let go again at the connection's end.
    if (status == KVSTATUS_SUCCESS && mode == NET_MODE_SEARCH && !AdmitPlayback(start))
        status = KVSTATUS_NET_PLAYBACK_BUSY;

    // No table lock is held during this call, so the callback may look up the client by its
    // socket.
    if (status == KVSTATUS_SUCCESS &&
        CallToMain(NET_COMMAND{NET_COMMAND_ADDRESS, socket, 0, 0, start.id, start.address}) == 0)
        status = KVSTATUS_NET_ACCESS_DENIED;

    const NET_CONNECT_ACK answer{status, m_activeChannels.load()};
    const KVSTATUS sent = Send(socket, &answer, sizeof answer);
    // An entry made above must not outlive a refusal or a failed answer. For a client turned away
    // by a full table, the erase finds nothing.
    if (status != KVSTATUS_SUCCESS || sent != KVSTATUS_SUCCESS) {
        if (stream)
            EraseClient(socket);
        return sent == KVSTATUS_SUCCESS ? status : KVSTATUS_NET_SOCKET_FAILED;
    }
    return KVSTATUS_SUCCESS;
}

bool CHarbor::AdmitPlayback(StartRecord& start)
{
    {
        // The test and the claim share one lock, so two clients arriving together cannot both be
        // admitted.
        std::lock_guard lock(m_sessionLock);
        if (m_playbackClientCount < 1) {
            auto session = std::make_shared<Session>();
            std::memcpy(session->userId, start.id, sizeof session->userId);
            m_streamSession = session;
            m_playbackClientCount = 1;
            m_playbackSocket = start.socket;
            m_frameSent.store(0);
            // Starts out alive, because a new playback has sent nothing yet and the next client
            // would otherwise end it at once.
            m_playbackAlive.store(1);
            start.session = session;
            return true;
        }
    }
    // Busy. A playback that has sent nothing for a whole liveness period is
    // taken for dead and ended, so that this client's next attempt gets in.
    if (!CheckSearchState()) {
        std::lock_guard lock(m_sessionLock);
        m_playbackClientCount = 0;
    }
    return false;
}

bool CHarbor::CheckSearchState()
{
    {
        std::lock_guard lock(m_sessionLock);
        // A session already told to stop counts as dead, even if it sent frames in the last
        // period.
        if (m_streamSession && !m_streamSession->stop.load() && m_playbackAlive.load() == 1)
            return true;
        if (m_streamSession)
            m_streamSession->stop.store(true);
        // Under the session lock the playback socket is still open: its
        // thread forgets it here before the socket is closed.
        if (m_playbackSocket != INVALID_SOCKET) {
            // Taken inside the session lock; code that needs both must keep this order, or two
            // threads could block each other.
            std::lock_guard table(m_tableLock);
            auto found = m_clientTable.find(m_playbackSocket);
            if (found != m_clientTable.end()) {
                platform::ShutdownSocket(m_playbackSocket);
                m_clientTable.erase(found);
            }
        }
    }
    // Set after the stop flag and outside the locks, so a playback thread waiting on one of these
    // events wakes, finds the flag and can take the session lock to clean up.
    m_randomAccessEvent->Set();
    m_searchTransEvent->Set();
    m_sendingWaitEvent->Set();
    return false;
}
