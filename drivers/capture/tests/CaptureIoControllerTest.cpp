// The I/O controller on the capture chip's GPIO pins, through the capture
// driver's requests, on the board's I/O controller model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <cstring>
#include <iostream>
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

// Bits queued after a word's low byte went out wait for the next word: the
// word on its way keeps its high byte.
TEST_F(CaptureIoControllerTest, BitsQueuedWhileAWordIsOnItsWayGoInTheNextWord)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    StartCapture();
    SetMasks(0, 0xFFFF);
    ASSERT_TRUE(StepUntil([&] { return !io().RelayWords().empty(); })); // the detection's word
    const std::size_t words = io().RelayWords().size();
    Queue(0x1234);
    // The low byte goes out at the next settled vertical sync.
    ASSERT_TRUE(StepUntil([&] { return HasPattern(chip().Writes(hwmodel::GPIO_DATA), 0xA8, 0xA0, 0x34); }));
    Queue(0x0F0F);
    ASSERT_TRUE(StepUntil([&] { return io().RelayWords().size() >= words + 2; }));
    const std::vector<std::uint16_t> sent = io().RelayWords();
    EXPECT_EQ(sent[words], 0x1234);
    EXPECT_EQ(sent[words + 1], 0x0F0F);
    Request(0x807);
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
    const std::int64_t enables = chip().WriteCount(hwmodel::GPIO_OUT_EN);
    const std::int64_t writes = chip().WriteCount(hwmodel::GPIO_DATA);
    std::vector<std::uint8_t> strobe = Record();
    strobe[0] = 3;
    Request(0x82B, strobe); // no such strobe: no pin changes
    EXPECT_EQ(chip().WriteCount(hwmodel::GPIO_DATA), writes);
    EXPECT_EQ(chip().WriteCount(hwmodel::GPIO_OUT_EN), enables);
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

// Requests hammer the latches from two threads while the engine polls the
// controller at each settled vertical sync on the free-running model: every
// bit queued reaches the relays in the word being sent or the next one, no
// relay bit comes from nowhere, and every input byte the controller showed
// is in the next word request 0x81F returns.
TEST_F(CaptureIoControllerTest, RequestsHammeringTheLatchesLoseNoBitWhileTheEnginePolls)
{
    ASSERT_EQ(Request(0x826)[0], 1);
    StartCapture();
    SetMasks(0, 0xFFFF); // queued bits go out as they are
    ASSERT_TRUE(StepUntil([&] { return !io().RelayWords().empty(); })); // the detection's word
    const std::size_t firstWord = io().RelayWords().size();

    VirtualClock& clock = kernel.Clock();
    const std::int64_t end = clock.Now() + 3 * 10'000'000;
    const auto wallDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto running = [&] { return clock.Now() < end && std::chrono::steady_clock::now() < wallDeadline; };
    clock.SetMode(VirtualClock::Mode::FreeRunning);

    std::atomic<int> inputWords{0}, inputsLost{0}, acksChecked{0};
    std::thread inputs([&] {
        CurrentProcessScope scope(&process);
        std::mt19937 rng(7);
        std::vector<std::uint16_t> carry;
        std::size_t next = io().AcknowledgedInputs().size();
        while (running()) {
            // Bit 0 of each byte set: a taken word is never the record's filler 0xEEEE.
            io().SetSensors(std::uint16_t(rng() | 0x0101));
            const std::size_t a0 = io().AcknowledgedInputs().size();
            const std::vector<std::uint8_t> record = Request(0x81F);
            const std::vector<std::uint16_t> acks = io().AcknowledgedInputs();
            const std::uint16_t word = Get16(record, 0);
            const bool got = word != 0xEEEE;
            auto inWord = [&](std::uint16_t ack) {
                const auto byte = std::uint8_t(ack);
                return got && ((word >> (8 * (ack >> 8))) & byte) == byte;
            };
            for (std::uint16_t ack : carry)
                inputsLost += inWord(ack) ? 0 : 1;
            for (std::size_t i = next; i < a0; ++i)
                inputsLost += inWord(acks[i]) ? 0 : 1;
            acksChecked += int(carry.size() + (a0 > next ? a0 - next : 0));
            carry.clear();
            // Acknowledged while the request ran: in this word or the next.
            for (std::size_t i = a0; i < acks.size(); ++i)
                if (!inWord(acks[i]))
                    carry.push_back(acks[i]);
            next = acks.size();
            inputWords += got ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });

    // This thread queues single bits, each again only once it arrived.
    struct Pending {
        bool pending = false;
        std::size_t first = 0, last = 0; // the words it may travel in
    };
    std::array<Pending, 16> bits{};
    std::mt19937 rng(3);
    std::size_t checked = firstWord;
    int queued = 0, arrived = 0, lost = 0, stray = 0;
    auto check = [&] {
        const std::vector<std::uint16_t> words = io().RelayWords();
        for (; checked < words.size(); ++checked)
            for (int b = 0; b < 16; ++b) {
                Pending& p = bits[std::size_t(b)];
                const bool set = (words[checked] >> b) & 1;
                if (set && (!p.pending || checked < p.first || checked > p.last)) {
                    ++stray;
                } else if (set) {
                    p.pending = false;
                    ++arrived;
                } else if (p.pending && checked >= p.last) {
                    p.pending = false;
                    ++lost;
                }
            }
    };
    while (running()) {
        // Bursts of 100 ms with quiet spells between, in which the engine
        // reads inputs.
        const bool quiet = clock.Now() / 1'000'000 % 2 == 1;
        const int b = int(rng() % 16);
        Pending& p = bits[std::size_t(b)];
        if (!quiet && !p.pending) {
            const std::size_t before = io().RelayWords().size();
            Queue(std::uint16_t(1u << b));
            // Sent with the word not yet started, or, when one was on its
            // way, with the word after it.
            p = {true, before, io().RelayWords().size() + 1};
            ++queued;
        }
        check();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    inputs.join();
    // Let the last queued bits go out.
    const auto flushDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::any_of(bits.begin(), bits.end(), [](const Pending& p) { return p.pending; })
           && std::chrono::steady_clock::now() < flushDeadline) {
        check();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Request(0x807);
    clock.SetMode(VirtualClock::Mode::Stepped);

    ASSERT_GE(clock.Now(), end);
    std::cout << queued << " bits queued, " << io().RelayWords().size() - firstWord << " relay words, "
              << inputWords.load() << " input words, " << acksChecked.load() << " input bytes checked\n";
    EXPECT_GT(queued, 50);
    EXPECT_EQ(arrived, queued);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(stray, 0);
    EXPECT_GT(inputWords.load(), 10);
    EXPECT_GT(acksChecked.load(), 10);
    EXPECT_EQ(inputsLost.load(), 0);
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
    auto pinWrites = [&] { return chip.WriteCount(hwmodel::GPIO_DATA) + chip.WriteCount(hwmodel::GPIO_OUT_EN); };
    for (std::uint32_t function : {0x81Fu, 0x820u, 0x821u}) {
        SCOPED_TRACE(function);
        const std::int64_t before = pinWrites();
        record = Record();
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
        EXPECT_EQ(record, Record());
        EXPECT_EQ(pinWrites(), before);
    }
    for (std::uint32_t function : {0x823u, 0x824u, 0x825u, 0x82Au, 0x82Bu, 0x82Cu, 0x82Du}) {
        SCOPED_TRACE(function);
        const std::int64_t before = pinWrites();
        record = Record();
        record[0] = 1; // strobe kind 1, bank 1
        record[1] = 0x5A;
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
        EXPECT_GT(pinWrites(), before);
    }
    record = Record();
    ASSERT_EQ(Send(0x82C, record), STATUS_SUCCESS);
    EXPECT_EQ(record[1], 0xFF); // 0x00 on the bus, inverted
}

} // namespace
