// The capture chip's registers and the board around it, on the stepped clock.
#include <gtest/gtest.h>

#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"

using namespace hwmodel;
using namespace kmodel;

namespace {

// Puts a board with default options on a fresh kernel and bus and maps the first chip's register
// window, which the tests use as a driver would. The kernel and bus are declared before the board
// because it is built on them and must be destroyed first.
class CaptureBoardModelTest : public ::testing::Test {
protected:
    CaptureBoardModelTest() : board(kernel, bus, {})
    {
        window = static_cast<std::uint8_t*>(MmMapIoSpace(0xE0000000, kChipWindowBytes, CachingType::MmNonCached));
    }
    ~CaptureBoardModelTest() override { MmUnmapIoSpace(window, kChipWindowBytes); }

public:
    // Public because the interrupt routine below calls Read and Write through a pointer to this
    // class, which protected access would not allow from a derived test.
    std::uint32_t Read(std::uint32_t offset)
    {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile std::uint32_t*>(window + offset));
    }
    void Write(std::uint32_t offset, std::uint32_t value)
    {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile std::uint32_t*>(window + offset), value);
    }

protected:
    Kernel kernel;
    PciBus bus;
    CaptureBoardModel board;
    std::uint8_t* window = nullptr;
};

TEST_F(CaptureBoardModelTest, TheLineIsRaisedWhileAnEnabledStatusBitIsSetAndStatusClearsByWritingOnes)
{
    struct Isr {
        CaptureBoardModelTest* test;
        std::vector<std::uint32_t> seen;
    } isr{this, {}};
    KINTERRUPT* interrupt = nullptr;
    ASSERT_EQ(IoConnectInterrupt(
                  &interrupt,
                  [](KINTERRUPT*, void* context) {
                      auto* i = static_cast<Isr*>(context);
                      const std::uint32_t status = i->test->Read(INT_STAT);
                      i->seen.push_back(status);
                      // Writing back the value just read clears those bits alone; one that arrived
                      // in between would stay pending.
                      i->test->Write(INT_STAT, status);
                      return true;
                  },
                  &isr, 0x30, 9, 9, InterruptMode::LevelSensitive, true, 1, false),
              STATUS_SUCCESS);

    CaptureChipModel& chip = board.Chip(0);
    chip.SignalInterrupt(INT_VSYNC); // masked: no line
    kernel.Clock().AdvanceBy(10);
    EXPECT_EQ(chip.InterruptsRaised(), 0);
    EXPECT_EQ(Read(INT_STAT), INT_VSYNC);
    Write(INT_MASK, INT_VSYNC | INT_RISCI); // enabling a pending bit raises it
    kernel.Clock().AdvanceBy(10);
    chip.SignalInterrupt(INT_GPINT); // not enabled
    kernel.Clock().AdvanceBy(10);
    chip.SignalInterrupt(INT_RISCI);
    kernel.Clock().AdvanceBy(10);
    // GPINT was never enabled, yet it shows up in the second entry: status bits collect regardless
    // of the mask, and RISCI raised the line for both.
    EXPECT_EQ(isr.seen, (std::vector<std::uint32_t>{INT_VSYNC, INT_GPINT | INT_RISCI}));
    EXPECT_EQ(chip.InterruptsRaised(), 2);
    EXPECT_EQ(Read(INT_STAT), 0u);
    EXPECT_FALSE(chip.LineActive());
    // The routine's context is the local isr, so it must be disconnected before the test returns.
    IoDisconnectInterrupt(interrupt);
}

TEST_F(CaptureBoardModelTest, PresenceFollowsTheSelectedCameraAndLockLossCanBeSticky)
{
    // Makes pins 0 to 7 outputs, so the low byte of GPIO_DATA reaches the board, and leaves pins
    // 8, 9, 10 and 14 as inputs.
    Write(GPIO_OUT_EN, 0xB8FF);
    struct Case {
        std::uint32_t gpio;
        int camera; // -1: input without a camera
        bool present;
    };
    // Camera 2 is unplugged and camera 3 has no signal. Both are still reported as selected, but
    // neither as present.
    board.SetCameraConnected(2, false);
    board.SetNoVideo(3, true);
    // Four chips: chip 0 serves cameras 0 to 3 on inputs 0 to 3.
    const Case cases[]
        = {{0x00, 0, true}, {0x01, 1, true}, {0x02, 2, false}, {0x03, 3, false}, {0x04, -1, false}, {0x51, 1, true}};
    for (const Case& c : cases) {
        Write(GPIO_DATA, c.gpio);
        EXPECT_EQ(board.SelectedCamera(0), c.camera) << c.gpio;
        EXPECT_EQ((Read(DSTATUS) & DSTATUS_PRES) != 0, c.present) << c.gpio;
    }
    // The last case wrote 0x51: its low digit selected camera 1 and its high digit is the TV
    // output selection, 5.
    EXPECT_EQ(board.TvOutputSelection(0), 5);
    EXPECT_EQ(Read(GPIO_DATA) & 0xFFFF, 0x51u);

    // Without the sticky flag a write to DSTATUS clears the lock loss; with it, the bit is still
    // set after the same write.
    board.Chip(0).SetPllLockLoss(true, false);
    EXPECT_TRUE(Read(DSTATUS) & DSTATUS_PLOCK);
    Write(DSTATUS, 0);
    EXPECT_FALSE(Read(DSTATUS) & DSTATUS_PLOCK);
    board.Chip(0).SetPllLockLoss(true, true);
    Write(DSTATUS, 0);
    EXPECT_TRUE(Read(DSTATUS) & DSTATUS_PLOCK);
}

TEST_F(CaptureBoardModelTest, WritesAreLoggedPerRegisterAndAResetClearsTheRegisters)
{
    auto* byte = window + 0x058;
    // Equal values are repeated on purpose: the log must keep each write in order, not just
    // changes of the register's content.
    for (std::uint8_t value : {0x80, 0x00, 0x80, 0x00})
        WRITE_REGISTER_UCHAR(byte, value);
    EXPECT_EQ(board.Chip(0).Writes(0x058), (std::vector<std::uint32_t>{0x80, 0x00, 0x80, 0x00}));
    Write(COLOR_FMT, 0x33);
    Write(GPIO_OUT_EN, 0xB8FF);
    Write(GPIO_DATA, 0x12);
    Write(SRESET, 0);
    EXPECT_EQ(board.Chip(0).Resets(), 1);
    EXPECT_EQ(Read(COLOR_FMT), 0u);
    EXPECT_EQ(Read(GPIO_OUT_EN), 0xB8FFu); // the pins keep their state
    // The selection made with 0x12 before the reset still stands, since its pins were not
    // released.
    EXPECT_EQ(board.SelectedCamera(0), 2);
    EXPECT_TRUE(board.Chip(1).Writes(0x058).empty());
    EXPECT_EQ(board.Chip(1).WriteCount(0x058), 0);
    // The last 64 writes are kept, oldest first, and all are counted.
    std::vector<std::uint32_t> last;
    for (std::uint32_t value = 1; value <= 70; ++value) {
        Write(0x060, value);
        // Of the 70 values the first six drop out, leaving 7 to 70, which is 64.
        if (value > 6)
            last.push_back(value);
    }
    EXPECT_EQ(board.Chip(0).Writes(0x060), last);
    EXPECT_EQ(board.Chip(0).Writes(0x062), last); // any byte of the register
    EXPECT_EQ(board.Chip(0).WriteCount(0x060), 70);
}

TEST_F(CaptureBoardModelTest, EachChipIsABusDeviceWithItsWindowAndInterrupt)
{
    ASSERT_EQ(board.Chips(), 4);
    EXPECT_EQ(board.CamerasPerChip(), 4);
    for (int k = 0; k < 4; ++k) {
        const PciSlot& slot = PciBus::Slot(board.BusDevice(k));
        ASSERT_EQ(slot.translated.size(), 2u);
        EXPECT_EQ(slot.translated[0].type, CmResourceTypeInterrupt);
        EXPECT_EQ(slot.translated[0].interrupt.vector, 0x30u + std::uint32_t(k));
        // Windows lie 0x1000 apart and vectors are consecutive, so chip 2 has 0xE0002000 and
        // vector 0x32.
        EXPECT_EQ(slot.translated[1].memory.start, 0xE0000000u + std::uint64_t(k) * 0x1000);
        // Offset 0x0D of PCI configuration space is the latency timer, here 64 bus clocks.
        EXPECT_EQ(slot.config.configSpace[0x0D], 0x40);
    }
}

TEST_F(CaptureBoardModelTest, TheSyncLatchRaisesGpintAndAPulseOnPinNineClearsIt)
{
    Write(GPIO_OUT_EN, 0xB8FF); // pin 9 an input
    Write(GPIO_DATA, 0x01);
    board.SetSyncLatch(0);
    EXPECT_EQ(Read(INT_STAT) & INT_GPINT, INT_GPINT);
    // Pin 9 is bit 0x200. As an input it shows the latch, next to the camera number still driven
    // on the low pins.
    EXPECT_EQ(Read(GPIO_DATA) & 0x201, 0x201u);
    EXPECT_FALSE(board.SyncLatch(1));
    // Driven high as an output, the latch stays; driven low, it clears.
    Write(GPIO_DATA, 0x201);
    Write(GPIO_OUT_EN, 0xBAFF);
    EXPECT_TRUE(board.SyncLatch(0));
    // The pin is still an output from the step before, so this write alone drives it low. Making
    // it an input again then lets the read below show the latch itself.
    Write(GPIO_DATA, 0x001);
    Write(GPIO_OUT_EN, 0xB8FF);
    EXPECT_FALSE(board.SyncLatch(0));
    EXPECT_EQ(Read(GPIO_DATA) & 0x201, 0x001u);
    EXPECT_EQ(board.SelectedCamera(0), 1);
}

// The board's own sync: GPINT at each field start plus the delay once the
// selected camera is in step, the latch set only at even fields.
TEST_F(CaptureBoardModelTest, TheBoardSignalsItsSyncAfterEachFieldOnceTheCameraIsInStep)
{
    constexpr std::int64_t kNtsc = CaptureChipModel::kNtscFieldTicks;
    constexpr std::int64_t kDelay = 1'300;
    CaptureChipModel& chip = board.Chip(0);
    Write(GPIO_OUT_EN, 0xB8FF);
    Write(GPIO_DATA, 0x01);
    // Checking one tick before as well as at the due time pins the signal to the exact tick.
    auto gpintAt = [&](std::int64_t due) { // clears the status, steps to `due`, reads GPINT
        Write(INT_STAT, INT_GPINT);
        kernel.Clock().AdvanceTo(due - 1);
        const bool early = (Read(INT_STAT) & INT_GPINT) != 0;
        kernel.Clock().AdvanceTo(due);
        return !early && (Read(INT_STAT) & INT_GPINT) != 0;
    };
    auto clearLatch = [&] {
        // GPIO_DATA has bit 9 clear throughout this test, so merely enabling the output drives the
        // pin low and clears the latch.
        Write(GPIO_OUT_EN, 0xBAFF);
        Write(GPIO_OUT_EN, 0xB8FF);
    };
    // The first field starts one field time after the board is built, so field 0 begins at kNtsc
    // and field n at (n + 1) * kNtsc.
    EXPECT_TRUE(gpintAt(kNtsc + kDelay)); // field 0: even
    EXPECT_TRUE(board.SyncLatch(0));
    clearLatch();
    EXPECT_TRUE(gpintAt(2 * kNtsc + kDelay)); // field 1: odd
    EXPECT_FALSE(board.SyncLatch(0));
    // A switch 1,000 ticks before a field start: in step 2,000 ticks later.
    kernel.Clock().AdvanceTo(3 * kNtsc - 1'000);
    Write(GPIO_DATA, 0x02);
    // The camera is in step at 1,000 ticks into this field, before the signal is due at 1,300, so
    // the switch costs no field.
    EXPECT_TRUE(gpintAt(3 * kNtsc + kDelay));
    // With 5,000 ticks to settle, the switch 1,000 before the next field start is in step only
    // 4,000 into that field, well after 1,300, so the following field is the first to be
    // signalled.
    board.SetSettleTicks(5'000);
    kernel.Clock().AdvanceTo(4 * kNtsc - 1'000);
    Write(GPIO_DATA, 0x03);
    EXPECT_FALSE(gpintAt(4 * kNtsc + kDelay + 10));
    EXPECT_TRUE(gpintAt(5 * kNtsc + kDelay));
    // No video, or the sync turned off: nothing.
    board.SetNoVideo(3, true);
    EXPECT_FALSE(gpintAt(6 * kNtsc + kDelay + 10));
    board.SetNoVideo(3, false);
    board.SetSelfSync(false);
    EXPECT_FALSE(gpintAt(7 * kNtsc + kDelay + 10));
    // Field starts continue without the board's sync: seven have passed, at 1 to 7 times kNtsc.
    EXPECT_EQ(chip.Fields(), 7);
}

} // namespace
