#pragma once
// Reads a coded picture most significant bit first without ever touching a
// byte outside it: past the end the reader sees zero bits and remembers that
// it went there, so a caller checks Overrun() once per macroblock instead of
// before every field.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unpressa {

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size), bits_(std::uint64_t{size} * 8) {}

    // The next n bits (1 to 32) without consuming them.
    std::uint32_t Peek(int n) { return Peek32() >> (32 - n); }
    // The next 32 bits, the first in bit 31.
    std::uint32_t Peek32()
    {
        if (available_ < 32)
            Refill();
        return static_cast<std::uint32_t>(cache_ >> 32);
    }
    void Skip(int n)
    {
        position_ += static_cast<unsigned>(n);
        if (n < available_) {
            cache_ <<= n;
            available_ -= n;
        } else {
            available_ = 0;
        }
    }
    std::uint32_t Read(int n)
    {
        const std::uint32_t v = Peek(n);
        Skip(n);
        return v;
    }

    // True once a field reached past the last byte.
    bool Overrun() const { return position_ > bits_; }
    std::uint64_t Position() const { return position_; }

private:
    // The cache holds the bits from the current position on, the first in
    // bit 63, so that decoding a code costs a shift, not a memory read.
    void Refill()
    {
        cache_ = Window();
        available_ = 64 - static_cast<int>(position_ & 7);
    }

    // At least 57 bits from the current position, the first in bit 63.
    std::uint64_t Window() const
    {
        const std::uint64_t byte = position_ >> 3;
        std::uint64_t w = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&w, data_ + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            for (std::uint64_t i = 0; i < 8; ++i)
                w = (w << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
        }
        return w << (position_ & 7);
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t bits_;
    std::uint64_t position_ = 0;
    std::uint64_t cache_ = 0;
    int available_ = 0; // bits of the cache that belong to the current position on
};

} // namespace unpressa
