/*
 * Writes a register field, dropping excess bits: mask 0x7, shift 4 and value 9 store 0x10 yet
 * return 9.
 */
#include "drivers/framework/KRegister.h"

#include "drivers/framework/KDriver.h"

std::uint32_t _KRegField::Write(std::uint32_t value) const
{
    KASSERT(GetRegisterType() != RO, "_KRegField");
    std::uint32_t fieldMask = m_mask << m_shift;
    std::uint32_t others = m_type == RW ? (m_register.Read() & ~fieldMask) : 0;
    m_register.Write(others | ((value << m_shift) & fieldMask));
    return value;
}
