/*
 * Carries out each chip register access through a KRegister made for that one call at window base
 * plus offset, 8 or 32 bits wide; Attach has to come first, and offsets are not checked.
 */
#include "drivers/capture/KChipRegisters.h"

#include "drivers/framework/KRegister.h"

std::uint8_t KChipRegisters::Read8(std::uint32_t offset) const
{
    return std::uint8_t(KRegister(m_window + offset, 8).Read());
}

void KChipRegisters::Write8(std::uint32_t offset, std::uint8_t value) const
{
    KRegister(m_window + offset, 8).Write(value);
}

std::uint32_t KChipRegisters::Read32(std::uint32_t offset) const { return KRegister(m_window + offset, 32).Read(); }

void KChipRegisters::Write32(std::uint32_t offset, std::uint32_t value) const
{
    KRegister(m_window + offset, 32).Write(value);
}
