/*
 * Checks the in-process replacement for registered window messages, then the replaceable outputs
 * for message boxes and traces. Listeners are added under an id obtained from a name, and a
 * broadcast returns how many of them it called. Sinks are installed as plain pointers, used by the
 * free functions, and have to be removed before the object goes away.
 */
#include "platform/MessageBus.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sinks.h"

namespace platform {
namespace {

TEST(MessageBusTest, NamesGetStableIdsAndBroadcastsReachListenersInOrder)
{
    const MessageId id = RegisterMessage("MMF Message");
    // Registered window messages on Windows start at 0xC000 as well, and 0 stands for a refused
    // name.
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(RegisterMessage("mmf message"), id);
    EXPECT_NE(RegisterMessage("WM_MSG_TO_SEARCH"), id);
    EXPECT_EQ(RegisterMessage(""), 0u);

    std::vector<std::string> calls;
    // Declared ahead of the first listener, which captures it by reference. It receives the real
    // id before the broadcast runs.
    std::uint64_t second = 0;
    const std::uint64_t first = AddMessageListener(id, [&](std::uintptr_t w, std::intptr_t l) {
        calls.push_back("first " + std::to_string(w) + " " + std::to_string(l));
        RemoveMessageListener(second); // removed during the broadcast: not called
        return 0L;
    });
    second = AddMessageListener(id, [&](std::uintptr_t, std::intptr_t) {
        calls.push_back("second");
        return 0L;
    });
    EXPECT_EQ(BroadcastMessage(id, 1, 2), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"first 1 2"});
    RemoveMessageListener(first);
    EXPECT_EQ(BroadcastMessage(id), 0);
}

struct CapturingSinks : MessageSink, TraceSink {
    std::vector<std::string> shown;
    std::string traced;
    int Show(std::string_view text, std::string_view caption, unsigned) override
    {
        shown.push_back(std::string(caption) + ": " + std::string(text));
        return kIdCancel;
    }
    void Write(std::string_view text) override { traced += text; }
};

TEST(SinksTest, MessagesAndTracesGoToTheInstalledSinks)
{
    CapturingSinks sinks;
    SetMessageSink(&sinks);
    SetTraceSink(&sinks);
    EXPECT_EQ(ShowMessage("Fatal Error!!!, Check HDD Please... ErrorCode = 0x5", "Error", kMbOkCancel), kIdCancel);
    Trace("\nNetwork %c frame size is too big.", 'P');
    // The sinks live on this stack frame, so both pointers are cleared before it ends.
    SetMessageSink(nullptr);
    SetTraceSink(nullptr);
    EXPECT_EQ(sinks.shown, std::vector<std::string>{"Error: Fatal Error!!!, Check HDD Please... ErrorCode = 0x5"});
    EXPECT_EQ(sinks.traced, "\nNetwork P frame size is too big.");
    EXPECT_EQ(ShowMessage("headless", "Notification", kMbYesNo), kIdYes) << "the default answers at once";
}

} // namespace
} // namespace platform
