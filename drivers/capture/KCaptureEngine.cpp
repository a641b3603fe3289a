// The capture engine's chip set-up: pixel formats, standards, scaling,
// frame patterns and DMA programs.
#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDevice.h"
#include "drivers/capture/KCaptureResolutions.h"
#include "outside/kernel/Ke.h"

using namespace kmodel;

namespace {

// One scaling value, written to the even and the odd field's register alike. The standard and the
// resolution code index it directly, so both need the range check LoadScaler makes.
struct ScalerRegister {
    std::uint32_t even, odd;
    std::uint8_t values[2][11]; // [NTSC, PAL][resolution code]
};
// Rows of zeros program an empty capture window.
constexpr ScalerRegister kScaler[] = {
    {0x00C, 0x08C, {{0, 0, 17, 0, 18, 18, 0, 0, 18, 17, 18}, {0, 0, 33, 33, 34, 34, 0, 34, 33, 33, 33}}},
    {0x010, 0x090, {{0, 0, 18, 0, 18, 18, 0, 0, 18, 18, 18}, {0, 0, 30, 30, 30, 30, 0, 30, 30, 30, 30}}},
    {0x014, 0x094, {{0, 0, 230, 0, 230, 230, 0, 0, 230, 230, 230}, {0, 0, 70, 70, 70, 70, 0, 70, 70, 70, 70}}},
    {0x018, 0x098, {{0, 0, 64, 0, 120, 134, 0, 0, 120, 64, 120}, {0, 0, 72, 72, 150, 154, 0, 154, 150, 72, 150}}},
    {0x01C, 0x09C, {{0, 0, 64, 0, 128, 208, 0, 0, 128, 64, 128}, {0, 0, 64, 64, 128, 208, 0, 208, 128, 64, 128}}},
    {0x020, 0x0A0, {{0, 0, 20, 0, 2, 0, 0, 0, 2, 20, 2}, {0, 0, 28, 28, 5, 4, 0, 4, 5, 28, 5}}},
    {0x024, 0x0A4, {{0, 0, 80, 0, 172, 154, 0, 0, 158, 80, 158}, {0, 0, 132, 132, 220, 22, 0, 22, 220, 132, 220}}},
    {0x04C, 0x0CC, {{0, 0, 96, 0, 96, 96, 0, 0, 96, 96, 96}, {0, 0, 127, 127, 127, 127, 0, 127, 127, 127, 127}}},
    {0x050, 0x0D0, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 164, 164, 164, 164, 0, 164, 164, 164, 164}}},
};

constexpr std::uint32_t IFORM = 0x004, TDEC = 0x008, E_CONTROL = 0x02C, E_SCLOOP = 0x040, WC_UP = 0x044, OFORM = 0x048,
                        ADELAY = 0x060, BDELAY = 0x064, ADC = 0x068, WC_DN = 0x078, SCALER_MODE = 0x080, TIMING = 0x084,
                        O_CONTROL = 0x0AC, O_SCLOOP = 0x0C0, COLOR_CTL = 0x0D8, FCAP = 0x0E8, PLL_F_LO = 0x0F0,
                        PLL_F_HI = 0x0F4, PLL_XCI = 0x0F8;
// Longest wait for the PLL to lock after a switch to PAL: 10 ms.
constexpr std::int64_t kPllLockTicks = 100'000;

} // namespace

// Formats above 4 change neither the member nor the chip. BuildPrograms passes m_pixelFormat on,
// so DMA programs built earlier keep the old format until they are built again.
void KCaptureDevice::SetPixelFormat(std::uint32_t pixelFormat)
{
    static constexpr std::uint8_t kColorFormat[5] = {0x44, 0x88, 0x22, 0x00, 0x11};
    if (pixelFormat > 4)
        return;
    m_pixelFormat = pixelFormat;
    m_registers.Write8(KChipRegisters::COLOR_FMT, kColorFormat[pixelFormat]);
}

// Standard 0 is NTSC and leaves early; every other value takes the PAL path. SetResolutions
// derives frame counts and scaler values from m_standard, so the standard is set before it.
void KCaptureDevice::SetStandard(std::uint32_t standard)
{
    m_standard = standard;
    if (standard == 0) {
        m_registers.Write8(IFORM, 0x49);
        m_registers.Write8(KChipRegisters::DSTATUS, 0);
        m_registers.Write8(TIMING, std::uint8_t(m_registers.Read8(TIMING) & ~0x08));
        return;
    }
    m_registers.Write8(IFORM, 0x4B);
    m_registers.Write8(ADELAY, 0x7F);
    m_registers.Write8(BDELAY, 0x72);
    m_registers.Write8(KChipRegisters::DSTATUS, 0x14);
    m_registers.Write8(PLL_F_HI, 0xDC);
    m_registers.Write8(PLL_F_LO, 0xF9);
    m_registers.Write8(PLL_XCI, 0x8E);
    // Clear the lock-loss bit until it stays clear, for at most 10 ms.
    const std::int64_t start = KeQueryPerformanceCounter();
    while (KeQueryPerformanceCounter() - start < kPllLockTicks) {
        if (!(m_registers.Read8(KChipRegisters::DSTATUS) & 0x04))
            break;
        m_registers.Write8(KChipRegisters::DSTATUS, std::uint8_t(m_registers.Read8(KChipRegisters::DSTATUS) & ~0x04));
        KeStallExecutionProcessor(100);
    }
    m_registers.Write8(TIMING, std::uint8_t(m_registers.Read8(TIMING) | 0x08));
}

void KCaptureDevice::CaptureSetUp()
{
    for (std::uint32_t reg : {E_SCLOOP, O_SCLOOP, E_CONTROL, O_CONTROL, TDEC, KChipRegisters::CAP_CTL})
        m_registers.Write8(reg, 0);
    m_registers.Write8(WC_UP, 0xCF);
    m_registers.Write8(WC_DN, 0x7F);
    m_registers.Write8(SCALER_MODE, 0xFF);
    m_registers.Write8(OFORM, 0x86);
    m_registers.Write8(ADC, 0x82);
    m_registers.Write8(COLOR_CTL, 0);
    m_registers.Write8(KChipRegisters::GPIO_DMA_CTL + 1, 0xC0);
    // The mask goes to zero before the status is cleared by writing ones, so no source can
    // interrupt between the two. Both 32-bit registers are covered byte by byte.
    for (std::uint32_t byte = 0; byte < 4; ++byte)
        m_registers.Write8(KChipRegisters::INT_MASK + byte, 0);
    for (std::uint32_t byte = 0; byte < 4; ++byte)
        m_registers.Write8(KChipRegisters::INT_STAT + byte, 0xFF);
    m_registers.Write8(FCAP, 0xF0);
}

// An unknown code or standard leaves the registers as they are. Example: NTSC with code 4 sets the
// mode to 0x4F and writes 18, from the first row, to 0x00C and 0x08C; PAL with code 4 takes 0xFF
// and 34.
void KCaptureDevice::LoadScaler(std::uint32_t code, std::uint32_t standard)
{
    if (code > 10 || standard > 1)
        return;
    m_registers.Write8(SCALER_MODE, standard == 0 && code >= 4 && code <= 7 ? 0x4F : 0xFF);
    for (const ScalerRegister& reg : kScaler) {
        m_registers.Write8(reg.even, reg.values[standard][code]);
        m_registers.Write8(reg.odd, reg.values[standard][code]);
    }
}

void KCaptureDevice::SetResolutions(const std::uint32_t* codes)
{
    for (int n = 0; n < m_channelsPerChip; ++n) {
        Channel& channel = m_channels[std::size_t(n)];
        const CaptureResolution r = CaptureResolutionOf(codes[n]);
        channel.resolutionCode = codes[n];
        channel.width = r.width;
        channel.height = r.height;
        channel.captureKind = r.kind;
    }
    CaptureSetUp();
    const int length = m_standard == 0 ? 30 : 25;
    // Frames wanted per second and channel: four channels keep 15 of 30 (NTSC) or 20 of 25 (PAL),
    // two keep 7 of 30 or 12 of 25, and any other number keeps them all.
    const int kept = m_channelsPerChip == 4 ? (m_standard == 0 ? 15 : 20)
        : m_channelsPerChip == 2            ? (m_standard == 0 ? 7 : 12)
                                            : length;
    for (int n = 0; n < m_channelsPerChip; ++n) {
        m_channels[std::size_t(n)].pattern.Build(length, kept);
        BuildPrograms(n);
    }
    // The chip holds one scaler set for all its channels. Channel 0's is loaded because
    // StartCapture begins from channel 0 and Advance reloads only when the code differs from that
    // of the channel it leaves.
    LoadScaler(m_channels[0].resolutionCode, m_standard);
}

// Builds the channel's two DMA programs, one per frame buffer. Without buffers it does nothing, so
// it has to run again once they exist.
void KCaptureDevice::BuildPrograms(int n)
{
    if (!m_buffers)
        return;
    Channel& channel = m_channels[std::size_t(n)];
    for (int i = 0; i < 2; ++i) {
        KCommonBuffer& program = m_buffers->Program(n, i);
        channel.programs[std::size_t(i)].Build(static_cast<std::uint32_t*>(program.KernelAddress()),
                                               program.LogicalAddress(), m_buffers->Frame(n, i).LogicalAddress(),
                                               m_pixelFormat, channel.captureKind, channel.width, channel.height);
    }
}

void KCaptureDevice::ApplyColor(int n)
{
    static constexpr std::uint32_t BRIGHT = 0x028, CONTRAST_LO = 0x030, SAT_U_LO = 0x034, SAT_V_LO = 0x038, HUE = 0x03C;
    const ColorSetting& color = m_channels[std::size_t(n)].color;
    m_registers.Write8(BRIGHT, std::uint8_t(color.brightness));
    // Contrast and saturation have nine bits: the low eight go to their own registers, the ninth
    // ones are packed here. With contrast 0x120, U 0x0FE and V 0x1B4, high is 4 | 0 | 1 = 5 and
    // the contrast register gets 0x20.
    const std::uint8_t high = std::uint8_t(((color.saturationV >> 8) & 1) | ((color.saturationU >> 8) & 1) << 1
                                           | ((color.contrast >> 8) & 1) << 2);
    for (std::uint32_t reg : {E_CONTROL, O_CONTROL})
        m_registers.Write8(reg, std::uint8_t((m_registers.Read8(reg) & 0xF8) | high));
    m_registers.Write8(CONTRAST_LO, std::uint8_t(color.contrast));
    const auto hue = std::int32_t(color.hue);
    m_registers.Write8(HUE, std::uint8_t(hue < 0 ? hue + 256 : hue));
    m_registers.Write8(SAT_U_LO, std::uint8_t(color.saturationU));
    m_registers.Write8(SAT_V_LO, std::uint8_t(color.saturationV));
    m_registers.Write8(OFORM, std::uint8_t(color.coring * 32));
}

// Moves round robin to the next channel that is both enabled and alive and points the chip at it.
// The search begins after m_roundRobin: from 0 with four channels it looks at 1, 2, 3 and at last
// 0 itself.
void KCaptureDevice::Advance()
{
    // Set even when the search fails: Deliver reports this channel as the one whose capture ended.
    m_previousChannel = m_currentChannel;
    int position = m_roundRobin;
    bool found = false;
    // At most one round: with no channel to go to, the current one stays.
    for (int step = 0; step < m_channelsPerChip && !found; ++step) {
        position = (position + 1) % m_channelsPerChip;
        const Channel& channel = m_channels[std::size_t(position)];
        found = channel.enabled && channel.alive;
    }
    if (!found)
        return;
    m_roundRobin = position;
    m_currentChannel = position;
    ApplyColor(position);
    const std::uint32_t gpio = m_registers.Read32(KChipRegisters::GPIO_DATA);
    // The channel number goes out on the low four GPIO bits; the others, with the I/O controller's
    // pins among them, are written back as read.
    m_registers.Write32(KChipRegisters::GPIO_DATA, (gpio & ~0x0Fu) | std::uint32_t(position));
    const std::uint32_t code = m_channels[std::size_t(position)].resolutionCode;
    if (code != m_channels[std::size_t(m_previousChannel)].resolutionCode)
        LoadScaler(code, m_standard);
    if (m_buffers)
        m_registers.Write32(KChipRegisters::RISC_STRT_ADD, m_buffers->Program(position, 0).LogicalAddress());
}

std::atomic_ref<std::uint32_t> KCaptureDevice::Writes(int channel)
{
    auto* page = static_cast<CAPTURE_STATUS_PAGE*>(m_buffers->StatusPage().KernelAddress());
    return std::atomic_ref<std::uint32_t>(page->channel[channel].writes);
}

void KCaptureDevice::DmaOn()
{
    // Marked before the chip may write: a caller copying the buffer now
    // sees the count change.
    if (m_dmaChannel < 0 && m_buffers) {
        // A repeated DmaOn finds m_dmaChannel set and does not count again, so a run adds one at
        // its start and one in DmaOff: from 4 the count reads 5 while the chip may write and 6
        // afterwards.
        m_dmaChannel = m_currentChannel;
        Writes(m_dmaChannel).fetch_add(1, std::memory_order_seq_cst);
    }
    // Bit 9, the board's sync interrupt, is turned off for the run; the interrupt handlers enable
    // it again when they wait for the next sync.
    m_registers.Write32(KChipRegisters::INT_MASK, m_registers.Read32(KChipRegisters::INT_MASK) & ~0x200u);
    m_registers.Write32(KChipRegisters::CAP_CTL, 3);
    m_registers.Write32(KChipRegisters::GPIO_DMA_CTL, 3);
}

void KCaptureDevice::DmaOff()
{
    m_registers.Read32(KChipRegisters::RISC_COUNT);
    m_registers.Write32(KChipRegisters::CAP_CTL, 0);
    m_registers.Write32(KChipRegisters::GPIO_DMA_CTL, 0);
    // The run belongs to the channel DmaOn marked, which may no longer be the current one. The
    // count rises after the chip is told to stop, and with no run open nothing is added.
    if (m_dmaChannel >= 0) {
        Writes(m_dmaChannel).fetch_add(1, std::memory_order_release);
        m_dmaChannel = -1;
    }
}

void KCaptureDevice::StartCapture()
{
    if (m_enabledCount == 0)
        return;
    m_syncSeen = true;
    m_reviveCounter = 0;
    m_roundRobin = 0;
    m_currentChannel = 0;
    m_phase = 0;
    m_registers.Write32(KChipRegisters::INT_STAT, 0xFFFFFF);
    DmaOff();
    m_capturing = true;
    m_retryB = 0;
    TakeTimeStamp();
    Advance();
    // Advance returns before it sets the address when it finds no enabled, live channel; this
    // write covers that case.
    if (m_buffers)
        m_registers.Write32(KChipRegisters::RISC_STRT_ADD, m_buffers->Program(m_currentChannel, 0).LogicalAddress());
    for (Channel& channel : m_channels) {
        channel.gpioInterrupts = 0;
        channel.lastBuffer = 0;
    }
    m_io.ResetLatches();
    // Enables end of program, board sync and vertical sync (bits 11, 9 and 1); DmaOn at once turns
    // bit 9 off again.
    m_registers.Write32(KChipRegisters::INT_MASK, m_registers.Read32(KChipRegisters::INT_MASK) | 0xA02u);
    DmaOn();
}

// The interrupts are masked first so that none of the three sources leads to a new DMA start or
// completion; only then are the DMA stopped and a waiting completion removed.
void KCaptureDevice::StopCapture()
{
    m_registers.Write32(KChipRegisters::INT_MASK, m_registers.Read32(KChipRegisters::INT_MASK) & ~0xA02u);
    m_registers.Write32(KChipRegisters::INT_STAT, 0xFFFFFF);
    DmaOff();
    m_dpc.Remove();
    m_capturing = false;
    m_timer.Cancel();
    m_io.ResetLatches();
}
