#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "drivers/display/KChipRegisterMap.h"
#include "drivers/display/KGpioBus.h"
#include "drivers/display/KI2cMaster.h"
#include "drivers/display/KVideoFormat.h"
#include "outside/kernel/Objects.h"

class KFrameBuffers;

// A colour control's range: minimum, maximum and default.
struct KColorRange {
    int minimum;
    int maximum;
    int defaultValue;
    bool Contains(int value) const { return value >= minimum && value <= maximum; }
    // The piecewise linear map through (user minimum, register minimum),
    // (user default, register default) and (user maximum, register maximum).
    static int Map(const KColorRange& user, const KColorRange& reg, int value);
};

// The timing generator of the digital video port (TGLB, TGCTRL).
class KTimingGenerator {
public:
    enum ClockInput { DecClk_Normal = 0, DecClk_PLL = 1, DecClk_GPCLK = 2, DecClk_invGPCLK = 3 };
    explicit KTimingGenerator(const KChipRegisterMap& map);
    void SetClockInput(ClockInput input) { m_clockInput.Write(input); }
    void SetEnable(bool on) { m_enable.Write(on ? 1 : 0); }
    // Resets the table pointer and loads the table's bytes.
    void Load(const std::uint8_t* table);

private:
    const KRegister m_tglb, m_tgctrl;
    const _KRegField m_enable, m_pointerReset, m_clockInput;
};

// The PLL: PLL_F_LO, PLL_F_HI and PLL_XCI (bit 7 PLL_X, bit 6 PLL_C, bits 5-0
// the integer part).
class KPll {
public:
    explicit KPll(const KChipRegisterMap& map);
    void Off();
    // Programs fout from fin (nothing when equal), then waits for the lock:
    // up to 100 tries of 1 ms while PLOCK reads 1.
    void Program(std::uint32_t fin, std::uint32_t fout);

private:
    const KChipRegisterMap& m_map;
    const KRegister m_fLo, m_fHi, m_xci;
};

// One field's scaler.
class KFieldScaler {
public:
    struct Rect {
        int left, top, right, bottom;
    };
    KFieldScaler(const KChipRegisterMap& map, bool even);
    void SetRects(Rect source, Rect destination);
    void SetVerticalFilter(bool on) { m_verticalFilter = on; }
    // Writes the scaler's registers for the format entry.
    void Compute(const KVideoFormat& format);

private:
    const KChipRegisterMap& m_map;
    const bool m_even;
    const KRegister m_crop, m_otherCrop, m_otherVdelayLo, m_vactiveLo, m_hdelayLo, m_hactiveLo, m_hscaleHi,
        m_hscaleLo, m_control, m_scloop, m_vscaleHi, m_vscaleLo, m_vtc;
    Rect m_source{0, 0, 720, 480};
    Rect m_destination{0, 0, 720, 480};
    bool m_verticalFilter = true;
};

// RISC_STRT_ADD and the DMA bits of GPIO_DMA_CTL.
class KDmaControl {
public:
    explicit KDmaControl(const KChipRegisterMap& map);
    void Start(std::uint32_t programAddress);
    void Stop();

private:
    const KRegister m_start, m_control;
    const _KRegField m_fifoEnable, m_riscEnable, m_pktp, m_pltp1, m_pltp23;
};

// The display board capture chip's layer: register map, crystal and PLL,
// digital port timing, scalers, colour controls, GPIO bus, DMA control and
// I2C master. Commands run at PASSIVE_LEVEL; the register fields are
// read-modify-writes without a lock of their own.
class KCaptureControl {
public:
    static constexpr std::uint32_t kCrystal0 = 28'636'363;
    static constexpr std::uint32_t kCrystal1 = 35'468'950;
    static constexpr KColorRange kHueUser{-9000, 8930, 0}, kHueRegister{-128, 127, 0};
    static constexpr KColorRange kBrightnessUser{-4625, 4589, 750}, kBrightnessRegister{-128, 127, 0};
    static constexpr KColorRange kContrastUser{0, 237, 100}, kContrastRegister{0, 303, 128};
    static constexpr KColorRange kSaturationUser{0, 202, 100}, kSaturationURegister{0, 259, 128},
        kSaturationVRegister{0, 259, 128};
    static constexpr KColorRange kBalanceUser{-100, 100, 0};

    // Builds the sub-objects and initialises the chip.
    KCaptureControl(std::uint8_t* window, kmodel::DeviceObject* lowerDevice, KFrameBuffers& buffers);
    // Interrupts off, sub-objects deleted.
    ~KCaptureControl();
    KCaptureControl(const KCaptureControl&) = delete;
    KCaptureControl& operator=(const KCaptureControl&) = delete;

    int SelectVideoFormat(int format);
    // The same for an entry outside the table.
    int SelectVideoFormat(const KVideoFormat& format);
    const KVideoFormat& VideoFormat() const { return m_format; }

    // 0 to 15; other codes change nothing.
    void SetColorFormat(int code);
    void SetCaptureWindow(int resolution);
    void SetChipColor(int brightness, int contrast, int hue, int saturation);
    // Each control: false, nothing changed, when the value is outside its user range.
    bool SetBrightness(int value);
    bool SetContrast(int value);
    bool SetHue(int value);
    bool SetSaturation(int value);
    bool SetColorBalance(int value);
    void SetColorEnable(bool on);
    void SetCoring(int level);
    void StartCapture();
    void StopCapture();

    KChipRegisterMap& Registers() { return *m_map; }
    KGpioBus& Gpio() { return *m_gpio; }
    KI2cMaster& I2c() { return *m_i2c; }
    KFrameBuffers& Buffers() { return m_buffers; }
    // Kept by the interrupt service routine: the last status it read.
    std::atomic<std::uint32_t>& InterruptStatus() { return m_interruptStatus; }
    std::atomic<std::uint32_t>& InterruptMask() { return m_interruptMask; }

private:
    void ApplySaturation();

    kmodel::DeviceObject* m_lowerDevice;
    KFrameBuffers& m_buffers;
    KVideoFormat m_format;
    std::atomic<std::uint32_t> m_interruptStatus{0};
    std::atomic<std::uint32_t> m_interruptMask{0};
    std::unique_ptr<KChipRegisterMap> m_map;
    std::unique_ptr<KGpioBus> m_gpio;
    std::unique_ptr<KPll> m_pll;
    std::unique_ptr<KTimingGenerator> m_timing;
    std::unique_ptr<KFieldScaler> m_even, m_odd;
    std::unique_ptr<KDmaControl> m_dma;
    std::unique_ptr<KI2cMaster> m_i2c;
    // Cached user values: none at first, so the first set always writes.
    std::optional<int> m_brightness, m_contrast, m_hue, m_saturation, m_balance;
    bool m_colorEnable = false;
};
