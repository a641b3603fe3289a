#include "platform/Socket.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// A connected pair over loopback: the listener's side and the client's side.
struct Pair {
    Socket listener;
    Socket server;
    Socket client;
};

Pair Connect()
{
    Pair pair;
    std::uint16_t port = 0;
    pair.listener.Reset(ListenTcp(0, 5, &port, true));
    EXPECT_TRUE(pair.listener.IsValid());
    EXPECT_NE(port, 0);
    pair.client.Reset(ConnectTcp("127.0.0.1", port));
    EXPECT_TRUE(pair.client.IsValid());
    sockaddr_in peer{};
    pair.server.Reset(AcceptTcp(pair.listener.Get(), &peer));
    EXPECT_TRUE(pair.server.IsValid());
    EXPECT_EQ(AddressText(peer), "127.0.0.1");
    return pair;
}

TEST(SocketTest, ListenOnPortZeroOffersTheBoundPortAndAReboundPortIsFree)
{
    std::uint16_t port = 0;
    Socket first(ListenTcp(0, 5, &port));
    ASSERT_TRUE(first.IsValid());
    ASSERT_NE(port, 0);
    // A second listener on the same port fails while the first holds it...
    Socket clash(ListenTcp(port, 5));
    EXPECT_FALSE(clash.IsValid());
    // ...and binds again at once after it closed (a server restart).
    first.Reset();
    Socket again(ListenTcp(port, 5));
    EXPECT_TRUE(again.IsValid());
}

TEST(SocketTest, ExactCountsCrossInBothDirections)
{
    Pair pair = Connect();
    std::vector<std::uint8_t> big(300'000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] { EXPECT_TRUE(SendAll(pair.client.Get(), big.data(), big.size())); });
    std::vector<std::uint8_t> got(big.size());
    EXPECT_EQ(RecvAll(pair.server.Get(), got.data(), got.size()), SocketResult::Ok);
    writer.join();
    EXPECT_EQ(got, big);

    sockaddr_in peer{};
    ASSERT_TRUE(GetPeer(pair.server.Get(), &peer));
    EXPECT_EQ(AddressText(peer), "127.0.0.1");
}

TEST(SocketTest, ReceiveReportsTimeOutAndClose)
{
    Pair pair = Connect();
    char buffer[8];
    // Part of the count arrives, the rest never does.
    ASSERT_TRUE(SendAll(pair.client.Get(), "abc", 3));
    EXPECT_EQ(RecvAll(pair.server.Get(), buffer, sizeof buffer, 30), SocketResult::TimedOut);
    EXPECT_FALSE(IsConnectionClosed(pair.server.Get()));
    pair.client.Reset();
    EXPECT_EQ(RecvAll(pair.server.Get(), buffer, sizeof buffer, 5000), SocketResult::Closed);
    EXPECT_TRUE(IsConnectionClosed(pair.server.Get()));
    EXPECT_EQ(RecvAll(pair.server.Get(), buffer, sizeof buffer), SocketResult::Closed);
}

TEST(SocketTest, ShutdownWakesBlockedReceiveAndAccept)
{
    Pair pair = Connect();
    std::atomic<int> done{0};
    std::thread receiver([&] {
        char buffer[4];
        EXPECT_NE(RecvAll(pair.server.Get(), buffer, sizeof buffer), SocketResult::Ok);
        ++done;
    });
    std::thread acceptor([&] {
        EXPECT_LT(AcceptTcp(pair.listener.Get()), 0);
        EXPECT_FALSE(IsTransientAcceptError(errno));
        ++done;
    });
    // Whether the threads are already blocked or not, shutdown ends both.
    EXPECT_FALSE(IsConnectionClosed(pair.client.Get()));
    ShutdownSocket(pair.server.Get());
    EXPECT_TRUE(IsConnectionClosed(pair.server.Get()));
    ShutdownSocket(pair.listener.Get());
    receiver.join();
    acceptor.join();
    EXPECT_EQ(done, 2);
}

TEST(SocketTest, ASendToAPeerThatTakesNothingEndsAtItsDeadline)
{
    Pair pair = Connect();
    ASSERT_TRUE(SetSocketBuffers(pair.server.Get(), 4096, 4096));
    ASSERT_TRUE(SetSocketBuffers(pair.client.Get(), 4096, 4096));
    // Far more than both buffers hold: the peer never reads.
    std::vector<std::uint8_t> big(4 * 1024 * 1024);
    errno = 0;
    EXPECT_FALSE(SendAll(pair.server.Get(), big.data(), big.size(), 50));
    EXPECT_EQ(errno, ETIMEDOUT);
    // A peer that reads gets the whole buffer within a deadline.
    Pair other = Connect();
    std::vector<std::uint8_t> got(big.size());
    std::thread reader([&] { EXPECT_EQ(RecvAll(other.client.Get(), got.data(), got.size()), SocketResult::Ok); });
    EXPECT_TRUE(SendAll(other.server.Get(), big.data(), big.size(), 60'000));
    reader.join();
}

TEST(SocketTest, AWaitOnAConnectionEndsWhenWokenWhenThePeerLeavesOrAtItsTime)
{
    Pair pair = Connect();
    SocketWaker waker;
    ASSERT_TRUE(waker.IsValid());
    // Data from the peer wakes nobody; the time runs out.
    ASSERT_TRUE(SendAll(pair.client.Get(), "x", 1));
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, 30), SocketWake::TimedOut);
    // A wake-up given before the wait is kept for it, and taken by it.
    waker.Wake();
    waker.Wake();
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, kSocketWaitForever), SocketWake::Woken);
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, 30), SocketWake::TimedOut);
    // Woken from another thread while it sleeps without a time limit.
    std::thread wake([&] { waker.Wake(); });
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, kSocketWaitForever), SocketWake::Woken);
    wake.join();
    // The peer leaves, or the socket is shut down.
    pair.client.Reset();
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, kSocketWaitForever), SocketWake::HungUp);
    Pair other = Connect();
    std::thread shut([&] { ShutdownSocket(other.server.Get()); });
    EXPECT_EQ(WaitHangUpOrWake(other.server.Get(), waker, kSocketWaitForever), SocketWake::HungUp);
    shut.join();
}

TEST(SocketTest, AWaitWithoutAWakerStillLooksAgainNowAndThen)
{
    Pair pair = Connect();
    // No descriptor is left for the waker's own.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 3;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    SocketWaker waker;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_FALSE(waker.IsValid());
    waker.Wake(); // does nothing, harms nothing
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, kSocketWaitForever), SocketWake::Woken);
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, 20), SocketWake::TimedOut);
    pair.client.Reset();
    EXPECT_EQ(WaitHangUpOrWake(pair.server.Get(), waker, kSocketWaitForever), SocketWake::HungUp);
}

TEST(SocketTest, SendToAVanishedPeerFailsWithoutSignal)
{
    Pair pair = Connect();
    ASSERT_TRUE(SetLingerOff(pair.server.Get()));
    ASSERT_TRUE(SetKeepAlive(pair.server.Get(), true));
    ASSERT_TRUE(SetSocketBuffers(pair.server.Get(), 40'960, 40'960));
    pair.client.Reset();
    // Without MSG_NOSIGNAL the second or a later send would kill the process.
    std::vector<std::uint8_t> chunk(64 * 1024);
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !SendAll(pair.server.Get(), chunk.data(), chunk.size());
    EXPECT_TRUE(failed);
}

TEST(SocketTest, ConnectToAClosedPortFails)
{
    std::uint16_t port = 0;
    {
        Socket probe(ListenTcp(0, 1, &port, true));
        ASSERT_TRUE(probe.IsValid());
    }
    Socket client(ConnectTcp("127.0.0.1", port));
    EXPECT_FALSE(client.IsValid());
}

TEST(SocketTest, ConnectInStepsReachesAListenerAndRefusalAndNamesFail)
{
    std::uint16_t port = 0;
    Socket listener(ListenTcp(0, 5, &port, true));
    ASSERT_TRUE(listener.IsValid());
    sockaddr_in address{};
    ASSERT_TRUE(ResolveIPv4("127.0.0.1", port, &address));
    Socket client(CreateTcpSocket());
    ASSERT_TRUE(client.IsValid());
    ASSERT_TRUE(ConnectSocket(client.Get(), address, 5'000));
    Socket server(AcceptTcp(listener.Get()));
    ASSERT_TRUE(server.IsValid());
    // The socket is back in blocking mode: a plain exchange works.
    const char text[] = "hello";
    ASSERT_TRUE(SendAll(client.Get(), text, sizeof text));
    char got[sizeof text] = {};
    EXPECT_EQ(RecvAll(server.Get(), got, sizeof got), SocketResult::Ok);
    EXPECT_STREQ(got, text);

    listener.Reset();
    Socket refused(CreateTcpSocket());
    EXPECT_FALSE(ConnectSocket(refused.Get(), address, 5'000));
    EXPECT_EQ(errno, ECONNREFUSED);

    EXPECT_FALSE(ResolveIPv4("no.such.host.invalid", 80, &address));
    EXPECT_FALSE(ResolveIPv4("", 80, &address));
}

// A listener with a full backlog drops new handshakes, so a connect to it
// stays in progress.
struct StalledListener {
    Socket listener;
    Socket first;
    sockaddr_in address{};
    StalledListener()
    {
        std::uint16_t port = 0;
        listener.Reset(ListenTcp(0, 0, &port, true));
        EXPECT_TRUE(ResolveIPv4("127.0.0.1", port, &address));
        first.Reset(CreateTcpSocket());
        EXPECT_TRUE(ConnectSocket(first.Get(), address, 5'000));
    }
};

TEST(SocketTest, ConnectGivesUpAfterItsTimeOutOrWhenShutDown)
{
    StalledListener stalled;
    Socket late(CreateTcpSocket());
    EXPECT_FALSE(ConnectSocket(late.Get(), stalled.address, 200));
    EXPECT_EQ(errno, ETIMEDOUT);

    Socket woken(CreateTcpSocket());
    std::atomic<bool> done{false};
    bool connected = true;
    std::thread connector([&] {
        connected = ConnectSocket(woken.Get(), stalled.address, 20'000);
        done = true;
    });
    // Shut down repeatedly: the first call may come before the connect has begun.
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ShutdownSocket(woken.Get());
    }
    connector.join();
    EXPECT_FALSE(connected);
}

} // namespace
} // namespace platform
