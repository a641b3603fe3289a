#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "outside/kernel/Kernel.h"

// The capture board's I/O controller on a chip's GPIO pins 11 to 23, as the
// chip drives them:
//   11 strobe: a transfer is the strobe driven low for at least
//      kTransferWrites writes of the same pin levels in a row, then high
//      again (a low period with any other pin change between is no
//      transfer);
//   12 byte select: driven by the chip for an output transfer (0 low byte,
//      1 high byte); when the chip leaves it an input, the controller puts
//      on it the bank of the input byte it shows on the bus;
//   13 direction: high for an output transfer, low for an input one;
//   15 mode: low in mode 1 (watchdog armed), high in mode 0;
//   16 to 23 data bus: read by the controller when the chip drives it,
//      else driven by the controller with the inverted sensor byte of the
//      bank it shows (the sensor lines are active low).
// At the strobe's rising edge after a transfer, by the lines at its falling
// edge: direction high, select 0: the bus byte is the low byte of the next
// output word; select 1: the high byte, and the word becomes the relay
// states. Direction low, select 1: the input is acknowledged and the other
// bank is shown. Direction low, select 0: the controller enters the mode
// the mode line gives. Every falling edge of the strobe with direction low
// and select 1 (a watchdog pulse, and the start of each acknowledge) pulses
// the watchdog; in mode 1 a watchdog not pulsed for `watchdogTicks` counts
// an expiry and nothing more.
namespace hwmodel {

class IoControllerModel {
public:
    static constexpr int kTransferWrites = 10;
    static constexpr std::uint32_t kStrobe = 1u << 11, kSelect = 1u << 12, kDirection = 1u << 13, kMode = 1u << 15;
    static constexpr std::uint32_t kBusPins = 0xFFu << 16;

    IoControllerModel(kmodel::Kernel& kernel, std::int64_t watchdogTicks);
    ~IoControllerModel();
    IoControllerModel(const IoControllerModel&) = delete;
    IoControllerModel& operator=(const IoControllerModel&) = delete;

    // The chip drove its pins (levels of the pins it drives, and which).
    void Driven(std::uint32_t levels, std::uint32_t outputEnable);
    // What the controller puts on the pins the chip does not drive, as the
    // chip reads them.
    std::uint32_t Inputs();

    void SetSensors(std::uint16_t bits);
    std::uint16_t Relays() const;
    // Every relay word in the order it was completed.
    std::vector<std::uint16_t> RelayWords() const;
    // For every acknowledged input, what the chip last read of the bus
    // before it, as (bank << 8) | sensor byte, in order.
    std::vector<std::uint16_t> AcknowledgedInputs() const;
    int Mode() const;
    std::vector<int> ModeChanges() const;
    int WatchdogPulses() const;
    int WatchdogExpiries() const;
    int Bank() const;

private:
    void PulseWatchdogLocked();
    void ArmWatchdogLocked();

    kmodel::Kernel& m_kernel;
    const std::int64_t m_watchdogTicks;
    mutable std::mutex m_lock;
    std::uint32_t m_levels = 0;
    std::uint32_t m_enable = 0;
    bool m_strobeLow = false;
    std::uint32_t m_linesAtFall = 0;
    int m_lowWrites = 0;
    bool m_disturbed = false;
    std::uint16_t m_sensors = 0;
    int m_bank = 0;
    std::uint16_t m_lastShown = 0;
    std::uint8_t m_lowByte = 0;
    std::uint16_t m_relays = 0;
    std::vector<std::uint16_t> m_relayWords;
    std::vector<std::uint16_t> m_acknowledged;
    int m_mode = 0;
    std::vector<int> m_modeChanges;
    int m_pulses = 0;
    int m_expiries = 0;
    kmodel::VirtualClock::EventId m_watchdogEvent = 0;
};

} // namespace hwmodel
