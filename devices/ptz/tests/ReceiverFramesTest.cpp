// Every receiver model and every camera command, sent through the library to
// a pseudo-terminal: the bytes read at its other end, and where they fall
// between the pauses, must be the protocol's frames exactly.

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "ControlPTZ.h"
#include "PtyFixture.h"
#include "ReceiverFrames.h"
#include "RecordingSerialDriver.h"

namespace {

struct FrameCase {
    int row;
    int command;
    const char* steps;
};

constexpr FrameCase kFrameCases[] = {
#include "ExpectedFrames.inc"
};

constexpr std::uint8_t kCamera = 4;
constexpr std::int32_t kArgument = 7;

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find(" | ", start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return parts;
        start = bar + 3;
    }
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += " | ";
        text += part;
    }
    return text;
}

bool IsFrame(const std::string& step) { return step != "mark" && step != "space" && step.front() != 'w'; }

// What the far end sees: the bytes between two pauses run together, and
// parity is not visible.
std::string OnTheWire(const std::string& steps)
{
    std::vector<std::string> wire;
    bool lastWasBytes = false;
    for (const auto& step : Split(steps)) {
        if (step == "mark" || step == "space")
            continue;
        if (IsFrame(step)) {
            if (lastWasBytes)
                wire.back() += " " + step;
            else
                wire.push_back(step);
            lastWasBytes = true;
        } else {
            wire.push_back(step);
            lastWasBytes = false;
        }
    }
    return Join(wire);
}

// The steps of a command as the port saw them: frames, pauses, parity changes.
std::string StepsFromLog(const std::vector<RecordingSerialDriver::Entry>& log)
{
    std::vector<std::string> steps;
    for (const auto& entry : log) {
        using Kind = RecordingSerialDriver::Entry::Kind;
        switch (entry.kind) {
        case Kind::Write: steps.push_back(Hex(entry.bytes)); break;
        case Kind::Wait: steps.push_back("w" + std::to_string(entry.ms)); break;
        case Kind::Settings:
            steps.push_back(entry.settings.parity == serial::kParityMark    ? "mark"
                            : entry.settings.parity == serial::kParitySpace ? "space"
                                                                            : "parity?");
            break;
        default: steps.push_back("unexpected port request"); break;
        }
    }
    return Join(steps);
}

class ReceiverFramesTest : public ::testing::Test {
protected:
    ReceiverFramesTest() : m_recorder(&serial::TermiosDriver()), m_use(m_recorder)
    {
        m_map.Map("COM1", m_pty.SlavePath());
        // At every pause the bytes sent so far must already be at the far
        // end; they are read there and the pause is noted after them.
        m_recorder.SetPauseHook([this](std::uint32_t ms) {
            CollectWire();
            m_wire.push_back("w" + std::to_string(ms));
        });
    }

    void CollectWire()
    {
        const auto log = m_recorder.Log();
        std::size_t count = 0;
        for (std::size_t i = m_logSeen; i < log.size(); ++i) {
            if (log[i].kind == RecordingSerialDriver::Entry::Kind::Write)
                count += log[i].bytes.size();
        }
        m_logSeen = log.size();
        if (count != 0)
            m_wire.push_back(Hex(m_pty.Read(count)));
    }

    void StartCommand()
    {
        m_recorder.ClearLog();
        m_logSeen = 0;
        m_wire.clear();
    }

    Pty m_pty;
    TempComMap m_map;
    RecordingSerialDriver m_recorder;
    ScopedSerialDriver m_use;
    std::size_t m_logSeen = 0;
    std::vector<std::string> m_wire;
};

TEST_F(ReceiverFramesTest, EveryModelAndCommandSendsItsFramesToThePort)
{
    std::map<int, std::vector<FrameCase>> byRow;
    for (const FrameCase& c : kFrameCases)
        byRow[c.row].push_back(c);
    ASSERT_EQ(byRow.size(), 56u);

    for (const auto& [row, cases] : byRow) {
        CControlPTZ ptz;
        const tagRECEIVERTYPE type{row, 1};
        ASSERT_TRUE(ptz.SetPort(&type)) << "row " << row;
        for (const FrameCase& c : cases) {
            SCOPED_TRACE("row " + std::to_string(row) + " command " + std::to_string(c.command));
            StartCommand();
            ptz.SelectChannel(kCamera);
            ptz.SendPTZCommand(static_cast<std::uint8_t>(c.command), kArgument);
            CollectWire();
            EXPECT_EQ(StepsFromLog(m_recorder.Log()), c.steps);
            EXPECT_EQ(Join(m_wire), OnTheWire(c.steps));
        }
    }
    EXPECT_TRUE(m_pty.ReadAvailable().empty()) << "bytes beyond the frames reached the port";
}

// The frames of the protocol descriptions' own examples, at their addresses.
TEST_F(ReceiverFramesTest, WorkedExamples)
{
    struct Example {
        int row;
        std::uint8_t camera;
        int command;
        const char* steps;
    };
    const Example examples[] = {
        {0, 1, 1, "41 01 04 46"},
        {24, 1, 19, "A0 01 00 00 30 30 AF 0E"},
        {24, 1, 1, "A0 01 00 08 30 30 AF 06"},
        {25, 1, 1, "A0 01 00 08 00 10 AF 97"},
        {25, 1, 19, "A0 01 00 00 00 10 AF 9F"}, // row 25 has no stop code: code 0
        {8, 0, 1, "55 00 01 00 08 00 A0 00 00 AA 78"},
        {33, 0, 1, "mark | 81 | w10 | space | C1 | w10 | 06 | w10"},
        // "*01750900C0", then "*01E70000C7"
        {1, 0, 19, "w100 | 2A 30 31 37 35 30 39 30 30 43 30 | w100 | 2A 30 31 45 37 30 30 30 30 43 37"},
        {41, 0, 19, "FE F0 00 02 02"},
        {13, 15, 1, "A0 0F 31 30 34 30 30 3A 34"},
        // three-digit addresses in the digit protocols
        {48, 123, 1, "11 23 3C 00 41 B1 11 23 3C 00 41 B1"},
        {9, 200, 1, "61 74 32 30 31 6D 31 30 0A 0D 00 00"},
        // the first frame of auto pan off ends in 02 - A
        {8, 0, 18, "55 00 01 00 1F 00 00 00 00 AA 01 | 55 00 01 00 00 00 00 00 00 AA 20"},
        {46, 0, 18, "55 00 01 00 1F 00 00 00 00 AA FF | 55 00 01 00 00 00 00 00 00 AA 69"},
        // presets carry their number as one byte
        {16, 0, 40, "AA 63 31 33 00 00 00 00"},
        {30, 0, 41, "A0 00 00 03 50 03 FF FF AB"},
        {45, 0, 42, "02 01 00 4D 01 03 00 00 00 00 00 00 00 00 52 04"},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE("row " + std::to_string(e.row) + " command " + std::to_string(e.command));
        CControlPTZ ptz;
        const tagRECEIVERTYPE type{e.row, 1};
        ASSERT_TRUE(ptz.SetPort(&type));
        StartCommand();
        ptz.SelectChannel(e.camera);
        ptz.SendPTZCommand(static_cast<std::uint8_t>(e.command), 3);
        CollectWire();
        EXPECT_EQ(StepsFromLog(m_recorder.Log()), e.steps);
        EXPECT_EQ(Join(m_wire), OnTheWire(e.steps));
    }
}

// Text protocols carry a two-digit address; a camera that would need three
// digits gets no frame rather than a frame that names another camera.
TEST_F(ReceiverFramesTest, AddressesTheTextFramesCannotCarrySendNothing)
{
    for (const int row : {1, 14, 21}) {
        SCOPED_TRACE("row " + std::to_string(row));
        CControlPTZ ptz;
        const tagRECEIVERTYPE type{row, 1};
        ASSERT_TRUE(ptz.SetPort(&type));
        for (const int command : {1, 19, 17}) {
            StartCommand();
            ptz.SelectChannel(99); // address 100
            ptz.SendPTZCommand(static_cast<std::uint8_t>(command), 0);
            EXPECT_EQ(StepsFromLog(m_recorder.Log()), "");
        }
        StartCommand();
        ptz.SelectChannel(98); // address 99 still fits
        ptz.SendPTZCommand(1, 0);
        CollectWire();
        EXPECT_NE(StepsFromLog(m_recorder.Log()), "");
    }
    EXPECT_TRUE(m_pty.ReadAvailable().empty());
}

} // namespace
