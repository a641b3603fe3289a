#pragma once
// Records shared by the server's own sources; not part of its interface.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/server/CHarbor.h"

// One accepted connection and the thread that serves it.
struct CHarbor::Connection {
    SOCKET socket = INVALID_SOCKET;
    std::uint32_t address = 0; // the peer's IPv4 address, network order
    std::thread thread;
    bool open = true; // under m_connectionLock: false once the thread is about to close the socket
    std::atomic<bool> loggedIn{false}; // the log-in is through (answered)
    std::atomic<bool> finished{false};
};

// A live connection's wait for the channel of its turn: the live dispatcher
// wakes it when a picture of that channel is stored.
struct CHarbor::LiveWatch {
    std::atomic<std::uint32_t> channels{0};
    platform::SocketWaker waker;
};

// One playback: the stream admitted at log-in and the control connection of
// the same user that steers it. Its stop flag ends both and nothing later.
struct CHarbor::Session {
    std::atomic<bool> stop{false};
    char userId[kNetTextSize] = {};
    bool hasControl = false;               // under m_sessionLock
    SOCKET controlSocket = INVALID_SOCKET; // under m_sessionLock: the control connection while it runs
    platform::SocketWaker waker;           // wakes the stream's waits
};

// What a connection's thread starts with: its socket and the log-in.
struct CHarbor::StartRecord {
    SOCKET socket = INVALID_SOCKET;
    std::int32_t kind = -1;
    char id[kNetTextSize] = {};
    char password[kNetTextSize] = {};
    sockaddr_in peer{};
    char address[16] = {};
    std::shared_ptr<Session> session; // a playback stream's playback

    StartRecord() = default;
    StartRecord(const StartRecord&) = delete;
    StartRecord& operator=(const StartRecord&) = delete;
    ~StartRecord() { explicit_bzero(password, sizeof password); }
};

namespace harbor {

// The recorder compares user ids without regard to case.
inline bool SameUser(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// A time limit of some milliseconds (platform::kInfinite: none).
class Deadline {
public:
    explicit Deadline(std::uint32_t milliseconds)
        : m_endless(milliseconds == platform::kInfinite),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_endless ? 0 : milliseconds))
    {
    }

    // The milliseconds left (platform::kInfinite without a limit); 0 once the time is up.
    std::uint32_t Left() const
    {
        if (m_endless)
            return platform::kInfinite;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
        return left <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(left, platform::kInfinite - 1));
    }

private:
    const bool m_endless;
    const std::chrono::steady_clock::time_point m_end;
};

} // namespace harbor
