#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "outside/kernel/Kernel.h"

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

// DSTATUS bits.
inline constexpr std::uint32_t DSTATUS_PRES = 1u << 7;
inline constexpr std::uint32_t DSTATUS_PLOCK = 1u << 2;
// INT_STAT bits.
inline constexpr std::uint32_t INT_VSYNC = 1u << 1;
inline constexpr std::uint32_t INT_GPINT = 1u << 9;
inline constexpr std::uint32_t INT_RISCI = 1u << 11;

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
};

class CaptureChipModel : public kmodel::RegisterDevice {
public:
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

    // The stored value of an aligned register (no side effects).
    std::uint32_t Peek(std::uint32_t offset) const;
    // The 32-bit values written to the aligned register, oldest first (the
    // last 64 are kept per register).
    std::vector<std::uint32_t> Writes(std::uint32_t offset) const;
    int Resets() const;
    // Interrupts delivered to the line so far.
    int InterruptsRaised() const;
    bool LineActive() const;

private:
    void ResetLocked();
    // Delivers the line later on the clock, never from inside a register access.
    void ScheduleLineLocked();
    void DeliverLine();
    std::uint32_t GpioLevelsLocked();

    kmodel::Kernel& m_kernel;
    const std::uint32_t m_vector;
    mutable std::mutex m_lock;
    ChipSurroundings* m_surroundings = nullptr;
    std::array<std::uint32_t, kChipWindowBytes / 4> m_registers{};
    std::map<std::uint32_t, std::vector<std::uint32_t>> m_writes;
    int m_resets = 0;
    int m_raised = 0;
    bool m_lineScheduled = false;
    bool m_pllLost = false;
    bool m_pllSticky = false;
    kmodel::VirtualClock::EventId m_lineEvent = 0;
};

} // namespace hwmodel
