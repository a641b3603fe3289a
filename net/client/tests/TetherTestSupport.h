#pragma once
// What the stream client's tests stand on: a fake web viewer (its records,
// buffers, events, a display thread and the status callback as the viewer
// answers it) and a raw server whose connections a test scripts byte by byte.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/client/CTether.h"
#include "net/client/IMAGE.h"
#include "net/client/THREADINFO.h"
#include "net/include/NetConnect.h"
#include "net/include/NetMonitor.h"
#include "net/include/NetSearch.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/testing/TestSupport.h"

namespace tether_test {

// Waits in tests give up after this long, so that a fault shows as a failure
// instead of a hung suite. Nothing is measured against it.
inline constexpr std::uint32_t kGuardMs = 20'000;

// Waits until `done` holds (checked every few milliseconds); false after the guard.
inline bool WaitUntil(const std::function<bool()>& done, std::uint32_t timeoutMs = kGuardMs)
{
    return platform::testing::WaitUntil(done, std::chrono::milliseconds(timeoutMs));
}

// A picture as the tests' recorder makes it: channel and serial number in
// its first bytes, then a pattern of both, so a torn or misplaced copy shows.
std::vector<std::uint8_t> MakePicture(int channel, std::uint32_t serial, std::size_t size, bool intra = false);
struct PictureInfo {
    int channel = -1;
    std::uint32_t serial = 0;
    bool intra = false;
    bool intact = false;
};
PictureInfo ReadPicture(const std::uint8_t* data, std::size_t size);

struct Status {
    int kind;
    int status;
    int position;
    std::uint32_t value;
};

struct ShownPicture {
    int buffer;
    std::uint32_t size;
    std::uint32_t kind;
    std::uint8_t resolution;
    PictureInfo info;
    std::string text; // a channel name
};

// The web viewer's side: 17 requests, the live and playback records and
// buffers, the events, a display thread that takes every live picture, and
// the status callback the viewer sets. It must outlive the CTether that uses it.
class FakeViewer {
public:
    FakeViewer();
    ~FakeViewer();
    FakeViewer(const FakeViewer&) = delete;
    FakeViewer& operator=(const FakeViewer&) = delete;

    // Hands everything to the client, as the viewer does before it starts.
    void Attach(CTether& tether, std::uint16_t port, const std::string& id = "admin",
                const std::string& password = "1234");

    // The viewer's answer to status 0: the position asks for the mask of
    // its channel (true, as the viewer does) or leaves it (false).
    std::atomic<bool> answerLogIn{true};
    // Runs on the client's thread after the viewer's own answer (set before the start).
    std::function<void(int kind, int status, int position)> onStatus;

    std::vector<Status> Statuses();
    std::vector<Status> StatusesOf(int kind, int position);
    bool WaitStatus(int kind, int status, int position, std::size_t count = 1);
    std::vector<ShownPicture> Pictures(int position);
    bool WaitPictures(int position, std::size_t count);
    std::vector<std::array<int, kChannelCount>> Qualities();
    std::vector<std::array<int, kChannelCount>> FrameRates();
    // The viewer sets no frame-rate callback; a test that wants them sets one.
    void ListenFrameRates(CTether& tether);
    std::uint32_t OfferedMask() const { return m_offered.load(); }

    // Playback pictures as they arrived (local channel, time, picture).
    struct PlaybackPicture {
        int local;
        SYSTEMTIME time;
        std::uint32_t size;
        std::uint8_t resolution;
        PictureInfo info;
    };
    std::vector<PlaybackPicture> PlaybackPictures();

    NET_CONNECT_REQ requests[kTetherPositionCount]{};
    NET_CONNECT_REQ* requestPointers[kTetherPositionCount]{};
    THREADINFO live;
    THREADINFO playback;
    ImageBuffers liveImage{kLiveImageRoom, kLiveBufferCount};
    ImageBuffers playbackImage{kPlaybackImageRoom, 1};
    std::shared_ptr<platform::Event> frameReady[kTetherPositionCount];
    std::shared_ptr<platform::Event> frameConsumed[kTetherPositionCount];
    std::shared_ptr<platform::Event> playbackReady[kTetherPositionCount];
    std::shared_ptr<platform::Event> gate;
    std::shared_ptr<platform::Event> playbackGate;
    // The channel each position shows.
    std::array<int, kTetherPositionCount> channels{};

    // Holds the display thread back: pictures wait in their buffers.
    void HoldDisplay(bool hold);

private:
    void OnStatus(int kind, int status, int position, std::uint32_t value);
    void DisplayThread();

    CTether* m_tether = nullptr;
    platform::Event* m_readyPointers[kTetherPositionCount]{};
    platform::Event* m_consumedPointers[kTetherPositionCount]{};
    platform::Event* m_playbackPointers[kTetherPositionCount]{};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
    std::vector<ShownPicture> m_pictures[kTetherPositionCount];
    std::vector<PlaybackPicture> m_playbackPictures;
    std::vector<std::array<int, kChannelCount>> m_qualities;
    std::vector<std::array<int, kChannelCount>> m_frameRates;
    std::atomic<std::uint32_t> m_offered{0};

    platform::Event m_stop{platform::ResetMode::Manual};
    platform::Event m_release{platform::ResetMode::Manual, true};
    std::thread m_display;
};

// A server whose connections the test scripts: each accepted connection's
// 136-byte request is read, then the handler of the test runs with the
// connection (on its own thread). The destructor ends every connection.
class RawServer {
public:
    using Handler = std::function<void(int fd, const NET_CONNECT_REQ& request)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Connections whose handler has not returned yet.
    int Busy() const { return m_busy.load(); }

private:
    void AcceptThread();

    Handler m_handler;
    platform::Socket m_listener;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_busy{0};
    std::thread m_accept;
    std::mutex m_mutex;
    struct Connection {
        int fd;
        std::thread thread;
    };
    std::list<Connection> m_connections;
};

// Sends a success answer offering `channels`, and for a live stream the
// quality block (every channel quality 10, frame rate 0).
bool AcceptLogIn(int fd, const NET_CONNECT_REQ& request, std::uint32_t channels = 0xFFFF);
// Receives exactly `size` bytes; empty when they did not come within the guard.
std::vector<std::uint8_t> RecvBytes(int fd, std::size_t size, std::uint32_t timeoutMs = kGuardMs);
// True once the peer closed the connection (bytes still coming are dropped).
bool WaitClosed(int fd, std::uint32_t timeoutMs = kGuardMs);

// Short waits for tests: the keep-alive stays long unless a test wants it.
TetherTimeouts TestTimeouts();

} // namespace tether_test
