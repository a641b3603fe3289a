#pragma once
// What the server's tests stand on: a fake recorder (the callback and a
// writer of the live-picture table), a fake store playback interface, raw
// socket peers that check bytes, and a fixture that runs the real server on
// a free loopback port.
#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/include/NetCommand.h"
#include "net/include/NetConnect.h"
#include "net/include/NetMonitor.h"
#include "net/include/NetSearch.h"
#include "net/include/NetStatus.h"
#include "net/include/NetworkMode.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "platform/Sinks.h"
#include "platform/Socket.h"
#include "platform/testing/TestSupport.h"
#include "store/INetworkPlayBackManager.h"

namespace harbor_test {

// Receives in tests give up after this long, so that a fault shows as a
// failure instead of a hung suite. Nothing is measured against it.
inline constexpr std::uint32_t kGuardMs = 20'000;

// --- The recorder's side ----------------------------------------------------------

struct Command {
    std::uint8_t code;
    std::int32_t a, b, c;
    std::string id;
    std::string text;
};

// The recorder's NET_COMMAND handler, with answers a test can set.
class FakeRecorder {
public:
    FakeRecorder();
    ~FakeRecorder();

    static std::uint32_t Callback(NET_COMMAND command);

    void AddUser(const std::string& id, const std::string& password);
    std::atomic<std::uint32_t> liveAllowed{0xFFFF};
    std::atomic<std::uint32_t> playbackAllowed{0xFFFF};
    std::atomic<bool> acceptAddress{true};

    std::vector<Command> Commands();
    std::vector<Command> CommandsWithCode(std::uint8_t code);
    // Waits until `count` commands of the code have arrived.
    bool WaitForCode(std::uint8_t code, std::size_t count = 1);

private:
    std::uint32_t Handle(const NET_COMMAND& command);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Command> m_commands;
    std::map<std::string, std::string> m_users;
};

// A coded picture as the encoder starts it (picture start code, temporal
// reference, type), then filler naming the channel and a serial number.
std::vector<std::uint8_t> MakePicture(int channel, int temporalReference, bool intra, std::size_t size,
                                      std::uint32_t serial = 0);
int TemporalReference(const std::uint8_t* picture);
bool IsIntra(const std::uint8_t* picture);

// --- The store's side --------------------------------------------------------------

// A network playback interface over pictures held in memory, one hour of one
// day per channel, answering the way the store's does.
class FakePlayBack : public INetworkPlayBackManager {
public:
    struct Picture {
        SYSTEMTIME time;
        bool intra;
        std::vector<std::uint8_t> data;
    };

    // Adds a picture of the channel (in time order) and marks its day as recorded.
    void AddPicture(int channel, const SYSTEMTIME& time, bool intra, std::size_t size = 64);
    void SetWidth(int channel, std::uint32_t width);
    void AddRecordedDay(int year, int month, int day);

    int CloseStopCount(int channel);
    int GetHourCount();
    std::uint32_t ReleaseCount();
    std::uint32_t FetchCount(int channel);

    KVSTATUS GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st) override;
    KVSTATUS GetPlaySpeed(std::uint32_t ch, std::int32_t& speed) override;
    KVSTATUS SetPlayTime(std::uint32_t ch, SYSTEMTIME& st) override;
    KVSTATUS Play(std::uint32_t ch) override;
    KVSTATUS Stop(std::uint32_t ch) override;
    KVSTATUS CheckMemory(std::uint32_t ch, std::uint32_t size) override;
    KVSTATUS CloseStop(std::uint32_t ch) override;
    KVSTATUS SetSearchFolder(std::string folder) override;
    KVSTATUS GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height) override;
    KVSTATUS MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture, std::uint32_t* size) override;
    KVSTATUS SetPlayResolution(std::uint32_t value) override;
    KVSTATUS SetPlaySpeed(std::uint32_t ch, std::int32_t speed) override;
    std::uint32_t GetImageStart(std::uint32_t ch) override;
    KVSTATUS GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours) override;
    KVSTATUS GetMonth(SYSTEMTIME& st, bool* days) override;
    KVSTATUS GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds) override;
    void ReleasePicture(std::uint32_t ch, std::uint32_t frame, std::uint8_t* picture) override;

    virtual ~FakePlayBack() = default;

private:
    std::mutex m_mutex;
    std::array<std::vector<Picture>, kChannelCount> m_pictures;
    std::array<std::uint32_t, kChannelCount> m_width{};
    std::array<SYSTEMTIME, kChannelCount> m_playTime{};
    std::array<std::uint32_t, kChannelCount> m_imageStart{};
    std::array<int, kChannelCount> m_closeStops{};
    std::array<std::uint32_t, kChannelCount> m_fetches{};
    std::set<std::array<int, 3>> m_days;
    int m_getHours = 0;
    std::uint32_t m_releases = 0;
};

SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second, int ms = 0);
FILETIME FileTime(const SYSTEMTIME& time);

// --- Peers -------------------------------------------------------------------------

// A client that speaks the protocol byte by byte.
class Peer {
public:
    explicit Peer(std::uint16_t port);
    // A peer whose connection comes from another loopback address
    // ("127.0.0.2"), as a second machine's would.
    Peer(std::uint16_t port, const char* fromAddress);
    bool Connected() const { return m_socket.IsValid(); }
    int Socket() const { return m_socket.Get(); }

    // Sends NET_CONNECT_REQ and reads the 8-byte answer (status 0 when none came).
    NET_CONNECT_ACK Login(NETWORK_MODE mode, const std::string& id = "admin", const std::string& password = "1234",
                          std::int32_t version = kNetProtocolVersion);
    NET_CONNECT_ACK LoginRaw(std::int32_t mode, const std::string& id, const std::string& password,
                             std::int32_t version);

    bool Send(const void* data, std::size_t size);
    template <typename T>
    bool SendRecord(const T& record)
    {
        return Send(&record, sizeof record);
    }
    bool Recv(void* data, std::size_t size, std::uint32_t timeoutMs = kGuardMs);
    std::vector<std::uint8_t> RecvBytes(std::size_t size, std::uint32_t timeoutMs = kGuardMs);
    template <typename T>
    T RecvRecord()
    {
        T record{};
        EXPECT_TRUE(Recv(&record, sizeof record)) << "no " << sizeof record << "-byte record arrived";
        return record;
    }
    // True once the server has closed the connection (every byte still on
    // the way is read and dropped).
    bool WaitClosed(std::uint32_t timeoutMs = kGuardMs);
    void Close() { m_socket.Reset(); }
    // Ends our sending side only, so a server thread that reads sees the end.
    void ShutdownWrite();

private:
    platform::Socket m_socket;
};

// A live picture as it arrives.
struct LiveFrame {
    NET_MONITOR_FRAME_HEADER header{};
    std::vector<std::uint8_t> payload;
};
bool ReadLiveFrame(Peer& peer, LiveFrame& frame, std::uint32_t timeoutMs = kGuardMs);

struct PlaybackFrame {
    NET_SEARCH_FRAME_HEADER header{};
    std::vector<std::uint8_t> payload;
};
bool ReadPlaybackFrame(Peer& peer, PlaybackFrame& frame, std::uint32_t timeoutMs = kGuardMs);

// Open descriptors and threads of this process.
using platform::testing::CountOpenDescriptors;
using platform::testing::CountThreads;

// --- The server under test ------------------------------------------------------------

// Runs the real server on a free port with the fake recorder, a live table of
// 16 channels and, when asked, a fake playback interface.
class HarborTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server (after the test adjusted settings or time-outs).
    void Launch();
    std::unique_ptr<Peer> NewPeer() { return std::make_unique<Peer>(m_port); }
    // A live stream logged in as admin and past the quality block.
    std::unique_ptr<Peer> LiveClient(std::uint32_t wanted);

    // The bytes of an answer as a test states them.
    static std::vector<std::uint8_t> Bytes(const void* data, std::size_t size);

    CHarbor* m_server = nullptr;
    FakeRecorder m_recorder;
    std::unique_ptr<LiveTable> m_live;
    std::uint8_t m_resolution[kChannelCount];
    FakePlayBack m_playBack;
    HarborTimeouts m_timeouts;
    std::uint16_t m_port = 0;
};

} // namespace harbor_test
