/*
 * Starts a bit writer on a caller's buffer and drains its last pending bits, which sit
 * left-aligned in m_dwBits, top byte first.
 */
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

void K_BITS::BadField()
{
    RaiseAssert("Nb<32 && !(Val&~And[Nb])", kDspFileBits, 237, nullptr);
}

void K_BITS::Flush()
{
    while (m_nBits > 0) {
        // A null m_pEnd means no limit; once one byte has been dropped the rest are dropped too,
        // though still counted.
        if (m_pEnd == nullptr || (!m_bOverflow && m_pCur < m_pEnd))
            *m_pCur++ = static_cast<uint8_t>(m_dwBits >> 24);
        else
            m_bOverflow = true;
        ++m_nBytes;
        m_dwBits <<= 8;
        m_nBits -= 8;
    }
    // The loop can end below zero: 3 pending bits take one pass and leave -5.
    m_nBits = 0;
    if (m_dwBits != 0)
        RaiseAssert("m_dwBits==0", kDspFileBits, 297, nullptr);
}
