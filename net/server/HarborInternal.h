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
    std::thread thread;
    bool open = true; // under m_connectionLock: false once the thread is about to close the socket
    std::atomic<bool> finished{false};
};

// One playback: the stream admitted at log-in and the control connection of
// the same user that steers it. Its stop flag ends both and nothing later.
struct CHarbor::Session {
    std::atomic<bool> stop{false};
    char userId[kNetTextSize] = {};
    bool hasControl = false; // under m_sessionLock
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

// A wait of some milliseconds (platform::kInfinite: no end) taken in slices,
// so that the waiter can look at its conditions between them.
class SlicedWait {
public:
    SlicedWait(std::uint32_t milliseconds, std::uint32_t sliceMs)
        : m_endless(milliseconds == platform::kInfinite), m_sliceMs(sliceMs),
          m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_endless ? 0 : milliseconds))
    {
    }

    // The next slice to wait; 0 once the time is up.
    std::uint32_t NextSlice() const
    {
        if (m_endless)
            return m_sliceMs;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
        return left <= 0 ? 0 : std::min<std::uint32_t>(m_sliceMs, static_cast<std::uint32_t>(left));
    }

private:
    const bool m_endless;
    const std::uint32_t m_sliceMs;
    const std::chrono::steady_clock::time_point m_deadline;
};

} // namespace harbor
