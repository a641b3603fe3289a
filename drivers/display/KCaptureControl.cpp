/*
 * Drives the capture chip through its memory-mapped registers: clock, digital port timing,
 * scaling, colour and DMA. The constructor builds the helper objects over the register window and
 * gives the chip default settings. SelectVideoFormat stores the format and sets the clocks;
 * SetCaptureWindow then reads the stored format to program both field scalers, so it has to come
 * after. StartCapture takes the program address from the frame buffers and starts the DMA, and
 * StopCapture ends it. Brightness, contrast, hue and saturation are cached, so that setting an
 * unchanged value costs no register writes.
 */
#include "drivers/display/KCaptureControl.h"

#include <algorithm>
#include <cstdlib>

#include "drivers/display/KFrameBuffers.h"
#include "drivers/framework/KConfig.h"

namespace {
constexpr auto RW = _KRegField::RW;
constexpr std::uint32_t kCrystalTolerance = 1'500;
constexpr std::int64_t kOneMs = -10'000; // relative, 100-ns ticks
constexpr int kPllTries = 100;
constexpr int kInterruptOffTries = 10'000;
constexpr std::uint32_t kMaskedInterrupts = 0xFFB3F;

void WriteByte(const KRegister& reg, std::uint32_t value) { reg.Write(value & 0xFF); }
// The mask is given unshifted: shift 4 with mask 3 replaces bits 5-4 and keeps the rest. Two
// callers must not change one register at the same time.
void WriteBits(const KRegister& reg, int shift, std::uint32_t mask, std::uint32_t value)
{
    reg.Write((reg.Read() & ~(mask << shift)) | ((value & mask) << shift));
}
} // namespace

int KColorRange::Map(const KColorRange& user, const KColorRange& reg, int value)
{
    // The default itself takes the lower segment, which ends exactly at reg.defaultValue. Contrast
    // 50 gives 0 + 128 * 50 / 100 = 64. The value must already be within the user range;
    // multiplying before dividing keeps the precision.
    if (value > user.defaultValue)
        return reg.defaultValue +
               (reg.maximum - reg.defaultValue) * (value - user.defaultValue) / (user.maximum - user.defaultValue);
    return reg.minimum +
           (reg.defaultValue - reg.minimum) * (value - user.minimum) / (user.defaultValue - user.minimum);
}

// ---- Timing generator ----

KTimingGenerator::KTimingGenerator(const KChipRegisterMap& map)
    : m_tglb(map.Register(KChipRegisterMap::TGLB)), m_tgctrl(map.Register(KChipRegisterMap::TGCTRL)),
      m_enable(m_tgctrl, 0, 1, RW), m_pointerReset(m_tgctrl, 1, 1, RW), m_clockInput(m_tgctrl, 3, 3, RW)
{
}

// table[0] is the number of bytes that follow it. They all go to the same register, so the pointer
// has to be reset by the 0-1-0 pulse first. The generator is left disabled; SelectVideoFormat
// enables it once the clock input is set.
void KTimingGenerator::Load(const std::uint8_t* table)
{
    m_enable.Write(0);
    m_pointerReset.Write(0);
    m_pointerReset.Write(1);
    m_pointerReset.Write(0);
    for (int i = 1; i <= table[0]; ++i)
        m_tglb.Write(table[i]);
}

// ---- PLL ----

KPll::KPll(const KChipRegisterMap& map)
    : m_map(map), m_fLo(map.Register(KChipRegisterMap::PLL_F_LO)), m_fHi(map.Register(KChipRegisterMap::PLL_F_HI)),
      m_xci(map.Register(KChipRegisterMap::PLL_XCI))
{
}

void KPll::Off()
{
    m_fLo.Write(0);
    m_fHi.Write(0);
    m_xci.Write(0);
}

void KPll::Program(std::uint32_t fin, std::uint32_t fout)
{
    if (fin == fout)
        return;
    // The multiplier is 12 * fout / fin, split into an integer part and a 16-bit fraction. For
    // 28,636,363 to 27,000,000: 81,000,000 / 7,159,090 is 11 with 2,250,010 left, which gives high
    // 80 and low 117, and PLL_XCI becomes 0x8B. The integer part has six bits, and fin must be at
    // least 4.
    const std::uint64_t out = std::uint64_t(fout / 4) * 12;
    const std::uint64_t in = fin / 4;
    const std::uint64_t integer = out / in;
    const std::uint64_t r = (out % in) * 256;
    const std::uint64_t high = r / in;
    const std::uint64_t low = (r % in) * 256 / in;
    m_fLo.Write(std::uint32_t(low & 0xFF));
    m_fHi.Write(std::uint32_t(high & 0xFF));
    m_xci.Write(0x80u | std::uint32_t(integer & 0x3F)); // PLL_X = 1, PLL_C = 0
    // The delay puts the thread to sleep, so Program may be called only where waiting is allowed.
    for (int tries = 0; tries < kPllTries && m_map.PLOCK.Read() == 1; ++tries) {
        m_map.PLOCK.Write(0);
        kmodel::KeDelayExecutionThread(kOneMs);
    }
}

// ---- Field scaler ----

namespace {
std::uint32_t Offset(bool even, std::uint32_t evenOffset, std::uint32_t oddOffset)
{
    return even ? evenOffset : oddOffset;
}
} // namespace

// The other-field registers are crossed over: the even scaler writes the vertical delay of the odd
// field, and the reverse. Both scalers therefore have to be computed before either field is
// complete.
KFieldScaler::KFieldScaler(const KChipRegisterMap& map, bool even)
    : m_map(map), m_even(even),
      m_crop(map.Register(Offset(even, KChipRegisterMap::E_CROP, KChipRegisterMap::O_CROP))),
      m_otherCrop(map.Register(Offset(even, KChipRegisterMap::O_CROP, KChipRegisterMap::E_CROP))),
      m_otherVdelayLo(map.Register(Offset(even, KChipRegisterMap::O_VDELAY_LO, KChipRegisterMap::E_VDELAY_LO))),
      m_vactiveLo(map.Register(Offset(even, KChipRegisterMap::E_VACTIVE_LO, KChipRegisterMap::O_VACTIVE_LO))),
      m_hdelayLo(map.Register(Offset(even, KChipRegisterMap::E_HDELAY_LO, KChipRegisterMap::O_HDELAY_LO))),
      m_hactiveLo(map.Register(Offset(even, KChipRegisterMap::E_HACTIVE_LO, KChipRegisterMap::O_HACTIVE_LO))),
      m_hscaleHi(map.Register(Offset(even, KChipRegisterMap::E_HSCALE_HI, KChipRegisterMap::O_HSCALE_HI))),
      m_hscaleLo(map.Register(Offset(even, KChipRegisterMap::E_HSCALE_LO, KChipRegisterMap::O_HSCALE_LO))),
      m_control(map.Register(Offset(even, KChipRegisterMap::E_CONTROL, KChipRegisterMap::O_CONTROL))),
      m_scloop(map.Register(Offset(even, KChipRegisterMap::E_SCLOOP, KChipRegisterMap::O_SCLOOP))),
      m_vscaleHi(map.Register(Offset(even, KChipRegisterMap::E_VSCALE_HI, KChipRegisterMap::O_VSCALE_HI))),
      m_vscaleLo(map.Register(Offset(even, KChipRegisterMap::E_VSCALE_LO, KChipRegisterMap::O_VSCALE_LO))),
      m_vtc(map.Register(Offset(even, KChipRegisterMap::E_VTC, KChipRegisterMap::O_VTC)))
{
}

void KFieldScaler::SetRects(Rect source, Rect destination)
{
    m_source = source;
    m_destination = destination;
}

// CROP: bits 7-6 VDELAY, 5-4 VACTIVE, 3-2 HDELAY, 1-0 HACTIVE (bits 9-8 of each).
void KFieldScaler::Compute(const KVideoFormat& f)
{
    const int w = m_destination.right - m_destination.left;
    const int h = m_destination.bottom - m_destination.top;
    // Horizontal.
    const int active = std::max(std::min(int(f.maxWidth), w), int(f.minWidth));
    int ratio = (active * f.totalWidth / f.maxWidth) * 4096 / active;
    // 4096 stands for a ratio of 1.0. The limits keep hscale between 0 and 0xDFFF, so it cannot
    // turn negative and fits the two scale bytes.
    ratio = std::clamp(ratio, 4096, 0xEFFF);
    const int hdelay = f.hDelay * 4096 / ratio;
    const int hscale = ratio - 4096;
    WriteBits(m_control, 4, 1, std::uint32_t(hdelay) & 1u); // CBSENSE
    WriteByte(m_hdelayLo, std::uint32_t(hdelay));
    WriteByte(m_hactiveLo, std::uint32_t(active));
    WriteBits(m_crop, 2, 3, std::uint32_t(hdelay) >> 8);
    WriteBits(m_crop, 0, 3, std::uint32_t(active) >> 8);
    WriteByte(m_hscaleHi, std::uint32_t(hscale) >> 8);
    WriteByte(m_hscaleLo, std::uint32_t(hscale));
    m_map.DVSIF_BIT6.Write(0);
    // Filters.
    const int hfilt = f.hFilterFlag == 1 ? 0 : (active < f.totalWidth / 7 ? 3 : 2);
    WriteBits(m_scloop, 3, 3, std::uint32_t(hfilt));
    WriteBits(m_scloop, 7, 1, 0);
    WriteBits(m_control, 7, 1, 0); // LNOTCH
    WriteBits(m_control, 5, 1, 1); // LDEC
    WriteBits(m_vscaleHi, 6, 1, 1); // COMB
    // Vertical.
    const int lines = std::max(std::min(int(f.fieldHeight), h), int(f.minFieldHeight));
    // The limits are tested from the last to the first, so a picture that meets several gets the
    // highest code. Width and lines must both be within the limits.
    int vfilt = 0;
    if (!m_verticalFilter)
        vfilt = 0;
    else if (f.filterWidth[2] >= active && f.filterHeight[2] >= lines)
        vfilt = 3;
    else if (f.filterWidth[1] >= active && f.filterHeight[1] >= lines)
        vfilt = 2;
    else if (f.filterWidth[0] >= active && f.filterHeight[0] >= lines)
        vfilt = 1;
    WriteBits(m_vtc, 0, 3, std::uint32_t(vfilt));
    // Filters 2 and 3 add 2 and 4 to the delay, and bit 0 is cleared: vDelay 23 with filter 3
    // gives 27, then 26.
    const int vdelay = (f.vDelay + (vfilt == 2 ? 2 : vfilt == 3 ? 4 : 0)) & ~1;
    WriteByte(m_otherVdelayLo, std::uint32_t(vdelay));
    WriteBits(m_otherCrop, 6, 3, std::uint32_t(vdelay) >> 8);
    const int vactive = 2 * lines;
    WriteByte(m_vactiveLo, std::uint32_t(vactive));
    WriteBits(m_crop, 4, 3, std::uint32_t(vactive) >> 8);
    const int vscale = (512 - lines * 512 / lines) & 0x1FFF;
    WriteBits(m_vscaleHi, 0, 0x1F, std::uint32_t(vscale) >> 8);
    WriteByte(m_vscaleLo, std::uint32_t(vscale));
}

// ---- DMA control ----

KDmaControl::KDmaControl(const KChipRegisterMap& map)
    : m_start(map.Register(KChipRegisterMap::RISC_STRT_ADD)), m_control(map.Register(KChipRegisterMap::GPIO_DMA_CTL)),
      m_fifoEnable(m_control, 0, 1, RW), m_riscEnable(m_control, 1, 1, RW), m_pktp(m_control, 2, 3, RW),
      m_pltp1(m_control, 4, 3, RW), m_pltp23(m_control, 6, 3, RW)
{
}

void KDmaControl::Start(std::uint32_t programAddress)
{
    m_pktp.Write(3);
    m_pltp1.Write(2);
    m_pltp23.Write(2);
    // RISC and FIFO are off while the start address changes. The FIFO is enabled first again, so
    // that it is running when the program begins. The address is cut to a multiple of 4: 0x1003
    // becomes 0x1000.
    m_riscEnable.Write(0);
    m_fifoEnable.Write(0);
    m_start.Write(programAddress & ~3u);
    m_fifoEnable.Write(1);
    m_riscEnable.Write(1);
}

void KDmaControl::Stop()
{
    m_riscEnable.Write(0);
    m_fifoEnable.Write(0);
}

// ---- Capture control ----

KCaptureControl::KCaptureControl(std::uint8_t* window, kmodel::DeviceObject* lowerDevice, KFrameBuffers& buffers)
    : m_lowerDevice(lowerDevice), m_buffers(buffers), m_format(*VideoFormatEntry(0))
{
    m_map = std::make_unique<KChipRegisterMap>(window);
    m_gpio = std::make_unique<KGpioBus>(window);
    m_pll = std::make_unique<KPll>(*m_map);
    m_timing = std::make_unique<KTimingGenerator>(*m_map);
    m_even = std::make_unique<KFieldScaler>(*m_map, true);
    m_odd = std::make_unique<KFieldScaler>(*m_map, false);
    m_dma = std::make_unique<KDmaControl>(*m_map);
    m_i2c = std::make_unique<KI2cMaster>(window, m_interruptStatus);

    _KPci pci(m_lowerDevice);
    std::uint32_t config = 0;
    if (pci.ReadDword(0x50, config))
        pci.WriteDword(0x50, (config & ~3u) | 1u);
    kmodel::KeDelayExecutionThread(kOneMs / 2);
    m_map->sreset.Write(0);
    m_map->PLL_TEST_BIT7.Write(1);
    m_map->PLL_TEST_BIT7.Write(0);
    // Masked before the status is cleared, so that no interrupt is delivered while old ones are
    // being wiped.
    m_map->intMask.Write(0);
    m_map->intStat.Write(0xFFFFFF);
    m_map->INT_MASK_ERRORS.Write(0xFF);
    m_map->DITH_FRAME.Write(0);
    m_gpio->SetGpioMode(0);
    m_map->wcUp.Write(0x4F);
    m_map->wcDown.Write(0xFF);
    m_map->IFORM_HACTIVE.Write(0);
    m_map->E_HSFMT.Write(m_map->O_HSFMT.Read());
    m_map->GAMMA.Write(1);
    m_map->RGB_DED.Write(1);
    m_map->EXT_FRMRATE.Write(0);
    // No saturation is cached yet, so ApplySaturation returns at once and the balance is just
    // stored. SetSaturation below then writes the registers, with zeros, because colour starts out
    // disabled.
    SetColorBalance(kBalanceUser.defaultValue);
    SetBrightness(kBrightnessUser.defaultValue);
    SetContrast(kContrastUser.defaultValue);
    SetHue(kHueUser.defaultValue);
    SetSaturation(kSaturationUser.defaultValue);
    m_map->E_CAGC.Write(0);
    m_map->O_CAGC.Write(0);
    m_map->E_CKILL.Write(1);
    m_map->O_CKILL.Write(1);
    m_map->CRUSH.Write(0);
}

KCaptureControl::~KCaptureControl()
{
    int tries = 0;
    // Writes 0 again until the mask reads back as off. A removed PCI device usually reads as all
    // ones, so the count is what ends the loop then, and the status is left alone.
    while (tries < kInterruptOffTries && (m_map->intMask.Read() & kMaskedInterrupts)) {
        m_map->intMask.Write(0);
        ++tries;
    }
    if (tries < kInterruptOffTries)
        m_map->intStat.Write(0xFFFFFFFF);
}

int KCaptureControl::SelectVideoFormat(int format)
{
    const KVideoFormat* entry = VideoFormatEntry(format);
    return entry ? SelectVideoFormat(*entry) : 0;
}

int KCaptureControl::SelectVideoFormat(const KVideoFormat& format)
{
    m_format = format;
    // Back to the normal clock first, so that the decoder does not run from the PLL while it is
    // switched off or reprogrammed. The PLL input is chosen once Program has done its waiting.
    m_timing->SetClockInput(KTimingGenerator::DecClk_Normal);
    const auto near = [&](std::uint32_t crystal) {
        return std::llabs(std::int64_t(format.crystal) - std::int64_t(crystal)) <= kCrystalTolerance;
    };
    // 28,636,000 is 363 off and counts as this crystal; 27,000,000 matches neither and is made by
    // the PLL from kCrystal0.
    if (near(kCrystal0)) {
        m_map->XTSEL.Write(1);
        m_pll->Off();
    } else if (near(kCrystal1)) {
        m_map->XTSEL.Write(2);
        m_pll->Off();
    } else {
        m_map->XTSEL.Write(1);
        m_pll->Program(kCrystal0, format.crystal);
        m_timing->SetClockInput(KTimingGenerator::DecClk_PLL);
    }
    const std::uint8_t* table = format.digital ? TimingGeneratorTable(format.timingTable) : nullptr;
    if (table) {
        m_map->DVSIF_2_0.Write(1);
        m_map->DVSIF_4_3.Write(0);
        m_timing->Load(table);
        // 64 gives 0, 48 gives 1, 32 gives 2, 16 gives 3.
        const auto code = std::uint32_t((64 - std::clamp<int>(format.lineTiming, 16, 64)) / 16);
        m_map->E_LINE_TIMING.Write(code);
        m_map->O_LINE_TIMING.Write(code);
        m_timing->SetClockInput(KTimingGenerator::DecClk_GPCLK);
        m_map->DVSIF_BIT5.Write(0);
        m_timing->SetEnable(true);
    } else {
        m_map->E_LINE_TIMING.Write(0);
        m_map->O_LINE_TIMING.Write(0);
        m_map->DVSIF_2_0.Write(0);
    }
    m_map->RANGE.Write(0);
    // The total has ten bits: 525 is 0x20D, written as 0x0D and 2. A larger one leaves the
    // registers as they were.
    if (format.vTotal <= 1023) {
        m_map->vtotalLo.Write(format.vTotal & 0xFF);
        WriteBits(m_map->vtotalHi, 0, 3, format.vTotal >> 8);
    }
    m_map->adelay.Write(format.aDelay);
    m_map->bdelay.Write(format.bDelay);
    m_map->E_VSCALE_COMB.Write(format.comb ? 1 : 0);
    m_map->E_VSCALE_BIT7.Write(0);
    m_map->O_VSCALE_BIT7.Write(0);
    m_map->E_INT.Write(1);
    m_map->O_INT.Write(1);
    // Takes effect at the next Compute, so the scalers keep their old settings until
    // SetCaptureWindow is called.
    m_even->SetVerticalFilter(true);
    m_odd->SetVerticalFilter(true);
    SetColorEnable(true);
    m_map->FORMAT.Write(format.iformFormat);
    ApplySaturation();
    return 0;
}

void KCaptureControl::SetColorFormat(int code)
{
    // Only the 4-bit codes: -1 and 16 would be masked to other formats.
    if (code < 0 || code > 15)
        return;
    m_map->COLOR_EVEN.Write(std::uint32_t(code));
    m_map->COLOR_ODD.Write(std::uint32_t(code));
}

void KCaptureControl::SetCaptureWindow(int resolution)
{
    KFieldScaler::Rect rect{0, 0, 720, 480};
    if (resolution == 4)
        rect = {0, 0, 640, 480};
    else if (resolution == 6)
        rect = {0, 0, 720, 576};
    else if (resolution == 7)
        rect = {0, 0, 768, 576};
    for (KFieldScaler* scaler : {m_even.get(), m_odd.get()}) {
        scaler->SetRects(rect, rect);
        scaler->Compute(m_format);
    }
}

// Each setter judges its own value, so one that is out of range does not hold back the others.
void KCaptureControl::SetChipColor(int brightness, int contrast, int hue, int saturation)
{
    SetBrightness(brightness);
    SetContrast(contrast);
    SetHue(hue);
    SetSaturation(saturation);
}

namespace {
// A colour control: refused outside its user range, nothing written when the
// value is the cached one.
template <class Apply>
bool SetControl(int value, const KColorRange& user, std::optional<int>& cache, Apply apply)
{
    if (!user.Contains(value))
        return false;
    // An empty cache differs from any value, so the first call writes. The value is stored before
    // apply runs, because ApplySaturation reads it back from the cache.
    if (cache != value) {
        cache = value;
        apply();
    }
    return true;
}
} // namespace

bool KCaptureControl::SetBrightness(int value)
{
    return SetControl(value, kBrightnessUser, m_brightness, [&] {
        WriteByte(m_map->bright, std::uint32_t(KColorRange::Map(kBrightnessUser, kBrightnessRegister, value)));
    });
}

bool KCaptureControl::SetContrast(int value)
{
    return SetControl(value, kContrastUser, m_contrast, [&] {
        // The register value has nine bits: 237 maps to 303, which is 0x12F, so 0x2F goes into the
        // low byte and 1 into the top bit of both fields.
        const auto reg = std::uint32_t(KColorRange::Map(kContrastUser, kContrastRegister, value));
        WriteByte(m_map->contrastLo, reg);
        m_map->E_CON_MSB.Write(reg >> 8);
        m_map->O_CON_MSB.Write(reg >> 8);
    });
}

bool KCaptureControl::SetHue(int value)
{
    return SetControl(value, kHueUser, m_hue, [&] {
        WriteByte(m_map->hue, std::uint32_t(KColorRange::Map(kHueUser, kHueRegister, value)));
    });
}

bool KCaptureControl::SetSaturation(int value)
{
    return SetControl(value, kSaturationUser, m_saturation, [&] { ApplySaturation(); });
}

bool KCaptureControl::SetColorBalance(int value)
{
    if (!kBalanceUser.Contains(value))
        return false;
    m_balance = value;
    ApplySaturation();
    return true;
}

void KCaptureControl::SetColorEnable(bool on)
{
    m_colorEnable = on;
    ApplySaturation();
}

void KCaptureControl::ApplySaturation()
{
    if (!m_saturation)
        return;
    const int balance = m_balance.value_or(0);
    int u = KColorRange::Map(kSaturationUser, kSaturationURegister, *m_saturation);
    int v = KColorRange::Map(kSaturationUser, kSaturationVRegister, *m_saturation);
    // Balance moves the two gains in opposite directions: saturation 100 with balance 50 gives u =
    // 128 + 64 = 192 and v = 64. With saturation 0 and balance 100, v would be -128, which the
    // clamp turns into 0.
    u += kSaturationURegister.defaultValue * balance / 100;
    v -= kSaturationVRegister.defaultValue * balance / 100;
    u = std::clamp(u, 0, 511);
    v = std::clamp(v, 0, 511);
    // Colour off writes zeros but keeps the cached saturation and balance, so that turning it on
    // brings them back.
    if (!m_colorEnable)
        u = v = 0;
    WriteByte(m_map->satULo, std::uint32_t(u));
    WriteByte(m_map->satVLo, std::uint32_t(v));
    m_map->E_SAT_U_MSB.Write(std::uint32_t(u) >> 8);
    m_map->O_SAT_U_MSB.Write(std::uint32_t(u) >> 8);
    m_map->E_SAT_V_MSB.Write(std::uint32_t(v) >> 8);
    m_map->O_SAT_V_MSB.Write(std::uint32_t(v) >> 8);
}

void KCaptureControl::SetCoring(int level)
{
    if (level >= 0 && level <= 3)
        m_map->CORE.Write(std::uint32_t(level));
}

void KCaptureControl::StartCapture()
{
    if (!m_buffers.SetUp())
        return;
    // Old status is cleared before the interrupts are let in, and the DMA starts last, when
    // capture is fully set up.
    m_dma->Stop();
    m_map->intStat.Write(0xFFFFFF);
    m_map->INT_MASK_RISCI.Write(1);
    m_map->INT_MASK_GPINT.Write(1);
    m_map->INT_MASK_I2CDONE.Write(1);
    m_map->CAPTURE_EVEN.Write(1);
    m_map->CAPTURE_ODD.Write(1);
    m_map->CAPTURE_VBI_EVEN.Write(0);
    m_map->CAPTURE_VBI_ODD.Write(0);
    m_map->DITH_FRAME.Write(1);
    m_dma->Start(m_buffers.ProgramAddress());
}

void KCaptureControl::StopCapture()
{
    // GPINT and I2CDONE are not masked here, so stopping capture does not cut off those two
    // interrupts.
    m_map->INT_MASK_RISCI.Write(0);
    m_dma->Stop();
    m_map->CAPTURE_EVEN.Write(0);
    m_map->CAPTURE_ODD.Write(0);
    m_map->DITH_FRAME.Write(0);
}
