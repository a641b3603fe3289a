/*
 * Turns 8x8 blocks of transform coefficients into signed levels and back, by one rule in three
 * forms: table lookups without SSE2, eight lanes at a time with SSE2, sixteen with AVX2. The
 * vector forms split a coefficient into magnitude and sign, divide the magnitude by a reciprocal
 * multiply and put the sign back last. An inter block is found coded or not before anything is
 * written, so the caller's blocks stay intact when every level is zero. The quantiser indexes
 * tables and reciprocals unchecked, so it must lie within 1..31.
 */
#include "codec/QuantTables.h"

#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace pressa {

namespace {

std::unique_ptr<QuantTables> BuildTables()
{
    // The two tables take about 250 KB, which belongs on the heap rather than the stack.
    auto tables = std::make_unique<QuantTables>();
    for (int q = kMinQuant; q <= kMaxQuant; ++q) {
        for (int c = kCoeffMin; c <= kCoeffMax; ++c) {
            const int magnitude = c < 0 ? -c : c;
            const int sign = c < 0 ? -1 : 1;
            const int intra = std::min(127, magnitude / (2 * q));
            // At Q 6 coefficient -14 has intra level -(14 / 12) = -1 but inter level 0, because
            // the dead zone first takes 3 off and 11 / 12 is 0. The cap of 127 lets every level
            // fit an int8_t.
            const int inter = std::min(127, std::max(0, magnitude - q / 2) / (2 * q));
            tables->intra[q - 1][c - kCoeffMin] = static_cast<std::int8_t>(sign * intra);
            tables->inter[q - 1][c - kCoeffMin] = static_cast<std::int8_t>(sign * inter);
        }
    }
    return tables;
}

#if defined(__SSE2__)

inline __m128i Load(const std::int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(std::int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The signed levels of eight coefficients: the coefficient kept within
// -2048..2047, its magnitude less the dead zone (unsigned, saturating at 0),
// divided by 2Q through the reciprocal, at most 127, with the coefficient's sign.
struct Quantiser {
    __m128i deadZone;
    // Held as a bit pattern: the value can exceed 32767 (it is 32768 at Q 1), so it must be
    // multiplied as unsigned.
    __m128i multiplier;
    __m128i shift;

    Quantiser(int quant, int deadZoneWidth)
        : deadZone(_mm_set1_epi16(static_cast<std::int16_t>(deadZoneWidth))),
          multiplier(_mm_set1_epi16(static_cast<std::int16_t>(kQuantReciprocals[quant].multiplier))),
          shift(_mm_cvtsi32_si128(kQuantReciprocals[quant].shift))
    {
    }

    // |level| of eight coefficients, and their signs (all ones where negative).
    __m128i Magnitudes(__m128i c, __m128i& sign) const
    {
        // The clamp has to come first, since the reciprocals are proven exact only for magnitudes
        // up to 2048.
        c = _mm_min_epi16(_mm_max_epi16(c, _mm_set1_epi16(kCoeffMin)), _mm_set1_epi16(kCoeffMax));
        sign = _mm_srai_epi16(c, 15);
        // XOR with the mask and subtracting it negates the negative lanes: -14 becomes 13, then
        // 14. The unsigned saturating subtraction holds magnitudes inside the dead zone at 0,
        // where a plain one would wrap to a large value.
        const __m128i magnitude = _mm_subs_epu16(_mm_sub_epi16(_mm_xor_si128(c, sign), sign), deadZone);
        const __m128i level = _mm_srl_epi16(_mm_mulhi_epu16(magnitude, multiplier), shift);
        return _mm_min_epi16(level, _mm_set1_epi16(127));
    }

    __m128i Levels(__m128i c) const
    {
        __m128i sign;
        const __m128i level = Magnitudes(c, sign);
        return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    }
};

// |REC| = 2Q |L| + (Q - 1 for even Q, else Q), at most 2047 (2048 when
// negative), with the level's sign; 0 for level 0.
struct Reconstructor {
    __m128i twoQ;
    __m128i offset;

    explicit Reconstructor(int quant)
        : twoQ(_mm_set1_epi16(static_cast<std::int16_t>(2 * quant))),
          offset(_mm_set1_epi16(static_cast<std::int16_t>(quant - ((quant & 1) == 0 ? 1 : 0))))
    {
    }

    __m128i Values(__m128i magnitude, __m128i sign) const
    {
        // At Q 6 a level of -2 gives 2 * 12 + 5 = 29, returned as -29. Level 127 at Q 31 makes
        // 7905, so quantised levels do not overflow the 16-bit lane.
        __m128i r = _mm_add_epi16(_mm_mullo_epi16(magnitude, twoQ), offset);
        // The mask is -1 in negative lanes, so subtracting it raises their cap from 2047 to 2048.
        r = _mm_min_epi16(r, _mm_sub_epi16(_mm_set1_epi16(kCoeffMax), sign));
        r = _mm_sub_epi16(_mm_xor_si128(r, sign), sign);
        // Level 0 must stay 0, but the formula alone would leave the offset there, 5 at Q 6.
        return _mm_andnot_si128(_mm_cmpeq_epi16(magnitude, _mm_setzero_si128()), r);
    }
};

#endif

} // namespace

const QuantTables& initqtable()
{
    static const std::unique_ptr<QuantTables> tables = BuildTables();
    return *tables;
}

#if defined(__SSE2__)

bool QuantiseInterBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    const Quantiser quantiser(quant, quant / 2);
    // Levels wait here until the whole block is known, since an all-zero block must leave the
    // caller's levels unwritten.
    __m128i v[8];
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        v[i] = quantiser.Levels(Load(coefficients + 8 * i));
        any = _mm_or_si128(any, v[i]);
    }
    // The mask is 0xFFFF exactly when all sixteen bytes of the ORed levels are zero.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF)
        return false;
    for (int i = 0; i < 8; ++i)
        Store(levels + 8 * i, v[i]);
    return true;
}

// Unlike the inter form, this stores levels as it goes, even when it returns false: the DC level
// has to reach the caller either way.
bool QuantiseIntraBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    const Quantiser quantiser(quant, 0);
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        const __m128i v = quantiser.Levels(Load(coefficients + 8 * i));
        // The DC lane does not count: it is coded whatever it holds.
        any = _mm_or_si128(any, i == 0 ? _mm_slli_si128(_mm_srli_si128(v, 2), 2) : v);
        Store(levels + 8 * i, v);
    }
    // Replaces what the AC rule put in lane 0. The DC coefficient is read after the first store,
    // so the two blocks must not overlap.
    levels[0] = static_cast<std::int16_t>(IntraDcLevel(coefficients[0]));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

#if defined(__x86_64__)
namespace {

// The SSE2 form's steps on sixteen coefficients at a time.
__attribute__((target("avx2"))) bool QuantiseReconstructInterBlockAvx2(std::int16_t* coefficients,
                                                                       std::int16_t* levels, int quant)
{
    const __m256i low = _mm256_set1_epi16(kCoeffMin);
    const __m256i high = _mm256_set1_epi16(kCoeffMax);
    const __m256i deadZone = _mm256_set1_epi16(static_cast<std::int16_t>(quant / 2));
    const __m256i multiplier = _mm256_set1_epi16(static_cast<std::int16_t>(kQuantReciprocals[quant].multiplier));
    const __m128i shift = _mm_cvtsi32_si128(kQuantReciprocals[quant].shift);
    const __m256i most = _mm256_set1_epi16(127);
    // Kept for the second pass, which needs no coefficient again and can therefore overwrite them.
    __m256i magnitude[4], sign[4];
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * i));
        c = _mm256_min_epi16(_mm256_max_epi16(c, low), high);
        sign[i] = _mm256_srai_epi16(c, 15);
        const __m256i m = _mm256_subs_epu16(_mm256_sub_epi16(_mm256_xor_si256(c, sign[i]), sign[i]), deadZone);
        magnitude[i] = _mm256_min_epi16(_mm256_srl_epi16(_mm256_mulhi_epu16(m, multiplier), shift), most);
        // Magnitudes suffice for the zero test, because a zero level stays zero whatever its sign
        // mask.
        any = _mm256_or_si256(any, magnitude[i]);
    }
    if (_mm256_testz_si256(any, any))
        return false;
    const __m256i twoQ = _mm256_set1_epi16(static_cast<std::int16_t>(2 * quant));
    const __m256i offset = _mm256_set1_epi16(static_cast<std::int16_t>(quant - ((quant & 1) == 0 ? 1 : 0)));
    for (int i = 0; i < 4; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 16 * i),
                            _mm256_sub_epi16(_mm256_xor_si256(magnitude[i], sign[i]), sign[i]));
        __m256i r = _mm256_add_epi16(_mm256_mullo_epi16(magnitude[i], twoQ), offset);
        r = _mm256_min_epi16(r, _mm256_sub_epi16(high, sign[i]));
        r = _mm256_sub_epi16(_mm256_xor_si256(r, sign[i]), sign[i]);
        r = _mm256_andnot_si256(_mm256_cmpeq_epi16(magnitude[i], _mm256_setzero_si256()), r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 16 * i), r);
    }
    return true;
}

// Reads as false until its initialiser has run, so a call from an earlier static initialiser takes
// the SSE2 form and gets the same levels.
const bool kAvx2Quantiser = [] {
    __builtin_cpu_init(); // this may run before the processor model's own constructor
    return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace
#endif

bool QuantiseReconstructInterBlock(std::int16_t* coefficients, std::int16_t* levels, int quant)
{
#if defined(__x86_64__)
    // The AVX2 body uses instructions that the processor may lack, so it may be entered only
    // behind this check.
    if (kAvx2Quantiser)
        return QuantiseReconstructInterBlockAvx2(coefficients, levels, quant);
#endif
    return detail::QuantiseReconstructInterBlockSse2(coefficients, levels, quant);
}

bool detail::QuantiseReconstructInterBlockSse2(std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    const Quantiser quantiser(quant, quant / 2);
    __m128i magnitude[8], sign[8];
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        // Magnitude and sign stay apart because both the levels and the reconstruction are built
        // from them.
        magnitude[i] = quantiser.Magnitudes(Load(coefficients + 8 * i), sign[i]);
        any = _mm_or_si128(any, magnitude[i]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF)
        return false;
    const Reconstructor reconstructor(quant);
    for (int i = 0; i < 8; ++i) {
        Store(levels + 8 * i, _mm_sub_epi16(_mm_xor_si128(magnitude[i], sign[i]), sign[i]));
        Store(coefficients + 8 * i, reconstructor.Values(magnitude[i], sign[i]));
    }
    return true;
}

void DequantiseBlock(const std::int16_t* levels, std::int16_t* coefficients, int quant, bool intra)
{
    const Reconstructor reconstructor(quant);
    // Taken before the loop: if both pointers name the same block, the first store replaces it.
    const std::int16_t dc = levels[0];
    for (int i = 0; i < 8; ++i) {
        const __m128i level = Load(levels + 8 * i);
        const __m128i sign = _mm_srai_epi16(level, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
        Store(coefficients + 8 * i, reconstructor.Values(magnitude, sign));
    }
    // The loop put the DC lane through the AC rule. This overwrites it without the quantiser: DC
    // level 100 gives 800 at every Q.
    if (intra)
        coefficients[0] = static_cast<std::int16_t>(8 * dc);
}

#else

bool QuantiseInterBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    const std::int8_t* table = initqtable().inter[quant - 1];
    // A local block, so that the caller's levels are untouched when nothing is coded.
    std::int16_t out[64];
    bool coded = false;
    for (int i = 0; i < 64; ++i) {
        out[i] = table[TableIndex(coefficients[i])];
        coded |= out[i] != 0;
    }
    if (coded)
        std::copy(out, out + 64, levels);
    return coded;
}

bool QuantiseIntraBlock(const std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    const std::int8_t* table = initqtable().intra[quant - 1];
    bool coded = false;
    const std::int16_t dc = static_cast<std::int16_t>(IntraDcLevel(coefficients[0]));
    // Starts at 1 because the DC level is coded whatever it holds and must not count towards the
    // result.
    for (int i = 1; i < 64; ++i) {
        levels[i] = table[TableIndex(coefficients[i])];
        coded |= levels[i] != 0;
    }
    levels[0] = dc;
    return coded;
}

bool QuantiseReconstructInterBlock(std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    // The levels must exist before the next step overwrites the coefficients they come from.
    if (!QuantiseInterBlock(coefficients, levels, quant))
        return false;
    DequantiseBlock(levels, coefficients, quant, false);
    return true;
}

bool detail::QuantiseReconstructInterBlockSse2(std::int16_t* coefficients, std::int16_t* levels, int quant)
{
    // Keeps this name callable in builds without SSE2, with the table form's results.
    return QuantiseReconstructInterBlock(coefficients, levels, quant);
}

void DequantiseBlock(const std::int16_t* levels, std::int16_t* coefficients, int quant, bool intra)
{
    const std::int16_t dc = levels[0];
    for (int i = 0; i < 64; ++i)
        coefficients[i] = static_cast<std::int16_t>(DequantLevel(levels[i], quant));
    if (intra)
        coefficients[0] = static_cast<std::int16_t>(8 * dc);
}

#endif

} // namespace pressa
