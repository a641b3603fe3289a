// The capture chip's field timing and DMA program engine, with programs
// written by hand into bus memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"

using namespace hwmodel;
using namespace kmodel;

namespace {

constexpr std::int64_t kNtsc = 166'833;
constexpr std::int64_t kPal = 200'000;

class CaptureChipEngineTest : public ::testing::Test {
protected:
    CaptureChipEngineTest() : board(kernel, bus, {.chips = 4, .selfSync = false})
    {
        DeviceDescription description;
        description.master = true;
        description.maximumLength = 0x10000;
        adapter = IoGetDmaAdapter(board.BusDevice(0), &description, nullptr);
        program = Allocate(4096, &programBus);
        frame = Allocate(4096, &frameBus);
        std::memset(frame, 0xEE, 4096);
        window = static_cast<std::uint8_t*>(MmMapIoSpace(0xE0000000, kChipWindowBytes, CachingType::MmNonCached));
    }
    ~CaptureChipEngineTest() override
    {
        MmUnmapIoSpace(window, kChipWindowBytes);
        adapter->dmaOperations->FreeCommonBuffer(adapter, 4096, programBus, program, false);
        adapter->dmaOperations->FreeCommonBuffer(adapter, 4096, frameBus, frame, false);
        adapter->dmaOperations->PutDmaAdapter(adapter);
    }
    std::uint8_t* Allocate(std::uint32_t length, std::uint64_t* bus)
    {
        return static_cast<std::uint8_t*>(adapter->dmaOperations->AllocateCommonBuffer(adapter, length, bus, false));
    }
    void Write(std::uint32_t offset, std::uint32_t value)
    {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile std::uint32_t*>(window + offset), value);
    }
    void Load(const std::vector<std::uint32_t>& words) { std::memcpy(program, words.data(), words.size() * 4); }
    // Selects camera `input` of chip 0, captures both fields, starts the engine.
    void Start(int input)
    {
        Write(GPIO_OUT_EN, 0xB8FF);
        Write(GPIO_DATA, std::uint32_t(input));
        Write(CAP_CTL, 3);
        Write(RISC_STRT_ADD, std::uint32_t(programBus));
        Write(GPIO_DMA_CTL, 3);
    }
    std::uint32_t Bus(std::uint32_t offset) const { return std::uint32_t(frameBus) + offset; }

    Kernel kernel;
    PciBus bus;
    CaptureBoardModel board;
    DmaAdapter* adapter = nullptr;
    std::uint8_t* program = nullptr;
    std::uint8_t* frame = nullptr;
    std::uint64_t programBus = 0, frameBus = 0;
    std::uint8_t* window = nullptr;
};

TEST_F(CaptureChipEngineTest, APlanarProgramWritesTheFieldStampedThenInterruptsAndHaltsOnAnUnknownWord)
{
    // Two lines of 32 luma and 16 + 16 chroma bytes, then the closing words.
    Load({0x80F0000E, 0, 0x9C000020, 0x00100010, Bus(0), Bus(1024), Bus(1536), 0x9C000020, 0x00100010, Bus(32),
          Bus(1040), Bus(1552), 0x81F0800E, 0, 0x8000800E, 0, 0xF0000000, 0xF0000000});
    Start(1); // camera 1
    ASSERT_TRUE(board.Chip(0).EngineWaiting());
    kernel.Clock().AdvanceTo(kNtsc + CaptureChipModel::kActiveStart[0] - 1);
    EXPECT_EQ(frame[0], 0xEE); // the field's lines begin after its blanking
    kernel.Clock().AdvanceBy(1);
    const std::uint8_t line0[16] = {0xA5, 1, 0, 0, 0, 0, 0xB1, 0x8B, 0x02, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(frame, line0, 16), 0); // camera 1, frame 0, time 166,833 = 0x28BB1, even, line 0
    EXPECT_EQ(frame[16], 0x1C);
    EXPECT_EQ(frame[31], 0x1C);
    EXPECT_EQ(frame[32 + 1], 1);
    EXPECT_EQ(frame[32 + 15], 1); // line 1
    EXPECT_EQ(frame[64], 0xEE);
    EXPECT_EQ(frame[1024], 0x81);
    EXPECT_EQ(frame[1040 + 15], 0x81);
    EXPECT_EQ(frame[1536], 0x7F);
    EXPECT_EQ(frame[1552 + 16], 0xEE);
    EXPECT_EQ(board.Chip(0).Peek(INT_STAT), INT_VSYNC);

    kernel.Clock().AdvanceTo(2 * kNtsc - CaptureChipModel::kActiveEnd[0] - 1);
    EXPECT_EQ(board.Chip(0).Peek(INT_STAT), INT_VSYNC);
    kernel.Clock().AdvanceBy(1); // the closing SYNC with IRQ: the end of the field's active lines
    EXPECT_EQ(board.Chip(0).Peek(INT_STAT), INT_VSYNC | INT_RISCI);
    EXPECT_EQ(board.Chip(0).Halts(), 0);
    kernel.Clock().AdvanceTo(3 * kNtsc); // the second SYNC passes, 0xF0000000 halts
    EXPECT_EQ(board.Chip(0).Halts(), 1);
    EXPECT_FALSE(board.Chip(0).EngineWaiting());
    EXPECT_EQ(board.Chip(0).StrayWrites(), 0);
}

TEST_F(CaptureChipEngineTest, PackedWritesJumpsAndAWritePastItsBufferIsRefused)
{
    // A packed line in two halves, a jump over a bad word, a write past the
    // frame buffer's end, then a wait that loops on itself.
    Load({0x80F00006, 0, 0x18000010, Bus(0), 0x14000010, Bus(16), 0x70000000, std::uint32_t(programBus) + 40,
          0xF0000000, 0xF0000000, 0x1C000020, Bus(4096 - 16), 0x80008006, 0, 0x70000000,
          std::uint32_t(programBus) + 48});
    Start(5); // no camera on input 5 of a four-camera multiplexer: black
    for (int field = 1; field <= 4; ++field)
        kernel.Clock().AdvanceTo(field * kNtsc);
    const std::uint8_t black[16] = {0xA5, 0xFF, 0, 0, 0, 0, 0xB1, 0x8B, 0x02, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(frame, black, 16), 0);
    EXPECT_EQ(frame[16], 0x10);
    EXPECT_EQ(frame[31], 0x10);
    EXPECT_EQ(frame[4096 - 16], 0xEE);
    EXPECT_EQ(board.Chip(0).StrayWrites(), 1);
    EXPECT_EQ(board.Chip(0).Halts(), 0);
    EXPECT_TRUE(board.Chip(0).EngineWaiting());
    // Stopping the engine and a field that CAP_CTL does not capture leave it be.
    Write(GPIO_DMA_CTL, 0);
    EXPECT_FALSE(board.Chip(0).EngineWaiting());
}

TEST_F(CaptureChipEngineTest, FieldsFollowTheStandardWithOverridesAndJitter)
{
    CaptureChipModel& chip = board.Chip(0);
    kernel.Clock().AdvanceTo(kNtsc);
    EXPECT_EQ(chip.Fields(), 1);
    Write(0x004, 0x4B); // PAL from the next field on
    kernel.Clock().AdvanceTo(2 * kNtsc + 4 * kPal - 1);
    EXPECT_EQ(chip.Fields(), 5);
    kernel.Clock().AdvanceBy(1);
    EXPECT_EQ(chip.Fields(), 6);
    std::int64_t now = kernel.Clock().Now();
    chip.OverrideNextFields({150'000, 10});
    kernel.Clock().AdvanceTo(now + kPal + 150'000 - 1); // the field due now was scheduled already
    EXPECT_EQ(chip.Fields(), 7);
    kernel.Clock().AdvanceBy(1 + 10); // the overridden field, and the next one 10 ticks later
    EXPECT_EQ(chip.Fields(), 9);
    chip.SetJitter(500);
    now = kernel.Clock().Now();
    kernel.Clock().AdvanceTo(now + 100 * kPal);
    EXPECT_GE(chip.Fields(), 9 + 98);
    EXPECT_LE(chip.Fields(), 9 + 101);
}

} // namespace
