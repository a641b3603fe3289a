#pragma once
// The engine's bit writer: appends fields of 0 to 31 bits, most significant
// bit first, to a caller's byte buffer, four bytes at a time, and pads the
// last byte with zero bits on Flush.
#include <cstdint>

class K_BITS {
public:
    // And[n] = 2^n - 1 for n = 0..32.
    static constexpr uint32_t And[33] = {
        0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu, 0x0000003Fu,
        0x0000007Fu, 0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu, 0x00000FFFu, 0x00001FFFu,
        0x00003FFFu, 0x00007FFFu, 0x0000FFFFu, 0x0001FFFFu, 0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu,
        0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu, 0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu,
        0x0FFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu,
    };

    K_BITS() = default;
    virtual ~K_BITS();
    K_BITS(const K_BITS&) = delete;
    K_BITS& operator=(const K_BITS&) = delete;

    // Binds the writer to `buf` with no bound: the caller guarantees room for
    // the whole output.
    void Init(uint8_t* buf);
    // Binds the writer to `buf` of `capacity` bytes. Output that would pass
    // the end is not written; Overflowed() then answers true while the byte
    // count goes on counting what the output needs.
    void Init(uint8_t* buf, int32_t capacity);

    // The writer's state, copied out for a run of puts by one caller: the
    // pending word and the counts then stay in registers (a byte store through
    // the buffer would otherwise force them back to memory after every code).
    // Take it with Begin, put into it, hand it back with End; nothing else may
    // use the writer in between. Same bytes and same overflow rule as PutBits.
    class Cursor {
    public:
        // Appends the low Nb bits of Val (Nb 0 to 31; Val must fit in them);
        // a full word goes out four bytes at a time while four bytes of room remain.
        void Put(uint32_t Val, int32_t Nb)
        {
            // Nb within 0..31 and no bit of Val at or above bit Nb.
            if (static_cast<uint32_t>(Nb) >= 32u || (Val >> Nb) != 0) [[unlikely]]
                BadField();
            PutField(Val, Nb);
        }
        // Put without the field check, for codes taken from a coder's own
        // tables, which hold only fields that pass it.
        void PutField(uint32_t Val, int32_t Nb)
        {
            const int32_t n = nBits + Nb;
            if (n <= 32) [[likely]] {
                nBits = n;
                // Widened so that a field of 0 bits into an empty word shifts by 32.
                word |= static_cast<uint32_t>(uint64_t{Val} << (32 - n));
                return;
            }
            const int32_t r = n - 32;
            const uint32_t full = word | (Val >> r);
            if (end == nullptr || (!overflow && end - cur >= 4)) {
                cur[0] = static_cast<uint8_t>(full >> 24);
                cur[1] = static_cast<uint8_t>(full >> 16);
                cur[2] = static_cast<uint8_t>(full >> 8);
                cur[3] = static_cast<uint8_t>(full);
                cur += 4;
            } else {
                overflow = true;
            }
            nBytes += 4;
            nBits = r;
            word = Val << (32 - r);
        }
        bool Overflowed() const { return overflow; }

    private:
        friend class K_BITS;
        uint8_t* cur;
        const uint8_t* end;
        uint32_t word;
        int32_t nBits;
        int32_t nBytes;
        bool overflow;
    };
    Cursor Begin() const
    {
        Cursor c;
        c.cur = m_pCur;
        c.end = m_pEnd;
        c.word = m_dwBits;
        c.nBits = m_nBits;
        c.nBytes = m_nBytes;
        c.overflow = m_bOverflow;
        return c;
    }
    void End(const Cursor& c)
    {
        m_pCur = c.cur;
        m_dwBits = c.word;
        m_nBits = c.nBits;
        m_nBytes = c.nBytes;
        m_bOverflow = c.overflow;
    }

    // Appends the low Nb bits of Val (Nb 0 to 31; Val must fit in them).
    // Inline, so that a coder's per-code call costs a few instructions.
    void PutBits(uint32_t Val, int32_t Nb)
    {
        Cursor c = Begin();
        c.Put(Val, Nb);
        End(c);
    }
    // Writes every pending bit, padding the last byte with zero bits.
    void Flush();
    // Bytes written since Init; pending bits are not counted.
    int32_t GetByteCount() const { return m_nBytes; }
    bool Overflowed() const { return m_bOverflow; }

    uint8_t* m_pCur = nullptr;   // next byte of the buffer to be written
    int32_t m_nBits = 0;         // pending bits in m_dwBits, 0 to 32
    uint32_t m_dwBits = 0;       // pending bits, oldest in bit 31, zeros below
    int32_t m_nBytes = 0;        // bytes written since Init

private:
    // Raises the engine assertion of a field that breaks PutBits' contract.
    [[noreturn]] static void BadField();

    const uint8_t* m_pEnd = nullptr; // one past the buffer; null when unbounded
    bool m_bOverflow = false;
};
