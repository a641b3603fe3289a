#include "K_BITS.h"

#include "K_EXCEPTION.h"

K_BITS::~K_BITS() = default;

void K_BITS::Init(uint8_t* buf)
{
    if (buf == nullptr)
        RaiseAssert("buf!=0", kDspFileBits, 221, nullptr);
    m_pCur = buf;
    m_nBits = 0;
    m_dwBits = 0;
    m_nBytes = 0;
    m_pEnd = nullptr;
    m_bOverflow = false;
}

void K_BITS::Init(uint8_t* buf, int32_t capacity)
{
    Init(buf);
    m_pEnd = buf + (capacity > 0 ? capacity : 0);
}

void K_BITS::PutBits(uint32_t Val, int32_t Nb)
{
    if (!(Nb >= 0 && Nb < 32 && !(Val & ~And[Nb])))
        RaiseAssert("Nb<32 && !(Val&~And[Nb])", kDspFileBits, 237, nullptr);
    const int32_t n = m_nBits + Nb;
    if (n <= 32) {
        m_nBits = n;
        // Widened so that a field of 0 bits into an empty word shifts by 32.
        m_dwBits |= static_cast<uint32_t>(uint64_t{Val} << (32 - n));
        return;
    }
    const int32_t r = n - 32;
    const uint32_t word = m_dwBits | (Val >> r);
    if (m_pEnd == nullptr || (!m_bOverflow && m_pEnd - m_pCur >= 4)) {
        m_pCur[0] = static_cast<uint8_t>(word >> 24);
        m_pCur[1] = static_cast<uint8_t>(word >> 16);
        m_pCur[2] = static_cast<uint8_t>(word >> 8);
        m_pCur[3] = static_cast<uint8_t>(word);
        m_pCur += 4;
    } else {
        m_bOverflow = true;
    }
    m_nBytes += 4;
    m_nBits = r;
    m_dwBits = Val << (32 - r);
}

void K_BITS::Flush()
{
    while (m_nBits > 0) {
        if (m_pEnd == nullptr || (!m_bOverflow && m_pCur < m_pEnd))
            *m_pCur++ = static_cast<uint8_t>(m_dwBits >> 24);
        else
            m_bOverflow = true;
        ++m_nBytes;
        m_dwBits <<= 8;
        m_nBits -= 8;
    }
    m_nBits = 0;
    if (m_dwBits != 0)
        RaiseAssert("m_dwBits==0", kDspFileBits, 297, nullptr);
}
