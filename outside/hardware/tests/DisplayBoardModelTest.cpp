// The display board model's chip additions driven register by register: the
// I2C master's bus time and answers, the timing generator's table pointer and
// the PLL lock.
#include <gtest/gtest.h>

#include <vector>

#include "outside/hardware/DisplayBoardModel.h"
#include "outside/kernel/PciBus.h"

using namespace hwmodel;

namespace {

class DisplayBoardModelTest : public ::testing::Test {
protected:
    DisplayBoardModelTest() : board(kernel, bus, {}) {}
    CaptureChipModel& chip() { return board.Chip(); }
    std::int64_t Now() { return kernel.Clock().Now(); }
    // Starts a transfer; returns the ticks until I2CDONE (-1: none within 1 ms).
    std::int64_t Transfer(std::uint32_t value)
    {
        chip().WriteRegister(INT_STAT, 32, 0xFFFFFFFF);
        const std::int64_t start = Now();
        chip().WriteRegister(I2C, 32, value);
        for (std::int64_t t = 1; t <= 10'000; ++t) {
            kernel.Clock().AdvanceTo(start + t);
            if (chip().Peek(INT_STAT) & INT_I2CDONE)
                return t;
        }
        return -1;
    }
    kmodel::Kernel kernel;
    kmodel::PciBus bus;
    DisplayBoardModel board;
};

constexpr std::uint32_t kControl = I2C_MODE | 0x0B; // SYNC, SCL, SDA
std::uint32_t Bytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    return std::uint32_t(b0) << 24 | std::uint32_t(b1) << 16 | std::uint32_t(b2) << 8;
}

TEST_F(DisplayBoardModelTest, I2cTransfersTakeTheirBusTimeAndReportTheAnswer)
{
    // Three bytes: 29 bits at 400 kHz (72.5 us) and at 100 kHz (290 us).
    EXPECT_EQ(Transfer(Bytes(0x4A, 0x0A, 0x55) | I2C_W3B | I2C_RATE | kControl), 725);
    EXPECT_NE(chip().Peek(INT_STAT) & INT_RACK, 0u);
    EXPECT_EQ(board.DecoderRegister(0, 0x0A), 0x55);
    EXPECT_EQ(Transfer(Bytes(0x4A, 0x0B, 0x66) | I2C_W3B | kControl), 2'900);
    EXPECT_EQ(board.DecoderRegister(0, 0x0B), 0x66);
    // A read: sub-address without stop, then the address with bit 0 set.
    EXPECT_EQ(Transfer(Bytes(0x4A, 0x0A, 0) | I2C_NOSTOP | I2C_RATE | kControl), 500);
    EXPECT_EQ(Transfer(Bytes(0x4B, 0, 0) | I2C_RATE | kControl), 500);
    EXPECT_EQ((chip().Peek(I2C) >> 8) & 0xFFu, 0x55u);
    // No device at 0x20: done without RACK; a silent bus: never done.
    EXPECT_EQ(Transfer(Bytes(0x20, 0, 0) | I2C_W3B | I2C_RATE | kControl), 725);
    EXPECT_EQ(chip().Peek(INT_STAT) & INT_RACK, 0u);
    board.SetI2cAnswer(0x88, I2cAnswer::Silent);
    EXPECT_EQ(Transfer(Bytes(0x88, 0x26, 0) | I2C_W3B | I2C_RATE | kControl), -1);
    // Without MODE the register is only kept.
    EXPECT_EQ(Transfer(Bytes(0x4A, 0x0A, 0x77) | I2C_W3B), -1);
    EXPECT_EQ(board.DecoderRegister(0, 0x0A), 0x55);
    EXPECT_EQ(chip().I2cTransfers(), 6);
}

TEST_F(DisplayBoardModelTest, DecoderStatusShowsTheCamerasVideoAndThePairSelectChoosesTheDecoder)
{
    chip().WriteRegister(GPIO_OUT_EN, 32, 0xFFFE00);
    chip().WriteRegister(GPIO_DATA, 32, 5u << 9);
    EXPECT_EQ(board.PairSelect(), 5);
    board.SetNoVideo(13, true);
    for (std::uint8_t address : {std::uint8_t(0x4A), std::uint8_t(0x48)}) {
        Transfer(Bytes(address, 0x1F, 0) | I2C_NOSTOP | I2C_RATE | kControl);
        Transfer(Bytes(std::uint8_t(address | 1), 0, 0) | I2C_RATE | kControl);
        EXPECT_EQ((chip().Peek(I2C) >> 8) & 0x40u, address == 0x48 ? 0x40u : 0u) << int(address);
    }
}

TEST_F(DisplayBoardModelTest, TimingGeneratorPointerResetsOnTheFallingEdgeOfTgctrlBit1)
{
    chip().WriteRegister(TGLB, 32, 0x11);
    chip().WriteRegister(TGCTRL, 32, 0x2);
    chip().WriteRegister(TGLB, 32, 0x22);
    EXPECT_EQ(chip().TimingTable(), (std::vector<std::uint8_t>{0x11, 0x22}));
    chip().WriteRegister(TGCTRL, 32, 0x0);
    chip().WriteRegister(TGLB, 32, 0x33);
    EXPECT_EQ(chip().TimingTable(), (std::vector<std::uint8_t>{0x33}));
}

TEST_F(DisplayBoardModelTest, PllLocksThreeMillisecondsAfterItIsProgrammed)
{
    chip().WriteRegister(PLL_XCI, 32, 0x88);
    EXPECT_NE(chip().ReadRegister(DSTATUS, 32) & DSTATUS_PLOCK, 0u);
    kernel.Clock().AdvanceBy(29'999);
    chip().WriteRegister(DSTATUS, 32, 0);
    EXPECT_NE(chip().ReadRegister(DSTATUS, 32) & DSTATUS_PLOCK, 0u);
    kernel.Clock().AdvanceBy(1);
    chip().WriteRegister(DSTATUS, 32, 0);
    EXPECT_EQ(chip().ReadRegister(DSTATUS, 32) & DSTATUS_PLOCK, 0u);
    // The PLL off leaves the lock alone.
    chip().WriteRegister(PLL_XCI, 32, 0);
    EXPECT_EQ(chip().ReadRegister(DSTATUS, 32) & DSTATUS_PLOCK, 0u);
}

} // namespace
