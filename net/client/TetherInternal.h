#pragma once
// The stream client's per-position and playback state, shared by its units.
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "net/client/CTether.h"
#include "platform/Socket.h"

// Buffers of every client socket.
inline constexpr int kClientSocketBuffer = 204'800;
// Control records waiting for one position's control connection; beyond
// this the oldest is dropped.
inline constexpr std::size_t kMaxPendingControls = 64;
inline constexpr std::size_t kMaxPendingSearches = 64;
// The longest text a control record carries (the field holds its NUL too).
inline constexpr std::size_t kMaxControlTextLength = kNetControlTextSize - 1;

// A socket that one thread owns (opens and closes) and that other threads
// may wake with shutdown. A stop before the socket exists makes the owner's
// later Publish fail, so no connection outlives a stop.
struct CTether::SocketSlot {
    std::mutex lock;
    int fd = -1;
    bool stopped = false;

    // The owner's new socket; false (and the socket closed) after a stop.
    bool Publish(int socket)
    {
        std::lock_guard guard(lock);
        if (stopped) {
            platform::CloseSocket(socket);
            return false;
        }
        fd = socket;
        return true;
    }
    int Get()
    {
        std::lock_guard guard(lock);
        return fd;
    }
    // Any thread: ends every wait on the socket.
    void Shutdown()
    {
        std::lock_guard guard(lock);
        stopped = true;
        platform::ShutdownSocket(fd);
    }
    // The owner only.
    void Close()
    {
        std::lock_guard guard(lock);
        platform::ShutdownSocket(fd);
        platform::CloseSocket(fd);
        fd = -1;
    }
    // Before a new start, while no thread uses the slot.
    void Rearm()
    {
        std::lock_guard guard(lock);
        stopped = false;
    }
};

struct CTether::PendingControl {
    NET_MONITOR_CONTROL control{};
    bool hasText = false;
    char text[kNetControlTextSize] = {};
};

struct CTether::PendingSearch {
    std::int32_t command = 0;
    SYSTEMTIME time{};
    std::int32_t delay = 0;
};

// Marks the thread that runs a position's stream or control part while it
// runs, so that a call from that thread (a callback) is recognised before it
// waits for a lock that the thread's own joiner may hold.
class CTether::RunningAs {
public:
    explicit RunningAs(std::atomic<std::thread::id>& slot) : m_slot(slot) { m_slot.store(std::this_thread::get_id()); }
    ~RunningAs() { m_slot.store(std::thread::id()); }
    RunningAs(const RunningAs&) = delete;
    RunningAs& operator=(const RunningAs&) = delete;

private:
    std::atomic<std::thread::id>& m_slot;
};

struct CTether::LivePosition {
    std::atomic<std::thread::id> streamThread;
    std::atomic<std::thread::id> controlThread;
    // One start, stop-and-join at a time (FlightingConnect, the destructor).
    std::mutex flightLock;
    std::thread stream; // guarded by flightLock
    // Guards the control thread object and the commands.
    std::mutex lock;
    std::thread control;
    std::deque<PendingControl> pending;
    bool disconnect = false;
    SocketSlot streamSocket;
    SocketSlot controlSocket;
};

struct CTether::Playback {
    std::atomic<std::thread::id> streamThread;
    std::atomic<std::thread::id> controlThread;
    std::mutex flightLock;
    std::thread stream; // guarded by flightLock
    std::mutex lock;
    std::thread control;
    SocketSlot streamSocket;
    SocketSlot controlSocket;
};

// Counts a thread of the object until the thread ends; the starter counts it
// in before the thread exists, so the count never shows a gap.
class CTether::ThreadCount {
public:
    explicit ThreadCount(std::atomic<int>& count) : m_count(count) {}
    ~ThreadCount() { m_count.fetch_sub(1); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    std::atomic<int>& m_count;
};

namespace tether {

// A copy of a text field that ends at its first NUL or at the field's end.
inline std::string FieldText(const char* field, std::size_t size) { return std::string(field, ::strnlen(field, size)); }

// Removes the password from a request copy once it is no longer needed.
inline void Wipe(NET_CONNECT_REQ& request) { explicit_bzero(&request, sizeof request); }

} // namespace tether
