#pragma once
#include <cstdint>

#include "outside/kernel/Mm.h"

// One chip register in a mapped register window, 8, 16 or 32 bits wide.
class KRegister {
public:
    KRegister(void* address, int width) : m_address(address), m_width(width) {}
    std::uint32_t Read() const
    {
        switch (m_width) {
        case 8:
            return kmodel::READ_REGISTER_UCHAR(static_cast<volatile std::uint8_t*>(m_address));
        case 16:
            return kmodel::READ_REGISTER_USHORT(static_cast<volatile std::uint16_t*>(m_address));
        default:
            return kmodel::READ_REGISTER_ULONG(static_cast<volatile std::uint32_t*>(m_address));
        }
    }
    void Write(std::uint32_t value) const
    {
        switch (m_width) {
        case 8:
            kmodel::WRITE_REGISTER_UCHAR(static_cast<volatile std::uint8_t*>(m_address), std::uint8_t(value));
            break;
        case 16:
            kmodel::WRITE_REGISTER_USHORT(static_cast<volatile std::uint16_t*>(m_address), std::uint16_t(value));
            break;
        default:
            kmodel::WRITE_REGISTER_ULONG(static_cast<volatile std::uint32_t*>(m_address), value);
            break;
        }
    }
    void* Address() const { return m_address; }
    int Width() const { return m_width; }

private:
    void* m_address;
    int m_width;
};

// A bit field of a register.
class _KRegField {
public:
    enum RegisterType { RO, WO, RW };
    _KRegField(const KRegister& reg, int shift, std::uint32_t mask, RegisterType type)
        : m_register(reg), m_shift(shift), m_mask(mask), m_type(type)
    {
    }
    std::uint32_t Read() const { return (m_register.Read() >> m_shift) & m_mask; }
    // RW keeps the register's other bits, WO writes them as 0; a write to an
    // RO field is a programming error (reported, then done as WO would).
    std::uint32_t Write(std::uint32_t value) const;
    RegisterType GetRegisterType() const { return m_type; }

private:
    const KRegister& m_register;
    int m_shift;
    std::uint32_t m_mask;
    RegisterType m_type;
};
