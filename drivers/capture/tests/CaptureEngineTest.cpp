// The capture engine's chip set-up: scaling, frame patterns and the DMA
// programs, run on the chip model.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "drivers/capture/testing/CaptureTestSupport.h"
#include "drivers/framework/DriverStatus.h"
#include "platform/Event.h"

using namespace kmodel;
using capture_testing::Get32;
using capture_testing::Put32;

namespace {

constexpr std::int64_t kNtscField = 166'833;

class CaptureEngineTest : public capture_testing::OpenedChipTest {
protected:
    using capture_testing::OpenedChipTest::OpenedChipTest;
    // 0x803 with one resolution code for all four channels.
    void Configure(std::uint32_t standard, std::uint32_t format, std::uint32_t code)
    {
        std::vector<std::uint8_t> record = Record();
        Put32(record, 8, standard);
        Put32(record, 12, format);
        for (std::size_t n = 0; n < 4; ++n)
            Put32(record, 16 + 4 * n, code);
        ASSERT_EQ(Send(0x803, record), STATUS_SUCCESS);
        ASSERT_EQ(Get32(record, 0), 0u);
    }
    const std::uint32_t* Program(int channel, int index)
    {
        return static_cast<const std::uint32_t*>(device->Buffers()->Program(channel, index).KernelAddress());
    }
};

TEST_F(CaptureEngineTest, TheScalerFollowsStandardAndResolution)
{
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    Configure(1, 1, 4); // PAL, 640 x 480
    EXPECT_EQ(chip.Peek(0x020), 5u);
    EXPECT_EQ(chip.Peek(0x0A0), 5u);
    EXPECT_EQ(chip.Peek(0x024), 220u);
    EXPECT_EQ(chip.Peek(0x050), 164u);
    EXPECT_EQ(chip.Peek(0x080), 0xFFu);
    EXPECT_EQ(chip.Peek(0x004), 0x4Bu);
    EXPECT_EQ(chip.Peek(hwmodel::COLOR_FMT), 0x88u);
    Configure(0, 0, 4); // NTSC, packed 640 x 480
    EXPECT_EQ(chip.Peek(0x080), 0x4Fu);
    EXPECT_EQ(chip.Peek(0x024), 172u);
    EXPECT_EQ(chip.Peek(0x004), 0x49u);
    EXPECT_EQ(chip.Peek(hwmodel::COLOR_FMT), 0x44u);
    Configure(0, 1, 2); // NTSC 320 x 240
    EXPECT_EQ(chip.Peek(0x080), 0xFFu);
    EXPECT_EQ(chip.Peek(0x01C), 64u);
}

TEST_F(CaptureEngineTest, FramePatternsKeepTheShareOfEachChannel)
{
    Configure(1, 1, 2); // PAL, four channels per chip: 20 of 25
    const KFramePattern& pal = device->ChannelSlot(0).pattern;
    ASSERT_EQ(pal.Length(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(pal.Entry(i), i % 5 != 0) << i;

    KFramePattern ntscTwo; // NTSC, two channels per chip: every fourth of 30
    ntscTwo.Build(30, 7);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(ntscTwo.Entry(i), i % 4 == 0) << i;
    KFramePattern all;
    all.Build(25, 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(all.Entry(i));
}

TEST_F(CaptureEngineTest, APlanarFieldProgramOpensAndClosesWithItsSyncWords)
{
    Configure(0, 1, 2); // 320 x 240, one field
    const std::uint32_t* words = Program(1, 0);
    EXPECT_EQ(words[0], 0x80F0000Eu);
    EXPECT_EQ(words[1], 0u);
    const std::size_t closing = 2 + 5 * (3 + 240); // five words per planar line
    EXPECT_EQ(std::vector<std::uint32_t>(words + closing, words + closing + 6),
              (std::vector<std::uint32_t>{0x81F0800E, 0, 0x8000800E, 0, 0xF0000000, 0xF0000000}));
    EXPECT_EQ(words[2], 0x9C000000u | 320);
    EXPECT_EQ(words[3], 160u | 160u << 16);

    Configure(0, 0, 4); // packed 640 x 480 from two fields: a second program for the odd lines
    words = Program(1, 0);
    EXPECT_EQ(words[0], 0x80F00006u);
    const std::size_t first = 2 + 8 * (3 + 240) + 6 + 2;
    EXPECT_EQ(device->ChannelSlot(1).programs[0].SecondOffset(), first * 4);
    EXPECT_EQ(words[first - 2], 0x70000000u);
    EXPECT_EQ(words[first - 1], device->Buffers()->Program(1, 0).LogicalAddress() + (first - 6) * 4);
    EXPECT_EQ(words[first], 0x80F00006u);
}

TEST_F(CaptureEngineTest, TheChipRunsAPlanarProgramIntoTheFrameBuffer)
{
    Configure(0, 1, 2);
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    KBufferManager* buffers = device->Buffers(); // program 0 of channel 0 into frame buffer 0
    const auto* frame = static_cast<const std::uint8_t*>(buffers->Frame(0, 0).KernelAddress());
    chip.WriteRegister(hwmodel::GPIO_DATA, 32, 2); // camera 2
    chip.WriteRegister(hwmodel::CAP_CTL, 32, 3);
    chip.WriteRegister(hwmodel::RISC_STRT_ADD, 32, buffers->Program(0, 0).LogicalAddress());
    chip.WriteRegister(hwmodel::GPIO_DMA_CTL, 32, 3);
    kernel.Clock().AdvanceTo(kNtscField + hwmodel::CaptureChipModel::kActiveStart[0] + 1);
    EXPECT_EQ(frame[0], 0xA5);
    EXPECT_EQ(frame[1], 2); // camera
    EXPECT_EQ(frame[15], 3); // the fourth line of the field: three went to the scratch line
    EXPECT_EQ(frame[16], 0x28); // luma of camera 2
    EXPECT_EQ(frame[320 * 239 + 319], 0x28);
    EXPECT_EQ(frame[76'800], 0x82); // Cb of the first line
    EXPECT_EQ(frame[76'800 + 19'199], 0x82); // of line 238
    EXPECT_EQ(frame[96'000], 0x7E); // Cr
    EXPECT_EQ(frame[96'000 + 19'199], 0x7E);
    kernel.Clock().AdvanceTo(2 * kNtscField + 1);
    EXPECT_TRUE(chip.Peek(hwmodel::INT_STAT) & hwmodel::INT_RISCI);
    EXPECT_EQ(chip.Halts(), 0);
    EXPECT_EQ(chip.StrayWrites(), 0);
}

} // namespace

namespace {

class CaptureRoundRobinTest : public CaptureEngineTest {
protected:
    using CaptureEngineTest::CaptureEngineTest;
    void Enable(std::initializer_list<int> channels) { Enable(std::vector<int>(channels)); }
    void Enable(const std::vector<int>& channels)
    {
        std::vector<std::uint8_t> record = Record();
        std::memset(record.data() + 8, 0, 4);
        for (int n : channels)
            record[8 + std::size_t(n)] = 1;
        ASSERT_EQ(Send(0x804, record), STATUS_SUCCESS);
    }
    void Request(std::uint32_t function)
    {
        std::vector<std::uint8_t> record = Record();
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
    }
};

TEST_F(CaptureRoundRobinTest, StartSelectsTheFirstEnabledChannelAfterZeroAndRunsTheEngine)
{
    Configure(0, 1, 2);
    Enable({0, 1, 3});
    Request(0x806);
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    EXPECT_TRUE(device->Capturing());
    EXPECT_EQ(device->CurrentChannel(), 1);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_DATA) & 0x0F, 1u);
    EXPECT_EQ(board->SelectedCamera(0), 1);
    EXPECT_EQ(chip.Peek(hwmodel::RISC_STRT_ADD), device->Buffers()->Program(1, 0).LogicalAddress());
    EXPECT_EQ(chip.Peek(hwmodel::INT_MASK), 0x802u); // RISCI and VSYNC; GPINT waits for the board
    EXPECT_EQ(chip.Peek(hwmodel::CAP_CTL), 3u);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_DMA_CTL) & 3, 3u);
    EXPECT_TRUE(chip.EngineWaiting());

    // Round robin over the enabled channels; a channel with nothing to go to stays.
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        device->Advance();
        order.push_back(device->CurrentChannel());
    }
    EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 3}));

    // Disabling every channel while capturing stops capture.
    Enable({});
    EXPECT_FALSE(device->Capturing());
    EXPECT_EQ(chip.Peek(hwmodel::INT_MASK) & 0xA02, 0u);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_DMA_CTL) & 3, 0u);
    device->Advance(); // the enables reset the current channel to 0, and none is enabled
    EXPECT_EQ(device->CurrentChannel(), 0);
}

TEST_F(CaptureRoundRobinTest, AChannelsColourAndScalingApplyWhenItBecomesCurrent)
{
    std::vector<std::uint8_t> setup = Record();
    Put32(setup, 8, 0);
    Put32(setup, 12, 1);
    for (std::size_t n = 0; n < 4; ++n)
        Put32(setup, 16 + 4 * n, n == 2 ? 4 : 2); // channel 2 at 640 x 480
    ASSERT_EQ(Send(0x803, setup), STATUS_SUCCESS);
    ASSERT_EQ(Get32(setup, 0), 0u);
    std::vector<std::uint8_t> color = Record();
    const std::uint32_t values[] = {3, 0x40, 0x1A0, std::uint32_t(-10), 0x120, 0x90, 2};
    for (std::size_t i = 0; i < 7; ++i)
        Put32(color, 8 + 4 * i, values[i]);
    ASSERT_EQ(Send(0x805, color), STATUS_SUCCESS);
    Enable({0, 1, 2, 3});
    Request(0x806); // channel 1 current
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    EXPECT_EQ(chip.Peek(0x028), 0u); // channel 1: brightness 0, contrast 255
    EXPECT_EQ(chip.Peek(0x030), 0xFFu);
    const std::size_t scalerLoads = chip.Writes(0x080).size();
    device->Advance(); // channel 2: 320 x 240 to 640 x 480 reloads the scaler
    EXPECT_EQ(chip.Writes(0x080).size(), scalerLoads + 1);
    EXPECT_EQ(chip.Peek(0x080), 0x4Fu);
    device->Advance(); // channel 3: back to 320 x 240
    EXPECT_EQ(chip.Writes(0x080).size(), scalerLoads + 2);
    EXPECT_EQ(chip.Peek(0x028), 0x40u);
    EXPECT_EQ(chip.Peek(0x030), 0xA0u);
    EXPECT_EQ(chip.Peek(0x02C) & 7, 0b110u); // contrast and saturation U above 255
    EXPECT_EQ(chip.Peek(0x0AC) & 7, 0b110u);
    EXPECT_EQ(chip.Peek(0x03C), 246u); // hue -10
    EXPECT_EQ(chip.Peek(0x034), 0x20u);
    EXPECT_EQ(chip.Peek(0x038), 0x90u);
    EXPECT_EQ(chip.Peek(0x048), 64u); // coring 2
    device->Advance(); // channel 0, same resolution: no reload
    EXPECT_EQ(chip.Writes(0x080).size(), scalerLoads + 2);
}

TEST_F(CaptureRoundRobinTest, AStopOfTheDeviceStopsTheDmaBeforeItsBuffersGo)
{
    Configure(0, 1, 2);
    Enable({0, 1});
    Request(0x806);
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    ASSERT_TRUE(chip.EngineWaiting());
    ASSERT_EQ(PnpManager::SendPnp(pdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(device->Capturing());
    EXPECT_FALSE(chip.EngineWaiting());
    kernel.Clock().AdvanceBy(4 * kNtscField);
    EXPECT_EQ(chip.StrayWrites(), 0);
    EXPECT_EQ(chip.Halts(), 0);
}

} // namespace

namespace {

constexpr std::int64_t kPalField = 200'000;

// The interrupt side on the chip model: PAL, planar 320 x 240 fields, with
// the board's sync latch left clear, so that the driver's own handlers and
// the chip's fields decide when a picture is delivered.
struct SteadyCase {
    std::uint32_t standard, code;
    std::int64_t field;
    std::vector<int> channels;
    int seconds;
};

class CaptureDeliveryTest : public CaptureRoundRobinTest {
protected:
    using CaptureRoundRobinTest::CaptureRoundRobinTest;
    void ExpectSteadyDeliveries(const SteadyCase& c);
    void SetUp() override
    {
        board->SetSelfSync(false); // the tests drive the board's sync
        Configure(1, 1, 2);
        std::vector<std::uint8_t> record = Record();
        for (std::size_t n = 0; n < 4; ++n) {
            events[n] = std::make_shared<platform::Event>(platform::ResetMode::Manual);
            Put32(record, 8 + 4 * n, std::uint32_t(process.AddEvent(events[n])));
        }
        ASSERT_EQ(Send(0x802, record), STATUS_SUCCESS);
        ASSERT_EQ(Get32(record, 0), 0u);
    }
    const CAPTURE_STATUS_PAGE& Page()
    {
        return *static_cast<const CAPTURE_STATUS_PAGE*>(device->Buffers()->StatusPage().KernelAddress());
    }
    // Steps the clock until some channel's event is signalled (at most ten
    // fields) and returns that channel, or -1; the events are reset.
    int NextDelivery()
    {
        for (std::int64_t t = 0; t < 10 * kPalField; t += 1'000) {
            kernel.Clock().AdvanceBy(1'000);
            if (const int signalled = TakeSignalled(); signalled >= 0)
                return signalled;
        }
        return -1;
    }
    // The one channel whose event is signalled (its event reset), or -1.
    int TakeSignalled()
    {
        int signalled = -1;
        for (int n = 0; n < 4; ++n) {
            if (events[std::size_t(n)]->IsSet()) {
                EXPECT_EQ(signalled, -1) << "two events at once";
                signalled = n;
                events[std::size_t(n)]->Reset();
            }
        }
        return signalled;
    }
    // Steps the clock to just after the chip's next field start and returns
    // the field count then.
    std::int64_t AlignToField()
    {
        hwmodel::CaptureChipModel& chip = board->Chip(0);
        const std::int64_t fields = chip.Fields();
        while (chip.Fields() == fields)
            kernel.Clock().AdvanceBy(1'000);
        return chip.Fields();
    }
    // What the chip model writes for `camera`: the stamp, then luma and
    // chroma of that camera (see the model's source description).
    void ExpectPicture(int channel, int camera)
    {
        SCOPED_TRACE(channel);
        const auto* frame = static_cast<const std::uint8_t*>(device->Buffers()->Frame(channel, 0).KernelAddress());
        EXPECT_EQ(frame[0], 0xA5);
        EXPECT_EQ(frame[1], camera);
        EXPECT_EQ(frame[16], 0x10 + 12 * camera);
        EXPECT_EQ(frame[320 * 239 + 319], 0x10 + 12 * camera);
        EXPECT_EQ(frame[76'800], 0x80 + camera);
        EXPECT_EQ(frame[96'000], 0x80 - camera);
    }

    std::array<std::shared_ptr<platform::Event>, 4> events;
};

TEST_F(CaptureDeliveryTest, EachCapturedFieldIsDeliveredToItsOwnChannel)
{
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    Enable({0, 1, 3});
    Request(0x806);
    ASSERT_EQ(device->CurrentChannel(), 1);

    // Channel 1's program ends: its record, its buffer and its event; the
    // engine has moved on to channel 3 and waits for the board.
    ASSERT_EQ(NextDelivery(), 1);
    EXPECT_EQ(Page().channel[1].status, 1);
    EXPECT_EQ(Page().channel[1].bufferIndex, 0);
    EXPECT_EQ(device->ChannelSlot(1).lastStatus, 1u);
    EXPECT_EQ(device->ChannelSlot(1).lastBuffer, 0u);
    std::vector<std::uint8_t> query = Record();
    Put32(query, 8, 1);
    ASSERT_EQ(Send(0x808, query), STATUS_SUCCESS);
    EXPECT_EQ(Get32(query, 12), 1u);
    EXPECT_EQ(Get32(query, 16), 0u);
    EXPECT_EQ(Page().channel[0].status, 0);
    EXPECT_EQ(Page().channel[3].status, 0);
    ExpectPicture(1, 1);
    EXPECT_EQ(device->CurrentChannel(), 3);
    EXPECT_EQ(board->SelectedCamera(0), 3);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_DMA_CTL) & 3, 0u);
    EXPECT_EQ(chip.Peek(hwmodel::INT_MASK) & hwmodel::INT_GPINT, hwmodel::INT_GPINT);

    // Each following channel: the first field after the switch settles it,
    // then the board's sync (latch clear) starts the DMA.
    for (int expected : {3, 0, 1, 3}) {
        SCOPED_TRACE(expected);
        AlignToField();
        EXPECT_EQ(chip.Peek(hwmodel::GPIO_DMA_CTL) & 3, 0u);
        chip.SignalInterrupt(hwmodel::INT_GPINT);
        kernel.Clock().AdvanceBy(1'000);
        EXPECT_EQ(chip.Peek(hwmodel::GPIO_DMA_CTL) & 3, 3u);
        ASSERT_EQ(NextDelivery(), expected);
        EXPECT_EQ(Page().channel[std::size_t(expected)].status, 1);
        ExpectPicture(expected, expected);
    }
    // The vertical sync handler pulses the latch low: GPIO 9 an output, then an input again.
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_OUT_EN) & (1u << 9), 0u);
    EXPECT_EQ(chip.Halts(), 0);
    EXPECT_EQ(chip.StrayWrites(), 0);
}

// The handlers driven one interrupt at a time, inside one field so that the
// chip's own fields do not interfere.
TEST_F(CaptureDeliveryTest, ADarkChannelIsSkippedUntilTheReviveStep)
{
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    board->SetNoVideo(1, true);
    const std::int64_t fields = AlignToField();
    Enable({0, 1, 3});
    Request(0x806);
    ASSERT_EQ(device->CurrentChannel(), 1);

    auto deliveredAfter = [&](std::uint32_t bits) {
        chip.SignalInterrupt(bits);
        kernel.Clock().AdvanceBy(10);
        return TakeSignalled();
    };
    // The first field of the dark camera: no video, marked absent.
    std::vector<int> order{deliveredAfter(hwmodel::INT_VSYNC)};
    EXPECT_EQ(device->ChannelSlot(1).alive, 0u);
    std::vector<int> expected{1};
    for (int step = 1; step <= 63; ++step) {
        order.push_back(deliveredAfter(hwmodel::INT_RISCI));
        if (step == 1 || step == 63) {
            EXPECT_EQ(Page().channel[std::size_t(order.back())].status, step == 63 ? 0 : 1) << step;
        }
        // The 61st end of program revives channel 1: two steps later it is
        // current again and still dark.
        expected.push_back(step == 63 ? 1 : step % 2 ? 3 : 0);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Page().channel[3].status, 1);
    EXPECT_EQ(Page().channel[0].status, 1);
    EXPECT_EQ(device->CurrentChannel(), 3);
    ASSERT_EQ(chip.Fields(), fields); // all inside one field
}

// The end-of-program rows of the frame kind under NTSC, with only the
// end-of-program interrupt unmasked and raised by the test at chosen times.
TEST_F(CaptureDeliveryTest, FrameKindProgramsOutsideTheirWindowsAreRetriedOnceThenDelivered)
{
    Configure(0, 1, 4); // NTSC, planar 640 x 480 from two fields
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    AlignToField();
    Enable({1, 3});
    Request(0x806);
    ASSERT_EQ(device->CurrentChannel(), 1);
    chip.WriteRegister(hwmodel::INT_MASK, 32, hwmodel::INT_RISCI);
    const std::uint32_t program3 = device->Buffers()->Program(3, 0).LogicalAddress();

    struct Step {
        std::int64_t after; // ticks since the previous interrupt (or the start)
        int delivered; // channel whose event is signalled, or -1
        int current;
        int phase; // which program runs next: 0 first, 1 second
    };
    const Step steps[] = {
        {150'000, -1, 1, 0}, // 15.0 ms: first field missed its window, once more
        {150'000, 1, 3, 0}, // missed again: delivered anyway, on to channel 3
        {160'000, -1, 3, 1}, // first field inside 154,000 to 165,600: the second program
        {164'000, 3, 1, 0}, // second field inside 162,000 to 166,000: delivered
        {160'000, -1, 1, 1},
        {167'000, -1, 1, 1}, // second field late: once more
        {170'000, 1, 3, 0}, // late again, the retry spent: delivered anyway
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.after);
        kernel.Clock().AdvanceBy(step.after - 10);
        chip.SignalInterrupt(hwmodel::INT_RISCI);
        kernel.Clock().AdvanceBy(10);
        EXPECT_EQ(TakeSignalled(), step.delivered);
        EXPECT_EQ(device->CurrentChannel(), step.current);
        if (step.current == 3) {
            const std::uint32_t second = device->ChannelSlot(3).programs[0].SecondOffset();
            EXPECT_EQ(chip.Peek(hwmodel::RISC_STRT_ADD), program3 + (step.phase ? second : 0));
        }
    }
}

// The board's sync under NTSC frame kind: with the latch set, the DMA starts
// only for the pictures the channel's frame pattern keeps (every other one
// at four channels per chip); the vertical sync clears the latch.
TEST_F(CaptureDeliveryTest, TheBoardSyncStartsTheDmaForThePicturesThePatternKeeps)
{
    Configure(0, 1, 4);
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    const std::int64_t fields = AlignToField();
    Enable({1});
    Request(0x806);
    std::vector<bool> started;
    for (int i = 0; i < 6; ++i) {
        chip.WriteRegister(hwmodel::GPIO_DMA_CTL, 32, 0);
        chip.WriteRegister(hwmodel::INT_MASK, 32, hwmodel::INT_GPINT);
        board->SetSyncLatch(0);
        kernel.Clock().AdvanceBy(10);
        started.push_back((chip.Peek(hwmodel::GPIO_DMA_CTL) & 3) == 3);
    }
    EXPECT_EQ(started, (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_EQ(device->ChannelSlot(1).gpioInterrupts, 6u);

    ASSERT_TRUE(board->SyncLatch(0));
    chip.WriteRegister(hwmodel::INT_MASK, 32, hwmodel::INT_VSYNC);
    chip.SignalInterrupt(hwmodel::INT_VSYNC);
    kernel.Clock().AdvanceBy(10);
    EXPECT_FALSE(board->SyncLatch(0));
    const std::vector<std::uint32_t> enables = chip.Writes(hwmodel::GPIO_OUT_EN);
    ASSERT_GE(enables.size(), 2u);
    EXPECT_EQ(enables[enables.size() - 2] & (1u << 9), 1u << 9);
    EXPECT_EQ(enables.back() & (1u << 9), 0u);
    EXPECT_EQ(chip.Peek(hwmodel::GPIO_DATA) & (1u << 9), 0u);
    ASSERT_EQ(chip.Fields(), fields);
}

// Steady cameras on the chip's enabled channels, the board's own sync with
// its default timing: for `seconds`, the channels are delivered in turn, each
// with its own picture, never more than four frames apart, and no end of
// program is ever retried (the first picture after the start may wait for a
// frame's first field).

void CaptureDeliveryTest::ExpectSteadyDeliveries(const SteadyCase& c)
{
    SCOPED_TRACE(testing::Message() << "standard " << c.standard << ", code " << c.code << ", "
                                    << c.channels.size() << " channels");
    Configure(c.standard, 1, c.code);
    Enable(c.channels);
    Request(0x806);
    std::array<int, 4> delivered{};
    std::vector<int> order;
    std::vector<std::int64_t> times;
    int retried = 0;
    // Steps shorter than a field, so that a retry counter is seen before the
    // next delivery resets it.
    std::int64_t now = 0;
    for (; now < c.seconds * 10'000'000LL; now += 1'000) {
        kernel.Clock().AdvanceBy(1'000);
        if (const int n = TakeSignalled(); n >= 0) {
            ++delivered[std::size_t(n)];
            order.push_back(n);
            times.push_back(now);
            EXPECT_EQ(Page().channel[std::size_t(n)].status, 1);
            // The picture is the channel's camera's, the last field captured.
            const auto* frame = static_cast<const std::uint8_t*>(device->Buffers()->Frame(n, 0).KernelAddress());
            EXPECT_EQ(frame[1], n);
            EXPECT_EQ(frame[16], 0x10 + 12 * n);
        }
        if (!order.empty() && (device->RetryA() != 0 || device->RetryB() != 0))
            ++retried;
    }
    Request(0x807);
    EXPECT_EQ(retried, 0);
    for (int n : c.channels)
        EXPECT_GE(delivered[std::size_t(n)], 3 * c.seconds) << n;
    // In turn: 1, 2, 3, 0, 1, ... (one channel: always that one).
    const std::size_t count = c.channels.size();
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], c.channels[(i + 1) % count]) << i;
    ASSERT_FALSE(times.empty());
    times.push_back(now);
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_LE(times[i] - times[i - 1], 8 * c.field * std::int64_t(count)) << "gap before delivery " << i;
    std::cout << "standard " << c.standard << " code " << c.code << ", " << count << " channels: " << order.size()
              << " deliveries in " << c.seconds << " s\n";
}

// Four channels of a chip of four, in the field and the frame kind, under
// NTSC and PAL.
TEST_F(CaptureDeliveryTest, SteadyCamerasAreDeliveredWithoutRetries)
{
    board->SetSelfSync(true);
    const std::vector<int> all = {0, 1, 2, 3};
    for (const SteadyCase& c : {SteadyCase{0, 2, kNtscField, all, 2}, SteadyCase{0, 4, kNtscField, all, 2},
                                SteadyCase{1, 2, kPalField, all, 2}, SteadyCase{1, 4, kPalField, all, 2}})
        ExpectSteadyDeliveries(c);
    EXPECT_EQ(board->Chip(0).Halts(), 0);
    EXPECT_EQ(board->Chip(0).StrayWrites(), 0);
}

// One channel per chip (a board of sixteen chips): the chip keeps its camera
// and captures it field after field, in both kinds and standards; PAL fields
// for ten seconds.
class CaptureOneChannelPerChipTest : public CaptureDeliveryTest {
protected:
    CaptureOneChannelPerChipTest() : CaptureDeliveryTest({.chips = 16}) {}
};

TEST_F(CaptureOneChannelPerChipTest, SteadyCamerasAreDeliveredWithoutRetries)
{
    board->SetSelfSync(true);
    for (const SteadyCase& c : {SteadyCase{1, 2, kPalField, {0}, 10}, SteadyCase{1, 4, kPalField, {0}, 2},
                                SteadyCase{0, 2, kNtscField, {0}, 2}, SteadyCase{0, 4, kNtscField, {0}, 2}})
        ExpectSteadyDeliveries(c);
    EXPECT_EQ(board->Chip(0).Halts(), 0);
    EXPECT_EQ(board->Chip(0).StrayWrites(), 0);
}

// The status record's counts, seen at every step of the clock on two
// channels of one chip (NTSC, 320 x 240 fields): whenever the chip has
// written a channel's buffer since the step before, its writes count is odd
// or has moved on from its delivered count; while both are equal, the buffer
// holds the picture it held when that count was delivered (the model's
// stamp: camera and frame number).
TEST_F(CaptureDeliveryTest, TheStatusRecordCountsEveryWriteOfTheBufferAndKeepsTheDeliveredOne)
{
    board->SetSelfSync(true);
    Configure(0, 1, 2);
    Enable({0, 1});
    Request(0x806);
    struct Seen {
        std::uint32_t stampFrame = 0, deliveredFrame = 0, delivered = 0;
        int deliveries = 0, unsettled = 0;
    };
    std::array<Seen, 2> seen{};
    auto stampOf = [&](int n) {
        const auto* frame = static_cast<const std::uint8_t*>(device->Buffers()->Frame(n, 0).KernelAddress());
        std::uint32_t number = 0;
        std::memcpy(&number, frame + 2, 4);
        return number;
    };
    for (std::int64_t t = 0; t < 10'000'000; t += 1'000) {
        kernel.Clock().AdvanceBy(1'000);
        TakeSignalled();
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(testing::Message() << "channel " << n << " at " << t);
            Seen& s = seen[std::size_t(n)];
            const CAPTURE_STATUS_RECORD& record = Page().channel[std::size_t(n)];
            const std::uint32_t stamp = stampOf(n);
            if (record.delivered != s.delivered) {
                EXPECT_EQ(record.delivered % 2, 0u);
                EXPECT_EQ(record.status, 1);
                s.delivered = record.delivered;
                s.deliveredFrame = stamp;
                ++s.deliveries;
            }
            if (stamp != s.stampFrame) {
                EXPECT_TRUE(record.writes % 2 == 1 || record.writes != record.delivered) << "an unmarked write";
            }
            if (record.writes == record.delivered && s.deliveries > 0) {
                EXPECT_EQ(stamp, s.deliveredFrame);
            }
            s.unsettled += record.writes != record.delivered ? 1 : 0;
            s.stampFrame = stamp;
        }
    }
    Request(0x807);
    for (const Seen& s : seen) {
        EXPECT_GE(s.deliveries, 10);
        EXPECT_GT(s.unsettled, 0);
    }
}

// The end-of-program rows of the field kind (NTSC windows, the board's
// latch) and of the frame kind under PAL (no windows), with only the
// end-of-program interrupt unmasked and raised by the test at chosen times.
TEST_F(CaptureDeliveryTest, EndOfProgramRowsOfTheFieldKindAndOfPalFrames)
{
    struct Step {
        std::int64_t after; // ticks since the previous interrupt (or the start)
        bool latch; // the board's sync latch at the end of program
        int delivered; // channel whose event is signalled, or -1
        int retryA, retryB;
    };
    struct Case {
        const char* name;
        std::uint32_t standard, code;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"field, NTSC",
         0,
         2,
         {
             {160'000, true, -1, 0, 1}, // the board out of step: up to two retries
             {160'000, true, -1, 0, 2},
             {160'000, true, 1, 0, 0}, // then delivered anyway
             {150'000, false, -1, 1, 0}, // 15.0 ms: outside 154,000 to 165,600, up to two retries
             {150'000, false, -1, 2, 0},
             {150'000, false, 3, 0, 0},
             {160'000, false, 1, 0, 0}, // inside the window: delivered at once
             {150'000, false, -1, 1, 0},
             {160'000, false, 3, 0, 0},
         }},
        {"field, PAL",
         1,
         2,
         {
             {10'000, false, 1, 0, 0}, // no windows
             {10'000, true, -1, 0, 1},
             {10'000, false, 3, 0, 0},
         }},
        {"frame, PAL",
         1,
         4,
         {
             {10'000, false, -1, 0, 0}, // the first field's program: the second follows
             {10'000, true, 1, 0, 0}, // the second's: delivered, whatever the latch
             {500'000, false, -1, 0, 0},
             {10'000, false, 3, 0, 0},
         }},
    };
    hwmodel::CaptureChipModel& chip = board->Chip(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.standard, 1, c.code);
        AlignToField();
        Enable({1, 3});
        Request(0x806);
        ASSERT_EQ(device->CurrentChannel(), 1);
        chip.WriteRegister(hwmodel::INT_MASK, 32, hwmodel::INT_RISCI);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.after);
            kernel.Clock().AdvanceBy(step.after - 10);
            if (step.latch)
                board->SetSyncLatch(0); // GPINT is masked: only the latch counts
            chip.SignalInterrupt(hwmodel::INT_RISCI);
            kernel.Clock().AdvanceBy(10);
            EXPECT_EQ(TakeSignalled(), step.delivered);
            EXPECT_EQ(device->RetryA(), step.retryA);
            EXPECT_EQ(device->RetryB(), step.retryB);
            // The driver's pulse on pin 9 clears the latch at the next vertical sync.
            chip.WriteRegister(hwmodel::GPIO_OUT_EN, 32, chip.Peek(hwmodel::GPIO_OUT_EN) | (1u << 9));
            chip.WriteRegister(hwmodel::GPIO_DATA, 32, chip.Peek(hwmodel::GPIO_DATA) & ~(1u << 9));
            chip.WriteRegister(hwmodel::GPIO_OUT_EN, 32, chip.Peek(hwmodel::GPIO_OUT_EN) & ~(1u << 9));
            chip.WriteRegister(hwmodel::INT_MASK, 32, hwmodel::INT_RISCI);
        }
        Request(0x807);
    }
}

} // namespace
