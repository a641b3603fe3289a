/*
 * Checks how CControlPTZ picks a receiver row, opens its port and turns commands into bytes. One
 * fixture runs it over a recording driver, whose log shows settings, writes and waits in order;
 * the other runs it over a pseudo-terminal, where the terminal state and the arriving bytes are
 * examined. Tests usually call SetPort, then SelectChannel, then SendPTZCommand. Many clear the
 * log or the messages in between, so that what they examine stems from the last step alone.
 */
#include <thread>

#include <termios.h>

#include <gtest/gtest.h>

#include "ControlPTZ.h"
#include "PtyFixture.h"
#include "RecordingSerialDriver.h"

namespace {

using Entry = RecordingSerialDriver::Entry;

// Keeps the bytes of the write entries in log order and leaves out settings, waits and the rest,
// so a test can count and index frames directly.
std::vector<std::vector<std::uint8_t>> Writes(const RecordingSerialDriver& driver)
{
    std::vector<std::vector<std::uint8_t>> writes;
    for (const Entry& e : driver.Log()) {
        if (e.kind == Entry::Kind::Write)
            writes.push_back(e.bytes);
    }
    return writes;
}

// Over the fake port: the library's view of settings and frames.
class ControlPTZFakeTest : public ::testing::Test {
protected:
    // The driver is declared before m_use, so it exists before m_use refers to it and outlives it.
    // COM1 and COM3 are the ports added here; the missing-port test relies on COM9 not being among
    // them.
    ControlPTZFakeTest() : m_use(m_driver)
    {
        m_driver.AddPort("COM1");
        m_driver.AddPort("COM3");
    }

    RecordingSerialDriver m_driver;
    ScopedSerialDriver m_use;
    RecordingMessageSink m_messages;
};

TEST_F(ControlPTZFakeTest, ReceiverTable)
{
    CControlPTZ ptz;
    // With 56 rows the valid indices run from 0 to 55, so 56 and -1 are the nearest values outside
    // on either side and must give null.
    EXPECT_EQ(ptz.GetTotalReceiverCount(), 56);
    EXPECT_EQ(ptz.GetReceiverInfo(56), nullptr);
    EXPECT_EQ(ptz.GetReceiverInfo(-1), nullptr);

    struct Row {
        int index;
        const char* maker;
        const char* model;
        std::uint32_t baud;
        std::uint8_t parity;
    };
    // Rows 8 and 11 carry the same maker and model, so a row is identified by its index and not by
    // its names. The parity column holds library codes: ParityForCode turns 2 into none, 3 into
    // odd and 0 into space.
    const Row rows[] = {
        {0, "CHANGHUNG", "CRX-2000", 9600, 2},
        {5, "CNB-TECH", "CNB-PTZ302N(P)", 2400, 2},
        {8, "DONGYANG", "DRX-502A", 9600, 2},
        {11, "DONGYANG", "DRX-502A", 9600, 2},
        {22, "PELCO", "Type D (2.4Kbps)", 2400, 2},
        {32, "SAMSUNG", "(SPD-1600)", 9600, 2},
        {33, "SAMSUNG", "SRX-100A", 1200, 0},
        {41, "SINTEC", "SMILECAM", 19200, 2},
        {42, "SUNGJIN", "CCR-06P", 4800, 3},
        {43, "SUNKWANG_DOME", "(PT-201, DOME6)", 9600, 2},
        {52, "InterM", "VSD 640 SPEED DOME", 9600, 2},
        {55, "YOKO", "YK-2E00", 9600, 2},
    };
    for (const Row& r : rows) {
        const tagRECEIVERINFO* info = ptz.GetReceiverInfo(r.index);
        // Stops the test here on null, since the following lines dereference the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->maker, r.maker);
        EXPECT_EQ(info->model, r.model);
        EXPECT_EQ(info->baudRate, r.baud);
        EXPECT_EQ(info->parityCode, r.parity);
        EXPECT_EQ(info->dataBits, 8);
        EXPECT_EQ(info->stopCode, 1);
        EXPECT_EQ(info->portId, 1);
    }
}

TEST_F(ControlPTZFakeTest, NullTypeOpensTheDefaultRowOnCom1)
{
    CControlPTZ ptz;
    ASSERT_TRUE(ptz.SetPort(nullptr));
    const auto log = m_driver.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().port, "COM1");
    // Without this flag the test would also pass if no settings entry had been logged, because the
    // checks inside the loop would never run.
    bool sawSettings = false;
    for (const Entry& e : log) {
        if (e.kind == Entry::Kind::Settings) {
            EXPECT_EQ(e.settings, (serial::Settings{1200, 8, serial::kParitySpace, serial::kOneStopBit}));
            sawSettings = true;
        }
        if (e.kind == Entry::Kind::Timeouts) {
            // At 1200 baud the write limit is 230400 / 1200 = 192 ms per byte; the read values
            // make reads return at once.
            EXPECT_EQ(e.timeouts, (serial::Timeouts{0xFFFFFFFF, 0, 0, 192, 0}));
        }
    }
    EXPECT_TRUE(sawSettings);
    EXPECT_TRUE(m_messages.Boxes().empty());
}

TEST_F(ControlPTZFakeTest, EachRowOpensWithItsOwnSettings)
{
    struct Case {
        int row;
        serial::Settings settings;
        std::uint32_t msPerByte;
    };
    // The last column follows from the rate: 230400 / 2400 = 96, 230400 / 4800 = 48 and 230400 /
    // 19200 = 12. Row 42 is the one with odd parity, from library code 3.
    const Case cases[] = {
        {0, {9600, 8, serial::kParityNone, serial::kOneStopBit}, 24},
        {5, {2400, 8, serial::kParityNone, serial::kOneStopBit}, 96},
        {23, {4800, 8, serial::kParityNone, serial::kOneStopBit}, 48},
        {41, {19200, 8, serial::kParityNone, serial::kOneStopBit}, 12},
        {42, {4800, 8, serial::kParityOdd, serial::kOneStopBit}, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        // The object of the previous round closed its port at the end of the loop body; clearing
        // the log keeps entries from that round out of this one's count.
        m_driver.ClearLog();
        CControlPTZ ptz;
        const tagRECEIVERTYPE type{c.row, 3};
        ASSERT_TRUE(ptz.SetPort(&type));
        int settingsSeen = 0;
        for (const Entry& e : m_driver.Log()) {
            // A pause belongs to the driver and not to a line, so its entry has no port name.
            // Everything else must name COM3, which comes from the 3 in the type.
            EXPECT_EQ(e.port, e.kind == Entry::Kind::Wait ? "" : "COM3");
            if (e.kind == Entry::Kind::Settings) {
                EXPECT_EQ(e.settings, c.settings);
                ++settingsSeen;
            }
            if (e.kind == Entry::Kind::Timeouts) {
                EXPECT_EQ(e.timeouts.writeTotalMultiplier, c.msPerByte);
            }
        }
        // Opening applies the settings a single time; a second entry would mean that something had
        // already switched the port.
        EXPECT_EQ(settingsSeen, 1);
    }
}

// The default protocol marks the address byte with mark parity and sends the
// rest with space parity, switching the port between bytes.
TEST_F(ControlPTZFakeTest, AddressByteGoesOutWithMarkParityAndTheRestWithSpace)
{
    CControlPTZ ptz;
    ASSERT_TRUE(ptz.SetPort(nullptr));
    // Drops the entries of the opening, so the writes and waits collected below belong to the
    // selection and the command.
    m_driver.ClearLog();
    ptz.SelectChannel(0);
    ptz.SendPTZCommand(1, 0);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes; // (byte, parity)
    std::vector<std::uint32_t> waits;
    for (const Entry& e : m_driver.Log()) {
        if (e.kind == Entry::Kind::Write) {
            // Parity is a setting of the whole port, so it can differ between bytes only if each
            // byte is a write of its own.
            ASSERT_EQ(e.bytes.size(), 1u);
            bytes.emplace_back(e.bytes[0], e.settings.parity);
            EXPECT_EQ(e.settings.dataBits, 8);
            EXPECT_EQ(e.settings.baudRate, 1200u);
        }
        if (e.kind == Entry::Kind::Wait)
            waits.push_back(e.ms);
    }
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {
        {0x81, serial::kParityMark}, {0xC1, serial::kParitySpace}, {0x06, serial::kParitySpace}};
    EXPECT_EQ(bytes, expected);
    // Three pauses of 10 ms for three bytes. An extra or missing pause fails the test, as does one
    // of another length.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{10, 10, 10}));
}

TEST_F(ControlPTZFakeTest, SelectChannelFollowsEachRowsAddressRule)
{
    struct Case {
        int row;
        std::uint8_t camera;
        std::uint8_t address;  // the address byte the frames carry
        std::int32_t selected; // GetSelectChannel
    };
    // Row 0 sends 41 A code check; row 1 is text "*AA..."; row 28 puts A in
    // byte 2; row 7 keeps the address it had (1 after construction).
    const Case cases[] = {
        {0, 0, 0, 0},   {0, 15, 15, 15},   {28, 3, 3, 3},     {1, 0, 1, 0},
        {1, 15, 16, 15}, {7, 9, 1, 1},     {36, 255, 0, -1},  {55, 6, 6, 6},
    };
    // Row 1 sends the address as camera + 1: 0 becomes 1 and 15 becomes 16, while the selection
    // reads back as 0 and 15. For row 36 the expected values fit the same rule in eight bits: 255
    // + 1 wraps to 0, and the selection reads back as 0 - 1 = -1.
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " camera " + std::to_string(c.camera));
        CControlPTZ ptz;
        const tagRECEIVERTYPE type{c.row, 1};
        ASSERT_TRUE(ptz.SetPort(&type));
        ptz.SelectChannel(c.camera);
        EXPECT_EQ(ptz.GetSelectChannel(), c.selected);
        // Cleared after the selection, so the first write found below is the frame of the command
        // itself.
        m_driver.ClearLog();
        ptz.SendPTZCommand(4, 0);
        const auto writes = Writes(m_driver);
        // Row 55 sends nothing for command 4, so its stored selection, checked above, is all there
        // is to compare.
        if (c.row == 55) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_FALSE(writes.empty());
        const auto& frame = writes.front();
        switch (c.row) {
        case 1: {
            // The address is two decimal characters in bytes 1 and 2. The closing 0 ends the
            // string for stoi, so '1' and '6' read as 16.
            char digits[3] = {static_cast<char>(frame[1]), static_cast<char>(frame[2]), 0};
            EXPECT_EQ(std::stoi(digits), c.address);
            break;
        }
        case 28: EXPECT_EQ(frame[2], c.address); break;
        case 36: EXPECT_EQ(frame[2], c.address); break;
        default: EXPECT_EQ(frame[1], c.address); break;
        }
    }
}

TEST_F(ControlPTZFakeTest, SwapFlagsExchangeOppositeDirections)
{
    // On row 0 the frame's third byte is the code itself: up 04, down 08,
    // left 01, right 02, up-left 05, down-left 09, up-right 06, down-right 0A.
    struct Case {
        int tilt, pan, command;
        std::uint8_t code;
    };
    // The tilt flag exchanges 04 with 08 and the pan flag exchanges 01 with 02; diagonals combine
    // both. Command 5 is 04 + 01 = 05, with tilt swapped 08 + 01 = 09, with both swapped 08 + 02 =
    // 0A. Zoom command 9 keeps 10 under both flags, and commands 19, 20 and 255 still send a
    // frame, with code 00.
    const Case cases[] = {
        {0, 0, 1, 0x04}, {1, 0, 1, 0x08}, {1, 0, 2, 0x04}, {0, 1, 3, 0x02}, {0, 1, 4, 0x01}, {1, 1, 3, 0x02},
        {0, 0, 5, 0x05}, {1, 0, 5, 0x09}, {0, 1, 5, 0x06}, {1, 1, 5, 0x0A},
        {0, 0, 6, 0x09}, {1, 0, 6, 0x05}, {0, 1, 6, 0x0A}, {1, 1, 6, 0x06},
        {0, 0, 7, 0x06}, {1, 0, 7, 0x0A}, {0, 1, 7, 0x05}, {1, 1, 7, 0x09},
        {0, 0, 8, 0x0A}, {1, 0, 8, 0x06}, {0, 1, 8, 0x09}, {1, 1, 8, 0x05},
        {1, 1, 9, 0x10}, {1, 1, 19, 0x00}, {0, 0, 20, 0x00}, {0, 0, 255, 0x00},
    };
    CControlPTZ ptz;
    const tagRECEIVERTYPE type{0, 1};
    ASSERT_TRUE(ptz.SetPort(&type));
    ptz.SelectChannel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE("tilt " + std::to_string(c.tilt) + " pan " + std::to_string(c.pan) + " command " +
                     std::to_string(c.command));
        // The flags are set to the given values and not toggled: the second and third cases both
        // pass tilt 1, and both expect the exchanged direction.
        ptz.SwapCommand(c.tilt, c.pan);
        m_driver.ClearLog();
        ptz.SendPTZCommand(static_cast<std::uint8_t>(c.command), 0);
        const auto writes = Writes(m_driver);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0][2], c.code);
    }
}

TEST_F(ControlPTZFakeTest, UnknownModelIsRefusedAndTheOldRowAndPortStay)
{
    CControlPTZ ptz;
    const tagRECEIVERTYPE first{0, 1};
    ASSERT_TRUE(ptz.SetPort(&first));
    m_driver.ClearLog();
    // Valid rows end at 55, so these lie just past the end, far past it and below zero. Each also
    // asks for COM3, so a reopened port would show up in the log.
    for (const int row : {56, 254, -1}) {
        const tagRECEIVERTYPE bad{row, 3};
        EXPECT_FALSE(ptz.SetPort(&bad));
    }
    ASSERT_EQ(m_messages.Boxes().size(), 3u);
    for (const auto& box : m_messages.Boxes()) {
        EXPECT_EQ(box.text, "Unknown type of receiver.\nPlease device list upgrade.");
        EXPECT_EQ(box.caption, "Initialize Error");
        EXPECT_NE(box.style & platform::kMbIconError, 0u);
    }
    // Nothing was reopened, and commands still go to row 0 on COM1.
    ptz.SelectChannel(2);
    ptz.SendPTZCommand(1, 0);
    const auto log = m_driver.Log();
    // One entry in total means that the three refusals did not touch the port and that the command
    // was a single write without pauses or settings changes.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].port, "COM1");
    // The last byte is the check: 41 + 02 + 04 = 47, a value that exclusive-or gives here as well.
    // The 02 is the camera and 04 is up.
    EXPECT_EQ(log[0].bytes, (std::vector<std::uint8_t>{0x41, 0x02, 0x04, 0x47}));
}

TEST_F(ControlPTZFakeTest, NothingIsSentBeforeAPortIsOpen)
{
    CControlPTZ ptz;
    const tagRECEIVERTYPE bad{56, 1};
    // The refused row leaves a new object without a port, and the commands after it must be
    // dropped quietly.
    EXPECT_FALSE(ptz.SetPort(&bad));
    ptz.SendPTZCommand(1, 0);
    ptz.SendPTZCommand(19, 0);
    for (const Entry& e : m_driver.Log())
        EXPECT_NE(e.kind, Entry::Kind::Write);
}

TEST_F(ControlPTZFakeTest, PortThatDoesNotExistShowsBothMessages)
{
    CControlPTZ ptz;
    const tagRECEIVERTYPE type{0, 9}; // COM9 is not a port of this fake
    EXPECT_FALSE(ptz.SetPort(&type));
    // The first text comes from CSerialPort::Configure. The second is not among its messages and
    // is shown by the layer above once the opening has failed.
    EXPECT_EQ(m_messages.Texts(), (std::vector<std::string>{"Failed to open serial port.", "Failed to connect the port."}));
    for (const auto& box : m_messages.Boxes())
        EXPECT_EQ(box.caption, "Initialize Error");
    ptz.SendPTZCommand(1, 0);
    EXPECT_TRUE(Writes(m_driver).empty());
}

// The window, the network callback and the tour threads all steer cameras
// through one object: each command must reach the camera its caller chose.
TEST_F(ControlPTZFakeTest, ConcurrentCallersEachReachTheirOwnCamera)
{
    CControlPTZ ptz;
    const tagRECEIVERTYPE type{0, 1};
    ASSERT_TRUE(ptz.SetPort(&type));
    m_driver.ClearLog();
    constexpr int kRounds = 300;
    auto caller = [&](std::uint8_t camera, std::uint8_t command) {
        // Camera and command travel in one call. With separate SelectChannel and SendPTZCommand
        // calls, another thread could change the selection between the two.
        for (int i = 0; i < kRounds; ++i)
            ptz.SendPTZCommandTo(camera, command, 0);
    };
    std::thread a(caller, 3, 1);  // camera 3 up
    std::thread b(caller, 9, 2);  // camera 9 down
    std::thread c(caller, 12, 9); // camera 12 zoom in
    // All callers must have finished before the log is read, or the counts would be taken too
    // early.
    a.join();
    b.join();
    c.join();
    int count[3] = {};
    for (const auto& frame : Writes(m_driver)) {
        ASSERT_EQ(frame.size(), 4u);
        // Each thread has its own pair of camera and code, so a mixed frame such as camera 3 with
        // code 08 matches no branch and is reported.
        if (frame[1] == 3 && frame[2] == 0x04)
            ++count[0];
        else if (frame[1] == 9 && frame[2] == 0x08)
            ++count[1];
        else if (frame[1] == 12 && frame[2] == 0x10)
            ++count[2];
        else
            ADD_FAILURE() << "a command reached the wrong camera: " << Hex(frame);
    }
    // The exact counts, 900 frames in all, also show that no command was lost or sent twice.
    EXPECT_EQ(count[0], kRounds);
    EXPECT_EQ(count[1], kRounds);
    EXPECT_EQ(count[2], kRounds);
}

// Over the real termios driver and a pseudo-terminal.
class ControlPTZPtyTest : public ::testing::Test {
protected:
    ControlPTZPtyTest()
    {
        // COM1 leads to the slave side of the pseudo-terminal, while COM7 names a path that cannot
        // be opened, which gives the tests a port that is mapped but missing.
        m_map.Map("COM1", m_pty.SlavePath());
        m_map.Map("COM7", "/nonexistent/tty-for-test");
    }

    Pty m_pty;
    TempComMap m_map;
    RecordingMessageSink m_messages;
};

TEST_F(ControlPTZPtyTest, DefaultRowSetsTheTerminalTo1200BaudSpaceParity)
{
    CControlPTZ ptz;
    ASSERT_TRUE(ptz.SetPort(nullptr));
    termios tio{};
    // Terminal settings belong to the device and not to a descriptor, so the fixture's own slave
    // descriptor shows what the library applied through its own.
    ASSERT_EQ(::tcgetattr(m_pty.SlaveFd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B1200));
    // A pseudo-terminal drops the parity enable and keeps 8 data bits; the
    // stick-parity choice and the stop bits survive.
    EXPECT_NE(tio.c_cflag & CMSPAR, 0u);
    // With stick parity chosen, PARODD set would mean mark and PARODD clear means space. CSTOPB
    // clear means one stop bit.
    EXPECT_EQ(tio.c_cflag & PARODD, 0u);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    // Line editing and echo must be off, or the terminal would hold back bytes until a line ends
    // and send received ones back.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(m_messages.Boxes().empty());
}

TEST_F(ControlPTZPtyTest, MissingOrBusyPortGivesTheFailureAndNoFrame)
{
    {
        CControlPTZ ptz;
        const tagRECEIVERTYPE missing{0, 7};
        EXPECT_FALSE(ptz.SetPort(&missing));
        EXPECT_EQ(m_messages.Texts(),
                  (std::vector<std::string>{"Failed to open serial port.", "Failed to connect the port."}));
        ptz.SendPTZCommand(1, 0);
    }
    m_messages.Clear();
    {
        // The holder keeps COM1 open until this block ends, so the second object meets a busy
        // port. Leaving the block releases it for the third.
        CControlPTZ holder;
        const tagRECEIVERTYPE type{0, 1};
        ASSERT_TRUE(holder.SetPort(&type));
        CControlPTZ second;
        EXPECT_FALSE(second.SetPort(&type));
        EXPECT_EQ(m_messages.Texts(),
                  (std::vector<std::string>{"Failed to open serial port.", "Failed to connect the port."}));
        second.SelectChannel(1);
        second.SendPTZCommand(1, 0);
    }
    // The holder sends no command, so even one byte here would come from an object whose SetPort
    // had failed.
    EXPECT_TRUE(m_pty.ReadAvailable().empty());
    // Once the holder has gone, the port opens again.
    m_messages.Clear();
    CControlPTZ third;
    const tagRECEIVERTYPE type{0, 1};
    EXPECT_TRUE(third.SetPort(&type));
    EXPECT_TRUE(m_messages.Boxes().empty());
}

TEST_F(ControlPTZPtyTest, SetPortAgainReopensOnTheNewRow)
{
    CControlPTZ ptz;
    const tagRECEIVERTYPE first{0, 1};
    ASSERT_TRUE(ptz.SetPort(&first));
    const tagRECEIVERTYPE second{41, 1};
    ASSERT_TRUE(ptz.SetPort(&second));
    termios tio{};
    ASSERT_EQ(::tcgetattr(m_pty.SlaveFd(), &tio), 0);
    // Row 0 runs at 9600 baud and row 41 at 19200, so the speed tells which row is in force after
    // the second SetPort.
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
    ptz.SelectChannel(0);
    ptz.SendPTZCommand(1, 0);
    // Read waits until five bytes have come. A frame starting with 41 would mean that the commands
    // still followed row 0.
    EXPECT_EQ(Hex(m_pty.Read(5)), "FE F0 08 02 02");
}

} // namespace
