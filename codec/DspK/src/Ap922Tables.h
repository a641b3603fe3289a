#pragma once
// Constants of the SIMD transforms (the AP-922 scheme): a column stage with
// tangent multipliers and a row stage of multiply-add tables, one table per
// row scaling. Shared by the SSE2 members and their scalar models.
#include <cstdint>

namespace dspk::ap922 {

// Column-stage multipliers: tan(pi/16), tan(2pi/16) and tan(3pi/16) - 1 times
// 65536, and cos(pi/4) times 32768.
inline constexpr int16_t kT1 = 13036;
inline constexpr int16_t kT2 = 27146;
inline constexpr int16_t kT3 = -21746;
inline constexpr int16_t kC4 = 23170;

// Row scaling K: 1 for rows 0 and 4, sqrt2 cos(pi/16) for rows 1 and 7,
// sqrt2 cos(2pi/16) for rows 2 and 6, sqrt2 cos(3pi/16) for rows 3 and 5.
inline constexpr int kTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// For each scaling: round(16384 K) (the DC basis), then
// round(16384 K sqrt2 cos(n pi / 16)) for n = 1..7, halves away from zero.
struct Scaling {
    int16_t dc;
    int16_t c[8]; // c[1..7]
};
inline constexpr Scaling kScalings[4] = {
    {16384, {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520}},
    {22725, {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270}},
    {21407, {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906}},
    {19266, {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315}},
};

// Forward table entry: output frequency k, input sample j. The inverse table
// is its transpose (output sample k, input frequency j = Forward(t, j, k)).
constexpr int16_t Forward(int t, int k, int j)
{
    if (k == 0)
        return kScalings[t].dc;
    const int n = ((2 * j + 1) * k) % 32; // cos(n pi / 16), never a multiple of 8
    if (n < 8)
        return kScalings[t].c[n];
    if (n < 16)
        return static_cast<int16_t>(-kScalings[t].c[16 - n]);
    if (n < 24)
        return static_cast<int16_t>(-kScalings[t].c[n - 16]);
    return kScalings[t].c[32 - n];
}

// Rounding added to the forward row stage's 16-bit results before >> 4.
constexpr int16_t ForwardRounding(int row, int k)
{
    if ((row == 0 || row == 4) && (k == 0 || k == 4))
        return 6;
    if (row == 1 && k == 0)
        return 10;
    return 8;
}

// Rounding added to the inverse row stage's 32-bit sums before >> 11; it also
// carries the rounding of the column stage's final >> 6.
inline constexpr int32_t kInverseRounding[8] = {65535, 3612, 2271, 1203, 1023, 102, 398, 469};

} // namespace dspk::ap922
