/*
 * Checks the serial port layer from the outside: how COM names resolve to device paths, how table
 * codes become driver settings, and how a port is configured, read, written and closed. One
 * fixture replaces the driver with a recording one, which can fail a chosen step and be fed bytes
 * by hand. The other opens a real pseudo-terminal, so tty behaviour is tested as well. Received
 * bytes arrive from a watcher running beside the test, so the tests wait for a count before they
 * look at the data.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "ComPortMap.h"
#include "PtyFixture.h"
#include "RecordingSerialDriver.h"
#include "SerialPort.h"

namespace {

using Step = RecordingSerialDriver::Step;
using Entry = RecordingSerialDriver::Entry;

using platform::testing::WaitUntil;

TEST(ComPortMapTest, NamesMapThroughTheFileOrToTheSerialDevices)
{
    TempComMap map;
    // Letter case is ignored on both sides: the entry is written as "com2" and found again as
    // "COM2" and "Com2".
    map.Map("com2", "/dev/ttyUSB0");
    // An entry that is relative or empty makes the name unresolvable. It does not fall back to the
    // default device, which for COM4 would be /dev/ttyS3.
    map.Map("COM4", "relative/path");
    map.Map("COM5", "");
    // Without an entry, COMn becomes /dev/ttyS(n-1), so COM12 gives /dev/ttyS11.
    EXPECT_EQ(serial::ResolveComPort("COM1"), "/dev/ttyS0");
    EXPECT_EQ(serial::ResolveComPort("COM2"), "/dev/ttyUSB0");
    EXPECT_EQ(serial::ResolveComPort("Com2"), "/dev/ttyUSB0");
    EXPECT_EQ(serial::ResolveComPort("COM4"), std::nullopt);
    EXPECT_EQ(serial::ResolveComPort("COM5"), std::nullopt);
    EXPECT_EQ(serial::ResolveComPort("COM12"), "/dev/ttyS11");
    // The number must run from 1 to 256 without a leading zero or trailing text, and a device path
    // is not accepted in place of a port name.
    for (const char* bad : {"", "COM", "COM0", "COM01", "COM257", "COM1x", "LPT1", "/dev/ttyS0", "COM-1"})
        EXPECT_EQ(serial::ResolveComPort(bad), std::nullopt) << bad;
}

TEST(SerialPortCodesTest, TableCodesTranslateToDriverCodes)
{
    // Codes outside 0 to 4 get the same parity as code 0, as 5 and 255 show.
    const std::pair<int, std::uint8_t> parities[] = {
        {0, serial::kParitySpace}, {1, serial::kParityMark}, {2, serial::kParityNone},
        {3, serial::kParityOdd},   {4, serial::kParityEven}, {5, serial::kParitySpace}, {255, serial::kParitySpace}};
    for (const auto& [code, parity] : parities)
        EXPECT_EQ(CSerialPort::ParityForCode(static_cast<std::uint8_t>(code)), parity) << code;
    // Code 15 stands for one and a half stop bits; unknown codes such as 0 and 3 fall back to one
    // stop bit.
    const std::pair<int, std::uint8_t> stops[] = {
        {1, serial::kOneStopBit}, {2, serial::kTwoStopBits}, {15, serial::kOne5StopBits}, {0, serial::kOneStopBit},
        {3, serial::kOneStopBit}};
    for (const auto& [code, stop] : stops)
        EXPECT_EQ(CSerialPort::StopBitsForCode(static_cast<std::uint8_t>(code)), stop) << code;
}

class SerialPortFakeTest : public ::testing::Test {
protected:
    SerialPortFakeTest() : m_use(m_driver) { m_driver.AddPort("COM1"); }

    // Returns the last settings in the log, or default ones when none were applied.
    serial::Settings AppliedSettings() const
    {
        serial::Settings last;
        for (const Entry& e : m_driver.Log()) {
            if (e.kind == Entry::Kind::Settings)
                last = e.settings;
        }
        return last;
    }

    // The driver is declared before m_use, so it is destroyed after m_use has uninstalled it.
    RecordingSerialDriver m_driver;
    ScopedSerialDriver m_use;
    RecordingMessageSink m_messages;
};

TEST_F(SerialPortFakeTest, StopCodesGiveTheirStopBitsAndKeepTheParity)
{
    struct Case {
        std::uint8_t parityCode, stopCode, dataBits;
        serial::Settings settings;
    };
    const Case cases[] = {
        {2, 1, 8, {9600, 8, serial::kParityNone, serial::kOneStopBit}},
        {3, 2, 7, {9600, 7, serial::kParityOdd, serial::kTwoStopBits}},
        {4, 15, 5, {9600, 5, serial::kParityEven, serial::kOne5StopBits}},
        {1, 1, 8, {9600, 8, serial::kParityMark, serial::kOneStopBit}},
    };
    for (const Case& c : cases) {
        CSerialPort port;
        // AppliedSettings takes the last logged entry, so one left from the previous case could
        // hide a Configure that applied nothing.
        m_driver.ClearLog();
        ASSERT_TRUE(port.Configure("COM1", 1, 9600, c.dataBits, c.parityCode, c.stopCode));
        EXPECT_EQ(AppliedSettings(), c.settings);
    }
}

// A failure at any step of Configure must undo the earlier ones: no open handle, no watcher, and a
// Write that sends nothing.
TEST_F(SerialPortFakeTest, EachFailingStepShowsItsMessageAndReleasesThePort)
{
    const std::pair<Step, const char*> cases[] = {
        {Step::Open, "Failed to open serial port."},
        {Step::ReceiveEvents, "Failed to set port state."},
        {Step::QueueSizes, "Fail to set buffer size."},
        {Step::Purge, "Failed to initialize buffer."},
        {Step::Timeouts, "Failed to set buffer R/W time."},
        {Step::GetSettings, "Fail to set DCB."},
        {Step::SetSettings, "Fail to set DCB."},
    };
    for (const auto& [step, message] : cases) {
        SCOPED_TRACE(message);
        // Each case has its own driver, so a failing step does not carry over into the next case.
        RecordingSerialDriver driver;
        driver.AddPort("COM1");
        driver.Fail(step);
        serial::SetDriverForTesting(&driver);
        m_messages.Clear();
        {
            // The inner block destroys the port while the driver it used still exists and is
            // installed.
            CSerialPort port;
            EXPECT_FALSE(port.Configure("COM1", 1, 9600, 8, 2, 1));
            EXPECT_EQ(port.IsOpen(), 0);
            EXPECT_FALSE(port.IsWatcherRunning());
            EXPECT_EQ(driver.OpenCount(), 0);
            EXPECT_EQ(port.Write("x", 1), 0);
        }
        // Counted after the Write and the destructor, so this also shows that neither of them adds
        // a box.
        ASSERT_EQ(m_messages.Boxes().size(), 1u);
        EXPECT_EQ(m_messages.Boxes()[0].text, message);
        EXPECT_EQ(m_messages.Boxes()[0].caption, "Initialize Error");
        // The case's driver dies at the end of this pass, so the fixture's driver is put back
        // first.
        serial::SetDriverForTesting(&m_driver);
    }
}

TEST_F(SerialPortFakeTest, CloseStopsAndJoinsTheWatcher)
{
    CSerialPort never;
    never.Close(); // a port never opened closes at once

    CSerialPort port;
    ASSERT_TRUE(port.Configure("COM1", 1, 1200, 8, 0, 1));
    EXPECT_EQ(port.IsOpen(), 1);
    EXPECT_TRUE(port.IsWatcherRunning());
    m_driver.Feed("COM1", {1, 2, 3});
    // The watcher stores the bytes on its own time, so the count is polled instead of checked at
    // once.
    ASSERT_TRUE(WaitUntil([&] { return port.Received().Count() == 3; }));
    port.Close();
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_FALSE(port.IsWatcherRunning());
    EXPECT_EQ(m_driver.OpenCount(), 0);
    EXPECT_EQ(port.Write("x", 1), 0);
    // Closing a port that is already closed must be harmless.
    port.Close();
}

TEST(ReceiveRingTest, ChunksAreKeptWholeOrDroppedWhole)
{
    ReceiveRing ring;
    std::vector<std::uint8_t> chunk(2000, 0x5A);
    // Four chunks of 2000 make 8000 of the 8191 bytes the ring can hold.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ring.AppendChunk(chunk.data(), 2000));
    EXPECT_EQ(ring.Count(), 8000);
    // 192 bytes free: a chunk of 192 does not fit (at most 8191 are held),
    // one of 191 does.
    EXPECT_FALSE(ring.AppendChunk(chunk.data(), 192));
    EXPECT_EQ(ring.Count(), 8000);
    EXPECT_TRUE(ring.AppendChunk(chunk.data(), 191));
    EXPECT_EQ(ring.Count(), 8191);
    EXPECT_FALSE(ring.AppendChunk(chunk.data(), 1));

    std::vector<std::uint8_t> out(5000);
    EXPECT_EQ(ring.Take(out.data(), 5000), 5000);
    EXPECT_EQ(ring.Count(), 3191);
    // Wrapping round the end keeps the order.
    std::vector<std::uint8_t> counting(4000);
    // The values repeat every 256 bytes, so lost or reordered bytes show up in the comparison.
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    // 3191 held bytes plus 4000 make 7191, which fits, but the write position stands at 8191 and
    // has to wrap.
    EXPECT_TRUE(ring.AppendChunk(counting.data(), 4000));
    EXPECT_EQ(ring.Take(out.data(), 3191), 3191);
    std::vector<std::uint8_t> back(4000);
    // Asking for more than is held returns what there is: 4000 of the 5000 requested.
    EXPECT_EQ(ring.Take(back.data(), 5000), 4000);
    EXPECT_EQ(back, counting);
}

// No test driver is installed here, so the library opens the slave side through its own one.
class SerialPortPtyTest : public ::testing::Test {
protected:
    SerialPortPtyTest() { m_map.Map("COM1", m_pty.SlavePath()); }

    Pty m_pty;
    TempComMap m_map;
    RecordingMessageSink m_messages;
};

TEST_F(SerialPortPtyTest, WatcherDrainsWhatTheReceiversSend)
{
    CSerialPort port;
    ASSERT_TRUE(port.Configure("COM1", 1, 9600, 8, 2, 1));
    // Steps of 7 over 300 bytes run through all 256 byte values, including the control characters
    // that a terminal not in raw mode would swallow or change.
    std::vector<std::uint8_t> reply(300);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(i * 7);
    m_pty.Send(reply);
    ASSERT_TRUE(WaitUntil([&] { return port.Received().Count() == 300; }));
    std::vector<std::uint8_t> got(300);
    EXPECT_EQ(port.Received().Take(got.data(), 300), 300);
    EXPECT_EQ(got, reply);
    // Writes go the other way untouched (no output processing of 0A).
    const std::uint8_t frame[] = {0x0A, 0x0D, 0x00, 0xFF, 0x11, 0x13};
    EXPECT_EQ(port.Write(frame, 6), 6);
    EXPECT_EQ(Hex(m_pty.Read(6)), "0A 0D 00 FF 11 13");
}

TEST_F(SerialPortPtyTest, CloseReturnsWhenTheDeviceHasHungUp)
{
    CSerialPort port;
    ASSERT_TRUE(port.Configure("COM1", 1, 9600, 8, 2, 1));
    m_pty.CloseMaster();
    // With the master closed the write fails and reports 0 bytes; Close must then still end the
    // watcher instead of waiting on a dead line.
    EXPECT_EQ(port.Write("abc", 3), 0);
    port.Close();
    EXPECT_FALSE(port.IsWatcherRunning());
    EXPECT_EQ(port.IsOpen(), 0);
}

TEST_F(SerialPortPtyTest, SettingsThatTheDeviceRefusesFailConfiguration)
{
    CSerialPort port;
    // 9 data bits cannot be set on a tty.
    EXPECT_FALSE(port.Configure("COM1", 1, 9600, 9, 2, 1));
    EXPECT_EQ(m_messages.Texts(), (std::vector<std::string>{"Fail to set DCB."}));
    EXPECT_EQ(port.IsOpen(), 0);
    // Released: it opens again.
    EXPECT_TRUE(port.Configure("COM1", 1, 9600, 8, 2, 1));
}

} // namespace
