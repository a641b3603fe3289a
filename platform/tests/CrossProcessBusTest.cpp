/*
 * Runs the message bus between this process and a real second program, the peer, which writes what
 * it receives to a log file. A test starts the peer, waits for its "ready" line, sends or posts
 * messages, then compares the log with the lines it expects. The bus keeps one socket per process,
 * named by process id, in the runtime folder; the fixture points that folder at a temporary one,
 * so each test begins with an empty bus. The other cases cover peers that die, stall or leave a
 * socket behind, and messages that stay within this process.
 */
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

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
    // The body of a destructor runs before the members go, so the bus closes while XDG_RUNTIME_DIR
    // still names the private folder and that folder still exists.
    ~CrossProcessBusTest() override { CloseMessageBus(); }

    // Starts the peer program; returns once its socket is open.
    ChildProcess StartPeer(const std::string& log, const std::string& accepted, const std::string& answer = "")
    {
        // The checks below are EXPECT, not ASSERT, because ASSERT returns without a value and this
        // method has to return the peer.
        ChildProcess peer;
        std::vector<std::string> arguments{log, accepted};
        if (!answer.empty())
            arguments.push_back(answer);
        EXPECT_TRUE(peer.Start(SENTRY_BUS_PEER, arguments)) << peer.ErrorText();
        // Until the peer creates its log, ReadWholeFile gives an empty string and the wait goes
        // on. Without this wait a message could be sent before the peer listens, and the counts
        // the tests expect would be 0.
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(log).find("ready") != std::string::npos; }));
        return peer;
    }

    std::string BusFolder() const { return RuntimeFolder() + "bus/"; }

    // Declared before m_runtime, which takes its path from here. Destruction goes the other way:
    // the variable gets its old value back first, then the folder is removed.
    TempFolder m_folder{"sentry-bus"};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_folder.path().c_str()};
};

// A newline at the end adds no empty entry, so the size is the number of log lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(MessageIdTest, TheSystemsNamesKeepDistinctIdsInEveryProcess)
{
    // Ids are worked out from the names; these never share one, so no
    // process moves one of them to another id.
    const MessageId mmf = RegisterMessage("MMF Message");
    const MessageId to = RegisterMessage("WM_MSG_TO_SEARCH");
    const MessageId from = RegisterMessage("WM_MSG_FROM_SEARCH");
    EXPECT_NE(mmf, to);
    EXPECT_NE(mmf, from);
    EXPECT_NE(to, from);
    for (const MessageId id : {mmf, to, from}) {
        // The range Windows uses for registered messages.
        EXPECT_GE(id, 0xC000u);
        EXPECT_LE(id, 0xFFFFu);
    }
    // The limit itself is still a valid length; one character more gives 0, the value for a failed
    // registration.
    EXPECT_EQ(RegisterMessage(std::string(kMaxMessageNameLength, 'x')) != 0, true);
    EXPECT_EQ(RegisterMessage(std::string(kMaxMessageNameLength + 1, 'x')), 0u);
}

TEST_F(CrossProcessBusTest, TwoProcessesExchangeSentAndPostedMessagesInOrder)
{
    const MessageId to = RegisterMessage("Bus Test To");
    const MessageId from = RegisterMessage("Bus Test From");
    std::mutex mutex;
    std::vector<std::string> answers;
    // The peer's answers do not come on the test's own thread of control, so the list is read and
    // written under the mutex.
    const auto token = AddMessageListener(from, [&](std::uintptr_t w, std::intptr_t l) {
        std::lock_guard lock(mutex);
        answers.push_back(std::to_string(w) + " " + std::to_string(l));
        return 0L;
    });
    // Done before the peer starts, since answers under a name this process has not accepted would
    // not reach the listener.
    ASSERT_TRUE(AcceptMessageFromOtherProcesses(from));
    const std::string log = m_folder / "peer.log";
    // The peer gets both names in another case than the one registered here. The messages still
    // arrive, so names match whatever their case, while the log shows the peer's own spelling.
    ChildProcess peer = StartPeer(log, "bus test to", "BUS TEST FROM");

    // The hand-over's pattern: two sent (each handled before the call
    // returns), then one posted.
    EXPECT_EQ(SendMessageToAll(to, 3, 0xFFF60000), 1);
    EXPECT_EQ(ReadWholeFile(log).find(" 3 ") != std::string::npos, true) << "handled before the send returned";
    EXPECT_EQ(SendMessageToAll(to, 4, (640 << 16) | 480), 1);
    EXPECT_EQ(PostMessageToAll(to, 1, 0), 1);
    // A name the peer did not accept is dropped there, even when sent.
    EXPECT_EQ(SendMessageToAll(RegisterMessage("MMF Message"), 7, 7), 0);
    // A negative value has to keep its sign on the way, so the log must end in "2 -1".
    EXPECT_EQ(PostMessageToAll(to, 2, -1), 1);

    const std::string id = std::to_string(to);
    // Five lines for five calls and the "ready" line: the message with 7 is missing because the
    // peer dropped it.
    const std::vector<std::string> expected{"ready " + id, "bus test to " + id + " 3 " + std::to_string(0xFFF60000),
                                            "bus test to " + id + " 4 " + std::to_string((640 << 16) | 480),
                                            "bus test to " + id + " 1 0", "bus test to " + id + " 2 -1"};
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadWholeFile(log)).size() >= expected.size(); }));
    EXPECT_EQ(Lines(ReadWholeFile(log)), expected) << "same id in both processes, sender's order kept";

    // The answers to posted messages may come after the post has returned, so the test waits for
    // all four before it compares.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return answers.size() >= 4;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answers, (std::vector<std::string>{"3 " + std::to_string(0xFFF60000),
                                                     "4 " + std::to_string((640 << 16) | 480), "1 0", "2 -1"}));
    }
    // The listener refers to the local mutex and list, so it must be gone before they are.
    RemoveMessageListener(token);

    // A peer that ends in good order exits with 0 and takes its socket with it, unlike the killed
    // one in a later test.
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
    // The shell's way to report death by a signal: 128 + 9 = 137.
    EXPECT_EQ(dying.ExitStatus(), 128 + SIGKILL);

    const std::string log2 = m_folder / "peer2.log";
    ChildProcess stalled = StartPeer(log2, "Bus Test To");
    // A stopped process keeps its connections open, so here, unlike above, only the deadline can
    // end the sender's wait.
    ASSERT_EQ(::kill(stalled.Id(), SIGSTOP), 0);
    // A result of 0 means no answer came in time, not that the message is lost: the log below
    // shows that "5 6" was handled after SIGCONT.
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
    // The process must be gone before the post below, or the peer might still count as alive.
    ASSERT_TRUE(killed.Wait(10s));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "a killed process cannot remove its socket";

    // This post finds the socket with nobody behind it, counts no receiver and removes the file.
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
        // One entry for each send: although this process accepts the second name from others, its
        // own message does not come back to it over the bus.
        EXPECT_EQ(heard, (std::vector<MessageId>{local, accepted}));
    }
    RemoveMessageListener(a);
    RemoveMessageListener(b);
    // The fixture's destructor closes the bus again, so closing it twice has to be harmless.
    CloseMessageBus();
    EXPECT_FALSE(std::filesystem::exists(BusFolder() + std::to_string(::getpid())));
}

} // namespace
} // namespace platform
