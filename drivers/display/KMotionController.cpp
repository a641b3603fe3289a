/*
 * Reads and writes 16-bit registers by sending three bytes, register number then high then low,
 * over the split controller's bus. Ordinary calls hold that controller's lock for one bus sequence
 * and stall 1 microsecond after releasing it, while ReadStatus keeps it across six accesses. The
 * shadows let a single mask bit change without reading the chip, and let ReadStatus put the
 * channel select back. The split controller has to be constructed first, since the constructor
 * here already writes through it.
 */
#include "drivers/display/KMotionController.h"

#include "drivers/display/KSplitController.h"
#include "outside/kernel/Ke.h"

namespace {
constexpr int kMaskA = 240, kMaskA2 = 251, kMaskB = 241, kSelect = 250, kControl = 249, kReadBank = 252;
constexpr std::uint16_t kHighBank = 0x8000, kReadModeBit = 0x2000;
constexpr std::uint32_t kMaskAGapUs = 50'000;
} // namespace

// Channel -2 fills a mask whatever the flag, so both masks start at 0xFFFF. SetMaskA stalls 50 ms,
// so construction takes at least that long.
KMotionController::KMotionController(KSplitController& split) : m_split(split)
{
    SetMaskA(-2, 0);
    m_control = 0x44; // a = 1, b = 0, c = 1, d = 0
    m_control2 = 0;
    WriteRegister2(kControl, m_control, m_control2);
    SetMaskB(-2, 1);
}

// Works out a new mask without touching the chip. From 0xFFFF, channel 3 with flag 1 gives 0xFFF7;
// from 0, channel 3 with flag 0 gives 0x0008.
std::uint16_t KMotionController::Masked(std::uint16_t mask, int channel, int flag)
{
    if (channel == -1)
        return 0x0000;
    if (channel == -2)
        return 0xFFFF;
    // The two special channels are handled before this test, which would otherwise return their
    // mask unchanged.
    if (channel < 0 || channel > 15)
        return mask;
    return flag == 1 ? std::uint16_t(mask & ~(1u << channel)) : std::uint16_t(mask | (1u << channel));
}

void KMotionController::WriteLocked(int reg, std::uint16_t value)
{
    // High byte first, the same order in which MotionReadLocked assembles its result.
    const std::uint8_t bytes[3] = {std::uint8_t(reg), std::uint8_t(value >> 8), std::uint8_t(value)};
    m_split.MotionWriteLocked(bytes, 3);
}

// The deferred call's inner accesses, each with its wait, under the lock.
std::uint16_t KMotionController::ReadLockedAndWait(int reg)
{
    const std::uint16_t value = m_split.MotionReadLocked(std::uint8_t(reg));
    KSplitController::BusyWait1us();
    return value;
}

void KMotionController::WriteLockedAndWait(int reg, std::uint16_t value)
{
    WriteLocked(reg, value);
    KSplitController::BusyWait1us();
}

void KMotionController::WriteRegister(int reg, std::uint16_t value)
{
    const kmodel::KIRQL old = m_split.Lock();
    WriteLocked(reg, value);
    m_split.Unlock(old);
    // The wait comes after the unlock so that the spin lock is held for the bus sequence alone.
    KSplitController::BusyWait1us();
}

// The first byte travels as the high half: 0x44 and 0x00 reach the chip as WriteRegister would
// send 0x4400.
void KMotionController::WriteRegister2(int reg, std::uint8_t first, std::uint8_t second)
{
    const std::uint8_t bytes[3] = {std::uint8_t(reg), first, second};
    const kmodel::KIRQL old = m_split.Lock();
    m_split.MotionWriteLocked(bytes, 3);
    m_split.Unlock(old);
    KSplitController::BusyWait1us();
}

std::uint16_t KMotionController::ReadRegister(int reg)
{
    const kmodel::KIRQL old = m_split.Lock();
    const std::uint16_t value = m_split.MotionReadLocked(std::uint8_t(reg));
    m_split.Unlock(old);
    KSplitController::BusyWait1us();
    return value;
}

void KMotionController::SetMaskA(int channel, int flag)
{
    m_maskA = Masked(m_maskA, channel, flag);
    WriteRegister(kMaskA, m_maskA);
    // No lock is held during this stall, so other bus sequences can run between the two writes.
    kmodel::KeStallExecutionProcessor(kMaskAGapUs);
    WriteRegister(kMaskA2, m_maskA);
}

void KMotionController::SetMaskB(int channel, int flag)
{
    m_maskB = Masked(m_maskB, channel, flag);
    WriteRegister(kMaskB, m_maskB);
}

std::uint16_t KMotionController::Register252(bool highBank) const
{
    return std::uint16_t((highBank ? kHighBank : 0) | (m_readMode ? kReadModeBit : 0));
}

void KMotionController::SetReadMode(int flag)
{
    // The flag is inverted: zero turns the mode bit on, giving 0x2000 and 0xA000 for the two
    // banks.
    m_readMode = !flag;
    WriteRegister(kReadBank, Register252(false));
    WriteRegister(kReadBank, Register252(true));
}

void KMotionController::SetColor1(std::uint8_t first, std::uint8_t second) { WriteRegister2(246, first, second); }
void KMotionController::SetColor2(std::uint8_t first, std::uint8_t second) { WriteRegister2(247, first, second); }
void KMotionController::SetColor3(std::uint8_t first, std::uint8_t second) { WriteRegister2(248, first, second); }

void KMotionController::SetVelocity(int flag1, std::uint8_t velocity, int flag2, int flag3)
{
    // Only stored here; it reaches the chip as the low byte of register 211 at the next
    // SetSensitivity.
    m_velocity = velocity;
    const int flags[3] = {flag1, flag2, flag3};
    for (int i = 0; i < 3; ++i) {
        m_velocityFlags[i] = flags[i] ? 0xFFFF : 0;
        WriteRegister(243 + i, m_velocityFlags[i]);
    }
}

// Makes a one-bit select, so channel 5 gives 0x0020. Here -1 selects all channels and -2 none, the
// reverse of the sense these numbers have for the masks.
void KMotionController::Select(int channel)
{
    if (channel == -2)
        m_select = 0;
    else if (channel == -1)
        m_select = 0xFFFF;
    else if (channel >= 0 && channel <= 15)
        m_select = std::uint16_t(1u << channel);
    else
        m_select = 0;
    WriteRegister(kSelect, m_select);
}

void KMotionController::SetWindow(int channel, const std::uint16_t rows[12])
{
    Select(channel);
    for (int i = 0; i < 12; ++i)
        WriteRegister(215 + i, rows[i]);
}

void KMotionController::SetSensitivity(int channel, std::uint8_t a, std::uint8_t b, std::uint8_t level,
                                       std::uint8_t c)
{
    Select(channel);
    m_sensitivityA = a;
    m_sensitivityB = b;
    m_level = level;
    m_sensitivityC = c;
    WriteRegister2(208, a, b);
    WriteRegister(209, level);
    WriteRegister2(211, c, m_velocity);
    WriteRegister(239, 0);
}

void KMotionController::SetRegister210(std::uint16_t value) { WriteRegister(210, value); }

std::uint16_t KMotionController::ReadStatus()
{
    m_split.LockAtDpcLevel();
    // The deferred call can arrive between a Select and the register writes that depend on it, so
    // the select is remembered here and written back at the end.
    const std::uint16_t saved = m_select;
    WriteLockedAndWait(kSelect, 0);
    WriteLockedAndWait(kReadBank, Register252(false));
    // Register 252 takes the bank choice and then returns that bank's data, of which the low byte
    // is kept. Bytes 0x12 (high) and 0x34 (low) combine to 0x1234.
    const auto low = std::uint8_t(ReadLockedAndWait(kReadBank));
    WriteLockedAndWait(kReadBank, Register252(true));
    const auto high = std::uint8_t(ReadLockedAndWait(kReadBank));
    WriteLockedAndWait(kSelect, saved);
    m_split.UnlockFromDpcLevel();
    return std::uint16_t(high << 8 | low);
}
