// The I/O controller on the capture chip's GPIO pins, through the capture
// driver's requests, on the board's I/O controller model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/capture/testing/CaptureTestSupport.h"

using namespace kmodel;
using capture_testing::Get32;
using capture_testing::Put32;

namespace {

constexpr std::int64_t kNtscField = 166'833;

std::uint16_t Get16(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    std::uint16_t value;
    std::memcpy(&value, record.data() + offset, 2);
    return value;
}
void Put16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value)
{
    std::memcpy(record.data() + offset, &value, 2);
}

// Runs of equal control bytes (GPIO byte 1) in a list of GPIO_DATA writes,
// with the bus byte of the run's first write.
struct Run {
    std::uint8_t control;
    int count;
    std::uint8_t bus;
    bool operator==(const Run&) const = default;
};
std::vector<Run> Runs(const std::vector<std::uint32_t>& writes)
{
    std::vector<Run> runs;
    for (std::uint32_t w : writes) {
        const auto control = std::uint8_t(w >> 8);
        if (!runs.empty() && runs.back().control == control)
            ++runs.back().count;
        else
            runs.push_back({control, 1, std::uint8_t(w >> 16)});
    }
    return runs;
}
// True when the writes hold first, ten times second, first, with `bus` on
// the data pins during the low strobe.
bool HasPattern(const std::vector<std::uint32_t>& writes, std::uint8_t first, std::uint8_t second, int bus = -1)
{
    const std::vector<Run> runs = Runs(writes);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
        if (runs[i].control == second && runs[i].count == 10 && runs[i - 1].control == first
            && runs[i + 1].control == first && (bus < 0 || runs[i].bus == bus))
            return true;
    return false;
}

class CaptureIoControllerTest : public capture_testing::OpenedChipTest {
protected:
    CaptureIoControllerTest() : OpenedChipTest({.chips = 4, .ioController = true}) { }

    std::vector<std::uint8_t> Request(std::uint32_t function, std::vector<std::uint8_t> record = {})
    {
        if (record.empty())
            record = Record();
        EXPECT_EQ(Send(function, record), STATUS_SUCCESS) << std::hex << function;
        return record;
    }
    void StartCapture()
    {
        std::vector<std::uint8_t> setup = Record();
        Put32(setup, 8, 0);
        Put32(setup, 12, 1);
        for (std::size_t n = 0; n < 4; ++n)
            Put32(setup, 16 + 4 * n, 2);
        EXPECT_EQ(Get32(Request(0x803, setup), 0), 0u);
        std::vector<std::uint8_t> enables = Record();
        std::memset(enables.data() + 8, 1, 4);
        Request(0x804, enables);
        Request(0x806);
    }
    void SetMasks(std::uint16_t input, std::uint16_t output)
    {
        std::vector<std::uint8_t> record = Record();
        Put16(record, 0, input);
        Put16(record, 2, output);
        Request(0x821, record);
    }
    void Queue(std::uint16_t bits)
    {
        std::vector<std::uint8_t> record = Record();
        Put16(record, 2, bits);
        Request(0x820, record);
    }
    // Steps the clock in small steps until `done` holds (at most `fields` fields).
    template <class F>
    bool StepUntil(F done, int fields = 20)
    {
        for (std::int64_t t = 0; t < fields * kNtscField; t += 1'000) {
            if (done())
                return true;
            kernel.Clock().AdvanceBy(1'000);
        }
        return done();
    }
    hwmodel::IoControllerModel& io() { return *board->IoController(); }
    hwmodel::CaptureChipModel& chip() { return board->Chip(0); }
};

TEST_F(CaptureIoControllerTest, OutputWordsGoOutOneBytePerVerticalSyncWithTheModesPatterns)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        if (mode == 1)
            Request(0x823);
        const std::uint8_t modeBit = mode == 0 ? 0x80 : 0x00;
        StartCapture();
        SetMasks(0, 0);
        const std::size_t words = io().RelayWords().size();
        Queue(0x00FF); // inverted: 0xFF00
        Queue(0xFF00); // inverted: 0x00FF; the latch ORs them
        std::int64_t lowField = -1;
        ASSERT_TRUE(StepUntil([&] {
            if (lowField < 0 && HasPattern(chip().Writes(hwmodel::GPIO_DATA), 0x28 | modeBit, 0x20 | modeBit, 0xFF))
                lowField = chip().Fields();
            return io().RelayWords().size() > words;
        }));
        EXPECT_TRUE(HasPattern(chip().Writes(hwmodel::GPIO_DATA), 0x38 | modeBit, 0x30 | modeBit, 0xFF));
        EXPECT_EQ(io().RelayWords().back(), 0xFFFF);
        EXPECT_EQ(io().Relays(), 0xFFFF);
        EXPECT_GE(lowField, 0);
        EXPECT_GT(chip().Fields(), lowField); // the high byte one vertical sync later
        Request(0x807);
    }
    EXPECT_EQ(io().ModeChanges().back(), 1);
}

TEST_F(CaptureIoControllerTest, InputBytesAreInvertedLatchedAndMaskedAndTakenOnce)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    StartCapture();
    SetMasks(0x00FF, 0);
    io().SetSensors(0x000F); // bank 0 shows 0xF0 on the bus
    const std::size_t seen = io().AcknowledgedInputs().size();
    ASSERT_TRUE(StepUntil([&] {
        const std::vector<std::uint16_t> acks = io().AcknowledgedInputs();
        return std::count(acks.begin() + std::ptrdiff_t(seen), acks.end(), 0x000F) > 0;
    }));
    std::vector<std::uint8_t> record = Request(0x81F);
    EXPECT_EQ(Get16(record, 0), 0x00F0); // 0x000F latched, then the mask
    record = Request(0x81F); // nothing new: nothing written
    EXPECT_EQ(Get16(record, 0), 0xEEEE);
    Request(0x807);
}

TEST_F(CaptureIoControllerTest, StrobeBytesAndModesDriveThePinsAndCloseLeavesModeZero)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    std::size_t writes = chip().Writes(hwmodel::GPIO_DATA).size();
    std::vector<std::uint8_t> strobe = Record();
    strobe[0] = 3;
    Request(0x82B, strobe); // no such strobe: no pin changes
    EXPECT_EQ(chip().Writes(hwmodel::GPIO_DATA).size(), writes);
    strobe[0] = 2;
    Request(0x82B, strobe);
    EXPECT_TRUE(HasPattern(chip().Writes(hwmodel::GPIO_DATA), 0xB8, 0xB0));

    // A byte written to bank 2 goes on the bus through the high byte of the output mask.
    SetMasks(0, 0x0F00);
    std::vector<std::uint8_t> byte = Record();
    byte[0] = 2;
    byte[1] = 0x33;
    Request(0x82D, byte);
    EXPECT_EQ((chip().Peek(hwmodel::GPIO_DATA) >> 16) & 0xFF, 0x3Cu);
    EXPECT_EQ((chip().Peek(hwmodel::GPIO_OUT_EN) >> 16) & 0xFF, 0xFFu);
    // A read gives the bank the controller shows and its byte, inverted.
    io().SetSensors(0x5A00);
    const int bank = io().Bank();
    byte = Request(0x82C);
    EXPECT_EQ(byte[0], bank);
    EXPECT_EQ(byte[1], bank == 1 ? 0x5A : 0x00);

    // Mode 1 arms the watchdog: pulses keep it quiet, silence is reported.
    Request(0x823);
    EXPECT_EQ(io().Mode(), 1);
    const int pulses = io().WatchdogPulses();
    for (int i = 0; i < 3; ++i) {
        kernel.Clock().AdvanceBy(15'000'000);
        Request(0x82A);
    }
    EXPECT_EQ(io().WatchdogPulses(), pulses + 3);
    EXPECT_EQ(io().WatchdogExpiries(), 0);
    kernel.Clock().AdvanceBy(25'000'000);
    EXPECT_EQ(io().WatchdogExpiries(), 1);

    process.Close(handle);
    handle = 0;
    EXPECT_EQ(io().Mode(), 0);
    EXPECT_TRUE(HasPattern(chip().Writes(hwmodel::GPIO_DATA), 0x88, 0x80));
}

TEST_F(CaptureIoControllerTest, CaptureStartAndStopClearQueuedOutputs)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    SetMasks(0, 0xFFFF);
    const std::size_t words = io().RelayWords().size(); // the detection's word is still half sent
    Queue(0x0001); // queued while stopped: the start clears it
    StartCapture();
    kernel.Clock().AdvanceBy(10 * kNtscField);
    std::vector<std::uint16_t> sent = io().RelayWords();
    ASSERT_LE(sent.size(), words + 1);
    for (std::size_t i = words; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], 0xFFFF) << "only the detection's word (NOT 0 under mask 0) completes";
    Queue(0x0002);
    Request(0x807); // the stop clears it before any vertical sync
    StartCapture();
    kernel.Clock().AdvanceBy(10 * kNtscField);
    EXPECT_EQ(io().RelayWords().size(), sent.size());
    Queue(0x0004);
    ASSERT_TRUE(StepUntil([&] { return io().RelayWords().size() > sent.size(); }));
    EXPECT_EQ(io().Relays(), 0x0004);
    Request(0x807);
}

} // namespace

namespace {

// A board without the controller: its bus reads 0x00.
class CaptureWithoutIoControllerTest : public capture_testing::OpenedChipTest { };

TEST_F(CaptureWithoutIoControllerTest, DetectionFailsAndOnlyThePinRequestsAct)
{
    std::vector<std::uint8_t> record = Record();
    ASSERT_EQ(Send(0x826, record), STATUS_SUCCESS);
    EXPECT_EQ(record[0], 0);
    EXPECT_FALSE(device->IoControllerPresent());
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    for (std::uint32_t function : {0x81Fu, 0x820u, 0x821u}) {
        SCOPED_TRACE(function);
        const std::size_t writes = chip.Writes(hwmodel::GPIO_DATA).size();
        record = Record();
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
        EXPECT_EQ(record, Record());
        EXPECT_EQ(chip.Writes(hwmodel::GPIO_DATA).size(), writes);
    }
    for (std::uint32_t function : {0x823u, 0x824u, 0x825u, 0x82Au, 0x82Bu, 0x82Cu, 0x82Du}) {
        SCOPED_TRACE(function);
        const std::vector<std::uint32_t> before = chip.Writes(hwmodel::GPIO_DATA);
        const std::vector<std::uint32_t> enablesBefore = chip.Writes(hwmodel::GPIO_OUT_EN);
        record = Record();
        record[0] = 1; // strobe kind 1, bank 1
        record[1] = 0x5A;
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
        EXPECT_TRUE(chip.Writes(hwmodel::GPIO_DATA) != before || chip.Writes(hwmodel::GPIO_OUT_EN) != enablesBefore);
    }
    record = Record();
    ASSERT_EQ(Send(0x82C, record), STATUS_SUCCESS);
    EXPECT_EQ(record[1], 0xFF); // 0x00 on the bus, inverted
}

} // namespace
