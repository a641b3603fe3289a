#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Channels.h"
#include "TimeRecords.h"
#include "net/client/IMAGE.h"
#include "net/client/THREADINFO.h"
#include "net/include/NetConnect.h"
#include "net/include/NetMonitor.h"
#include "net/include/NetSearch.h"
#include "net/include/NetworkMode.h"
#include "platform/Event.h"

// Kinds of the set-up calls and of the status callbacks.
inline constexpr int kTetherLive = 0;
inline constexpr int kTetherPlayback = 1;
// LandingConnect's kind for the playback.
inline constexpr int kTetherLandPlayback = 2;

// Status values handed to the callbacks as (status, position, value).
enum TETHER_STATUS : int {
    TETHER_STATUS_LOGGED_IN = 0,        // value: the offered channel mask
    TETHER_STATUS_NO_CONNECTION = 1,    // host not resolved, no socket, or connect failed
    TETHER_STATUS_ENDED = 2,            // the connection ended, or its log-in failed
    TETHER_STATUS_INVALID_PASSWORD = 3,
    TETHER_STATUS_VERSION_MISMATCH = 4,
    TETHER_STATUS_PLAYBACK_BUSY = 5,
    TETHER_STATUS_ACCESS_DENIED = 7,
    TETHER_STATUS_NOT_OFFERED = 8,      // live: the wanted channel is not offered
    TETHER_STATUS_MONTH = 10,           // month, date and hour answers received
    TETHER_STATUS_DATE = 11,
    TETHER_STATUS_HOUR = 12,
    TETHER_STATUS_PLAY = 13,            // play, pause, move and delay acknowledged
    TETHER_STATUS_PAUSE = 14,
    TETHER_STATUS_MOVE = 15,
    TETHER_STATUS_PICTURE = 16,         // a playback picture is in the local channel's buffer
    TETHER_STATUS_DELAY = 17,
};

// Playback requests of SetSearchControlType.
enum TETHER_SEARCH_COMMAND : int {
    TETHER_SEARCH_MONTH = 0, // the days of the playback time's month
    TETHER_SEARCH_DATE = 1,  // the hours of its day
    TETHER_SEARCH_HOUR = 2,  // the seconds of its hour (positions the playback at the hour)
    TETHER_SEARCH_PLAY = 3,
    TETHER_SEARCH_PAUSE = 4,
    TETHER_SEARCH_MOVE = 5,  // every playback channel to the playback time
    TETHER_SEARCH_DELAY = 6, // the delay between playback pictures
};

using TetherStatusCallback = std::function<void(int status, int position, std::uint32_t value)>;
// Sixteen values, one per channel.
using TetherValuesCallback = std::function<void(const int* values)>;

// How long the client's threads wait. The defaults are the protocol's; tests
// shorten them.
struct TetherTimeouts {
    std::uint32_t keepAliveMs = 60'000;   // a control connection idle this long sends a keep-alive
    std::uint32_t playbackGateMs = 5'000; // the playback stream's wait for the viewer's gate
    std::uint32_t connectMs = 10'000;     // one connect attempt
    std::uint32_t pollMs = 500;           // the step in which waits for the viewer look at the running flags
};

// The stream client: the web viewer's side of the recorder's network
// protocol. The viewer hands over its connection records, receive buffers,
// events and callbacks, then starts live positions (a stream and a control
// connection each) and the playback (a stream and a control connection).
//
// Threads: every thread belongs to this object. LandingConnect stops a
// position without waiting (the viewer calls it from its callbacks); a new
// FlightingConnect of the position and the destructor join what is left.
// Only the thread that owns a socket closes it; others wake it with shutdown.
// The callbacks run on the client's threads, never under one of its locks;
// they may call LandingConnect, CommandToRemote and the other set-up calls,
// but must not destroy the object.
class CTether {
public:
    CTether();
    virtual ~CTether();
    CTether(const CTether&) = delete;
    CTether& operator=(const CTether&) = delete;

    // Set-up, before the positions start. The viewer's objects are not owned
    // and must outlive every position that uses them.
    void SetDataInteface(int kind, IMAGE* image);
    // Live: `requests` points to 17 request pointers (one per position) and
    // the event arrays hold 17 events. Playback: requests[0] serves both
    // playback connections, `frameReady` holds one event per local channel,
    // `frameConsumed` is not used. Returns 2, or live -1 without requests,
    // -2 without frame-ready events, -3 without a gate, -4 without
    // frame-consumed events; playback -11, -12, -13; other kinds -20. Each
    // item is kept before the next one is tested.
    int SetInterface(int kind, NET_CONNECT_REQ* const* requests, platform::Event* const* frameReady,
                     platform::Event* const* frameConsumed, platform::Event* gate);
    int SetThreadInfo(THREADINFO* live, THREADINFO* playback);
    bool SetCallbackProc(int kind, TetherStatusCallback callback);
    bool SetCallbackProcIQ(TetherValuesCallback callback);
    bool SetCallbackProcFR(TetherValuesCallback callback);
    // The position's wanted channel number before log-in; after the log-in
    // callback the viewer replaces it by the channel's mask and calls
    // SetChannelEvent, which lets the position ask for that mask.
    void SetChannelData(int position, std::int32_t value);
    void SetChannelEvent();
    void SetPort(int port);
    void SetTimeouts(const TetherTimeouts& timeouts);

    // Starts a live position (kind 0, position 0 to 16) or the playback
    // (kind 1). A position still running from an earlier start is stopped
    // and joined first. 1, or 0 when what the threads need is missing or a
    // thread cannot start.
    int FlightingConnect(int position, int kind);
    // Kind 0 stops a live position, kind 2 the playback; returns 1 at once.
    int LandingConnect(int kind, int position);
    // Queues a control record for the position's control connection (command
    // 20 carries `text`, at most 254 characters). With `disconnect` the
    // control connection closes at its next wake-up instead, and the position
    // stops.
    void CommandToRemote(int position, const NET_MONITOR_CONTROL& control, bool disconnect, const char* text);

    // Playback requests (TETHER_SEARCH_*): the time is copied when given.
    void SetSearchControlType(int command, const SYSTEMTIME* time, std::int32_t delay);
    void SetSearchTime(const SYSTEMTIME& time);
    void GetSearchTime(SYSTEMTIME& time);
    // The last answers: 4 bytes of day mask, 24 hour flags, 3,600 second flags.
    void GetSearchDays(void* out);
    void GetSearchHours(void* out);
    void GetSearchSec(void* out);

    // Kept for the viewer; nothing in the library reads them.
    int SetCounter(void* counter);
    int SetScreenChannel(void* channels);
    void SetChannelInterval(int interval);
    int SetOrbObject(void* orb);
    void* IndexFull(int a, int b, int c);

    // Threads of this object still running (for tests and diagnostics).
    int GetThreadCount() const { return m_runningThreads.load(); }

private:
    struct SocketSlot;
    struct LivePosition;
    struct Playback;
    struct PendingControl;
    struct PendingSearch;
    class ThreadCount;
    class RunningAs;

    // Threads.
    void MonitorThread(int position, NET_CONNECT_REQ request, std::string host);
    void MonitorControlThread(int position, NET_CONNECT_REQ request, std::string host);
    void SearchThread(NET_CONNECT_REQ request, std::string host);
    void SearchControlThread(NET_CONNECT_REQ request, std::string host);

    // Connection steps. ConnectServer publishes the socket in `slot`, so that
    // a stop can wake it; the owner closes it with slot.Close().
    bool ConnectServer(SocketSlot& slot, const std::string& host);
    bool CheckConnectInfo(int fd, NET_CONNECT_REQ& request, NETWORK_MODE mode, int position);
    bool RecvConnectAck(int fd, NETWORK_MODE mode, int position);
    bool WaitChannelMask(int position, std::int32_t& mask);
    bool RecvMonitorFrame(int fd, int position);
    bool RecvSearchFrame(int fd, int& local);
    bool RequestSearchControlCmd(int fd, const void* request, std::size_t length, SEARCH_FUNCTION code);
    bool SendSearchRequest(int fd, const PendingSearch& pending);

    // Waits for the event up to `timeoutMs` in steps, ending early (false)
    // when `running` turns false. True when the event came.
    bool WaitWhile(platform::Event& event, std::uint32_t timeoutMs, const std::function<bool()>& running);

    void Notify(int kind, int status, int position, std::uint32_t value);
    bool LiveActive(int position) const;
    void StopLive(int position);
    void StopPlayback();
    void JoinLive(int position);
    void JoinPlayback();

    // The viewer's objects.
    std::atomic<NET_CONNECT_REQ* const*> m_requests{nullptr};
    std::atomic<THREADINFO*> m_liveInfo{nullptr};
    std::atomic<IMAGE*> m_liveImage{nullptr};
    std::atomic<IMAGE*> m_playbackImage{nullptr};
    std::atomic<platform::Event* const*> m_frameReady{nullptr};
    std::atomic<platform::Event* const*> m_frameConsumed{nullptr};
    std::atomic<platform::Event*> m_gate{nullptr};
    std::atomic<THREADINFO*> m_playbackInfo{nullptr};
    std::atomic<NET_CONNECT_REQ*> m_playbackRequest{nullptr};
    std::atomic<platform::Event* const*> m_playbackFrameReady{nullptr};
    std::atomic<platform::Event*> m_playbackGate{nullptr};

    // Our events: "NCChannelEvent", "NCSearchControlEvent", "NCControlEvent%d".
    std::shared_ptr<platform::Event> m_channelEvent;
    std::shared_ptr<platform::Event> m_searchControlEvent;
    std::shared_ptr<platform::Event> m_controlEvents[kChannelCount];

    mutable std::mutex m_callbackLock;
    TetherStatusCallback m_callbacks[2];
    TetherValuesCallback m_qualityCallback;
    TetherValuesCallback m_frameRateCallback;

    // Channel data and the per-position hand-over of the channel mask.
    std::mutex m_channelLock;
    std::int32_t m_channelData[kTetherPositionCount] = {};
    bool m_awaitingMask[kTetherPositionCount] = {};
    bool m_maskSet[kTetherPositionCount] = {};
    bool m_maskReady[kTetherPositionCount] = {};

    // Playback requests and answers.
    std::mutex m_searchLock;
    std::int32_t m_searchCommand = 0;
    SYSTEMTIME m_searchTime{};
    std::int32_t m_searchDelay = 0;
    std::deque<PendingSearch> m_pendingSearch;
    std::uint32_t m_searchDays = 0;
    std::uint8_t m_searchHours[24] = {};
    std::uint8_t m_searchSeconds[3600] = {};

    std::atomic<int> m_port{static_cast<int>(kDefaultNetworkPort)};
    std::atomic<std::uint32_t> m_keepAliveMs{60'000};
    std::atomic<std::uint32_t> m_playbackGateMs{5'000};
    std::atomic<std::uint32_t> m_connectMs{10'000};
    std::atomic<std::uint32_t> m_pollMs{500};

    std::unique_ptr<LivePosition> m_positions[kTetherPositionCount];
    std::unique_ptr<Playback> m_playback;
    std::atomic<int> m_runningThreads{0};

    // Kept for the viewer.
    void* m_counter = nullptr;
    void* m_screenChannels = nullptr;
    int m_channelInterval = 0;
    void* m_orb = nullptr;
};
