// Forward and inverse 8x8 transforms: exact values, the SIMD members against
// their models bit for bit, the plain and SIMD members against each other and
// against the exact real-valued transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Ap922Tables.h"
#include "K_QUANT_DSP.h"
#include "KernelTestUtil.h"
#include "QuantKernels.h"

namespace {

using namespace dspk::quant;
using dspk_test::AllCpuTypes;
using dspk_test::RandomBlock;
using dspk_test::RandomInt;

// Returns a record with statistics off, by value; these tests need only its function pointers and
// no quantiser table.
K_QUANT_DSP Record(int32_t type)
{
    K_QUANT_DSP dsp{};
    SetupQuantDsp(&dsp, type, 0);
    return dsp;
}

bool IsSimd(const K_QUANT_DSP& d) { return d.QuantInitTable == QuantInitTableSimd; }

// The exact transforms with the H.263 normalisation (DC = 8 x mean).
void ExactForward(const int16_t* f, double* out)
{
    // Direct evaluation of the double sum in floating point, with u and x horizontal, v and y
    // vertical. For a flat block of 255 the sum is 64 x 255 = 16320; divided by 4 and scaled by
    // 1/2 it gives 2040, which is 8 x 255.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += f[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            out[8 * v + u] = sum / 4 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
        }
}

// Counterpart of ExactForward. The weights depend on u and v, so they sit inside the sum here. A
// lone DC of 8 gives 8 x 1/2 / 4 = 1 at every position.
void ExactInverse(const int16_t* F, double* out)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * F[8 * v + u] *
                           std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            out[8 * y + x] = sum / 4;
        }
}

void Constant(int16_t* block, int16_t value)
{
    for (int i = 0; i < 64; ++i)
        block[i] = value;
}

TEST(Transforms, Ap922TablesFollowTheirDefinition)
{
    // One scale factor per table. Table 0 is unscaled, and the others carry a cosine factor that
    // multiplies all of their entries.
    const double k[4] = {1, M_SQRT2 * std::cos(M_PI / 16), M_SQRT2 * std::cos(2 * M_PI / 16),
                         M_SQRT2 * std::cos(3 * M_PI / 16)};
    for (int t = 0; t < 4; ++t)
        for (int out = 0; out < 8; ++out)
            for (int in = 0; in < 8; ++in) {
                // Output 0 has no cosine and no factor of root two. For table 0, output 1, input 0
                // the formula gives 16384 x 1.38704, rounded to 22725.
                const double exact =
                    out == 0 ? 16384 * k[t] : 16384 * k[t] * M_SQRT2 * std::cos((2 * in + 1) * out * M_PI / 16);
                EXPECT_EQ(static_cast<int>(std::lround(exact)), dspk::ap922::Forward(t, out, in))
                    << t << " " << out << " " << in;
            }
    // Literal values guard against a mistake shared by the formula and the tables. Output 4 is
    // left out of the list; its value at input 0 equals the first one, 16384.
    const int16_t row0[] = {16384, 22725, 21407, 19266, 12873, 8867, 4520};
    const int16_t got[] = {dspk::ap922::Forward(0, 0, 0), dspk::ap922::Forward(0, 1, 0), dspk::ap922::Forward(0, 2, 0),
                           dspk::ap922::Forward(0, 3, 0), dspk::ap922::Forward(0, 5, 0), dspk::ap922::Forward(0, 6, 0),
                           dspk::ap922::Forward(0, 7, 0)};
    EXPECT_EQ(0, std::memcmp(row0, got, sizeof got));
}

TEST(Transforms, ForwardEdgeValuesInEveryTemplate)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_QUANT_DSP d = Record(cpu.type);
        SCOPED_TRACE(cpu.quant);
        // A flat block must give exactly 8 times its value at DC and exact zeros elsewhere, with
        // no rounding residue, up to both ends of the 9-bit range.
        const std::pair<int16_t, int16_t> constants[] = {{255, 2040}, {-256, -2048}, {1, 8}, {0, 0}};
        for (const auto& [value, dc] : constants) {
            int16_t block[64];
            Constant(block, value);
            d.ForwardDct(block);
            EXPECT_EQ(dc, block[0]) << value;
            for (int i = 1; i < 64; ++i)
                EXPECT_EQ(0, block[i]) << value << " at " << i;
        }
        // The exact first values are 12.5, 17.34, 16.33, 14.70 and 12.5. Both halves come out as
        // 12, so this also fixes how row 0 rounds. Only these five of the 64 coefficients are
        // compared.
        int16_t impulse[64] = {100};
        d.ForwardDct(impulse);
        const int16_t expected[] = {12, 17, 16, 15, 12};
        EXPECT_EQ(0, std::memcmp(expected, impulse, sizeof expected));
    }
}

TEST(Transforms, PlainForwardRoundsTheFirstRowWithFifteen)
{
    // A 4 at the origin leaves 16 in column 0 after the row stage: (16 + 15) >> 5.
    int16_t block[64] = {4};
    // The exact DC is 4 / 8 = 0.5. Adding 16 in place of 15 would give 32 >> 5 = 1.
    ForwardDctC(block);
    EXPECT_EQ(0, block[0]);
}

TEST(Transforms, PlainForwardIsExactBeyondThirtyTwoBits)
{
    // Extreme residuals in the sign pattern of one cosine product would push
    // 32-bit column sums out of range; the 64-bit sums keep the transform.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int16_t block[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const double c = std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    // Taking the extreme value with the sign of the cosine product makes each term
                    // push coefficient (u, v) the same way, so that coefficient reaches its
                    // largest size.
                    block[8 * y + x] = static_cast<int16_t>(c >= 0 ? 255 : -256);
                }
            double exact[64];
            ExactForward(block, exact);
            ForwardDctC(block);
            // The limit is 1.0 and not 0.5 because fixed-point constants and rounding add to the
            // error; an overflow would miss it by far.
            for (int i = 0; i < 64; ++i)
                ASSERT_LE(std::fabs(block[i] - exact[i]), 1.0) << "pattern " << u << "," << v << " index " << i;
        }
}

TEST(Transforms, InverseEdgeValuesInEveryTemplate)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_QUANT_DSP d = Record(cpu.type);
        SCOPED_TRACE(cpu.quant);
        const bool simd = IsSimd(d);
        // A lone DC spreads as DC / 8 over the block, and 3 / 8 rounds to 0. Rows 4 to 7 are
        // empty, so the top-4 slot must agree with the other two.
        const std::pair<int16_t, int16_t> dcs[] = {{8, 1}, {2040, 255}, {-2048, -256}, {3, 0}, {0, 0}};
        for (const auto& [dc, value] : dcs)
            for (auto slot : {d.InverseDctAll, d.InverseDct, d.InverseDctTop4}) {
                // The slots work in place, so each one gets a fresh block.
                int16_t block[64] = {dc};
                slot(block);
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(value, block[i]) << "DC " << dc << " at " << i;
            }
        // Exact halves round differently in the two families.
        struct Half {
            // Expected results for a DC that lands on a half: one value for the plain family, and
            // for SIMD one for row 0 and one for rows 1 to 7.
            int16_t dc, plain, simdRow0, simdOther;
        };
        // 4 / 8 = 0.5 becomes 1 in the plain family and in SIMD row 0, but 0 in the other SIMD
        // rows. For -0.5 the results are 0, 0 and -1: the first two round halves up, the last
        // rounds them down.
        for (const Half& h : {Half{4, 1, 1, 0}, Half{-4, 0, 0, -1}, Half{12, 2, 2, 1}}) {
            int16_t block[64] = {h.dc};
            d.InverseDct(block);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(simd ? (i < 8 ? h.simdRow0 : h.simdOther) : h.plain, block[i]) << "DC " << h.dc << " at " << i;
        }
        // A stride of 12 leaves four bytes per row that must keep their old value. The block
        // reconstructs to -256, which the store clamps to 0.
        uint8_t picture[8 * 12];
        int16_t block[64] = {-2048};
        std::fill(std::begin(picture), std::end(picture), uint8_t{99});
        d.InverseDctPut(block, picture, 12);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(x < 8 ? 0 : 99, picture[12 * y + x]);
        std::fill(std::begin(picture), std::end(picture), uint8_t{10});
        // 2040 / 8 = 255 added to 10 makes 265, which has to saturate at 255 and not wrap to 9.
        int16_t bright[64] = {2040};
        d.InverseDctAdd(bright, picture, 12);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(x < 8 ? 255 : 10, picture[12 * y + x]);
    }
}

// Random coefficient blocks shaped like dequantised data: sparse, mostly low
// frequencies, with empty rows and rows with nothing in columns 4 to 7.
void RandomCoefficients(int16_t* block, int range)
{
    // Clearing first lets the loop below write only the positions that a row's kind allows.
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int kind = RandomInt(0, 4);
    for (int r = 0; r < 8; ++r) {
        // Kind 4, one block in five, makes every row full; otherwise each row draws its own kind.
        // Within a permitted position two values in three are still zero, which keeps the data
        // sparse.
        const int rowKind = kind == 4 ? 2 : RandomInt(0, 2); // 0 empty, 1 top four, 2 full
        for (int c = 0; c < 8; ++c)
            if (rowKind == 2 || (rowKind == 1 && c < 4))
                block[8 * r + c] = static_cast<int16_t>(RandomInt(0, 2) ? 0 : RandomInt(-range, range));
    }
}

TEST(Transforms, InverseSlotsAgreeWithinEachTemplate)
{
    for (const auto& cpu : AllCpuTypes()) {
        const K_QUANT_DSP d = Record(cpu.type);
        for (int run = 0; run < 4000; ++run) {
            int16_t a[64], b[64], c[64];
            RandomCoefficients(a, run % 2 ? 2047 : 300);
            std::memcpy(b, a, sizeof a);
            // c keeps the untouched input, since each transform overwrites its block and the later
            // checks start again from the same coefficients.
            std::memcpy(c, a, sizeof a);
            d.InverseDctAll(a);
            d.InverseDct(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << cpu.quant << ": slots 15 and 16";

            // Put and Add equal slot 16 followed by the clamped store or add.
            uint8_t put[8 * 9], add[8 * 9], expectPut[8 * 9], expectAdd[8 * 9];
            // All four pictures start equal. With a stride of 9 the ninth byte of each row is
            // never part of the expected store, so a write there shows up in the comparison.
            for (int i = 0; i < 72; ++i)
                add[i] = expectAdd[i] = put[i] = expectPut[i] = static_cast<uint8_t>(RandomInt(0, 255));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // b holds the output of InverseDct, checked above, so the expected pictures
                    // rest on that slot and a plain clamp to 0 to 255.
                    expectPut[9 * y + x] = static_cast<uint8_t>(std::clamp<int>(b[8 * y + x], 0, 255));
                    expectAdd[9 * y + x] = static_cast<uint8_t>(std::clamp<int>(add[9 * y + x] + b[8 * y + x], 0, 255));
                }
            std::memcpy(a, c, sizeof a);
            d.InverseDctPut(a, put, 9);
            std::memcpy(a, c, sizeof a);
            d.InverseDctAdd(a, add, 9);
            ASSERT_EQ(0, std::memcmp(put, expectPut, sizeof put)) << cpu.quant;
            ASSERT_EQ(0, std::memcmp(add, expectAdd, sizeof add)) << cpu.quant;

            // Top4 slots equal slot 16 on a block whose rows 4 to 7 are zero;
            // the SIMD ones give that result for any block (they ignore those
            // rows), the plain ones are slot 16 itself.
            std::memcpy(a, c, sizeof a);
            std::memset(c + 32, 0, 32 * sizeof(int16_t));
            // In the plain family a gets the cleared block too, because those slots depend on
            // empty lower rows. In the SIMD family a keeps its rows 4 to 7, which proves that they
            // are ignored.
            if (!IsSimd(d))
                std::memcpy(a, c, sizeof a);
            d.InverseDct(c);
            d.InverseDctTop4(a);
            ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << cpu.quant << ": top four rows";
        }
    }
}

TEST(Transforms, Top4OfABlockWithARowFiveCoefficient)
{
    const K_QUANT_DSP d = Record(kCpuSse2);
    int16_t block[64] = {80, 0, 0, 0, 0, 0, 0, 0, 0, 30};
    // The other values sit in rows 0 and 1, so this coefficient is the only one that the top-4
    // slot must leave out. Clearing it in the copy gives the result to match.
    block[8 * 5 + 2] = 200;
    int16_t cleared[64];
    std::memcpy(cleared, block, sizeof block);
    cleared[8 * 5 + 2] = 0;
    d.InverseDctTop4(block);
    d.InverseDct(cleared);
    EXPECT_EQ(0, std::memcmp(block, cleared, sizeof block));
}

#if DSPK_HAVE_SSE2
TEST(Transforms, SimdMembersEqualTheirModels)
{
    struct Range {
        int lo, hi;
    };
    // The ranges cover 9-bit residuals, samples, all 16-bit values, nominal coefficients and
    // values somewhat beyond them. The full range checks that the models wrap or saturate just as
    // the SIMD code does.
    const Range ranges[] = {{-256, 255}, {0, 255}, {-32768, 32767}, {-2048, 2047}, {-4000, 4000}};
    // Both row stages: four lanes of one row, and (where the processor has
    // AVX2) two rows at a time.
    for (const bool pairs : {false, true}) {
        // UseAvx2Rows returns the setting that is actually in force, so the pass with two rows is
        // skipped where the processor cannot run it.
        if (UseAvx2Rows(pairs) != pairs)
            continue;
        SCOPED_TRACE(pairs ? "two rows at a time" : "one row at a time");
        for (int run = 0; run < 40000; ++run) {
            // The cycles of 5 ranges, 2 coefficient shapes and 3 for the top-4 choice have no
            // common factor, so every combination turns up within 30 runs.
            const Range r = ranges[run % 5];
            int16_t a[64], b[64], c[64];
            RandomBlock(a, r.lo, r.hi);
            std::memcpy(b, a, sizeof a);
            ForwardDctModel(a);
            ForwardDctSimd(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "forward, range " << r.lo;

            if (run % 2)
                RandomCoefficients(a, r.hi);
            else
                RandomBlock(a, r.lo, r.hi);
            std::memcpy(b, a, sizeof a);
            std::memcpy(c, a, sizeof a);
            InverseDctModel(a);
            InverseDctSimd(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse";
            std::memcpy(b, c, sizeof c);
            InverseDctAllSimd(b);
            // a still holds the result of InverseDctModel, so both SIMD variants are held to the
            // same model.
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse, all rows";
            std::memcpy(a, c, sizeof c);
            std::memcpy(b, c, sizeof c);
            InverseDctTop4Model(a);
            InverseDctTop4Simd(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse, top four";

            uint8_t pa[64], pb[64];
            for (int i = 0; i < 64; ++i)
                pa[i] = pb[i] = static_cast<uint8_t>(RandomInt(0, 255));
            std::memcpy(a, c, sizeof c);
            std::memcpy(b, c, sizeof c);
            const bool top4 = run % 3 == 0;
            (top4 ? InverseDctTop4AddModel : InverseDctAddModel)(a, pa, 8);
            (top4 ? InverseDctTop4AddSimd : InverseDctAddSimd)(b, pb, 8);
            ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << "add";
            (top4 ? InverseDctTop4PutModel : InverseDctPutModel)(a, pa, 8);
            (top4 ? InverseDctTop4PutSimd : InverseDctPutSimd)(b, pb, 8);
            // a and b are not reloaded between add and put; the put calls take them as the add
            // calls left them.
            ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << "put";
        }
    }
    // The row setting outlives this test, so it is switched back on for the tests that follow.
    UseAvx2Rows(true);
}
#endif

// Differences between the plain and SIMD families on random 9-bit residuals,
// and each family's distance from the exact transform.
TEST(Transforms, PlainAndSimdFamiliesDifferByOneOnAFewPerCent)
{
    const K_QUANT_DSP plain = Record(kCpuPlain), simd = Record(kCpuSse2);
    const int blocks = 3000;
    int forwardDiffers = 0, inverseDiffers = 0;
    double forwardPlainErr = 0, forwardSimdErr = 0, inversePlainErr = 0, inverseSimdErr = 0;
    for (int run = 0; run < blocks; ++run) {
        int16_t residual[64], a[64], b[64];
        RandomBlock(residual, -256, 255);
        double exact[64];
        // Both families are measured against the same floating-point result, so their error
        // figures can be compared directly.
        ExactForward(residual, exact);
        std::memcpy(a, residual, sizeof a);
        std::memcpy(b, residual, sizeof b);
        plain.ForwardDct(a);
        simd.ForwardDct(b);
        for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(a[i] - b[i]), 1);
            forwardDiffers += a[i] != b[i];
            forwardPlainErr = std::max(forwardPlainErr, std::fabs(a[i] - exact[i]));
            forwardSimdErr = std::max(forwardSimdErr, std::fabs(b[i] - exact[i]));
        }
        // The inverse of the (plain) coefficients.
        int16_t coefficients[64];
        std::memcpy(coefficients, a, sizeof a);
        ExactInverse(coefficients, exact);
        // Both inverses get the plain coefficients, so the count reflects the inverse transforms
        // alone and not differences left by the forward ones. The copy must come before a is
        // transformed in place.
        std::memcpy(b, a, sizeof a);
        plain.InverseDct(a);
        simd.InverseDct(b);
        for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(a[i] - b[i]), 1);
            inverseDiffers += a[i] != b[i];
            inversePlainErr = std::max(inversePlainErr, std::fabs(a[i] - exact[i]));
            inverseSimdErr = std::max(inverseSimdErr, std::fabs(b[i] - exact[i]));
        }
    }
    // Share of all 64 x 3000 = 192000 values. The forward bounds of 2.5 and 4.5 per cent mean
    // roughly 4800 to 8640 differing values, the inverse bounds 1536 to 3840.
    const double forwardShare = 100.0 * forwardDiffers / (64.0 * blocks);
    const double inverseShare = 100.0 * inverseDiffers / (64.0 * blocks);
    RecordProperty("ForwardDiffersPercent", std::to_string(forwardShare));
    RecordProperty("InverseDiffersPercent", std::to_string(inverseShare));
    // The lower bounds matter as much as the upper ones: they fail if both records were to end up
    // with the same transform, which the limit of 1 per value would not notice.
    EXPECT_GT(forwardShare, 2.5);
    EXPECT_LT(forwardShare, 4.5);
    EXPECT_GT(inverseShare, 0.8);
    EXPECT_LT(inverseShare, 2.0);
    // Rounding to the nearest integer alone is 0.5 off; the fixed-point
    // constants add a little, rarely more than a tenth.
    EXPECT_LE(forwardPlainErr, 0.7);
    // These are maxima over all blocks, so a single value beyond the limit fails the test. The
    // forward limit is looser than the inverse one, 0.7 against 0.6.
    EXPECT_LE(forwardSimdErr, 0.7);
    EXPECT_LE(inversePlainErr, 0.6);
    EXPECT_LE(inverseSimdErr, 0.6);
    std::printf("forward differs %.2f%%, inverse differs %.2f%%; max error forward %.3f/%.3f inverse %.3f/%.3f\n",
                forwardShare, inverseShare, forwardPlainErr, forwardSimdErr, inversePlainErr, inverseSimdErr);
}

} // namespace
