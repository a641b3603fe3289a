/*
 * Wraps IPv4 TCP sockets so that callers deal with whole transfers and a few outcomes instead of
 * partial counts and poll results. Calls with a time-out turn it into one steady-clock deadline
 * and give poll what remains of it before each wait. Descriptors are plain numbers that belong to
 * the caller, but a function that fails after creating one closes it itself. A client that sets
 * options first goes through ResolveIPv4, CreateTcpSocket and ConnectSocket in that order;
 * ConnectTcp does it all in one blocking call. To sleep beside an idle connection,
 * WaitHangUpOrWake polls the socket together with the eventfd of a SocketWaker.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0; -1 (poll's "for ever")
// without a deadline.
int RemainingMs(bool bounded, SteadyClock::time_point deadline)
{
    if (!bounded)
        return -1;
    // The cast drops fractions, so 0.9 ms left becomes 0 and poll only looks. A deadline already
    // past gives a negative number, which must not reach poll, where it would mean no limit at
    // all.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

enum class Readiness { Ready, TimedOut, Failed };

// Waits until the socket is ready for `events` (or has an error or hang-up,
// which the following call reports).
Readiness WaitReady(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        // Ready also covers an error or hang-up alone: poll reports those without being asked, and
        // revents is not examined here.
        if (n > 0)
            return Readiness::Ready;
        if (n == 0)
            return Readiness::TimedOut;
        if (errno != EINTR)
            return Readiness::Failed;
    }
}

} // namespace

int ListenTcp(std::uint16_t port, int backlog, std::uint16_t* boundPort, bool loopbackOnly)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        // Saved because close may overwrite errno, and the caller should see why bind or listen
        // failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (boundPort) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            *boundPort = ntohs(bound.sin_port);
        else
            *boundPort = port;
    }
    return fd;
}

int AcceptTcp(int listenFd, sockaddr_in* peer)
{
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Close-on-exec is set in the same step, so a program started by another thread at this
        // moment cannot inherit the connection.
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (peer)
                *peer = address;
            return fd;
        }
        if (errno != EINTR)
            return -1;
    }
}

// On Linux accept also hands over network errors pending on the new connection, such as EPROTO or
// ENETDOWN, which say nothing against the listener. EINVAL falls to the default, so an accept loop
// that asks here ends once the listener has been shut down.
bool IsTransientAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

int ConnectTcp(const std::string& host, std::uint16_t port)
{
    sockaddr_in address{};
    if (!ResolveIPv4(host, port, &address))
        return -1;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno != EINTR)
            break;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

bool ResolveIPv4(const std::string& host, std::uint16_t port, sockaddr_in* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    sockaddr_in resolved{};
    std::memcpy(&resolved, found->ai_addr, sizeof resolved);
    ::freeaddrinfo(found);
    // The lookup was made without a service, so the port is put in here, in network byte order.
    resolved.sin_port = htons(port);
    if (address)
        *address = resolved;
    return true;
}

int CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool ConnectSocket(int fd, const sockaddr_in& address, std::uint32_t timeoutMs)
{
    // Non-blocking mode lets connect return at once, so that the wait below can be bounded. The
    // saved flags are put back on success and failure alike, and the caller's descriptor keeps its
    // mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    // Kept apart from errno, which the fcntl that restores the flags may overwrite.
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        // An interrupted connect goes on in the background just like one in progress, so it is
        // waited for and not called again.
        if (error == EINPROGRESS || error == EINTR) {
            const bool bounded = timeoutMs != kSocketWaitForever;
            const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
            const Readiness ready = WaitReady(fd, POLLOUT, RemainingMs(bounded, deadline));
            if (ready == Readiness::TimedOut) {
                // The attempt may still be under way in the kernel; the descriptor stays open and
                // the caller has to close it.
                error = ETIMEDOUT;
            } else if (ready == Readiness::Failed) {
                error = errno;
            } else {
                // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for
                // success, or a code such as ECONNREFUSED.
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                // A connect ended by a shutdown reports no error, yet the
                // socket has no peer.
                sockaddr_in peer{};
                socklen_t peerLength = sizeof peer;
                if (error == 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
                    error = ENOTCONN;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

// False does not tell how many bytes went out: the peer may hold part of a message, so the stream
// cannot simply carry the next one. A size of 0 succeeds without touching the socket.
bool SendAll(int fd, const void* data, std::size_t size, std::uint32_t timeoutMs)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const bool bounded = timeoutMs != kSocketWaitForever;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    while (size > 0) {
        // With a time-out, MSG_DONTWAIT keeps this one call from blocking whatever the
        // descriptor's mode. A full send buffer then shows as EAGAIN, and the waiting is left to
        // poll, which knows the deadline.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
        if (sent > 0) {
            // If 600 of 1000 bytes were taken, the next round sends the remaining 400 from offset
            // 600.
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Readiness ready = WaitReady(fd, POLLOUT, RemainingMs(bounded, deadline));
            if (ready == Readiness::TimedOut) {
                errno = ETIMEDOUT;
                return false;
            }
            if (ready != Readiness::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

SocketResult RecvAll(int fd, void* data, std::size_t size, std::uint32_t timeoutMs)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    const bool bounded = timeoutMs != kSocketWaitForever;
    // A time-out of 0 makes the deadline now: bytes already queued are still read, and TimedOut
    // follows as soon as poll finds nothing more.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    while (size > 0) {
        if (bounded) {
            const Readiness ready = WaitReady(fd, POLLIN, RemainingMs(true, deadline));
            if (ready == Readiness::TimedOut)
                return SocketResult::TimedOut;
            if (ready == Readiness::Failed)
                return SocketResult::Failed;
        }
        const ssize_t received = ::recv(fd, bytes, size, bounded ? MSG_DONTWAIT : 0);
        if (received > 0) {
            bytes += received;
            size -= static_cast<std::size_t>(received);
            continue;
        }
        // The loop runs only while size is above 0, so a count of 0 means the end of the stream
        // and not an empty request.
        if (received == 0)
            return SocketResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Not ready after all (or a receive time-out set on the socket).
            if (bounded)
                continue;
            if (WaitReady(fd, POLLIN, -1) != Readiness::Ready)
                return SocketResult::Failed;
            continue;
        }
        return SocketResult::Failed;
    }
    return SocketResult::Ok;
}

bool IsConnectionClosed(int fd)
{
    // POLLRDHUP has to be asked for, while the other three flags tested below are reported
    // regardless. POLLIN is left out, so waiting data does not count; a peer that has closed its
    // side reads as closed even if its last bytes are still unread.
    pollfd p{fd, POLLRDHUP, 0};
    for (;;) {
        const int n = ::poll(&p, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return true;
        return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

// Non-blocking, so that Drain returns at once when no wake-up is pending. If eventfd fails, m_fd
// is negative and both Wake and Drain do nothing.
SocketWaker::SocketWaker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWaker::~SocketWaker()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SocketWaker::Wake()
{
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) still reads as woken.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SocketWaker::Drain()
{
    if (m_fd < 0)
        return;
    std::uint64_t count = 0;
    // One read takes the whole sum and sets the counter to zero, so three calls of Wake before it
    // give one Woken. On an empty counter the read fails with EAGAIN, which ends the loop.
    while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

SocketWake WaitHangUpOrWake(int fd, SocketWaker& waker, std::uint32_t timeoutMs)
{
    const bool bounded = timeoutMs != kSocketWaitForever;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {waker.Fd(), POLLIN, 0}};
    const nfds_t count = waker.IsValid() ? 2 : 1;
    constexpr int kWakerlessSliceMs = 100;
    for (;;) {
        int timeout = RemainingMs(bounded, deadline);
        // Without a waker, 250 ms left means a sleep of 100 ms that reports Woken, while 80 ms
        // left is slept out and reports TimedOut. An unlimited wait, -1 here, is sliced too.
        const bool sliced = count == 1 && (timeout < 0 || timeout > kWakerlessSliceMs);
        if (sliced)
            timeout = kWakerlessSliceMs;
        const int n = ::poll(p, count, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        // Tested before the waker: when both happen together HungUp wins, and the wake-up stays in
        // the counter for a later wait.
        if (n < 0 || (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
            return SocketWake::HungUp;
        if (n == 0)
            return sliced ? SocketWake::Woken : SocketWake::TimedOut;
        if (count == 2 && p[1].revents != 0) {
            waker.Drain();
            return SocketWake::Woken;
        }
    }
}

void ShutdownSocket(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool SetSocketBuffers(int fd, int receiveBytes, int sendBytes)
{
    // The send size is not tried if the receive size is refused, so false can also mean that the
    // receive buffer alone was changed.
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) == 0;
}

bool SetKeepAlive(int fd, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0;
}

bool SetLingerOff(int fd)
{
    // The first 0 switches lingering off. Switched on with a time of 0, close would instead
    // discard unsent data and reset the connection.
    const linger value{0, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool GetPeer(int fd, sockaddr_in* peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The family decides whether the bytes mean anything as a sockaddr_in: a longer address, such
    // as an IPv6 one, would have been cut to fit. On false, the caller's `peer` is left untouched.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return false;
    if (peer)
        *peer = address;
    return true;
}

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return text;
}

} // namespace platform
