#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Channels.h"
#include "KvStatus.h"
#include "TimeRecords.h"
#include "net/include/NetCommand.h"
#include "net/include/NetConnect.h"
#include "net/include/NetStatus.h"
#include "net/include/NetworkMode.h"
#include "net/include/SIMAGE.h"
#include "net/server/CNetClientConnection.h"
#include "net/server/IPLIST.h"
#include "net/server/LoginThrottle.h"
#include "platform/Event.h"
#include "platform/Socket.h"

class INetworkPlayBackManager;

// How long the server's threads wait. The defaults are the protocol's; tests
// shorten them (or make them endless, to prove that shutdown does not rely on
// them). kInfinite (platform/Event.h) waits for ever.
struct HarborTimeouts {
    std::uint32_t liveWaitMs = 30'000;     // a live connection's wait for its channel's next picture
    std::uint32_t playbackWaitMs = 30'000; // a paused playback's wait steps; a position move's wait for the stream
    std::uint32_t livenessPeriodMs = 500;  // the playback liveness period
    std::uint32_t handshakeMs = 3'000;     // the time a new connection has for its NET_CONNECT_REQ
    // After the log-in: the time a peer has for a record the server waits
    // for (a control connection may idle between requests, but a request
    // once begun must be complete within it) ...
    std::uint32_t recordMs = 10'000;
    // ... and the time it has to take the bytes of anything sent to it (a
    // picture, an answer). A peer that misses either is dropped.
    std::uint32_t sendMs = 10'000;
    // Failed log-ins of one address beyond the first few wait this long
    // before they are checked, twice as long after each further failure, up
    // to the longest wait.
    std::uint32_t loginDelayMs = 1'000;
    std::uint32_t maxLoginDelayMs = 30'000;
};

// Connected live and playback stream clients at once (the client table).
inline constexpr int kMaxNetClients = 100;
// Connections of every kind at once, log-ins in progress included. A
// connection beyond it is answered KVSTATUS_NET_ACCESS_DENIED and closed.
inline constexpr int kMaxNetConnections = 256;
// Connections of one peer address whose log-in is not through yet. A viewer
// starting every position opens 33 at once; more than this from one address
// are refused like connections beyond kMaxNetConnections, so that silent
// peers of one address cannot take every place.
inline constexpr int kMaxUnfinishedPerAddress = 40;
// Failed log-ins of one address that are checked at once; later ones wait.
inline constexpr int kFreeLoginFailures = 5;

inline constexpr int kHarborVersion = 3003;

// The network server: runs inside the recorder and serves remote viewers
// (log-in through the recorder's callback, live streaming from the recorder's
// live-picture table, remote search and playback through the store's network
// playback interface, camera, quality and text commands). One object per
// process: Instance creates it, Destroy deletes it.
//
// Threads: the accept thread, the playback liveness thread, the live
// dispatcher (it turns the live table's events into wake-ups of the live
// connections that wait for those channels) and one thread per admitted
// connection (its log-in included). All belong to the object: LandNetwork
// wakes every one of them (sockets shut down, events set) and joins them
// before it returns. Only a connection's own thread closes its socket. A
// waiting connection thread sleeps in poll over its socket and a wake-up
// descriptor, so a peer that goes away or the server's end wakes it at once.
class CHarbor {
public:
    static CHarbor* Instance();
    static void Destroy();
    virtual ~CHarbor();

    CHarbor(const CHarbor&) = delete;
    CHarbor& operator=(const CHarbor&) = delete;

    // Set-up, in the recorder's order.
    void SetCallFromNet(NET_CALLBACK callback);
    // Per channel frame rate << 16 | quality; live log-ins after this get them.
    void SetImageQuality(const std::uint32_t quality[kChannelCount]);
    // 1, or 0 for null. The recorder keeps ownership.
    int SetNetPlayBackManager(INetworkPlayBackManager* playBack);
    // The channels offered to network clients.
    void SetChannel(std::int32_t mask);
    // The port of a connection kind; only NET_MODE_MONITOR's is listened on.
    // Port 0 listens on a free port (GetListeningPort tells which).
    void SetPort(NETWORK_MODE mode, std::uint32_t port);
    // The recorder's 16 network resolution codes, read for every live header.
    bool SetResolution(const std::uint8_t* codes);
    // The recorder's live-picture table (16 SIMAGE). 1, or 0 for null.
    int SetInterface(SIMAGE* table);
    // Binds, listens and starts the accept and liveness threads. False when
    // the port cannot be bound or a thread cannot start (nothing then runs).
    bool LaunchNetwork();
    // Kept for the recorder's set-up sequence. The server decides nothing on
    // these texts, so it keeps no copy of a password.
    void SetPassword(const char* password, const char* confirmation);
    // The 16 channel captions, at most 254 characters each; every live
    // connection then sends one name again.
    void SetChannelInfo(const std::string captions[kChannelCount]);
    // Refills and returns the server's client list (valid until the next call).
    const IPLIST* GetIpList();
    // Ends a client of the table; a socket not in the table is left alone.
    void BanishUser(SOCKET socket);
    // Stops the server: every thread is woken and joined, every connection closed.
    void LandNetwork();

    std::uint32_t GetPort(NETWORK_MODE mode) const;
    // The port actually listened on while the server runs (0 otherwise).
    std::uint16_t GetListeningPort() const { return m_listeningPort.load(); }
    std::uint32_t GetActiveChannels() const { return m_activeChannels.load(); }
    std::uint32_t GetClientCount();
    // A copy of the socket's entry (an empty entry when there is none).
    CNetClientConnection GetConnection(SOCKET socket);
    // Stores a copy; false when the table is full.
    bool Add(SOCKET socket, const CNetClientConnection& connection);
    void Remove(SOCKET socket);
    // Milliseconds slept before each playback picture (0 to 60,000).
    void SetSearchDelay(std::int32_t milliseconds);
    static int GetVersion() { return kHarborVersion; }
    static int GetHarborVersion() { return kHarborVersion; }

    void SetTimeouts(const HarborTimeouts& timeouts);

private:
    struct Connection;
    struct Session;
    struct StartRecord;
    struct LiveWatch;

    CHarbor();

    // Threads.
    void AcceptThread();
    // Answers a connection the server takes no more of and closes it.
    void RefuseConnection(SOCKET socket);
    void SearchCheckThread();
    void LiveDispatchThread();
    void ConnectionThread(Connection* connection);
    void MonitorThread(StartRecord& start);
    void MonitorControlThread(StartRecord& start);
    void SearchThread(StartRecord& start);
    void SearchControlThread(StartRecord& start);

    // Log-in.
    void SetupClientConnection(SOCKET socket);
    KVSTATUS CheckClientRequest(StartRecord& start);
    bool AdmitPlayback(StartRecord& start);
    bool CheckSearchState();
    void EndPlaybackStream(const std::shared_ptr<Session>& session, bool started, std::uint32_t wanted,
                           StartRecord& start);

    // Socket operations of every connection thread, each within its
    // deadline (HarborTimeouts); a failure leaves the socket to the
    // connection's end, which closes it.
    KVSTATUS Recv(SOCKET socket, void* buffer, std::size_t count);
    KVSTATUS Send(SOCKET socket, const void* buffer, std::size_t count);
    // The next request of a control connection: its first byte may be
    // long in coming, the rest within the record deadline.
    KVSTATUS RecvRequest(SOCKET socket, void* buffer, std::size_t count);

    // Calls the recorder under the callback lock and returns its answer (0
    // without a callback).
    std::uint32_t CallToMain(const NET_COMMAND& command);

    // Live streaming.
    // The next picture of the channel for this connection, waiting for it up
    // to the live time-out; 0 when none came. `ended`: the connection is over.
    std::uint32_t WaitLivePicture(SOCKET socket, int channel, LiveCursor& cursor, std::uint8_t* out, LiveWatch& watch,
                                  bool& ended);
    // Wakes the live connections that wait for one of the channels.
    void WakeLiveWatches(std::uint32_t channels);
    std::string ChannelName(int channel);

    // Playback (the caller holds m_playbackStateLock).
    void PositionChannel(INetworkPlayBackManager& playBack, int channel, const SYSTEMTIME& time);
    // The running playback of the user, now steered by this connection.
    std::shared_ptr<Session> AttachControl(const char* userId, SOCKET socket);
    bool IsCurrentPlayback(const std::shared_ptr<Session>& session);
    // Sets one of the playback events and wakes the stream to look at it.
    void SignalPlayback(platform::Event& event);
    void WakePlayback();
    // Sleeps unless the server stops first; false when it stopped.
    bool Pause(std::uint32_t milliseconds);
    bool WaitFor(platform::Event& event, std::uint32_t milliseconds);
    // Waits for the event (none: just the time) while watching the
    // connection, which a stream's thread does not read: a peer that went
    // away, or a banished client, ends the wait. Whoever sets the event
    // wakes the waker too (SignalPlayback).
    enum class WaitOutcome { Signalled, TimedOut, Ended };
    WaitOutcome WaitWatching(platform::Event* event, SOCKET socket, platform::SocketWaker& waker,
                             std::uint32_t milliseconds);

    // LandNetwork's work; the caller holds m_launchLock.
    void StopLocked();
    // No playback runs: no stream session, client count or playback socket.
    void ForgetPlayback();
    void ReapConnections(bool all);
    void EraseClient(SOCKET socket);
    // The channels a streaming connection serves, as its client table entry
    // shows them (nothing once the entry is gone).
    void SetClientChannels(SOCKET socket, std::uint32_t mask);

    // The recorder's callback; m_callbackLock serialises its calls (the
    // recorder's handler never runs twice at once), and is re-entrant for a
    // handler that calls back into the server.
    std::atomic<NET_CALLBACK> m_callback{nullptr};
    std::recursive_mutex m_callbackLock;

    // Client table (live and playback streams).
    std::mutex m_tableLock;
    std::map<SOCKET, CNetClientConnection> m_clientTable;
    IPLIST m_ipList{};

    // Settings from the recorder.
    std::atomic<std::uint32_t> m_ports[kNetworkModeCount];
    std::atomic<std::uint32_t> m_activeChannels{0};
    std::atomic<SIMAGE*> m_liveTable{nullptr};
    std::atomic<const std::uint8_t*> m_resolution{nullptr};
    std::mutex m_qualityLock;
    std::uint32_t m_imageQuality[kChannelCount];
    std::mutex m_namesLock;
    char m_channelNames[kChannelCount][kMaxChannelNameLength + 1];
    std::atomic<std::uint32_t> m_namesGeneration{0};

    // Playback state shared by the stream and the control connection. The
    // lock also keeps every call of the store's playback interface apart:
    // that object takes no lock of its own.
    std::atomic<INetworkPlayBackManager*> m_pPlayBack{nullptr};
    std::mutex m_playbackStateLock;
    SYSTEMTIME m_searchTime{};
    std::int32_t m_lastControlType = 0;
    FILETIME m_lastControlTime{};
    std::uint32_t m_playbackChannelCount = 0;
    std::int32_t m_playbackChannels[kChannelCount];
    std::int32_t m_frameIndex[kChannelCount];
    // The control connection moved the channels (an hour or a move) since
    // the stream started: its first turn starts from there.
    bool m_playbackPositioned = false;
    // The playback whose channels the playback channels are: only its end
    // closes them, and only its control connection moves them.
    const Session* m_playbackOwner = nullptr;
    SYSTEMTIME m_channelPlayTime[kChannelCount];
    std::atomic<std::int32_t> m_playbackDelay{0};
    // One request of the playback control connection at a time.
    std::mutex m_playbackLock;

    // The running playback: one stream at a time, its own stop flag.
    std::mutex m_sessionLock;
    std::shared_ptr<Session> m_streamSession;
    std::int32_t m_playbackClientCount = 0;
    SOCKET m_playbackSocket = INVALID_SOCKET;
    std::atomic<std::uint32_t> m_frameSent{0};
    std::atomic<std::uint32_t> m_playbackAlive{0};
    std::shared_ptr<platform::Event> m_searchTransEvent;
    std::shared_ptr<platform::Event> m_randomAccessEvent;
    std::shared_ptr<platform::Event> m_sendingWaitEvent;

    // The server's own threads and connections.
    std::mutex m_launchLock;
    bool m_launched = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_livenessRunning{false};
    platform::Event m_stopEvent{platform::ResetMode::Manual};
    SOCKET m_listenSocket = INVALID_SOCKET;
    std::atomic<std::uint16_t> m_listeningPort{0};
    std::thread m_acceptThread;
    std::thread m_livenessThread;
    std::thread m_dispatchThread;
    // Set when the live table changes, so that the dispatcher waits on the new one's events.
    platform::Event m_liveTableChanged{platform::ResetMode::Auto};
    std::mutex m_liveWatchLock;
    std::vector<LiveWatch*> m_liveWatches;
    harbor::LoginThrottle m_loginThrottle{kFreeLoginFailures};
    std::mutex m_connectionLock;
    std::list<std::unique_ptr<Connection>> m_connections;

    std::atomic<std::uint32_t> m_liveWaitMs{30'000};
    std::atomic<std::uint32_t> m_playbackWaitMs{30'000};
    std::atomic<std::uint32_t> m_livenessPeriodMs{500};
    std::atomic<std::uint32_t> m_handshakeMs{3'000};
    std::atomic<std::uint32_t> m_recordMs{10'000};
    std::atomic<std::uint32_t> m_sendMs{10'000};
};
