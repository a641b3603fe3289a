#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/MessageBus.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ReadWholeFile;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WaitUntil;

// A private runtime folder, so the bus holds only this test's processes.
class CrossProcessBusTest : public ::testing::Test {
protected:
    ~CrossProcessBusTest() override { CloseMessageBus(); }

    // Starts the peer program; returns once its socket is open.
    ChildProcess StartPeer(const std::string& log, const std::string& accepted, const std::string& answer = "")
    {
        ChildProcess peer;
        std::vector<std::string> arguments{log, accepted};
        if (!answer.empty())
            arguments.push_back(answer);
        EXPECT_TRUE(peer.Start(SENTRY_BUS_PEER, arguments)) << peer.ErrorText();
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(log).find("ready") != std::string::npos; }));
        return peer;
    }

    std::string BusFolder() const { return RuntimeFolder() + "bus/"; }

    TempFolder m_folder{"sentry-bus"};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_folder.path().c_str()};
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(CrossProcessBusTest, TheSystemsNamesHaveTheSameIdsInEveryProcess)
{
    // Ids are worked out from the names. Two names that fell on one id would
    // get different ids in processes that register them in another order:
    // here all of them in this order, in each peer its own name alone.
    const std::vector<std::string> names{"MMF Message", "WM_MSG_TO_SEARCH", "WM_MSG_FROM_SEARCH",
                                         "ANNALIST_TO_FRONT"};
    std::vector<MessageId> ids;
    for (const std::string& name : names)
        ids.push_back(RegisterMessage(name));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_GE(ids[i], 0xC000u);
        EXPECT_LE(ids[i], 0xFFFFu);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]);
        const std::string log = m_folder / ("peer" + std::to_string(i) + ".log");
        ChildProcess peer = StartPeer(log, names[i]);
        EXPECT_EQ(Lines(ReadWholeFile(log)).front(), "ready " + std::to_string(ids[i])) << names[i];
    }
    EXPECT_NE(RegisterMessage(std::string(kMaxMessageNameLength, 'x')), 0u);
    EXPECT_EQ(RegisterMessage(std::string(kMaxMessageNameLength + 1, 'x')), 0u);
}

TEST_F(CrossProcessBusTest, TwoProcessesExchangeSentAndPostedMessagesInOrder)
{
    const MessageId to = RegisterMessage("Bus Test To");
    const MessageId from = RegisterMessage("Bus Test From");
    std::mutex mutex;
    std::vector<std::string> answers;
    const auto token = AddMessageListener(from, [&](std::uintptr_t w, std::intptr_t l) {
        CloseMessageBus(); // from the bus's own thread: no effect, the next answers arrive too
        std::lock_guard lock(mutex);
        answers.push_back(std::to_string(w) + " " + std::to_string(l));
        return 0L;
    });
    ASSERT_TRUE(AcceptMessageFromOtherProcesses(from));
    const std::string log = m_folder / "peer.log";
    ChildProcess peer = StartPeer(log, "bus test to", "BUS TEST FROM");

    // The hand-over's pattern: two sent (each handled before the call
    // returns), then one posted.
    EXPECT_EQ(SendMessageToAll(to, 3, 0xFFF60000), 1);
    EXPECT_EQ(ReadWholeFile(log).find(" 3 ") != std::string::npos, true) << "handled before the send returned";
    EXPECT_EQ(SendMessageToAll(to, 4, (640 << 16) | 480), 1);
    EXPECT_EQ(PostMessageToAll(to, 1, 0), 1);
    // A name the peer did not accept is dropped there, even when sent.
    EXPECT_EQ(SendMessageToAll(RegisterMessage("MMF Message"), 7, 7), 0);
    EXPECT_EQ(PostMessageToAll(to, 2, -1), 1);

    const std::string id = std::to_string(to);
    const std::vector<std::string> expected{"ready " + id, "bus test to " + id + " 3 " + std::to_string(0xFFF60000),
                                            "bus test to " + id + " 4 " + std::to_string((640 << 16) | 480),
                                            "bus test to " + id + " 1 0", "bus test to " + id + " 2 -1"};
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadWholeFile(log)).size() >= expected.size(); }));
    EXPECT_EQ(Lines(ReadWholeFile(log)), expected) << "same id in both processes, sender's order kept";

    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return answers.size() >= 4;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answers, (std::vector<std::string>{"3 " + std::to_string(0xFFF60000),
                                                     "4 " + std::to_string((640 << 16) | 480), "1 0", "2 -1"}));
    }
    RemoveMessageListener(token);

    EXPECT_TRUE(peer.End(10s));
    EXPECT_EQ(peer.ExitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(BusFolder() + std::to_string(peer.Id())));
    EXPECT_EQ(PostMessageToAll(to, 1, 0), 0) << "nobody left on the bus";
}

TEST_F(CrossProcessBusTest, APeerThatDiesOrStallsDoesNotHoldTheSender)
{
    const MessageId to = RegisterMessage("Bus Test To");
    const std::string log = m_folder / "peer.log";
    ChildProcess dying = StartPeer(log, "Bus Test To");
    // The peer kills itself while handling the message: the sender is
    // answered by the end of the connection, not by its deadline.
    EXPECT_EQ(SendMessageToAll(to, 99, 0, std::chrono::hours(1)), 0);
    EXPECT_TRUE(dying.Wait(10s));
    EXPECT_EQ(dying.ExitStatus(), 128 + SIGKILL);

    const std::string log2 = m_folder / "peer2.log";
    ChildProcess stalled = StartPeer(log2, "Bus Test To");
    ASSERT_EQ(::kill(stalled.Id(), SIGSTOP), 0);
    EXPECT_EQ(SendMessageToAll(to, 5, 6, 200ms), 0) << "the deadline ends the wait";
    ASSERT_EQ(::kill(stalled.Id(), SIGCONT), 0);
    // The late message is still handled, and before the one that follows.
    EXPECT_EQ(SendMessageToAll(to, 7, 8), 1);
    const std::string id = std::to_string(to);
    EXPECT_EQ(Lines(ReadWholeFile(log2)), (std::vector<std::string>{"ready " + id, "Bus Test To " + id + " 5 6",
                                                                      "Bus Test To " + id + " 7 8"}));
}

TEST_F(CrossProcessBusTest, TheSocketOfAKilledProcessIsRemovedByTheNextSender)
{
    const MessageId to = RegisterMessage("Bus Test To");
    const std::string log = m_folder / "peer.log";
    ChildProcess killed = StartPeer(log, "Bus Test To");
    const std::string socket = BusFolder() + std::to_string(killed.Id());
    ASSERT_TRUE(killed.Kill());
    ASSERT_TRUE(killed.Wait(10s));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "a killed process cannot remove its socket";

    EXPECT_EQ(PostMessageToAll(to, 1, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));

    const std::string log2 = m_folder / "peer2.log";
    ChildProcess next = StartPeer(log2, "Bus Test To");
    EXPECT_EQ(SendMessageToAll(to, 1, 2), 1);
    EXPECT_EQ(Lines(ReadWholeFile(log2)).back(), "Bus Test To " + std::to_string(to) + " 1 2");
}

TEST_F(CrossProcessBusTest, ThisProcessHearsOtherProcessesOnlyForAcceptedNames)
{
    const MessageId accepted = RegisterMessage("Bus Test Accepted");
    const MessageId local = RegisterMessage("Bus Test Local");
    std::mutex mutex;
    std::vector<MessageId> heard;
    const auto a = AddMessageListener(accepted, [&](auto, auto) {
        std::lock_guard lock(mutex);
        heard.push_back(accepted);
        return 0L;
    });
    const auto b = AddMessageListener(local, [&](auto, auto) {
        std::lock_guard lock(mutex);
        heard.push_back(local);
        return 0L;
    });
    ASSERT_TRUE(AcceptMessageFromOtherProcesses(accepted));
    // Sent from here: this process's listeners are called directly, once.
    EXPECT_EQ(SendMessageToAll(local, 0, 0), 1);
    EXPECT_EQ(SendMessageToAll(accepted, 0, 0), 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<MessageId>{local, accepted}));
    }
    RemoveMessageListener(a);
    RemoveMessageListener(b);
    CloseMessageBus();
    EXPECT_FALSE(std::filesystem::exists(BusFolder() + std::to_string(::getpid())));
}

// The packet of a sent message as it travels: magic "SBUS", kind 1, the
// name's length, two zero bytes, wParam, lParam, the name.
std::string RawSentPacket(const std::string& name, std::uint64_t wParam, std::int64_t lParam)
{
    std::string packet("\x53\x55\x42\x53\x01", 5);
    packet += static_cast<char>(name.size());
    packet += std::string(2, '\0');
    packet.append(reinterpret_cast<const char*>(&wParam), 8);
    packet.append(reinterpret_cast<const char*>(&lParam), 8);
    return packet + name;
}

// Connects to `socket`, sends `packet` and reads the answer: the count of
// listeners it reports, -1 when the connection ended without one, -2 when it
// could not connect. Only system calls, so that a forked child may use it.
int SendRaw(const sockaddr_un& address, const std::string& packet)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -2;
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    std::int32_t answer[2] = {0, 0};
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return n == sizeof answer ? answer[1] : -1;
}

TEST_F(CrossProcessBusTest, AnotherUsersMessagesAreNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const MessageId id = RegisterMessage("Bus Test Accepted");
    std::atomic<int> heard{0};
    const auto token = AddMessageListener(id, [&](auto, auto) {
        ++heard;
        return 0L;
    });
    ASSERT_TRUE(AcceptMessageFromOtherProcesses(id));
    const std::string runtime = RuntimeFolder();
    const std::string socket = BusFolder() + std::to_string(::getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const std::string packet = RawSentPacket("bus test accepted", 5, -6);

    // The packet as transcribed is a good one: from this user it is heard.
    EXPECT_EQ(SendRaw(address, packet), 1);
    EXPECT_EQ(heard.load(), 1);

    // Open the folders and the socket to everyone, so that only the
    // credentials check stands in the way; the next RuntimeFolder() call
    // closes the folder again.
    for (const std::string& path : {m_folder.path(), runtime, BusFolder()})
        ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(SendRaw(address, packet) + 10); // 9: no answer, 8: no connection
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9) << "connected, and the connection ended without an answer";
    EXPECT_EQ(heard.load(), 1);
    RemoveMessageListener(token);
}

} // namespace
} // namespace platform
