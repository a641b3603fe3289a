#pragma once
// The encoder's quantiser. The tables give every level by one lookup and are
// the rule's definition; the block quantisers below compute the same levels
// eight at a time with one 16-bit multiply in place of the division.
#include <algorithm>
#include <array>
#include <cstdint>

namespace pressa {

// Quantisers the tables hold: every PQUANT the syntax can carry. The encoder
// takes 1 to 14 from its callers; rate control may reach 31.
inline constexpr int kMinQuant = 1;
inline constexpr int kMaxQuant = 31;
// Coefficients are looked up in -2048..2047.
inline constexpr int kCoeffMin = -2048;
inline constexpr int kCoeffMax = 2047;

struct QuantTables {
    // Signed levels by quantiser (row q - 1) and coefficient c + 2048:
    // intra sign(c) * min(127, |c| / (2Q)); inter the same after a dead zone of Q / 2.
    std::int8_t intra[kMaxQuant][4096];
    std::int8_t inter[kMaxQuant][4096];
};

// The process's tables (built on first use, thread-safe).
const QuantTables& initqtable();

inline int TableIndex(int coefficient)
{
    return std::clamp(coefficient, kCoeffMin, kCoeffMax) - kCoeffMin;
}

// Intra DC level: the DC coefficient / 8, truncated, kept within 1..254 so
// that no level reads as the reserved codes 0 and 255 (128 is written as 255).
inline int IntraDcLevel(int dcCoefficient)
{
    return std::clamp(dcCoefficient / 8, 1, 254);
}

// H.263 reconstruction |REC| = Q * (2 |L| + 1), less 1 for even Q, kept
// within -2048..2047 as a decoder keeps it.
inline int DequantLevel(int level, int quant)
{
    if (level == 0)
        return 0;
    const int magnitude = quant * (2 * (level < 0 ? -level : level) + 1) - ((quant & 1) == 0 ? 1 : 0);
    return level < 0 ? std::max(-magnitude, kCoeffMin) : std::min(magnitude, kCoeffMax);
}

// Division by 2Q of every magnitude 0..2048 as a 16-bit multiply and a shift:
// a / (2Q) == (a * multiplier) >> (16 + shift). A few steps need shift 1, where
// the rounded-up reciprocal of shift 0 is one short of exact near 2048.
struct QuantReciprocal {
    std::uint16_t multiplier = 0;
    std::uint8_t shift = 0;
};

namespace detail {

inline constexpr int kMaxMagnitude = 2048;

constexpr bool ReciprocalIsExact(int divisor, std::uint32_t multiplier, int shift)
{
    for (std::uint32_t a = 0; a <= kMaxMagnitude; ++a)
        if (((a * multiplier) >> (16 + shift)) != a / static_cast<std::uint32_t>(divisor))
            return false;
    return true;
}

constexpr std::array<QuantReciprocal, kMaxQuant + 1> MakeReciprocals()
{
    std::array<QuantReciprocal, kMaxQuant + 1> r{};
    for (int q = kMinQuant; q <= kMaxQuant; ++q) {
        const int divisor = 2 * q;
        for (int shift = 0; shift < 4; ++shift) {
            const std::uint32_t m = ((std::uint32_t{1} << (16 + shift)) + divisor - 1) / divisor;
            if (m <= 0xFFFF && ReciprocalIsExact(divisor, m, shift)) {
                r[q] = QuantReciprocal{static_cast<std::uint16_t>(m), static_cast<std::uint8_t>(shift)};
                break;
            }
        }
        if (r[q].multiplier == 0)
            throw "no exact 16-bit reciprocal";
    }
    return r;
}

} // namespace detail

// By quantiser 1..31 (entry 0 unused).
inline constexpr std::array<QuantReciprocal, kMaxQuant + 1> kQuantReciprocals = detail::MakeReciprocals();

// The levels of one 8x8 block of coefficients (row order) at quantiser
// `quant`, exactly as the inter table gives them. Returns false, leaving
// `levels` unwritten, when every level is zero.
bool QuantiseInterBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant);

// QuantiseInterBlock and, when the block is coded, the reconstruction of its
// levels (DequantiseBlock, inter) in place of the coefficients, in one pass.
// Returns false, leaving both blocks unwritten, when every level is zero.
// Sixteen coefficients at a time where the processor has AVX2.
bool QuantiseReconstructInterBlock(std::int16_t* coefficients, std::int16_t* levels, int quant);

namespace detail {
// The eight-at-a-time form that processors without AVX2 run (the tests check it on every processor).
bool QuantiseReconstructInterBlockSse2(std::int16_t* coefficients, std::int16_t* levels, int quant);
} // namespace detail

// Intra: levels[0] = IntraDcLevel(coefficients[0]), the others as the intra
// table gives them. Returns whether any level but the DC one is non-zero.
bool QuantiseIntraBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant);

// Reconstruction of every level by DequantLevel; for intra blocks entry 0 is
// the DC level, reconstructed as 8 * level.
void DequantiseBlock(const std::int16_t* levels, std::int16_t* coefficients, int quant, bool intra);

} // namespace pressa
