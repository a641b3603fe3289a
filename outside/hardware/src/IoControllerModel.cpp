/*
 * Simulates an I/O controller that is operated entirely through strobed pins. The lines are
 * latched when the strobe falls, and when it rises again the latched direction and select lines
 * decide whether a relay byte, an input acknowledgement or a mode change took place. Inputs
 * presents one bank of eight sensors at a time, and an acknowledgement moves on to the other bank.
 * In mode 1 a watchdog on the virtual clock has to be pulsed in time, or an expiry is counted.
 */
#include "outside/hardware/IoControllerModel.h"

namespace hwmodel {

IoControllerModel::IoControllerModel(kmodel::Kernel& kernel, std::int64_t watchdogTicks)
    : m_kernel(kernel), m_watchdogTicks(watchdogTicks)
{
}

IoControllerModel::~IoControllerModel()
{
    // The watchdog callback uses this and takes m_lock, so events are held before locking and the
    // pending one is cancelled.
    const auto hold = m_kernel.Clock().HoldEvents();
    std::lock_guard lock(m_lock);
    if (m_watchdogEvent)
        m_kernel.Clock().Cancel(m_watchdogEvent);
}

void IoControllerModel::Driven(std::uint32_t levels, std::uint32_t outputEnable)
{
    std::lock_guard lock(m_lock);
    // Compared before the new state is stored. Repeating an identical write is how the strobe is
    // held low for longer.
    const bool repeat = levels == m_levels && outputEnable == m_enable;
    m_levels = levels;
    m_enable = outputEnable;
    const bool strobeLow = (outputEnable & kStrobe) && !(levels & kStrobe);
    if (strobeLow && !m_strobeLow) { // falling edge
        m_strobeLow = true;
        m_linesAtFall = levels & outputEnable;
        m_lowWrites = 1;
        m_disturbed = false;
        // The pulse comes with the falling edge, so even a strobe too short to acknowledge
        // anything restarts the watchdog.
        if (!(m_linesAtFall & kDirection) && (m_linesAtFall & kSelect))
            PulseWatchdogLocked();
        return;
    }
    if (strobeLow) {
        if (repeat)
            ++m_lowWrites;
        else
            m_disturbed = true;
        return;
    }
    if (!m_strobeLow)
        return;
    // Rising edge: a transfer when the strobe stayed low long enough.
    m_strobeLow = false;
    if (m_disturbed || m_lowWrites < kTransferWrites)
        return;
    const bool output = (m_linesAtFall & kDirection) != 0;
    const bool select = (m_linesAtFall & kSelect) != 0;
    if (output) {
        // Direction and select come from the falling edge, but the data byte is taken from the
        // write that raises the strobe.
        const auto byte = std::uint8_t((levels & outputEnable & kBusPins) >> 16);
        if (!select) {
            m_lowByte = byte;
        } else {
            // The relays switch only with the high byte: 0x34 without select, then 0x12 with it,
            // gives 0x1234.
            m_relays = std::uint16_t(m_lowByte | byte << 8);
            m_relayWords.push_back(m_relays);
        }
    } else if (select) {
        // Records what Inputs last returned, not the sensors' present state, which may have
        // changed since.
        m_acknowledged.push_back(m_lastShown);
        m_bank ^= 1;
    } else {
        const int mode = (m_linesAtFall & kMode) ? 0 : 1;
        m_mode = mode;
        m_modeChanges.push_back(mode);
        if (mode == 1)
            ArmWatchdogLocked();
        else if (m_watchdogEvent) {
            m_kernel.Clock().Cancel(m_watchdogEvent);
            m_watchdogEvent = 0;
        }
    }
}

std::uint32_t IoControllerModel::Inputs()
{
    std::lock_guard lock(m_lock);
    const auto byte = std::uint8_t(m_sensors >> (8 * m_bank));
    m_lastShown = std::uint16_t(m_bank << 8 | byte);
    // Sensor bits appear inverted on pins 16 to 23. Sensors 0xA50F in bank 1 give byte 0xA5, shown
    // as 0x5A0000 plus the select pin.
    return (m_bank ? kSelect : 0) | std::uint32_t(std::uint8_t(~byte)) << 16;
}

void IoControllerModel::PulseWatchdogLocked()
{
    ++m_pulses;
    if (m_mode == 1)
        ArmWatchdogLocked();
}

void IoControllerModel::ArmWatchdogLocked()
{
    kmodel::VirtualClock& clock = m_kernel.Clock();
    if (m_watchdogEvent)
        clock.Cancel(m_watchdogEvent);
    m_watchdogEvent = clock.Schedule(clock.Now() + m_watchdogTicks, [this] {
        std::lock_guard lock(m_lock);
        // Zero means no event is pending. Nothing is armed again here, so a long silence counts as
        // one expiry until the next pulse or change to mode 1.
        m_watchdogEvent = 0;
        if (m_mode == 1)
            ++m_expiries;
    });
}

void IoControllerModel::SetSensors(std::uint16_t bits)
{
    std::lock_guard lock(m_lock);
    m_sensors = bits;
}

std::uint16_t IoControllerModel::Relays() const
{
    std::lock_guard lock(m_lock);
    return m_relays;
}

std::vector<std::uint16_t> IoControllerModel::RelayWords() const
{
    std::lock_guard lock(m_lock);
    return m_relayWords;
}

std::vector<std::uint16_t> IoControllerModel::AcknowledgedInputs() const
{
    std::lock_guard lock(m_lock);
    return m_acknowledged;
}

int IoControllerModel::Mode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

std::vector<int> IoControllerModel::ModeChanges() const
{
    std::lock_guard lock(m_lock);
    return m_modeChanges;
}

int IoControllerModel::WatchdogPulses() const
{
    std::lock_guard lock(m_lock);
    return m_pulses;
}

int IoControllerModel::WatchdogExpiries() const
{
    std::lock_guard lock(m_lock);
    return m_expiries;
}

int IoControllerModel::Bank() const
{
    std::lock_guard lock(m_lock);
    return m_bank;
}

} // namespace hwmodel
