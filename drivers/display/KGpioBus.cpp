/*
 * Gives access to ranges of GPIO pins through shared registers. Changes to the data and
 * output-enable registers are made under one spin lock, while Read takes a single unlocked sample.
 * The constructor sets the interrupt fields before it enables the outputs.
 */
#include "drivers/display/KGpioBus.h"

#include "drivers/display/KChipRegisterMap.h"

namespace {
bool Bounds(int lo, int hi) { return lo >= 0 && hi <= 23 && lo <= hi; }
// At most 24 pins wide.
std::uint32_t Mask(int lo, int hi) { return (1u << (hi - lo + 1)) - 1; }
} // namespace

KGpioBus::KGpioBus(std::uint8_t* window)
    : m_data(window + KChipRegisterMap::GPIO_DATA, 32), m_outputEnable(window + KChipRegisterMap::GPIO_OUT_EN, 32),
      m_dmaControl(window + KChipRegisterMap::GPIO_DMA_CTL, 32), m_bit10(m_dmaControl, 10, 1, _KRegField::RW),
      m_gpioMode(m_dmaControl, 11, 3, _KRegField::RW), m_bit13(m_dmaControl, 13, 1, _KRegField::RW),
      m_gpintI(m_dmaControl, 14, 1, _KRegField::RW), m_gpintC(m_dmaControl, 15, 1, _KRegField::RW)
{
    m_gpintI.Write(0);
    m_gpintC.Write(1);
    SetOutputEnable(kWriteEnable);
}

bool KGpioBus::Write(int lo, int hi, std::uint32_t value)
{
    if (!Bounds(lo, hi) || (value & ~Mask(lo, hi)))
        return false;
    const kmodel::KIRQL old = kmodel::KeAcquireSpinLock(&m_lock);
    const std::uint32_t field = Mask(lo, hi) << lo;
    // Writing 0x5A to pins 16 to 23 clears 0xFF0000 and sets 0x5A0000; the other pins keep the
    // value just read.
    m_data.Write((m_data.Read() & ~field) | (value << lo));
    kmodel::KeReleaseSpinLock(&m_lock, old);
    return true;
}

std::uint32_t KGpioBus::Read(int lo, int hi)
{
    if (!Bounds(lo, hi))
        return 0;
    return (m_data.Read() >> lo) & Mask(lo, hi);
}

void KGpioBus::SetOutputEnable(std::uint32_t mask)
{
    const kmodel::KIRQL old = kmodel::KeAcquireSpinLock(&m_lock);
    m_outputEnable.Write(mask & 0xFFFFFF);
    kmodel::KeReleaseSpinLock(&m_lock, old);
}
