// Monitor control connections: commands to the recorder, texts to its screen.
#include "CameraCommand.h"
#include "HarborTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace harbor_test {
namespace {

class ControlTest : public HarborTest {
protected:
    // Sends the records, ends the connection from our side, and returns the
    // commands the recorder received meanwhile. Nothing ever comes back.
    std::vector<Command> Exchange(const std::vector<NET_MONITOR_CONTROL>& records,
                                  const std::vector<std::string>& texts = {})
    {
        Peer peer(m_port);
        EXPECT_EQ(peer.Login(NET_MODE_MONITOR_CONTROL).status, KVSTATUS_SUCCESS);
        std::size_t text = 0;
        for (const NET_MONITOR_CONTROL& record : records) {
            EXPECT_TRUE(peer.SendRecord(record));
            if (record.command == NET_CONTROL_TEXT) {
                char bytes[kNetControlTextSize] = {};
                std::memcpy(bytes, texts.at(text).data(), std::min<std::size_t>(texts[text].size(), sizeof bytes));
                ++text;
                EXPECT_TRUE(peer.Send(bytes, sizeof bytes));
            }
        }
        peer.ShutdownWrite();
        std::uint8_t byte = 0;
        EXPECT_EQ(platform::RecvAll(peer.Socket(), &byte, 1, kGuardMs), platform::SocketResult::Closed);
        return m_recorder.CommandsWithCode(NET_COMMAND_CONTROL);
    }

    // The recorder's screen.
    platform::testing::RecordingMessageSink m_screen;
};

TEST_F(ControlTest, CommandsReachTheRecorderWithTheUsersId)
{
    Launch();
    const auto commands = Exchange({
        {2, 10, CAM_UP},
        {0, 0, NET_CONTROL_KEEP_ALIVE},
        {5, 15, NET_CONTROL_QUALITY_CHANNEL}, // the recorder refuses the value itself
        {0, 10, NET_CONTROL_FRAME_RATE_ALL},
        {3, 7, CAM_PRESET_GOTO},
    });
    struct Expected {
        std::int32_t a, b, c;
    };
    const Expected expected[] = {{2, CAM_UP, 10}, {0, 0, 0}, {5, 101, 15}, {0, 110, 10}, {3, 40, 7}};
    ASSERT_EQ(commands.size(), std::size(expected));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].a, expected[i].a);
        EXPECT_EQ(commands[i].b, expected[i].b);
        EXPECT_EQ(commands[i].c, expected[i].c);
        EXPECT_EQ(commands[i].id, "admin");
        EXPECT_EQ(commands[i].text, "");
    }
}

TEST_F(ControlTest, TextsAreShownOnTheRecordersScreenAsPlainText)
{
    Launch();
    const std::string full(255, 'A');
    const std::string formatted = "%s%n%x";
    const auto commands = Exchange({{0, 0, NET_CONTROL_TEXT}, {0, 0, NET_CONTROL_TEXT}, {1, 3, CAM_LEFT}},
                                   {full, formatted});
    ASSERT_TRUE(m_screen.WaitForCount(2));
    // 255 bytes without a NUL are 255 characters; a format is shown as written.
    EXPECT_EQ(m_screen.Texts(), (std::vector<std::string>{full, formatted}));
    // The text travels no further; the command after it arrives whole.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].b, CAM_LEFT);
    EXPECT_EQ(commands[0].c, 3);
}

TEST_F(ControlTest, HostileValuesAreKeptFromTheRecorder)
{
    Launch();
    struct Case {
        NET_MONITOR_CONTROL sent;
        bool passed;
        std::int32_t value; // as the recorder sees it
    };
    const Case cases[] = {
        {{16, 10, CAM_UP}, false, 0},                          // no such channel
        {{-1, 10, CAM_ZOOM_IN}, false, 0},                     // no such channel
        {{99, 14, NET_CONTROL_QUALITY_CHANNEL}, false, 0},     // no such channel
        {{99, 14, NET_CONTROL_QUALITY_ALL}, true, 14},         // every channel: the field is not used
        {{1, 1'000'000, CAM_DOWN}, true, 250},                 // at most 5 seconds of movement
        {{1, -40, CAM_DOWN}, true, 0},
        {{1, 0x7FFFFFFF, 55}, true, 250},                      // unknown commands move cameras too
        {{1, 1000, CAM_PRESET_STORE}, true, 1000},             // a preset number, not a duration
        {{1, 250, CAM_STOP}, true, 250},
    };
    std::vector<NET_MONITOR_CONTROL> records;
    for (const Case& c : cases)
        records.push_back(c.sent);
    const auto commands = Exchange(records);
    std::size_t next = 0;
    for (const Case& c : cases) {
        if (!c.passed)
            continue;
        ASSERT_LT(next, commands.size());
        EXPECT_EQ(commands[next].a, c.sent.channel);
        EXPECT_EQ(commands[next].b, c.sent.command);
        EXPECT_EQ(commands[next].c, c.value);
        ++next;
    }
    EXPECT_EQ(next, commands.size());
}

} // namespace
} // namespace harbor_test
