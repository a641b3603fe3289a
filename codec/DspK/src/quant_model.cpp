// Scalar models of the SIMD members of the quantiser and transform record.
// Each follows its SIMD member lane by lane: 16-bit saturating adds where the
// vector code saturates, 16-bit wrapping multiplies where it keeps the low
// half, 32-bit wrapping sums where it accumulates in 32-bit lanes. They give
// the SIMD member's result for every input, valid or not.
#include <cstring>

#include "Ap922Tables.h"
#include "QuantKernels.h"

namespace dspk::quant {
namespace {

// Reproduces the arithmetic of the vector quantisers and transforms in plain C++, one 16-bit lane
// at a time. The quantisers and dequantisers read the 64-entry rows that QuantInitTableSimd
// writes. The forward transform runs columns and then rows in place; the inverse runs rows and
// then columns in a scratch array, from which the members copy back, store bytes or add to bytes.
// The small helpers stand for single vector operations, so regrouping a sum can change the result
// once a lane saturates.
inline int16_t Sat16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t AddS(int16_t a, int16_t b) { return Sat16(int32_t{a} + b); }
inline int16_t SubS(int16_t a, int16_t b) { return Sat16(int32_t{a} - b); }
inline int16_t MulHi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
inline int16_t Shl(int16_t a, int n) { return Wrap16(static_cast<uint16_t>(a) << n); }
inline int16_t Or1(int16_t a) { return static_cast<int16_t>(a | 1); }

// Level of the SIMD quantisers: v / 2 toward zero at step 1, else the high
// half of v * R, plus 1 for negative v.
inline int16_t SimdLevel(int16_t v, int16_t reciprocal, int32_t q)
{
    if (q == 1)
        return static_cast<int16_t>(v / 2);
    // At step 5 the reciprocal is 65536 / 10 + 1 = 6554. 100 gives 655400 >> 16 = 10; -100 gives
    // -11, because the shift rounds down, and the added 1 makes it -10.
    return Wrap16(MulHi(v, reciprocal) + (v < 0 ? 1 : 0));
}

// Reconstruction of the SIMD dequantisers: the product's low 16 bits, the
// offset added with saturation, limited to -2048..2047; 0 stays 0.
inline int16_t SimdRecon(int16_t v, int16_t m, int16_t a)
{
    if (v == 0)
        return 0;
    // The product wraps before the limit is applied, so a huge level can change sign: 4000 * 10 =
    // 40000 becomes -25536 and ends at -2048, where PlainRecon gives 2047.
    const int16_t product = Wrap16(int32_t{v} * m);
    const int16_t offset = v < 0 ? Wrap16(-int32_t{a}) : a;
    const int16_t r = AddS(product, offset);
    return r < -2048 ? -2048 : r > 2047 ? 2047 : r;
}

inline int16_t SimdDc(int16_t v, int32_t multiplier)
{
    // Multiplier and product are both cut to 16 bits ahead of the limit, unlike the DC of
    // DequantIntraC.
    const int16_t r = Wrap16(int32_t{v} * Wrap16(multiplier));
    return r < -2048 ? -2048 : r > 2047 ? 2047 : r;
}

inline int16_t NearestDc(int16_t v, int32_t divisor)
{
    const int32_t h = divisor >> 1;
    return Wrap16(v >= 0 ? (v + h) / divisor : (v - h) / divisor);
}

// ---- forward transform ------------------------------------------------------

void ForwardColumns(int16_t* b)
{
    using namespace ap922;
    for (int c = 0; c < 8; ++c) {
        int16_t x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = b[8 * i + c];
        const int16_t tp07 = AddS(x[0], x[7]), tm07 = SubS(x[0], x[7]);
        const int16_t tp16 = AddS(x[1], x[6]), tm16 = SubS(x[1], x[6]);
        const int16_t tp25 = AddS(x[2], x[5]), tm25 = SubS(x[2], x[5]);
        const int16_t tp34 = AddS(x[3], x[4]), tm34 = SubS(x[3], x[4]);
        const int16_t tm03 = SubS(tp07, tp34);
        const int16_t tm12 = SubS(tp16, tp25);
        // This equals tp07 + tp34 until a step saturates: with tp34 = 20000 and tp07 = -20000 it
        // gives 32767 - 32768 = -1, not 0. The long form has to stay to match the vector code.
        const int16_t tp03 = AddS(AddS(tp34, tp34), tm03);
        const int16_t tp12 = AddS(AddS(tp25, tp25), tm12);
        // These two are shifted one place further than the others because they go through the
        // product with kC4, which InverseColumns doubles afterwards instead.
        const int16_t sm25 = Shl(tm25, 4), sm16 = Shl(tm16, 4);
        const int16_t sp03 = Shl(tp03, 3), sp12 = Shl(tp12, 3), sm03 = Shl(tm03, 3), sm12 = Shl(tm12, 3);
        const int16_t sm34 = Shl(tm34, 3), sm07 = Shl(tm07, 3);
        const int16_t y4 = SubS(sp03, sp12);
        const int16_t y0 = AddS(AddS(sp12, sp12), y4);
        // Or1 is applied to y2, y6 and m2 but not to m1. The vector code does the same, and the
        // last bits of the output depend on it.
        const int16_t y2 = Or1(AddS(MulHi(kT2, sm12), sm03));
        const int16_t y6 = Or1(SubS(MulHi(kT2, sm03), sm12));
        const int16_t d = SubS(sm16, sm25);
        const int16_t s = AddS(AddS(sm25, sm25), d);
        const int16_t m2 = Or1(MulHi(s, kC4));
        const int16_t m1 = MulHi(d, kC4);
        const int16_t a3 = SubS(sm34, m1), a0 = SubS(sm07, m2), a2 = AddS(m2, sm07), a1 = AddS(m1, sm34);
        const int16_t y1 = AddS(MulHi(a1, kT1), a2);
        const int16_t y7 = SubS(MulHi(kT1, a2), a1);
        // MulHi by kT3 plus the operand itself multiplies by (kT3 + 65536) / 65536, a factor too
        // large for a 16-bit constant to hold alone.
        const int16_t y3 = SubS(a0, AddS(MulHi(a3, kT3), a3));
        const int16_t y5 = AddS(a3, AddS(MulHi(kT3, a0), a0));
        const int16_t y[8] = {y0, y1, y2, y3, y4, y5, y6, y7};
        for (int i = 0; i < 8; ++i)
            b[8 * i + c] = y[i];
    }
}

void ForwardRows(int16_t* b)
{
    using namespace ap922;
    for (int r = 0; r < 8; ++r) {
        int16_t* x = b + 8 * r;
        const int t = kTableOfRow[r];
        // Each output reads the whole row, so the eight are gathered here before the row is
        // overwritten.
        int16_t y[8];
        for (int k = 0; k < 8; ++k) {
            int64_t sum = 0;
            for (int j = 0; j < 8; ++j)
                sum += int32_t{x[j]} * Forward(t, k, j);
            // The sum wraps at 32 bits and loses 16 bits before the rounding goes in, so the
            // rounding counts in sixteenths of the final unit.
            y[k] = static_cast<int16_t>(AddS(Sat16(Wrap32(sum) >> 16), ForwardRounding(r, k)) >> 4);
        }
        std::memcpy(x, y, sizeof y);
    }
}

// ---- inverse transform ------------------------------------------------------

void InverseRow(int16_t* x, int r)
{
    using namespace ap922;
    const int t = kTableOfRow[r];
    int16_t y[8];
    for (int k = 0; k < 8; ++k) {
        int64_t sum = 0;
        // Input and output indices of the forward table are swapped, which makes this the
        // transposed matrix.
        for (int j = 0; j < 8; ++j)
            sum += int32_t{x[j]} * Forward(t, j, k);
        // Here the rounding is added before the shift. A 32-bit sum shifted by 11 can still exceed
        // 16 bits, so the saturation matters.
        y[k] = Sat16(Wrap32(Wrap32(sum) + int64_t{kInverseRounding[r]}) >> 11);
    }
    std::memcpy(x, y, sizeof y);
}

void InverseColumns(int16_t* b)
{
    using namespace ap922;
    for (int c = 0; c < 8; ++c) {
        int16_t x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = b[8 * i + c];
        const int16_t tm35 = SubS(AddS(MulHi(kT3, x[3]), x[3]), x[5]);
        const int16_t tp35 = AddS(AddS(MulHi(kT3, x[5]), x[5]), x[3]);
        const int16_t tp17 = AddS(MulHi(kT1, x[7]), x[1]);
        const int16_t tm17 = SubS(MulHi(kT1, x[1]), x[7]);
        const int16_t t1 = SubS(tp17, tp35);
        const int16_t b3 = SubS(tm17, tm35);
        const int16_t b0 = AddS(tp35, tp17);
        const int16_t s = AddS(tm35, tm17);
        int16_t b1 = MulHi(AddS(s, t1), kC4);
        b1 = AddS(b1, b1);
        int16_t b2 = MulHi(SubS(t1, s), kC4);
        b2 = AddS(b2, b2);
        const int16_t tp26 = AddS(MulHi(kT2, x[6]), x[2]);
        const int16_t tm26 = SubS(MulHi(kT2, x[2]), x[6]);
        const int16_t tm04 = SubS(x[0], x[4]);
        const int16_t tp04 = AddS(AddS(x[4], x[4]), tm04);
        const int16_t a2 = SubS(tm04, tm26);
        const int16_t a3 = SubS(tp04, tp26);
        const int16_t a1 = AddS(AddS(tm26, tm26), a2);
        const int16_t a0 = AddS(AddS(tp26, tp26), a3);
        // Outputs 1 and 2 form a + b as 2b + (a - b), reusing the differences that give outputs 6
        // and 5; the order of the saturating steps is part of the result.
        const int16_t y[8] = {
            static_cast<int16_t>(AddS(b0, a0) >> 6),
            static_cast<int16_t>(AddS(AddS(b1, b1), SubS(a1, b1)) >> 6),
            static_cast<int16_t>(AddS(AddS(b2, b2), SubS(a2, b2)) >> 6),
            static_cast<int16_t>(AddS(b3, a3) >> 6),
            static_cast<int16_t>(SubS(a3, b3) >> 6),
            static_cast<int16_t>(SubS(a2, b2) >> 6),
            static_cast<int16_t>(SubS(a1, b1) >> 6),
            static_cast<int16_t>(SubS(a0, b0) >> 6),
        };
        for (int i = 0; i < 8; ++i)
            b[8 * i + c] = y[i];
    }
}

// The full inverse transform of `block` into `out`; with top4 the row stage's
// rows 4 to 7 are replaced by zeros.
void Inverse(const int16_t* block, int16_t* out, bool top4)
{
    std::memcpy(out, block, 64 * sizeof(int16_t));
    for (int r = 0; r < 8; ++r) {
        if (top4 && r >= 4)
            std::memset(out + 8 * r, 0, 8 * sizeof(int16_t));
        else
            InverseRow(out + 8 * r, r);
    }
    InverseColumns(out);
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Put(const int16_t* values, uint8_t* dst, int32_t stride)
{
    // The row offset is worked out in ptrdiff_t, so a large or negative stride does not overflow
    // 32 bits.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[std::ptrdiff_t{y} * stride + x] = Clamp255(values[8 * y + x]);
}

void Add(const int16_t* values, uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t& p = dst[std::ptrdiff_t{y} * stride + x];
            p = Clamp255(AddS(p, values[8 * y + x]));
        }
}

} // namespace

void QuantIntraModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor)
{
    // Worked out before the loop, since dst may be src and the loop writes an ordinary level over
    // index 0; the last line then stores the DC.
    const int16_t dc = NearestDc(src[0], dcDivisor);
    const int16_t* reciprocal = table + ReciprocalRow(q);
    for (int k = 0; k < 64; ++k)
        dst[k] = SimdLevel(src[k], reciprocal[k], q);
    dst[0] = dc;
}

int32_t QuantInterModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q)
{
    const int16_t* reciprocal = table + ReciprocalRow(q);
    int16_t lane[4] = {0, 0, 0, 0};
    for (int k = 0; k < 64; ++k) {
        const int16_t level = SimdLevel(src[k], reciprocal[k], q);
        dst[k] = level;
        // Lane j collects the 16 positions with k % 4 == j and stops at 32767: sixteen levels of
        // 3000 in one lane count as 32767, not 48000.
        lane[k & 3] = AddS(lane[k & 3], Wrap16(level < 0 ? -int32_t{level} : level));
    }
    return int32_t{lane[0]} + lane[1] + lane[2] + lane[3];
}

void DequantIntraModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier)
{
    const int16_t dc = SimdDc(src[0], dcMultiplier);
    const int16_t* m = table + MultiplierRow(q);
    const int16_t* a = table + OffsetRow(q);
    for (int k = 1; k < 64; ++k)
        dst[k] = SimdRecon(src[k], m[k], a[k]);
    dst[0] = dc;
}

void DequantInterModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask)
{
    const int16_t* m = table + MultiplierRow(q);
    const int16_t* a = table + OffsetRow(q);
    for (int r = 0; r < 8; ++r)
        for (int k = 8 * r; k < 8 * r + 8; ++k)
            dst[k] = (rowMask >> r) & 1 ? SimdRecon(src[k], m[k], a[k]) : int16_t{0};
}

void ForwardDctModel(int16_t* block)
{
    // Columns come first here and last in the inverse; the shifts and rounding of the two stages
    // are made for that order.
    ForwardColumns(block);
    ForwardRows(block);
}

void InverseDctModel(int16_t* block)
{
    int16_t out[64];
    Inverse(block, out, false);
    // The members without dst write the result back to block; the Put and Add forms leave block as
    // it was.
    std::memcpy(block, out, sizeof out);
}

void InverseDctPutModel(int16_t* block, uint8_t* dst, int32_t stride)
{
    int16_t out[64];
    Inverse(block, out, false);
    Put(out, dst, stride);
}

void InverseDctAddModel(int16_t* block, uint8_t* dst, int32_t stride)
{
    int16_t out[64];
    Inverse(block, out, false);
    Add(out, dst, stride);
}

void InverseDctTop4Model(int16_t* block)
{
    int16_t out[64];
    // With true, rows 4 to 7 of block have no effect whatever they hold; the other two Top4
    // members work the same way.
    Inverse(block, out, true);
    std::memcpy(block, out, sizeof out);
}

void InverseDctTop4PutModel(int16_t* block, uint8_t* dst, int32_t stride)
{
    int16_t out[64];
    Inverse(block, out, true);
    Put(out, dst, stride);
}

void InverseDctTop4AddModel(int16_t* block, uint8_t* dst, int32_t stride)
{
    int16_t out[64];
    Inverse(block, out, true);
    Add(out, dst, stride);
}

} // namespace dspk::quant
