#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"

// One capture chip behind a 4 KB register window: the interrupt status and
// mask with the level-sensitive line, the decoder status, the software reset,
// the 24 GPIO pins on which board peripherals attach, and every other
// register kept as written. Every write is logged per register so tests can
// read what the driver programmed.
namespace hwmodel {

inline constexpr std::uint32_t kChipWindowBytes = 0x1000;

// Register offsets.
inline constexpr std::uint32_t DSTATUS = 0x000;
inline constexpr std::uint32_t SRESET = 0x07C;
inline constexpr std::uint32_t COLOR_FMT = 0x0D4;
inline constexpr std::uint32_t CAP_CTL = 0x0DC;
inline constexpr std::uint32_t INT_STAT = 0x100;
inline constexpr std::uint32_t INT_MASK = 0x104;
inline constexpr std::uint32_t GPIO_DMA_CTL = 0x10C;
inline constexpr std::uint32_t RISC_STRT_ADD = 0x114;
inline constexpr std::uint32_t GPIO_OUT_EN = 0x118;
inline constexpr std::uint32_t RISC_COUNT = 0x120;
inline constexpr std::uint32_t GPIO_DATA = 0x200;
// The digital video port, its timing generator, the PLL and the I2C master.
inline constexpr std::uint32_t TGLB = 0x080;
inline constexpr std::uint32_t TGCTRL = 0x084;
inline constexpr std::uint32_t PLL_F_LO = 0x0F0;
inline constexpr std::uint32_t PLL_F_HI = 0x0F4;
inline constexpr std::uint32_t PLL_XCI = 0x0F8;
inline constexpr std::uint32_t DVSIF = 0x0FC;
inline constexpr std::uint32_t I2C = 0x110;

// DSTATUS bits.
inline constexpr std::uint32_t DSTATUS_PRES = 1u << 7;
inline constexpr std::uint32_t DSTATUS_PLOCK = 1u << 2;
// INT_STAT bits.
inline constexpr std::uint32_t INT_VSYNC = 1u << 1;
inline constexpr std::uint32_t INT_GPINT = 1u << 9;
inline constexpr std::uint32_t INT_RISCI = 1u << 11;
inline constexpr std::uint32_t INT_I2CDONE = 1u << 8;
inline constexpr std::uint32_t INT_RACK = 1u << 25;
// I2C register bits.
inline constexpr std::uint32_t I2C_MODE = 1u << 7;
inline constexpr std::uint32_t I2C_RATE = 1u << 6;
inline constexpr std::uint32_t I2C_NOSTOP = 1u << 5;
inline constexpr std::uint32_t I2C_NOSTART = 1u << 4;
inline constexpr std::uint32_t I2C_W3B = 1u << 2;

// What a device on the chip's I2C bus did with a transfer.
enum class I2cAnswer { Acknowledged, NotAcknowledged, Silent };

inline constexpr std::uint32_t kGpioPins = 0x00FFFFFF;

// What the chip sees of the board around it.
class ChipSurroundings {
public:
    virtual ~ChipSurroundings() = default;
    // The pins the chip drives changed: their levels and the output enables.
    virtual void GpioDriven(std::uint32_t levels, std::uint32_t outputEnable) = 0;
    // Levels the board puts on the pins (only those not driven by the chip
    // count).
    virtual std::uint32_t GpioInputs() = 0;
    // Video present at the selected input.
    virtual bool VideoPresent() = 0;
    // The camera at the selected input, or -1.
    virtual int SelectedCamera() = 0;
    // The digital video port (selected by DVSIF bits 0 to 2 = 1): fills
    // `count` bytes of picture line `line` from byte `offset`; false when
    // nothing drives the port.
    virtual bool DigitalPortBytes(int line, std::uint32_t offset, std::uint8_t* out, std::uint32_t count)
    {
        return false;
    }
    // The field interval of the picture on the digital port, in 100-ns
    // ticks; 0 when the port has no timing of its own.
    virtual std::int64_t DigitalFieldTicks() { return 0; }
    // One I2C transfer: `bytes` as sent (the address first); a read
    // (address bit 0 set) returns its byte in `readByte`. Without a device
    // nothing acknowledges.
    virtual I2cAnswer I2cTransfer(const std::uint8_t* bytes, int count, std::uint8_t* readByte)
    {
        return I2cAnswer::NotAcknowledged;
    }
    // A field began (parity 0 even, 1 odd); called outside the chip's lock.
    virtual void FieldStarted(int parity) { (void)parity; }
};

// Fields: the chip's crystal gives a field every 166,833 ticks of 100 ns
// under NTSC (IFORM 0x004 bits 0 to 2 not 3) and every 200,000 under PAL
// (bits 0 to 2 = 3), even and odd alternating, whether or not a camera is
// present; each field start sets VSYNC. Tests may add jitter and override
// the next intervals. Within a field of interval P starting at F:
//   F                    VSYNC;
//   F + kActiveStart     the first active line: the field's lines begin;
//   F + P - kActiveEnd   the last active line ends.
// (NTSC 20 blanking lines of 63.6 us before the active lines and 3 after
// them; PAL 25 and 3 lines of 64 us.)
//
// DMA program engine (runs while GPIO_DMA_CTL bits 0 and 1 are both set; it
// starts at RISC_STRT_ADD when they become set):
// - SYNC (0x8, two words) without RESYNC (bit 15) waits for the first active
//   line of a field that CAP_CTL captures (bit 0 even, bit 1 odd); the
//   field's source lines start again at line 0. SYNC with RESYNC waits for
//   the end of a field's active lines. IRQ (bit 24) sets RISCI when the
//   SYNC passes. The FIFO codes (FM1 0x6, FM3 0xE, VRO 0xC, VRE 0x4) are
//   accepted alike. From the digital port every SYNC (status 0, VRO, VRE)
//   waits for the first active line of a captured field, and VRO makes the
//   field's lines the odd ones of the frame; FM1 and FM3 pass at once.
// - WRITE (0x1: word, target), WRITE123 (0x9: word, counts, three targets)
//   and WRITE1S23 (0xB: word, counts, luma target) copy the source line:
//   SOL starts the line, EOL ends it; counts in bits 0 to 11 (luma or packed)
//   and, in the counts word, bits 0 to 11 (Cb) and 16 to 27 (Cr).
// - JUMP (0x7: word, target).
// - Any other word halts the engine (counted, no interrupt); a write outside
//   the bus-memory block it falls in is refused and counted as stray.
// Everything a field's program writes lands at its first active line.
//
// Source: each line of luma (or of a packed picture) begins with a 16-byte
// stamp: 0xA5, camera (0xFF without video), frame counter (u32, fields / 2),
// capture time (u64, ticks of the field start), field parity, line number
// (low byte); the other luma or packed bytes are 0x10 + 12 x camera, Cb
// bytes 0x80 + camera and Cr bytes 0x80 - camera. Without video the picture
// is black (0x10, chroma 0x80). With the digital port selected (DVSIF bits 0
// to 2 = 1) the source is the port's picture instead, at the port's field
// interval when it gives one: a field taken by a SYNC VRO carries the odd
// frame lines (2 x field line + 1), any other the even ones; SYNC FM1 and
// FM3 then pass without waiting for a field.
//
// Digital port and clock: TGCTRL bit 1 going from 1 to 0 resets the timing
// generator's table pointer and each TGLB write loads the next byte (kept
// for tests). A write of PLL_XCI with a non-zero integer part unlocks the PLL
// for 3 ms of model time: DSTATUS PLOCK reads 1 until a write of 0 after
// that. Other registers (DVSIF, IFORM XTSEL, 0x058) are kept as written.
//
// I2C master (0x110, MODE bit 7 set): a write starts a transfer of I2CDB0 to
// I2CDB2 (W3B), I2CDB0 and I2CDB1 (a write of two bytes), or I2CDB0 alone
// when its bit 0 asks a read. It takes its bus time on the clock (9 bits a
// byte and 2 for start and stop, at 400 kHz with RATE, else 100 kHz), then
// sets I2CDONE, and RACK when a device acknowledged (a read's byte lands in
// I2CDB2); a silent bus sets nothing.
class CaptureChipModel : public kmodel::RegisterDevice {
public:
    static constexpr std::int64_t kNtscFieldTicks = 166'833;
    static constexpr std::int64_t kPalFieldTicks = 200'000;
    static constexpr int kStampBytes = 16;
    // Blanking before and after a field's active lines, by standard (0 NTSC, 1 PAL).
    static constexpr std::int64_t kActiveStart[2] = {12'711, 16'000};
    static constexpr std::int64_t kActiveEnd[2] = {1'907, 1'920};

    // `vector` is the interrupt vector the chip's line reaches.
    CaptureChipModel(kmodel::Kernel& kernel, std::uint32_t vector);
    ~CaptureChipModel() override;
    CaptureChipModel(const CaptureChipModel&) = delete;
    CaptureChipModel& operator=(const CaptureChipModel&) = delete;

    void SetSurroundings(ChipSurroundings* surroundings);

    std::uint32_t ReadRegister(std::uint32_t offset, int width) override;
    void WriteRegister(std::uint32_t offset, int width, std::uint32_t value) override;

    // Sets status bits as the chip's own events do; the line is raised when
    // a set bit is enabled in INT_MASK.
    void SignalInterrupt(std::uint32_t bits);
    // A PLL lock loss: sticky keeps the bit set through writes that clear it.
    void SetPllLockLoss(bool lost, bool sticky);

    // Each following field interval varies by up to +/- `ticks` (deterministic).
    void SetJitter(std::int64_t ticks);
    // The next intervals, in order, replace the standard's.
    void OverrideNextFields(std::vector<std::int64_t> intervals);
    std::int64_t Fields() const;
    int Halts() const;
    int StrayWrites() const;
    bool EngineWaiting() const;

    // The stored value of an aligned register (no side effects).
    std::uint32_t Peek(std::uint32_t offset) const;
    // The 32-bit values written to the aligned register, oldest first (the
    // last 64 are kept per register).
    std::vector<std::uint32_t> Writes(std::uint32_t offset) const;
    // How many writes the aligned register received in all.
    std::int64_t WriteCount(std::uint32_t offset) const;
    int Resets() const;
    // Bytes loaded into the timing generator since its last pointer reset.
    std::vector<std::uint8_t> TimingTable() const;
    // I2C transfers started so far.
    int I2cTransfers() const;
    // With timing on, the host time the delivering thread spends in the
    // interrupts this chip raises (from raising the line to the end of the
    // deferred calls the service routines queued) and in writing pictures,
    // in nanoseconds of the host's steady clock, which is cheap to read;
    // each timed span also holds one reading of that clock.
    void SetTiming(bool on);
    std::int64_t InterruptNanoseconds() const;
    std::int64_t PictureNanoseconds() const;
    std::int64_t TimedInterrupts() const;
    std::int64_t TimedPictures() const;
    // With register timing on, the host time of each register access made
    // while this chip's interrupt is being delivered (the model's emulation
    // of the access: the chip's state, its peripherals and the write log),
    // with the cost of the clock's reading, measured in place, taken out;
    // and the count of those accesses.
    void SetRegisterTiming(bool on);
    std::int64_t RegisterNanoseconds() const;
    std::int64_t RegisterAccesses() const;
    // Interrupts delivered to the line so far.
    int InterruptsRaised() const;
    // Fields of `camera` (0 to 15) the chip wrote whole so far, each ended by
    // its program's interrupt: one a picture of the field kind, two of the
    // frame kind.
    std::int64_t PicturesOf(int camera) const;
    bool LineActive() const;

private:
    void ResetLocked();
    // Delivers the line later on the clock, never from inside a register access.
    void ScheduleLineLocked();
    void DeliverLine();
    std::uint32_t GpioLevelsLocked();
    void ScheduleFieldLocked();
    void OnField();
    // The first active line of a field, and the end of its active lines.
    void OnActiveStart(int parity, std::int64_t fieldStart);
    void OnActiveEnd();
    bool PalLocked() const;
    void DmaControlChangedLocked(std::uint32_t before);
    // Runs the program until it waits at a SYNC or halts; `pass` lets one
    // SYNC of that kind pass.
    enum class SyncPoint { None, ActiveStart, ActiveEnd };
    void RunEngineLocked(SyncPoint pass);
    void HaltLocked();
    void SourceBytes(std::uint8_t* out, std::uint32_t count, int plane);
    bool DigitalPortLocked() const;
    void StartI2cLocked(std::uint32_t value);
    void FinishI2c(std::vector<std::uint8_t> bytes);

    kmodel::Kernel& m_kernel;
    const std::uint32_t m_vector;
    mutable std::mutex m_lock;
    ChipSurroundings* m_surroundings = nullptr;
    std::array<std::uint32_t, kChipWindowBytes / 4> m_registers{};
    // A register's last writes in a ring, made at its first write.
    static constexpr std::size_t kWritesKept = 64;
    struct WriteLog {
        std::array<std::uint32_t, kWritesKept> last{};
        std::int64_t count = 0;
    };
    std::array<std::unique_ptr<WriteLog>, kChipWindowBytes / 4> m_writes;
    int m_resets = 0;
    int m_raised = 0;
    bool m_lineScheduled = false;
    bool m_pllLost = false;
    bool m_pllSticky = false;
    kmodel::VirtualClock::EventId m_lineEvent = 0;
    std::vector<std::uint8_t> m_timingTable;
    std::int64_t m_pllLockAt = 0;
    int m_i2cTransfers = 0;
    bool m_i2cBusy = false;
    kmodel::VirtualClock::EventId m_i2cEvent = 0;
    std::atomic<bool> m_timing{false};
    std::atomic<bool> m_registerTiming{false};
    std::atomic<std::int64_t> m_interruptNs{0};
    std::atomic<std::int64_t> m_interrupts{0};
    std::atomic<std::int64_t> m_pictureNs{0};
    std::atomic<std::int64_t> m_picturesTimed{0};
    std::atomic<std::int64_t> m_registerNs{0};
    std::atomic<std::int64_t> m_registerAccesses{0};

    enum class Engine { Off, Waiting, Halted };
    kmodel::VirtualClock::EventId m_fieldEvent = 0;
    kmodel::VirtualClock::EventId m_activeStartEvent = 0;
    kmodel::VirtualClock::EventId m_activeEndEvent = 0;
    std::int64_t m_nextField = 0;
    std::int64_t m_fields = 0;
    std::int64_t m_jitter = 0;
    std::uint64_t m_random = 0x9E3779B97F4A7C15ull;
    std::vector<std::int64_t> m_overrides;
    Engine m_engine = Engine::Off;
    std::uint32_t m_pc = 0;
    int m_halts = 0;
    int m_strays = 0;
    // The field the engine writes: its camera, stamp values and line position.
    int m_camera = -1;
    std::array<std::int64_t, 16> m_pictures{};
    std::int64_t m_fieldTime = 0;
    int m_parity = 0;
    std::uint32_t m_line = 0;
    std::uint32_t m_linePos = 0;
    bool m_portOddLines = false;
};

// The PCI slot of a capture chip: vendor, device and class of the chip
// family, interrupt line `vector` on INTA, and the translated interrupt and
// memory (register window at `window`) resources, each unless left out.
kmodel::PciSlotConfig CaptureChipSlot(std::uint64_t window, std::uint32_t vector, bool interruptResource = true,
                                      bool memoryResource = true);

} // namespace hwmodel
