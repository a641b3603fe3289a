#pragma once
// The encoder's table quantiser: one lookup per coefficient, no division.
// Both tables are built once per process and only read afterwards.
#include <algorithm>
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

} // namespace pressa
