#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr_in;

namespace platform {

// TCP over POSIX sockets, with the rules every network component keeps:
// sends never raise SIGPIPE (a peer that went away is an ordinary failure),
// a thread blocked in accept, send or receive is woken by ShutdownSocket from
// another thread, and only the thread that owns a descriptor closes it (the
// kernel hands a closed number out again at once).

inline constexpr std::uint32_t kSocketWaitForever = 0xFFFFFFFF;

enum class SocketResult {
    Ok,
    Closed,   // the peer closed the connection (or it was shut down) before the count was in
    TimedOut, // the deadline passed first; part of the data may have been consumed
    Failed,   // any other error
};

// A listening TCP socket on every local address (or the loopback address
// only), with SO_REUSEADDR so that a server restarted at once can bind the
// same port again. Port 0 takes a free port; `boundPort` receives the port
// actually bound. Returns the descriptor, or -1 with errno set.
int ListenTcp(std::uint16_t port, int backlog, std::uint16_t* boundPort = nullptr, bool loopbackOnly = false);

// Accepts one connection (close-on-exec), retrying interrupted calls.
// Returns the descriptor, or -1 with errno set; once the listening socket has
// been shut down it fails with EINVAL.
int AcceptTcp(int listenFd, sockaddr_in* peer = nullptr);

// True for accept failures that leave the listening socket usable (a
// connection reset before it was taken, descriptors or memory short for a
// moment): the caller goes on accepting.
bool IsTransientAcceptError(int error);

// Connects to an IPv4 host (dotted address or name, first address found).
// Returns the descriptor or -1.
int ConnectTcp(const std::string& host, std::uint16_t port);

// Connecting in steps, for a client that sets options before it connects or
// that another thread must be able to stop while it connects:
// ResolveIPv4 fills `address` with the host's first IPv4 address (dotted
// address or name) and `port`; false when the name does not resolve.
bool ResolveIPv4(const std::string& host, std::uint16_t port, sockaddr_in* address);
// A TCP socket (close-on-exec), not yet connected; -1 with errno set.
int CreateTcpSocket();
// Connects `fd`, giving up after `timeoutMs` (kSocketWaitForever: the
// system's own limit). ShutdownSocket from another thread ends a connect in
// progress. False with errno set (ETIMEDOUT after the time-out).
bool ConnectSocket(int fd, const sockaddr_in& address, std::uint32_t timeoutMs = kSocketWaitForever);

// Sends the whole buffer (MSG_NOSIGNAL), continuing after partial sends and
// interrupted calls. False when the connection failed or was shut down. With
// a time-out, the deadline covers the whole buffer, so a peer that takes the
// bytes slowly cannot hold the caller longer (errno ETIMEDOUT).
bool SendAll(int fd, const void* data, std::size_t size, std::uint32_t timeoutMs = kSocketWaitForever);

// Receives exactly `size` bytes. With a time-out, the deadline covers the
// whole count, so a peer that trickles bytes cannot hold the caller longer.
SocketResult RecvAll(int fd, void* data, std::size_t size, std::uint32_t timeoutMs = kSocketWaitForever);

// True once the peer has closed its side or the connection failed or was shut
// down; looks without waiting and without consuming data.
bool IsConnectionClosed(int fd);

// Wakes a thread that sleeps in WaitHangUpOrWake from another thread (an
// eventfd). Wake-ups add up until the sleeper takes them, so one given
// before the sleep starts is not lost.
class SocketWaker {
public:
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Wake();
    // Takes every wake-up given so far.
    void Drain();

private:
    int m_fd = -1;
};

enum class SocketWake {
    Woken,    // the waker was woken
    TimedOut, // the time ran out first
    HungUp,   // the peer closed the connection, or it failed or was shut down
};

// Sleeps until the connection ends, the waker is woken or the time runs out
// (kSocketWaitForever: no end). Data the peer sends does not wake it. A
// wake-up is taken when it is reported. A waker that could not be made (no
// descriptor left) reports Woken every 100 ms, so that its owner still looks
// at its conditions.
SocketWake WaitHangUpOrWake(int fd, SocketWaker& waker, std::uint32_t timeoutMs);

// Ends both directions: a thread blocked on the socket returns at once.
// The descriptor stays open for its owner to close.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

bool SetSocketBuffers(int fd, int receiveBytes, int sendBytes);
bool SetKeepAlive(int fd, bool on);
// Close returns at once and the system sends what is left in the background.
bool SetLingerOff(int fd);

// The peer's IPv4 address and port; false when the socket has no IPv4 peer.
bool GetPeer(int fd, sockaddr_in* peer);
// Dotted decimal text of an IPv4 address ("127.0.0.1").
std::string AddressText(const sockaddr_in& address);

// Owns one descriptor and closes it when it goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Reset(); }
    Socket(Socket&& other) noexcept : m_fd(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            CloseSocket(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace platform
