// Quantiser and transform record: the SIMD members, written with SSE2
// intrinsics. Each computes exactly what its scalar model in quant_model.cpp
// computes.
#include "QuantKernels.h"

#if DSPK_HAVE_SSE2
#include <emmintrin.h>
#if defined(__x86_64__)
// Runs the quantisers, dequantisers and 8x8 transforms on vectors of 16-bit lanes. The quantisers
// and dequantisers need the 64-entry table rows that QuantInitTableSimd writes. The forward
// transform takes columns and then rows; the inverse takes rows and then columns, and its Put and
// Add forms write limited bytes to dst. On x86-64 a second row stage carries two rows in one
// 32-byte vector. The shared flag avx2Rows, set from the CPU at start-up and changed by
// UseAvx2Rows, selects it at run time for the transforms other than the Top4 ones.
#define DSPK_HAVE_AVX2_ROWS 1
#include <immintrin.h>
#endif

#include <array>

#include "Ap922Tables.h"

namespace dspk::quant {
namespace {

// Unaligned loads and stores, because an int16_t pointer promises only 2-byte alignment.
inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- quantisers -------------------------------------------------------------

inline int16_t NearestDc(int16_t v, int32_t divisor)
{
    const int32_t h = divisor >> 1;
    return static_cast<int16_t>(static_cast<uint16_t>(v >= 0 ? (v + h) / divisor : (v - h) / divisor));
}

// Levels of eight values: high half of v * R, plus 1 where v < 0; at step 1
// v / 2 toward zero.
inline __m128i Levels(__m128i v, __m128i reciprocal, bool stepOne)
{
    // Negative lanes become -1 and the others 0, so subtracting this adds 1 exactly where v < 0.
    const __m128i negative = _mm_srai_epi16(v, 15);
    // The reciprocal of step 1 does not fit 16 bits, so that step halves instead: -3 becomes -2
    // and then -1, rounding toward zero.
    if (stepOne)
        return _mm_srai_epi16(_mm_sub_epi16(v, negative), 1);
    // At step 5 (reciprocal 6554) the high half for -100 is -11 and the correction makes it -10;
    // for 100 it is 10 with no correction.
    return _mm_sub_epi16(_mm_mulhi_epi16(v, reciprocal), negative);
}

// ---- dequantisers -----------------------------------------------------------

inline __m128i Recon(__m128i v, __m128i m, __m128i a)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign = _mm_srai_epi16(v, 15);
    // Exclusive-or with -1 and then subtracting -1 negates, so the offset takes the sign of v
    // without a branch: 5 becomes -6 and then -5.
    const __m128i offset = _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
    // The product keeps its low 16 bits and can wrap; only the addition saturates. The limits must
    // come after both.
    __m128i r = _mm_adds_epi16(_mm_mullo_epi16(v, m), offset);
    r = _mm_min_epi16(_mm_max_epi16(r, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
    // A zero level has sign 0 and would otherwise come out as the bare offset.
    return _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), r);
}

inline int16_t DequantDc(int16_t v, int32_t multiplier)
{
    // Done in a vector so that the multiplier is cut to 16 bits and the product wraps just as in
    // SimdDc; only lane 0 is used.
    const __m128i p = _mm_mullo_epi16(_mm_set1_epi16(v), _mm_set1_epi16(static_cast<int16_t>(multiplier)));
    const __m128i r = _mm_min_epi16(_mm_max_epi16(p, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
    return static_cast<int16_t>(_mm_cvtsi128_si32(r));
}

// ---- AP-922 tables laid out for the row stages ------------------------------
// For a row x and pair p, the 32-bit lanes of madd(broadcast(x[2p], x[2p+1]),
// Pairs[p][h]) are the partial sums of outputs 4h .. 4h + 3 over inputs 2p and
// 2p + 1; adding the four pairs gives the exact 32-bit sums.

struct alignas(16) RowTable {
    int16_t pairs[4][2][8];
};

template <bool Inverse>
constexpr std::array<RowTable, 4> MakeRowTables()
{
    std::array<RowTable, 4> tables{};
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 4; ++p)
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 4; ++k)
                    for (int i = 0; i < 2; ++i) {
                        const int out = 4 * h + k, in = 2 * p + i;
                        // The multiply-add joins neighbouring lanes, so the factors of inputs 2p
                        // and 2p + 1 for one output sit side by side. For the inverse the two
                        // indices swap, which transposes the matrix.
                        tables[t].pairs[p][h][2 * k + i] =
                            Inverse ? ap922::Forward(t, in, out) : ap922::Forward(t, out, in);
                    }
    return tables;
}

constexpr std::array<RowTable, 4> kForwardRows = MakeRowTables<false>();
constexpr std::array<RowTable, 4> kInverseRows = MakeRowTables<true>();

struct alignas(16) RoundingRows {
    int16_t r[8][8];
};

constexpr RoundingRows MakeForwardRounding()
{
    RoundingRows rows{};
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            rows.r[r][k] = ap922::ForwardRounding(r, k);
    return rows;
}

constexpr RoundingRows kForwardRounding = MakeForwardRounding();

// The two vectors of four 32-bit sums of outputs 0..3 and 4..7.
inline void RowSums(__m128i x, const RowTable& table, __m128i& lo, __m128i& hi)
{
    // Seen as a flat array the index is 2p + h, so even entries feed outputs 0 to 3 and odd ones
    // outputs 4 to 7.
    const auto* pairs = reinterpret_cast<const __m128i*>(table.pairs);
    // Repeats the 32-bit lane holding x[0] and x[1] four times, once for each output of a half.
    const __m128i x01 = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i x23 = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i x45 = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i x67 = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    // These additions wrap at 32 bits, so their grouping makes no difference to the result, unlike
    // that of the saturating sums in the column stages.
    lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x01, pairs[0]), _mm_madd_epi16(x23, pairs[2])),
                       _mm_add_epi32(_mm_madd_epi16(x45, pairs[4]), _mm_madd_epi16(x67, pairs[6])));
    hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x01, pairs[1]), _mm_madd_epi16(x23, pairs[3])),
                       _mm_add_epi32(_mm_madd_epi16(x45, pairs[5]), _mm_madd_epi16(x67, pairs[7])));
}

// ---- forward transform ------------------------------------------------------

inline __m128i Or1(__m128i v) { return _mm_or_si128(v, _mm_set1_epi16(1)); }
inline __m128i MulHi(__m128i a, int16_t c) { return _mm_mulhi_epi16(a, _mm_set1_epi16(c)); }

// x[i] is row i with one column in each lane, so a single pass does eight columns. The inputs are
// all read into sums and differences before the first x[] is written, which is what lets it work
// in place.
inline void ForwardColumns(__m128i x[8])
{
    using namespace ap922;
    const __m128i tp07 = _mm_adds_epi16(x[0], x[7]), tm07 = _mm_subs_epi16(x[0], x[7]);
    const __m128i tp16 = _mm_adds_epi16(x[1], x[6]), tm16 = _mm_subs_epi16(x[1], x[6]);
    const __m128i tp25 = _mm_adds_epi16(x[2], x[5]), tm25 = _mm_subs_epi16(x[2], x[5]);
    const __m128i tp34 = _mm_adds_epi16(x[3], x[4]), tm34 = _mm_subs_epi16(x[3], x[4]);
    const __m128i tm03 = _mm_subs_epi16(tp07, tp34);
    const __m128i tm12 = _mm_subs_epi16(tp16, tp25);
    // Built as 2 * tp34 + tm03, which can differ from tp07 + tp34 once a lane saturates; the steps
    // follow the scalar model one for one.
    const __m128i tp03 = _mm_adds_epi16(_mm_adds_epi16(tp34, tp34), tm03);
    const __m128i tp12 = _mm_adds_epi16(_mm_adds_epi16(tp25, tp25), tm12);
    // Shifts drop high bits without saturating: a tm25 of 2048 would become 32768, which reads as
    // -32768.
    const __m128i sm25 = _mm_slli_epi16(tm25, 4), sm16 = _mm_slli_epi16(tm16, 4);
    const __m128i sp03 = _mm_slli_epi16(tp03, 3), sp12 = _mm_slli_epi16(tp12, 3);
    const __m128i sm03 = _mm_slli_epi16(tm03, 3), sm12 = _mm_slli_epi16(tm12, 3);
    const __m128i sm34 = _mm_slli_epi16(tm34, 3), sm07 = _mm_slli_epi16(tm07, 3);
    x[4] = _mm_subs_epi16(sp03, sp12);
    // Needs x[4] from the line above: 2 * sp12 + (sp03 - sp12) is sp03 + sp12.
    x[0] = _mm_adds_epi16(_mm_adds_epi16(sp12, sp12), x[4]);
    x[2] = Or1(_mm_adds_epi16(MulHi(sm12, kT2), sm03));
    x[6] = Or1(_mm_subs_epi16(MulHi(sm03, kT2), sm12));
    const __m128i d = _mm_subs_epi16(sm16, sm25);
    const __m128i s = _mm_adds_epi16(_mm_adds_epi16(sm25, sm25), d);
    const __m128i m2 = Or1(MulHi(s, kC4));
    const __m128i m1 = MulHi(d, kC4);
    const __m128i a3 = _mm_subs_epi16(sm34, m1), a0 = _mm_subs_epi16(sm07, m2);
    const __m128i a2 = _mm_adds_epi16(m2, sm07), a1 = _mm_adds_epi16(m1, sm34);
    x[1] = _mm_adds_epi16(MulHi(a1, kT1), a2);
    x[7] = _mm_subs_epi16(MulHi(a2, kT1), a1);
    x[3] = _mm_subs_epi16(a0, _mm_adds_epi16(MulHi(a3, kT3), a3));
    x[5] = _mm_adds_epi16(a3, _mm_adds_epi16(MulHi(a0, kT3), a0));
}

inline __m128i ForwardRow(__m128i x, int r)
{
    __m128i lo, hi;
    RowSums(x, kForwardRows[ap922::kTableOfRow[r]], lo, hi);
    // Packing puts lo in lanes 0 to 3 and hi in lanes 4 to 7, which is output order. After the
    // shift by 16 the values already fit, so nothing saturates here.
    __m128i y = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
    // The rounding depends on both row and output and goes in between the two shifts; the aligned
    // load relies on the alignment of RoundingRows.
    y = _mm_adds_epi16(y, _mm_load_si128(reinterpret_cast<const __m128i*>(kForwardRounding.r[r])));
    return _mm_srai_epi16(y, 4);
}

// ---- inverse transform ------------------------------------------------------

inline __m128i InverseRow(__m128i x, int r)
{
    __m128i lo, hi;
    RowSums(x, kInverseRows[ap922::kTableOfRow[r]], lo, hi);
    const __m128i q = _mm_set1_epi32(ap922::kInverseRounding[r]);
    // Unlike the forward row, this pack can saturate: a 32-bit sum shifted by 11 may still need 21
    // bits.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, q), 11), _mm_srai_epi32(_mm_add_epi32(hi, q), 11));
}

inline void InverseColumns(__m128i x[8])
{
    using namespace ap922;
    const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(MulHi(x[3], kT3), x[3]), x[5]);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(MulHi(x[5], kT3), x[5]), x[3]);
    const __m128i tp17 = _mm_adds_epi16(MulHi(x[7], kT1), x[1]);
    const __m128i tm17 = _mm_subs_epi16(MulHi(x[1], kT1), x[7]);
    const __m128i t1 = _mm_subs_epi16(tp17, tp35);
    const __m128i b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i b0 = _mm_adds_epi16(tp35, tp17);
    const __m128i s = _mm_adds_epi16(tm35, tm17);
    __m128i b1 = MulHi(_mm_adds_epi16(s, t1), kC4);
    b1 = _mm_adds_epi16(b1, b1);
    __m128i b2 = MulHi(_mm_subs_epi16(t1, s), kC4);
    b2 = _mm_adds_epi16(b2, b2);
    const __m128i tp26 = _mm_adds_epi16(MulHi(x[6], kT2), x[2]);
    const __m128i tm26 = _mm_subs_epi16(MulHi(x[2], kT2), x[6]);
    const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
    const __m128i tp04 = _mm_adds_epi16(_mm_adds_epi16(x[4], x[4]), tm04);
    const __m128i a2 = _mm_subs_epi16(tm04, tm26);
    const __m128i a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(_mm_adds_epi16(tm26, tm26), a2);
    const __m128i a0 = _mm_adds_epi16(_mm_adds_epi16(tp26, tp26), a3);
    // Shared by two outputs: a1 - b1 is output 6, and with b1 added twice it becomes output 1.
    const __m128i a1b1 = _mm_subs_epi16(a1, b1);
    const __m128i a2b2 = _mm_subs_epi16(a2, b2);
    x[0] = _mm_srai_epi16(_mm_adds_epi16(b0, a0), 6);
    x[1] = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(b1, b1), a1b1), 6);
    x[2] = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(b2, b2), a2b2), 6);
    x[3] = _mm_srai_epi16(_mm_adds_epi16(b3, a3), 6);
    x[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
    x[5] = _mm_srai_epi16(a2b2, 6);
    x[6] = _mm_srai_epi16(a1b1, 6);
    x[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
}

// Every member transforms all eight rows: skipping empty rows costs a branch
// per row that mispredicts on the blocks of real pictures (and waits for rows
// the decoder has just stored coefficient by coefficient), which is slower in
// use than the row stage itself.
enum RowMode { kAllRows, kTop4Rows };

template <RowMode Mode>
void InverseToRegisters(const int16_t* block, __m128i x[8])
{
    for (int r = 0; r < 8; ++r) {
        // In this mode rows 4 to 7 are not even loaded, so what they hold has no effect.
        if (Mode == kTop4Rows && r >= 4)
            x[r] = _mm_setzero_si128();
        else
            x[r] = InverseRow(Load(block + 8 * r), r);
    }
    InverseColumns(x);
}

inline void PutRows(const __m128i x[8], uint8_t* dst, int32_t stride)
{
    // The pack limits each value to 0..255, and the store writes just eight bytes, so the samples
    // beside the block stay untouched.
    for (int y = 0; y < 8; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + std::ptrdiff_t{y} * stride), _mm_packus_epi16(x[y], x[y]));
}

inline void AddRows(const __m128i x[8], uint8_t* dst, int32_t stride)
{
    for (int y = 0; y < 8; ++y) {
        auto* p = reinterpret_cast<__m128i*>(dst + std::ptrdiff_t{y} * stride);
        // Widening with zeros keeps 200 as 200; a sign extension would make it negative.
        const __m128i samples = _mm_unpacklo_epi8(_mm_loadl_epi64(p), _mm_setzero_si128());
        const __m128i sum = _mm_adds_epi16(samples, x[y]);
        // The sum is limited to a byte only here: 200 + 100 is stored as 255 and 10 - 50 as 0.
        _mm_storel_epi64(p, _mm_packus_epi16(sum, sum));
    }
}

#if defined(DSPK_HAVE_AVX2_ROWS)
// ---- row stages two rows at a time ------------------------------------------
// Rows r and kPartner[r] share their table, so one 32-byte vector carries
// both through the same multiply-adds, lane for lane what RowSums does.

constexpr int kRowPairs[4][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}};
// The row stages look up one table per pair, by its first row, so a pair with two different tables
// would get its second row wrong.
static_assert(ap922::kTableOfRow[0] == ap922::kTableOfRow[4] && ap922::kTableOfRow[1] == ap922::kTableOfRow[7] &&
                  ap922::kTableOfRow[2] == ap922::kTableOfRow[6] && ap922::kTableOfRow[3] == ap922::kTableOfRow[5],
              "paired rows share a table");

// __builtin_cpu_init has to be called first, because this initialiser may run before the
// constructors that normally fill in the CPU data.
const bool kAvx2Present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
// Initialised after kAvx2Present, in order of declaration; until then it is false and the SSE2
// path is taken. It is a plain variable, so change it only while no other thread runs a transform.
bool avx2Rows = kAvx2Present;

__attribute__((target("avx2"), always_inline)) inline __m256i Both(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// A row table with each 8-lane vector doubled, so that the multiply-adds read
// it straight from memory for both rows.
struct alignas(32) WideRowTable {
    int16_t pairs[4][2][16];
};

constexpr std::array<WideRowTable, 4> Widen(const std::array<RowTable, 4>& tables)
{
    std::array<WideRowTable, 4> wide{};
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 4; ++p)
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < 16; ++k)
                    wide[t].pairs[p][h][k] = tables[t].pairs[p][h][k % 8];
    return wide;
}

constexpr std::array<WideRowTable, 4> kForwardRowsWide = Widen(kForwardRows);
constexpr std::array<WideRowTable, 4> kInverseRowsWide = Widen(kInverseRows);

// The forward rounding of rows a and b of each pair, side by side.
struct alignas(32) WideRounding {
    int16_t r[4][16];
};

constexpr WideRounding MakeWideRounding()
{
    WideRounding wide{};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 8; ++k) {
            // Lanes 0 to 7 belong to the first row of the pair and lanes 8 to 15 to the second,
            // the way Both lays them out.
            wide.r[p][k] = kForwardRounding.r[kRowPairs[p][0]][k];
            wide.r[p][8 + k] = kForwardRounding.r[kRowPairs[p][1]][k];
        }
    return wide;
}

constexpr WideRounding kForwardRoundingWide = MakeWideRounding();

__attribute__((target("avx2"), always_inline)) inline void RowSumsPair(__m256i x, const WideRowTable& table,
                                                                      __m256i& lo, __m256i& hi)
{
    const auto* p = reinterpret_cast<const __m256i*>(table.pairs);
    const __m256i x01 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(0, 0, 0, 0));
    const __m256i x23 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 1, 1));
    const __m256i x45 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 2, 2));
    const __m256i x67 = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x01, _mm256_load_si256(p + 0)),
                                           _mm256_madd_epi16(x23, _mm256_load_si256(p + 2))),
                          _mm256_add_epi32(_mm256_madd_epi16(x45, _mm256_load_si256(p + 4)),
                                           _mm256_madd_epi16(x67, _mm256_load_si256(p + 6))));
    hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x01, _mm256_load_si256(p + 1)),
                                           _mm256_madd_epi16(x23, _mm256_load_si256(p + 3))),
                          _mm256_add_epi32(_mm256_madd_epi16(x45, _mm256_load_si256(p + 5)),
                                           _mm256_madd_epi16(x67, _mm256_load_si256(p + 7))));
}

// The row stage of the forward transform: y[p] holds rows kRowPairs[p][0]
// (low half) and kRowPairs[p][1] (high half).
__attribute__((target("avx2"), always_inline)) inline void ForwardRowsAvx2(const __m128i x[8], __m256i y[4])
{
    for (int p = 0; p < 4; ++p) {
        const int a = kRowPairs[p][0], b = kRowPairs[p][1];
        __m256i lo, hi;
        RowSumsPair(Both(x[a], x[b]), kForwardRowsWide[ap922::kTableOfRow[a]], lo, hi);
        // The pack works within each half, so row a stays low and row b high, each with its
        // outputs in order.
        const __m256i pair = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
        const __m256i rounding = _mm256_load_si256(reinterpret_cast<const __m256i*>(kForwardRoundingWide.r[p]));
        y[p] = _mm256_srai_epi16(_mm256_adds_epi16(pair, rounding), 4);
    }
}

__attribute__((target("avx2"))) inline void InverseRowsAvx2(const int16_t* block, __m128i x[8])
{
    for (const auto& pair : kRowPairs) {
        const int a = pair[0], b = pair[1];
        __m256i lo, hi;
        RowSumsPair(Both(Load(block + 8 * a), Load(block + 8 * b)), kInverseRowsWide[ap922::kTableOfRow[a]], lo,
                    hi);
        // Rows of a pair share a table, but the rounding is chosen by row, so each half gets the
        // constant of its own row.
        const __m256i q = Both(_mm_set1_epi32(ap922::kInverseRounding[a]), _mm_set1_epi32(ap922::kInverseRounding[b]));
        const __m256i y = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, q), 11),
                                             _mm256_srai_epi32(_mm256_add_epi32(hi, q), 11));
        // Puts both rows back at their own indices, so that InverseColumns sees rows 0 to 7 in
        // order.
        x[a] = _mm256_castsi256_si128(y);
        x[b] = _mm256_extracti128_si256(y, 1);
    }
}

// Whole transforms in one AVX2 function each, so that the block stays in
// registers between the stages (the same operations as the stages above).
__attribute__((target("avx2"))) void ForwardDctAvx2(int16_t* block)
{
    __m128i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = Load(block + 8 * r);
    ForwardColumns(x);
    __m256i y[4];
    ForwardRowsAvx2(x, y);
    // Stored as neighbouring row pairs, so that a caller's 32-byte loads of
    // the block are each served by one store.
    static_assert(kRowPairs[0][0] == 0 && kRowPairs[0][1] == 4 && kRowPairs[1][0] == 1 && kRowPairs[1][1] == 7 &&
                      kRowPairs[2][0] == 2 && kRowPairs[2][1] == 6 && kRowPairs[3][0] == 3 && kRowPairs[3][1] == 5,
                  "the stores below follow the pairing");
    auto* out = reinterpret_cast<__m256i*>(block);
    // 0x20 joins the low halves of two vectors, which are the first rows of their pairs: row 0
    // from y[0], which holds rows 0 and 4, and row 1 from y[1], which holds rows 1 and 7.
    _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(y[0], y[1], 0x20)); // rows 0, 1
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(y[2], y[3], 0x20)); // rows 2, 3
    // 0x31 joins the high halves, the second rows: 4 from y[0] and 5 from y[3] here, then 6 from
    // y[2] and 7 from y[1].
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(y[0], y[3], 0x31)); // rows 4, 5
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(y[2], y[1], 0x31)); // rows 6, 7
}

__attribute__((target("avx2"))) void InverseDctPutAvx2(const int16_t* block, uint8_t* dst, int32_t stride)
{
    __m128i x[8];
    InverseRowsAvx2(block, x);
    InverseColumns(x);
    PutRows(x, dst, stride);
}

__attribute__((target("avx2"))) void InverseDctAddAvx2(const int16_t* block, uint8_t* dst, int32_t stride)
{
    __m128i x[8];
    InverseRowsAvx2(block, x);
    InverseColumns(x);
    AddRows(x, dst, stride);
}
#endif

// Every row and then the columns, into registers.
inline void InverseAllToRegisters(const int16_t* block, __m128i x[8])
{
#if defined(DSPK_HAVE_AVX2_ROWS)
    // Both paths leave the same values in x. The flag is read on each call, so a change takes hold
    // at the next transform.
    if (avx2Rows) {
        InverseRowsAvx2(block, x);
        InverseColumns(x);
        return;
    }
#endif
    InverseToRegisters<kAllRows>(block, x);
}

} // namespace

// ---- members ----------------------------------------------------------------

bool UseAvx2Rows(bool on)
{
#if defined(DSPK_HAVE_AVX2_ROWS)
    // Asking for AVX2 on a CPU without it leaves the flag off, as those instructions would fault
    // there. The return value tells which path is in force.
    avx2Rows = on && kAvx2Present;
    return avx2Rows;
#else
    (void)on;
    return false;
#endif
}

void QuantIntraSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor)
{
    // Read before the loop, which writes an ordinary level over index 0 and may be working in
    // place.
    const int16_t dc = NearestDc(src[0], dcDivisor);
    const int16_t* reciprocal = table + ReciprocalRow(q);
    const bool stepOne = q == 1;
    for (int k = 0; k < 64; k += 8)
        Store(dst + k, Levels(Load(src + k), Load(reciprocal + k), stepOne));
    dst[0] = dc;
}

int32_t QuantInterSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q)
{
    const int16_t* reciprocal = table + ReciprocalRow(q);
    const bool stepOne = q == 1;
    const __m128i zero = _mm_setzero_si128();
    // Eight saturating lanes; lane j and j + 4 together make the sum of the
    // positions k with k % 4 == j, each limited to 32,767 as a whole (the
    // addends are never negative, so saturating early or late is the same).
    __m128i acc = zero;
    for (int k = 0; k < 64; k += 8) {
        const __m128i level = Levels(Load(src + k), Load(reciprocal + k), stepOne);
        Store(dst + k, level);
        // The larger of level and -level is the magnitude; SSE2 has no 16-bit absolute value
        // instruction.
        acc = _mm_adds_epi16(acc, _mm_max_epi16(level, _mm_sub_epi16(zero, level)));
    }
    // Folds lanes 4 to 7 onto 0 to 3, still saturating, to arrive at the four lanes of the scalar
    // model; the upper lanes are ignored from here on.
    acc = _mm_adds_epi16(acc, _mm_srli_si128(acc, 8));
    // Multiplying by 1 and adding neighbours widens to 32 bits, which the total needs: it can
    // reach 4 * 32767 = 131068.
    const __m128i pairs = _mm_madd_epi16(acc, _mm_set1_epi16(1));
    return _mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_si128(pairs, 4));
}

void DequantIntraSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier)
{
    const int16_t dc = DequantDc(src[0], dcMultiplier);
    const int16_t* m = table + MultiplierRow(q);
    const int16_t* a = table + OffsetRow(q);
    // Index 0 passes through the ordinary rule with its vector, and the last line replaces it with
    // the DC worked out beforehand.
    for (int k = 0; k < 64; k += 8)
        Store(dst + k, Recon(Load(src + k), Load(m + k), Load(a + k)));
    dst[0] = dc;
}

void DequantInterSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask)
{
    const int16_t* m = table + MultiplierRow(q);
    const int16_t* a = table + OffsetRow(q);
    for (int r = 0; r < 8; ++r) {
        const int k = 8 * r;
        // A clear bit stores zeros and leaves src unread: mask 0x03 rebuilds rows 0 and 1 only.
        Store(dst + k, (rowMask >> r) & 1 ? Recon(Load(src + k), Load(m + k), Load(a + k)) : _mm_setzero_si128());
    }
}

void ClearBlockSimd(int16_t* block)
{
    for (int k = 0; k < 64; k += 8)
        Store(block + k, _mm_setzero_si128());
}

void ForwardDctSimd(int16_t* block)
{
#if defined(DSPK_HAVE_AVX2_ROWS)
    if (avx2Rows) {
        ForwardDctAvx2(block);
        return;
    }
#endif
    __m128i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = Load(block + 8 * r);
    ForwardColumns(x);
    for (int r = 0; r < 8; ++r)
        Store(block + 8 * r, ForwardRow(x[r], r));
}

void InverseDctAllSimd(int16_t* block)
{
    __m128i x[8];
    InverseAllToRegisters(block, x);
    for (int r = 0; r < 8; ++r)
        Store(block + 8 * r, x[r]);
}

// Does the same work here as InverseDctAllSimd; the record has a separate slot for each.
void InverseDctSimd(int16_t* block)
{
    __m128i x[8];
    InverseAllToRegisters(block, x);
    for (int r = 0; r < 8; ++r)
        Store(block + 8 * r, x[r]);
}

void InverseDctPutSimd(int16_t* block, uint8_t* dst, int32_t stride)
{
#if defined(DSPK_HAVE_AVX2_ROWS)
    if (avx2Rows) {
        InverseDctPutAvx2(block, dst, stride);
        return;
    }
#endif
    __m128i x[8];
    InverseAllToRegisters(block, x);
    PutRows(x, dst, stride);
}

void InverseDctAddSimd(int16_t* block, uint8_t* dst, int32_t stride)
{
#if defined(DSPK_HAVE_AVX2_ROWS)
    // dst must hold valid samples on entry, since both paths read them and add the result to them.
    if (avx2Rows) {
        InverseDctAddAvx2(block, dst, stride);
        return;
    }
#endif
    __m128i x[8];
    InverseAllToRegisters(block, x);
    AddRows(x, dst, stride);
}

void InverseDctTop4Simd(int16_t* block)
{
    __m128i x[8];
    // avx2Rows plays no part here: each AVX2 pair joins one of rows 0 to 3 with one of rows 4 to
    // 7, which this mode does not compute.
    InverseToRegisters<kTop4Rows>(block, x);
    for (int r = 0; r < 8; ++r)
        Store(block + 8 * r, x[r]);
}

void InverseDctTop4PutSimd(int16_t* block, uint8_t* dst, int32_t stride)
{
    __m128i x[8];
    InverseToRegisters<kTop4Rows>(block, x);
    PutRows(x, dst, stride);
}

void InverseDctTop4AddSimd(int16_t* block, uint8_t* dst, int32_t stride)
{
    __m128i x[8];
    // Only the row stage is shortened; the columns still run in full, so all eight rows of dst can
    // change.
    InverseToRegisters<kTop4Rows>(block, x);
    AddRows(x, dst, stride);
}

} // namespace dspk::quant

#endif
