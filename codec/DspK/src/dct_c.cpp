// Plain forward and inverse 8x8 DCT (Loeffler-Ligtenberg-Moschytz, 16-bit
// fixed-point constants: each a factor times 65,536).
//
// The forward transform sums in 64 bits: in 32 bits its column sums overflow
// for residuals beyond about +-139, which the encoder's chroma residuals
// reach, and the affected coefficients would come out 2048 off. Within the
// range where 32 bits suffice the results are the same.
//
// The inverse transform keeps the 32-bit two's-complement arithmetic of its
// definition (it only wraps for blocks far outside what dequantised picture
// data gives); the wrap is done explicitly so that it is defined behaviour.
#include <cstring>

#include "QuantKernels.h"

namespace dspk::quant {
namespace {

constexpr int64_t k0_541196100 = 35468;
constexpr int64_t k0_765366865 = 50159;
constexpr int64_t k1_847759065 = 121095;
constexpr int64_t k1_175875602 = 77062;
constexpr int64_t k0_390180644 = 25571;
constexpr int64_t k1_961570560 = 128553;
constexpr int64_t k1_501321110 = 98391;
constexpr int64_t k0_899976223 = 58981;
constexpr int64_t k0_298631336 = 19571;
constexpr int64_t k3_072711026 = 201373;
constexpr int64_t k2_562915447 = 167963;
constexpr int64_t k2_053119869 = 134553;

inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// ---- forward ----------------------------------------------------------------

struct Butterfly {
    int64_t t4, t5, t6, t7, e10, e11, e12, e13, zE, z1, z2, z3, z4, z5;
};

inline Butterfly Split(const int64_t x[8])
{
    Butterfly b;
    const int64_t t0 = x[0] + x[7], t1 = x[1] + x[6], t2 = x[2] + x[5], t3 = x[3] + x[4];
    b.t7 = x[0] - x[7];
    b.t6 = x[1] - x[6];
    b.t5 = x[2] - x[5];
    b.t4 = x[3] - x[4];
    b.e10 = t0 + t3;
    b.e13 = t0 - t3;
    b.e11 = t1 + t2;
    b.e12 = t1 - t2;
    b.zE = (b.e12 + b.e13) * k0_541196100;
    b.z1 = b.t4 + b.t7;
    b.z2 = b.t5 + b.t6;
    b.z3 = b.t4 + b.t6;
    b.z4 = b.t5 + b.t7;
    b.z5 = (b.z3 + b.z4) * k1_175875602;
    return b;
}

void ForwardRow(int16_t* v)
{
    int64_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = v[i];
    const Butterfly b = Split(x);
    const int64_t a = (b.z5 - b.z4 * k0_390180644 + 8192) >> 14;
    const int64_t c = (b.z5 - b.z3 * k1_961570560 + 8192) >> 14;
    v[0] = Low16(4 * (b.e10 + b.e11));
    v[4] = Low16(4 * (b.e10 - b.e11));
    v[2] = Low16((b.zE + b.e13 * k0_765366865 + 8192) >> 14);
    v[6] = Low16((b.zE - b.e12 * k1_847759065 + 8192) >> 14);
    v[1] = Low16(a + ((b.t7 * k1_501321110 - b.z1 * k0_899976223 + 8192) >> 14));
    v[7] = Low16(c + ((b.t4 * k0_298631336 - b.z1 * k0_899976223 + 8192) >> 14));
    v[3] = Low16(c + ((b.t6 * k3_072711026 - b.z2 * k2_562915447 + 8192) >> 14));
    v[5] = Low16(a + ((b.t5 * k2_053119869 - b.z2 * k2_562915447 + 8192) >> 14));
}

void ForwardColumn(int16_t* v)
{
    int64_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = v[8 * i];
    const Butterfly b = Split(x);
    constexpr int64_t half = int64_t{1} << 20;
    // The DC and vertical-frequency-4 rows round with 15/32, not 16/32.
    v[0] = Low16((b.e10 + b.e11 + 15) >> 5);
    v[32] = Low16((b.e10 - b.e11 + 15) >> 5);
    v[16] = Low16((b.zE + b.e13 * k0_765366865 + half) >> 21);
    v[48] = Low16((b.zE - b.e12 * k1_847759065 + half) >> 21);
    v[8] = Low16((b.z5 - b.z4 * k0_390180644 + b.t7 * k1_501321110 - b.z1 * k0_899976223 + half) >> 21);
    v[56] = Low16((b.z5 - b.z3 * k1_961570560 + b.t4 * k0_298631336 - b.z1 * k0_899976223 + half) >> 21);
    v[24] = Low16((b.z5 - b.z3 * k1_961570560 + b.t6 * k3_072711026 - b.z2 * k2_562915447 + half) >> 21);
    v[40] = Low16((b.z5 - b.z4 * k0_390180644 + b.t5 * k2_053119869 - b.z2 * k2_562915447 + half) >> 21);
}

// ---- inverse ----------------------------------------------------------------

// One row or column of eight coefficients x[i] at v[i * step], rounded by R
// and shifted by S.
template <int Step>
void InverseLine(int16_t* v, int32_t R, int S)
{
    int64_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = v[i * Step];
    const int64_t zE = (x[2] + x[6]) * k0_541196100;
    const int64_t e2 = zE + x[2] * k0_765366865;
    const int64_t e3 = zE - x[6] * k1_847759065;
    const int64_t e0 = (x[0] + x[4]) * 65536;
    const int64_t e1 = (x[0] - x[4]) * 65536;
    const int64_t t10 = e0 + e2, t13 = e0 - e2, t11 = e1 + e3, t12 = e1 - e3;
    const int64_t z1 = x[7] + x[1], z2 = x[5] + x[3], z3 = x[7] + x[3], z4 = x[5] + x[1];
    const int64_t z5 = (z3 + z4) * k1_175875602;
    const int64_t p0 = x[7] * k0_298631336 - z1 * k0_899976223 - z3 * k1_961570560 + z5;
    const int64_t p1 = x[5] * k2_053119869 - z2 * k2_562915447 - z4 * k0_390180644 + z5;
    const int64_t p2 = x[3] * k3_072711026 - z2 * k2_562915447 - z3 * k1_961570560 + z5;
    const int64_t p3 = x[1] * k1_501321110 - z1 * k0_899976223 - z4 * k0_390180644 + z5;
    auto out = [&](int64_t sum) { return Low16(Wrap32(sum + R) >> S); };
    v[0 * Step] = out(t10 + p3);
    v[7 * Step] = out(t10 - p3);
    v[1 * Step] = out(t11 + p2);
    v[6 * Step] = out(t11 - p2);
    v[2 * Step] = out(t12 + p1);
    v[5 * Step] = out(t12 - p1);
    v[3 * Step] = out(t13 + p0);
    v[4 * Step] = out(t13 - p0);
}

// A row whose coefficients 4 to 7 are zero, from coefficients 0 to 3 with the
// combined constants; the values equal InverseLine's.
void InverseRowTop4(int16_t* v)
{
    const int64_t x0 = v[0], x1 = v[1], x2 = v[2], x3 = v[3];
    const int64_t e0 = x0 * 65536;
    const int64_t e2 = x2 * 85627; // 35468 + 50159
    const int64_t e3 = x2 * k0_541196100;
    const int64_t t10 = e0 + e2, t13 = e0 - e2, t11 = e0 + e3, t12 = e0 - e3;
    const int64_t p0 = x1 * 18081 - x3 * 51491;         // 77062 - 58981, 128553 - 77062
    const int64_t p1 = x1 * 51491 - x3 * 90901;         // 77062 - 25571, 167963 - 77062
    const int64_t p2 = x1 * k1_175875602 - x3 * 18081;  // 201373 - 167963 - 128553 + 77062 = -18081
    const int64_t p3 = x1 * 90901 + x3 * k1_175875602;  // 98391 - 58981 - 25571 + 77062
    auto out = [](int64_t sum) { return Low16(Wrap32(sum + 4096) >> 13); };
    v[0] = out(t10 + p3);
    v[7] = out(t10 - p3);
    v[1] = out(t11 + p2);
    v[6] = out(t11 - p2);
    v[2] = out(t12 + p1);
    v[5] = out(t12 - p1);
    v[3] = out(t13 + p0);
    v[4] = out(t13 - p0);
}

void InverseColumns(int16_t* block)
{
    for (int c = 0; c < 8; ++c)
        InverseLine<8>(block + c, 1 << 21, 22);
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

void ForwardDctC(int16_t* block)
{
    for (int r = 0; r < 8; ++r)
        ForwardRow(block + 8 * r);
    for (int c = 0; c < 8; ++c)
        ForwardColumn(block + c);
}

void InverseDctAllC(int16_t* block)
{
    for (int r = 0; r < 8; ++r)
        InverseLine<1>(block + 8 * r, 4096, 13);
    InverseColumns(block);
}

void InverseDctC(int16_t* block)
{
    for (int r = 0; r < 8; ++r) {
        int16_t* v = block + 8 * r;
        if ((v[4] | v[5] | v[6] | v[7]) == 0) {
            if ((v[0] | v[1] | v[2] | v[3]) == 0)
                continue; // an empty row transforms to zeros
            InverseRowTop4(v);
        } else {
            InverseLine<1>(v, 4096, 13);
        }
    }
    InverseColumns(block);
}

void InverseDctPutC(int16_t* block, uint8_t* dst, int32_t stride)
{
    InverseDctC(block);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[std::ptrdiff_t{y} * stride + x] = Clamp255(block[8 * y + x]);
}

void InverseDctAddC(int16_t* block, uint8_t* dst, int32_t stride)
{
    InverseDctC(block);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t& p = dst[std::ptrdiff_t{y} * stride + x];
            p = Clamp255(int32_t{p} + block[8 * y + x]);
        }
}

} // namespace dspk::quant
