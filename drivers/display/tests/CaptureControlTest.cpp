// The display board's chip layer on the board model: format, crystal and PLL
// choice, timing generator, colour controls, scalers, frame buffers and the
// capture program.
#include <cstring>
#include <vector>

#include "drivers/display/testing/DisplayTestSupport.h"
#include "outside/kernel/PciBus.h"

using namespace display_testing;
using hwmodel::CaptureChipModel;

namespace {

// The timing-generator tables as the board's documentation lists them.
const std::vector<std::uint8_t> kNtsc858 = {
    0x0C, 0xC0, 0x00, 0x00, 0x90, 0xC2, 0x03, 0x10, 0x03, 0x06, 0x10, 0x34, 0x12, 0x12, 0x65, 0x02, 0x13,
    0x24, 0x19, 0x00, 0x24, 0x39, 0x00, 0x96, 0x59, 0x08, 0x93, 0x83, 0x08, 0x97, 0x03, 0x50, 0x30, 0xC0,
    0x40, 0x30, 0x86, 0x01, 0x01, 0xA6, 0x0D, 0x62, 0x03, 0x11, 0x61, 0x05, 0x37, 0x30, 0xAC, 0x21, 0x50};
// Like the table above, this one is compared as a whole vector, so its length of 45 bytes is
// checked as well as its contents; a table loaded one byte short or long fails the test.
const std::vector<std::uint8_t> kPal858 = {0x36, 0x11, 0x01, 0x00, 0x90, 0x02, 0x05, 0x10, 0x04, 0x16, 0x14, 0x05,
                                           0x11, 0x00, 0x04, 0x12, 0xC0, 0x00, 0x31, 0x00, 0x06, 0x51, 0x08, 0x03,
                                           0x89, 0x08, 0x07, 0xC0, 0x44, 0x00, 0x81, 0x01, 0x01, 0xA9, 0x0D, 0x02,
                                           0x02, 0x50, 0x03, 0x37, 0x3D, 0x00, 0xAF, 0x21, 0x00};

// The chip layer is started without decoders or encoder, so no clock pump runs here. The stepped
// clock therefore moves through a wait inside the driver code or through AdvanceMs, and a test can
// measure elapsed time exactly.
class CaptureControlTest : public DisplayBoardTest {
protected:
    CaptureControlTest() { StartChip(); }
    // Reads the register from the chip model rather than through the driver's mapped window, so an
    // expectation shows what the chip really holds.
    std::uint32_t Reg(std::uint32_t offset) { return board.Chip().Peek(offset); }
    // Bits 3 and 4 of TGCTRL select the timing generator's clock: the tests below expect 1 for the
    // PLL and 2 for GPCLK.
    std::uint32_t TgClockInput() { return (Reg(KChipRegisterMap::TGCTRL) >> 3) & 3u; }
};

TEST_F(CaptureControlTest, InitialisationSetsPciConfigurationResetAndErrorInterrupts)
{
    const auto& config = kmodel::PciBus::Slot(board.BusDevice()).config.configSpace;
    EXPECT_EQ(config[0x50] & 3u, 1u);
    EXPECT_EQ(board.Chip().Resets(), 1);
    // The write log is compared because the final value 0x00 alone would not show that 0x80 was
    // written first. The exact comparison of INT_MASK that follows also proves that RISCI and
    // GPINT are still masked at this stage.
    EXPECT_EQ(board.Chip().Writes(KChipRegisterMap::PLL_TEST), (std::vector<std::uint32_t>{0x80, 0x00}));
    // FBUS to SCERR, and I2CDONE enabled by the device start.
    EXPECT_EQ(Reg(KChipRegisterMap::INT_MASK), 0xFF000u | KChipRegisterMap::I2CDONE);
    EXPECT_EQ(Reg(KChipRegisterMap::WC_UP), 0x4Fu);
    EXPECT_EQ(Reg(KChipRegisterMap::WC_DOWN), 0xFFu);
    EXPECT_EQ(Reg(KChipRegisterMap::COLOR_CTL), 0x30u);
    EXPECT_EQ(Reg(KChipRegisterMap::E_SCLOOP), 0x20u);
    EXPECT_EQ(Reg(KChipRegisterMap::O_SCLOOP), 0x20u);
    EXPECT_EQ(Reg(KChipRegisterMap::GPIO_OUT_EN), 0xFFFE00u);
    // Colour is not enabled until a format is chosen.
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_U_LO), 0u);
}

TEST_F(CaptureControlTest, DigitalFormatsChooseTheirCrystalAndLoadTheirTimingTable)
{
    // Both formats run on the same chip without a restart in between, so the second has to replace
    // what the first left behind: IFORM goes from 1 to 3 in its low bits and the crystal select
    // from 1 to 2.
    struct Case {
        int format;
        std::uint32_t xtsel;
        const std::vector<std::uint8_t>* table;
        std::uint32_t iform;
    } cases[] = {{9, 1, &kNtsc858, 1}, {10, 2, &kPal858, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(capture->SelectVideoFormat(c.format), 0);
        EXPECT_EQ((Reg(KChipRegisterMap::IFORM) >> 3) & 3u, c.xtsel);
        EXPECT_EQ(Reg(KChipRegisterMap::IFORM) & 7u, c.iform);
        // Each digital format has a crystal that fits directly, so the PLL stays unprogrammed with
        // all three of its registers at 0.
        EXPECT_EQ(Reg(KChipRegisterMap::PLL_F_LO), 0u);
        EXPECT_EQ(Reg(KChipRegisterMap::PLL_F_HI), 0u);
        EXPECT_EQ(Reg(KChipRegisterMap::PLL_XCI), 0u);
        EXPECT_EQ(board.Chip().TimingTable(), *c.table);
        EXPECT_EQ(TgClockInput(), 2u); // GPCLK
        EXPECT_EQ(Reg(KChipRegisterMap::TGCTRL) & 1u, 1u);
        EXPECT_EQ(Reg(KChipRegisterMap::DVSIF) & 0x3Fu, 1u);
        EXPECT_EQ(Reg(KChipRegisterMap::E_VTC) & 0xC0u, 0u); // line-timing code 64
        EXPECT_EQ(Reg(KChipRegisterMap::E_VSCALE_HI) & 0xE0u, 0x20u); // INT, no comb
        // Choosing the format is what switches colour on: the same register is 0 after plain
        // initialisation and takes the neutral gain 128 here.
        EXPECT_EQ(Reg(KChipRegisterMap::SAT_U_LO), 128u);
    }
}

TEST_F(CaptureControlTest, AnOddCrystalProgramsThePllFromCrystalZeroAndWaitsForItsLock)
{
    // The table is constant, so the test changes a copy of entry 0 and passes it to the overload
    // that takes an entry instead of an index. Index 0 is within the table, so the pointer is not
    // null.
    KVideoFormat entry = *VideoFormatEntry(0);
    entry.crystal = 19'636'363;
    const std::int64_t before = kernel.Clock().Now();
    capture->SelectVideoFormat(entry);
    // The two fraction bytes together form 0x3A83, that is 14979.
    EXPECT_EQ(Reg(KChipRegisterMap::PLL_F_LO), 0x83u);
    EXPECT_EQ(Reg(KChipRegisterMap::PLL_F_HI), 0x3Au);
    EXPECT_EQ(Reg(KChipRegisterMap::PLL_XCI), 0x88u);
    EXPECT_EQ((Reg(KChipRegisterMap::IFORM) >> 3) & 3u, 1u);
    EXPECT_EQ(TgClockInput(), 1u); // PLL: not a digital entry, so it stays
    EXPECT_EQ(Reg(KChipRegisterMap::DVSIF) & 7u, 0u);
    // The model locks after 3 ms: the wait wrote PLOCK := 0 once a millisecond until then.
    EXPECT_EQ(board.Chip().Writes(KChipRegisterMap::DSTATUS).size(), 4u);
    // Nothing in the test moves the clock, so the 3 ms must have passed inside SelectVideoFormat
    // while it waited for the lock.
    EXPECT_GE(kernel.Clock().Now() - before, 3 * kmodel::VirtualClock::kTicksPerMs);
    EXPECT_EQ(Reg(KChipRegisterMap::DSTATUS) & hwmodel::DSTATUS_PLOCK, 0u);
}

TEST_F(CaptureControlTest, ColourControlsMapUserUnitsPiecewise)
{
    // A format has to be selected first, because the saturation registers stay at 0 until colour
    // is enabled.
    capture->SelectVideoFormat(9);
    // Both ends of the hue range fit a step of 9000 / 128, about 70.3 units: 127 steps come to
    // about 8930 and 128 steps to 9000. The positive side ends one step earlier because the
    // register is a signed byte, so +9000 is refused and the register keeps its value.
    EXPECT_TRUE(capture->SetHue(8930));
    EXPECT_EQ(Reg(KChipRegisterMap::HUE), 127u);
    EXPECT_TRUE(capture->SetHue(-9000));
    EXPECT_EQ(Reg(KChipRegisterMap::HUE), 0x80u); // -128
    EXPECT_FALSE(capture->SetHue(9000));
    EXPECT_EQ(Reg(KChipRegisterMap::HUE), 0x80u);
    EXPECT_TRUE(capture->SetBrightness(750));
    EXPECT_EQ(Reg(KChipRegisterMap::BRIGHT), 0u);
    EXPECT_TRUE(capture->SetContrast(237));
    // 303 is 0x12F and needs nine bits: 0x2F goes to the low register and the ninth bit to bit 2
    // of the control register of both fields.
    EXPECT_EQ(Reg(KChipRegisterMap::CONTRAST_LO), 303u & 0xFFu);
    EXPECT_EQ(Reg(KChipRegisterMap::E_CONTROL) & 4u, 4u); // CON_MSB
    EXPECT_EQ(Reg(KChipRegisterMap::O_CONTROL) & 4u, 4u);

    EXPECT_TRUE(capture->SetSaturation(100));
    EXPECT_TRUE(capture->SetColorBalance(0));
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_U_LO), 128u);
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_V_LO), 128u);
    EXPECT_EQ(Reg(KChipRegisterMap::E_CONTROL) & 3u, 0u);
    // Balance moves U and V in opposite directions from 128. U becomes 256, which is low byte 0
    // with its ninth bit in bit 1 of E_CONTROL; V becomes 0. Both low registers read 0 here, so
    // the control bits are what tells the two apart.
    EXPECT_TRUE(capture->SetColorBalance(100)); // U + 128, V - 128
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_U_LO), 0u); // 256, MSB set
    EXPECT_EQ(Reg(KChipRegisterMap::E_CONTROL) & 3u, 2u);
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_V_LO), 0u);
    capture->SetColorBalance(0);
    capture->SetColorEnable(false);
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_U_LO), 0u);
    EXPECT_EQ(Reg(KChipRegisterMap::SAT_V_LO), 0u);
    // An unchanged value writes nothing.
    const std::size_t writes = board.Chip().Writes(KChipRegisterMap::HUE).size();
    // -9000 is still the current hue, since the 9000 tried above was refused, so setting it again
    // must not add to the write log.
    capture->SetHue(-9000);
    EXPECT_EQ(board.Chip().Writes(KChipRegisterMap::HUE).size(), writes);
}

TEST_F(CaptureControlTest, ScalersCutTheDigitalPictureWithoutScaling)
{
    // Expected values are full numbers, put together below from a low register and the high bits
    // in the crop register. A scale of 0 means no reduction, so a narrower resolution such as 640
    // is reached by a smaller active width.
    struct Case {
        int format, resolution;
        std::uint32_t hdelay, hactive, hscale, vdelay, vactive, vscale;
    } cases[] = {
        {9, 0, 128, 720, 0, 26, 480, 0},
        {9, 4, 128, 640, 0, 26, 480, 0},
        {10, 6, 128, 720, 0, 34, 576, 0},
        {10, 7, 128, 720, 0, 34, 576, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.resolution);
        capture->SelectVideoFormat(c.format);
        capture->SetCaptureWindow(c.resolution);
        for (bool even : {true, false}) {
            const std::uint32_t crop = Reg(even ? KChipRegisterMap::E_CROP : KChipRegisterMap::O_CROP);
            // The odd field's scaler registers repeat the even field's 0x80 higher, and both
            // fields must get the same window.
            const std::uint32_t base = even ? 0 : 0x80;
            // The crop register holds bits 8 and 9 of four values: active width in bits 0-1,
            // horizontal delay in 2-3, active height in 4-5, vertical delay in 6-7. For 720 x 480,
            // 720 is 0x2D0 and 480 is 0x1E0, so with delays below 256 the register is 0x12.
            const std::uint32_t hdelay = Reg(0x018 + base) | ((crop >> 2) & 3u) << 8;
            const std::uint32_t hactive = Reg(0x01C + base) | (crop & 3u) << 8;
            const std::uint32_t vactive = Reg(0x014 + base) | ((crop >> 4) & 3u) << 8;
            const std::uint32_t vdelay = Reg(0x010 + base) | ((crop >> 6) & 3u) << 8;
            const std::uint32_t hscale = Reg(0x020 + base) << 8 | Reg(0x024 + base);
            // The mask drops the top three bits of the high register, which carry the interlace
            // and comb flags and are no part of the scale.
            const std::uint32_t vscale = (Reg(0x04C + base) & 0x1Fu) << 8 | Reg(0x050 + base);
            EXPECT_EQ(hdelay, c.hdelay);
            EXPECT_EQ(hactive, c.hactive);
            EXPECT_EQ(hscale, c.hscale);
            EXPECT_EQ(vdelay, c.vdelay);
            EXPECT_EQ(vactive, c.vactive);
            EXPECT_EQ(vscale, c.vscale);
        }
    }
}

TEST_F(CaptureControlTest, ColourFormatTakesOnlyFourBitCodes)
{
    // The code is placed in both nibbles, one for each field, so 4 gives 0x44.
    capture->SetColorFormat(4);
    EXPECT_EQ(Reg(KChipRegisterMap::COLOR_FMT), 0x44u);
    // Codes that do not fit a nibble are ignored, not cut down: 17 reduced to four bits would be 1
    // and would change the register to 0x11.
    for (int code : {-1, 16, 17}) {
        capture->SetColorFormat(code);
        EXPECT_EQ(Reg(KChipRegisterMap::COLOR_FMT), 0x44u) << code;
    }
    capture->SetCoring(3);
    EXPECT_EQ(Reg(KChipRegisterMap::OFORM) & 0x60u, 0x60u);
    // Level 3 fills the two-bit field at bits 5-6. Level 4 cut to two bits would be 0 and clear
    // it, so the unchanged 0x60 shows that it was refused.
    capture->SetCoring(4);
    EXPECT_EQ(Reg(KChipRegisterMap::OFORM) & 0x60u, 0x60u);
}

TEST_F(CaptureControlTest, CaptureProgramWritesEvenThenOddLinesOfTheFirstBuffer)
{
    // A pitch of 1440 is exactly 720 pixels of two bytes, and 1440 x 480 lines gives the 691,200
    // bytes expected below.
    buffers->SetupBuffers(2, 9, 720, 480, 1440);
    ASSERT_TRUE(buffers->SetUp());
    EXPECT_EQ(buffers->BufferBytes(), 691'200u);
    EXPECT_NE(buffers->UserAddress(1), 0u);
    EXPECT_NE(buffers->UserAddress(0), buffers->UserAddress(1));
    const std::uint32_t b = buffers->BufferAddress(0);
    // The program is a list of word pairs, a command and its operand. In the line commands the low
    // bits 0x5A0 are the 1440 bytes of one line.
    std::vector<std::uint32_t> expected = {0x80008000, 0, 0x80008006, 0};
    for (std::uint32_t line = 0; line < 480; line += 2)
        expected.insert(expected.end(), {0x1C0005A0, b + line * 1440});
    expected.insert(expected.end(), {0x8100800C, 0, 0x80008006, 0});
    for (std::uint32_t line = 1; line < 480; line += 2)
        expected.insert(expected.end(), {0x1C0005A0, b + line * 1440});
    // The closing jump returns to 8 bytes past the start, so the first pair runs once and each
    // later pass begins at the second pair.
    expected.insert(expected.end(), {0x81008004, 0, 0x70000000, buffers->ProgramAddress() + 8});
    // The length, 4 + 480 + 4 + 480 + 4 = 972 words, must match before the comparison below, which
    // would otherwise read past the program's end.
    ASSERT_EQ(buffers->ProgramWords(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffers->Program()));
}

TEST_F(CaptureControlTest, AShortOrLongPitchLeavesTheSetNotSetUp)
{
    // 1439 is one byte less than a 720-pixel line needs. After a refused set-up, starting capture
    // must leave both DMA enables and the RISCI mask bit off, since there is no program to run.
    for (int pitch : {1439, 4097}) {
        buffers->SetupBuffers(2, 9, 720, 480, pitch);
        EXPECT_FALSE(buffers->SetUp()) << pitch;
        EXPECT_EQ(buffers->UserAddress(1), 0u);
        capture->StartCapture();
        EXPECT_EQ(Reg(KChipRegisterMap::GPIO_DMA_CTL) & 3u, 0u);
        EXPECT_EQ(Reg(KChipRegisterMap::INT_MASK) & KChipRegisterMap::RISCI, 0u);
    }
    EXPECT_EQ(kernel.UserMappings(), 0);
}

TEST_F(CaptureControlTest, CaptureRunPutsTheComposedPictureInTheFirstBufferOnly)
{
    capture->SelectVideoFormat(9);
    capture->SetCaptureWindow(0);
    split->SetStandardRegisters();
    split->SetSplitMode(0);
    split->SetPage(0);
    buffers->SetupBuffers(2, 9, 720, 480, 1440);
    ASSERT_TRUE(buffers->SetUp());
    // The model's field counter is read before the start so that fields passed earlier are not
    // counted.
    const std::int64_t fieldsBefore = board.Chip().Fields();
    capture->StartCapture();
    EXPECT_EQ(Reg(KChipRegisterMap::GPIO_DMA_CTL) & 0xFFu, 0xAFu); // PLTP23 2, PLTP1 2, PKTP 3, both enables
    AdvanceMs(100);
    // Every field after the first ends with RISCI.
    const std::int64_t fields = board.Chip().Fields() - fieldsBefore;
    // At about 16.7 ms a field, 100 ms holds just under six fields, so five is a bound that does
    // not depend on where in a field capture started.
    EXPECT_GE(fields, 5);
    EXPECT_EQ(frameInterrupts.load(), fields - 1);
    EXPECT_EQ(board.Chip().Halts(), 0);
    const std::uint8_t* first = buffers->Buffer(0);
    const std::vector<std::uint8_t> picture = board.ComposedPicture();
    ASSERT_EQ(picture.size(), std::size_t(buffers->BufferBytes()));
    EXPECT_EQ(std::memcmp(first, picture.data(), picture.size()), 0);
    // Each 180 x 120 cell shows its camera.
    for (int cell = 0; cell < 16; ++cell) {
        // The sample point lies inside the cell, for example x = 270, y = 160 for cell 5. Pixels
        // take two bytes with luma first, so its offset is (160 x 720 + 270) x 2 = 230,940.
        const int x = (cell % 4) * 180 + 90, y = (cell / 4) * 120 + 40;
        EXPECT_EQ(first[(std::size_t(y) * 720 + std::size_t(x)) * 2], hwmodel::DisplayBoardModel::CameraLuma(cell))
            << cell;
    }
    const std::uint8_t* second = buffers->Buffer(1);
    // The capture program addresses the first buffer alone, so the second must still hold zeros.
    EXPECT_TRUE(std::all_of(second, second + buffers->BufferBytes(), [](std::uint8_t v) { return v == 0; }));
    capture->StopCapture();
    EXPECT_EQ(Reg(KChipRegisterMap::GPIO_DMA_CTL) & 3u, 0u);
    // Stopping turns off DMA but leaves GPINT unmasked, so motion interrupts can still arrive.
    EXPECT_NE(Reg(KChipRegisterMap::INT_MASK) & KChipRegisterMap::GPINT, 0u);
}

TEST_F(CaptureControlTest, DestructionLeavesInterruptsMasked)
{
    buffers->SetupBuffers(2, 9, 720, 480, 1440);
    capture->StartCapture();
    EXPECT_NE(Reg(KChipRegisterMap::INT_MASK), 0u);
    // Teardown goes in reverse order of construction, because the motion controller uses the split
    // controller, which in turn uses the capture control. The rig's destructor later resets the
    // same pointers, by then null, without effect.
    motion.reset();
    split.reset();
    capture.reset();
    EXPECT_EQ(Reg(KChipRegisterMap::INT_MASK), 0u);
}

} // namespace
