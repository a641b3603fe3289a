// Quantiser record: table layouts, the plain and SIMD quantisers and
// dequantisers (each SIMD member bit-exact with its model, and against the
// plain member within the differences the two rounding rules allow), the
// sequence kernels and the statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "K_EXCEPTION.h"
#include "K_QUANT_DSP.h"
#include "KernelTestUtil.h"
#include "QuantKernels.h"
#include "QuantSlots.h"

namespace {

using namespace dspk::quant;
using dspk_test::AllCpuTypes;
using dspk_test::RandomBlock;
using dspk_test::RandomInt;

// Pairs a quantiser record with a step table built by that record's own QuantInitTable. The two
// layouts differ: the plain one fills entry 0 of each row, the SIMD one all 64, and their
// reciprocals have different scales. A table from one family must therefore not be handed to
// members of the other.
struct Engine {
    explicit Engine(int32_t type, int32_t stats = 0) : table(kQuantTableEntries, 0)
    {
        // The record starts zeroed, so SetupQuantDsp has to fill in its function pointers before
        // QuantInitTable can be called through it.
        SetupQuantDsp(&dsp, type, stats);
        dsp.QuantInitTable(table.data(), 0, nullptr, 1);
    }
    // Recognises the family by its table function instead of the CPU type, so tests can pick the
    // expected value wherever the two families round differently.
    bool Simd() const { return dsp.QuantInitTable == QuantInitTableSimd; }
    K_QUANT_DSP dsp{};
    std::vector<int16_t> table;
};

// Reference level without rounding: integer division truncates toward zero, so -3 at step 1 gives
// -3 / 2 = -1, not -2.
int TruncatedLevel(int v, int q) { return v / (2 * q); }

// ---- tables -----------------------------------------------------------------

TEST(QuantTable, PlainLayoutWritesEntryZeroOnly)
{
    // The 64 extra entries are a guard behind the table. The fill value 0x5A5A (23130) is above
    // the largest value the plain layout stores, 16384, so an untouched entry cannot be mistaken
    // for a written one.
    std::vector<int16_t> table(kQuantTableEntries + 64, 0x5A5A);
    QuantInitTableC(table.data(), 0, nullptr, 1);
    std::vector<bool> written(kQuantTableEntries, false);
    for (int q = 1; q <= 31; ++q) {
        // At step 3 the four entries are 32768 / 6 = 5461, 0, 6 and 3; at step 4 they are 4096, 0,
        // 8 and 3. The offset is the step when that is odd and one less when it is even, so it
        // comes out odd either way.
        EXPECT_EQ(32768 / (2 * q), table[ReciprocalRow(q)]);
        EXPECT_EQ(0, table[RoundingRow(q)]);
        EXPECT_EQ(2 * q, table[MultiplierRow(q)]);
        EXPECT_EQ(q % 2 ? q : q - 1, table[OffsetRow(q)]);
        for (int row : {ReciprocalRow(q), RoundingRow(q), MultiplierRow(q), OffsetRow(q)})
            written[row] = true;
    }
    for (int i = 0; i < kQuantTableEntries + 64; ++i) {
        // The bound is tested first because written has no flags for the guard entries; reading
        // written[i] there would run past the vector.
        if (i >= kQuantTableEntries || !written[i]) {
            ASSERT_EQ(0x5A5A, table[i]) << "entry " << i << " must stay unwritten";
        }
    }
}

TEST(QuantTable, SimdLayoutFillsEveryLane)
{
    std::vector<int16_t> table(kQuantTableEntries + 64, 0x5A5A);
    QuantInitTableSimd(table.data(), 0, nullptr, 1);
    // Step 1 gives 32769, which wraps to 32769 - 65536 = -32767. From step 2 on the reciprocals
    // fit, starting with 65536 / 4 + 1 = 16385.
    EXPECT_EQ(-32767, table[ReciprocalRow(1)]) << "65536 / 2 + 1 kept as 16 bits";
    EXPECT_EQ(16385, table[ReciprocalRow(2)]);
    EXPECT_EQ(10923, table[ReciprocalRow(3)]);
    EXPECT_EQ(-1, table[RoundingRow(3)]);
    EXPECT_EQ(0, table[RoundingRow(4)]);
    for (int q = 1; q <= 31; ++q)
        for (int k = 0; k < 64; ++k) {
            // The cast matters at step 1 only: without it the int 32769 would be compared with the
            // stored -32767 and the check would fail.
            ASSERT_EQ(static_cast<int16_t>(65536 / (2 * q) + 1), table[ReciprocalRow(q) + k]);
            ASSERT_EQ(q % 2 ? -1 : 0, table[RoundingRow(q) + k]);
            ASSERT_EQ(2 * q, table[MultiplierRow(q) + k]);
            ASSERT_EQ(q % 2 ? q : q - 1, table[OffsetRow(q) + k]);
        }
    // Those bytes are 7,936 entries of 16 bits: 31 steps, 4 rows per step, 64 lanes per row.
    for (int i = kQuantTableEntries; i < kQuantTableEntries + 64; ++i)
        ASSERT_EQ(0x5A5A, table[i]) << "nothing past the table's 15,872 bytes";
}

TEST(QuantTable, ScaleMap)
{
    // A scale map replaces the divisor 2q by map[q - 1]. These values run from 3 to 153 in steps
    // of 5, so they include odd divisors, which 2q never yields.
    uint8_t map[31];
    for (int i = 0; i < 31; ++i)
        map[i] = static_cast<uint8_t>(3 + i * 5);
    std::vector<int16_t> table(kQuantTableEntries, 0);
    QuantInitTableSimd(table.data(), 0, map, 1);
    for (int q = 1; q <= 31; ++q) {
        const int m = map[q - 1];
        // For q = 2 the map gives m = 8: reciprocal 8193, multiplier 8, and offset 3 because m >>
        // 1 = 4 is even. The smallest m, 3, gives 21846, so no reciprocal here wraps and no cast
        // is needed.
        EXPECT_EQ(65536 / m + 1, table[ReciprocalRow(q) + 7]);
        EXPECT_EQ(m, table[MultiplierRow(q) + 63]);
        EXPECT_EQ((m >> 1) & 1 ? m >> 1 : (m >> 1) - 1, table[OffsetRow(q)]);
    }
    try {
        // The call must throw before FAIL is reached. Expression, file and line of the exception
        // are compared with literals, so changing any of the three breaks this test.
        QuantInitTableC(table.data(), 0, map, 1);
        FAIL() << "the plain member takes no scale map";
    } catch (const K_ASSERT_EXCEPTION& e) {
        EXPECT_STREQ("Scale_Map==0", e.Expression());
        EXPECT_STREQ("DspK\\src\\quant_c", e.File());
        EXPECT_EQ(81, e.Line());
    }
}

// ---- edge values, every template --------------------------------------------

TEST(Quantisers, EdgeValuesInEveryTemplate)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type);
        SCOPED_TRACE(cpu.quant);
        int16_t src[64] = {}, dst[64];

        // Position 0 is divided by the last argument, 8, and the step 5 plays no part. Halves
        // round away from zero: 12 / 8 = 1.5 becomes 2, -4 / 8 = -0.5 becomes -1, while 3 / 8
        // becomes 0 and 2047 / 8 = 255.875 becomes 256.
        const std::pair<int16_t, int16_t> dcs[] = {{12, 2}, {4, 1}, {3, 0}, {-12, -2}, {-4, -1}, {2047, 256}};
        for (const auto& [value, level] : dcs) {
            src[0] = value;
            e.dsp.QuantIntra(dst, src, e.table.data(), 5, 8);
            EXPECT_EQ(level, dst[0]) << "DC " << value;
        }

        // Negative input truncates toward zero: at step 1 both -2 / 2 and -3 / 2 give -1. An
        // arithmetic shift without sign handling would turn -3 into -2.
        src[0] = -2;
        src[1] = -3;
        e.dsp.QuantInter(dst, src, e.table.data(), 1);
        EXPECT_EQ(-1, dst[0]);
        EXPECT_EQ(-1, dst[1]);

        // An exact multiple shows the families apart. The plain reciprocal 5461 is rounded down,
        // so 6 x 5461 = 32766 stays just below 32768 and the level is 0. The SIMD reciprocal 10923
        // is rounded up, and 6 x 10923 = 65538 reaches 65536, giving 1.
        src[0] = 6;
        src[1] = 7;
        e.dsp.QuantInter(dst, src, e.table.data(), 3);
        EXPECT_EQ(e.Simd() ? 1 : 0, dst[0]) << "6 at step 3";
        EXPECT_EQ(1, dst[1]);

        int16_t zeros[64] = {};
        EXPECT_EQ(0, e.dsp.QuantInter(dst, zeros, e.table.data(), 7));
        int16_t twoHundreds[64];
        std::fill(std::begin(twoHundreds), std::end(twoHundreds), int16_t{200});
        // The return value is the sum over the block: 200 / 8 = 25 at each of 64 positions makes
        // 1600. Step 4 has a divisor that is a power of two, so both families agree on the level.
        EXPECT_EQ(1600, e.dsp.QuantInter(dst, twoHundreds, e.table.data(), 4));

        int16_t levels[64] = {};
        // Position 9 is used because position 0 follows the separate DC rule in intra blocks.
        auto dequant = [&](int16_t level, int q) {
            levels[9] = level;
            e.dsp.DequantIntra(dst, levels, e.table.data(), q, 8);
            return dst[9];
        };
        // A non-zero level becomes 2q x |level| plus the odd offset, with the sign put back: 4 + 1
        // = 5 at step 2, 6 + 3 = 9 at step 3.
        EXPECT_EQ(5, dequant(1, 2));
        EXPECT_EQ(-5, dequant(-1, 2));
        EXPECT_EQ(9, dequant(1, 3));
        // 62 x 127 + 31 = 7905 is clamped to 2047, and its negative to -2048. A zero level stays
        // zero; the offset must not be added to it.
        EXPECT_EQ(2047, dequant(127, 31));
        EXPECT_EQ(-2048, dequant(-127, 31));
        EXPECT_EQ(0, dequant(0, 31));
        // DC is only multiplied by the scale: 254 x 8 = 2032, with neither step nor offset.
        levels[0] = 254;
        e.dsp.DequantIntra(dst, levels, e.table.data(), 4, 8);
        EXPECT_EQ(2032, dst[0]);

        int16_t inter[64];
        std::fill(std::begin(inter), std::end(inter), int16_t{2});
        // Filling the output with 99 first proves that masked-out rows are written with zeros and
        // not merely skipped.
        std::fill(std::begin(dst), std::end(dst), int16_t{99});
        e.dsp.DequantInter(dst, inter, e.table.data(), 3, 0);
        for (int16_t v : dst)
            EXPECT_EQ(0, v) << "mask 0 clears";
        // Each mask bit stands for a row of eight levels, bit 0 for row 0. A level of 2 at step 3
        // gives 2 x 6 + 3 = 15, at position 0 as well, since inter blocks have no DC rule.
        e.dsp.DequantInter(dst, inter, e.table.data(), 3, 1);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(k < 8 ? 15 : 0, dst[k]) << "mask 1: row 0 only, position 0 included";
        // Row 0 still holds 15 from the previous call, so this call has to clear it for the check
        // to pass.
        e.dsp.DequantInter(dst, inter, e.table.data(), 3, 0x100);
        for (int16_t v : dst)
            EXPECT_EQ(0, v) << "bits 8 and above are ignored";
    }
}

TEST(Quantisers, PlainMembersCheckTheStep)
{
    // Only the plain record is built here; the test makes no statement about how SIMD members
    // treat a step outside 1 to 31.
    Engine e(kCpuPlain);
    int16_t src[64] = {}, dst[64];
    struct Case {
        int line;
        std::function<void(int)> run;
    };
    // Each entry pairs a member with the line number its exception must carry, which also tells
    // the four checks apart, as they share one expression and one file name.
    const Case cases[] = {
        {98, [&](int q) { e.dsp.QuantIntra(dst, src, e.table.data(), q, 8); }},
        {112, [&](int q) { e.dsp.QuantInter(dst, src, e.table.data(), q); }},
        {129, [&](int q) { e.dsp.DequantIntra(dst, src, e.table.data(), q, 8); }},
        {156, [&](int q) { e.dsp.DequantInter(dst, src, e.table.data(), q, 255); }},
    };
    // 0 and 32 are the nearest values outside the valid range; -1 and 1000 lie further out. The
    // check has to precede the table lookup, because rows exist for steps 1 to 31 only.
    for (const Case& c : cases)
        for (int q : {0, 32, -1, 1000}) {
            try {
                c.run(q);
                ADD_FAILURE() << "line " << c.line << " q " << q;
            } catch (const K_ASSERT_EXCEPTION& x) {
                EXPECT_STREQ("q>0 && q<32", x.Expression());
                EXPECT_STREQ("DspK\\src\\quant_c", x.File());
                EXPECT_EQ(c.line, x.Line());
            }
        }
}

// ---- the two rounding rules -------------------------------------------------

TEST(Quantisers, LevelRulesOfBothMembers)
{
    Engine plain(kCpuPlain), simd(kCpuSse2);
    for (int q = 1; q <= 31; ++q) {
        // When 2q is a power of two, 32768 / 2q has no remainder, so the plain reciprocal is exact
        // and no shortfall is allowed. This holds for steps 1, 2, 4, 8 and 16.
        const bool powerOfTwo = ((2 * q) & (2 * q - 1)) == 0;
        // The SIMD reciprocal is slightly too large, and its error grows with |v|. At step 31 it
        // is 1058, and 1115 x 1058 = 1179670 just passes 18 x 65536 = 1179648, giving 18 where
        // 1115 / 62 truncates to 17. Within 12-bit input only these four steps get that far.
        const bool largeStepExceptions = q == 26 || q == 28 || q == 30 || q == 31;
        int16_t src[64], a[64], b[64];
        // Sixty-four blocks of 64 consecutive values cover -2048 to 2047 without a gap.
        for (int base = -2048; base < 2048; base += 64) {
            for (int k = 0; k < 64; ++k)
                src[k] = static_cast<int16_t>(base + k);
            plain.dsp.QuantInter(a, src, plain.table.data(), q);
            simd.dsp.QuantInter(b, src, simd.table.data(), q);
            for (int k = 0; k < 64; ++k) {
                const int v = src[k], exact = TruncatedLevel(v, q);
                // Plain: |v| / 2q rounded down in magnitude, or one less.
                const int shortfall = std::abs(exact) - std::abs(a[k]);
                ASSERT_TRUE(shortfall == 0 || (shortfall == 1 && !powerOfTwo)) << "plain v " << v << " q " << q;
                // The shortfall compares magnitudes only, so the sign needs its own check; a zero
                // level has none.
                ASSERT_TRUE(a[k] == 0 || (a[k] > 0) == (v > 0));
                // SIMD: toward zero up to 1114; beyond, one more at four steps only.
                const int excess = std::abs(b[k]) - std::abs(exact);
                if (std::abs(v) <= 1114 || !largeStepExceptions)
                    ASSERT_EQ(exact, b[k]) << "simd v " << v << " q " << q;
                else
                    ASSERT_TRUE(excess == 0 || excess == 1) << "simd v " << v << " q " << q;
            }
        }
    }
}

TEST(Quantisers, SimdSumSaturatesPerLane)
{
    Engine plain(kCpuPlain), simd(kCpuSse2);
    int16_t src[64], dst[64];
    std::fill(std::begin(src), std::end(src), int16_t{32767});
    // Each level is 32767 / 2 = 16383. The plain member adds all 64 in full, while SIMD adds 16 of
    // them in each of four 16-bit lanes, which stop at 32767.
    EXPECT_EQ(64 * 16383, plain.dsp.QuantInter(dst, src, plain.table.data(), 1));
    EXPECT_EQ(4 * 32767, simd.dsp.QuantInter(dst, src, simd.table.data(), 1)) << "four lanes at 32,767";
    // One lane (positions 1, 5, .., 61) saturates, the others do not.
    std::fill(std::begin(src), std::end(src), int16_t{0});
    // Sixteen levels of 4000 make 64000, so lane 1 stops at 32767. The value 20 falls in lane 2
    // and adds 10; the lanes are joined in a wider type, since 32777 no longer fits 16 bits.
    for (int k = 1; k < 64; k += 4)
        src[k] = 8000;
    src[2] = 20;
    EXPECT_EQ(32767 + 10, simd.dsp.QuantInter(dst, src, simd.table.data(), 1));
}

TEST(Quantisers, SimdDequantisersEqualPlainWithinTheSixteenBitLimit)
{
    Engine plain(kCpuPlain), simd(kCpuSse2);
    int16_t levels[64], a[64], b[64];
    for (int run = 0; run < 3000; ++run) {
        const int q = RandomInt(1, 31);
        // Largest level whose reconstruction still fits 16 bits: at step 31 it is 32736 / 62 =
        // 528, and 528 x 62 + 31 = 32767. Beyond it the families need not agree.
        const int limit = (32767 - q) / (2 * q);
        for (int k = 0; k < 64; ++k)
            levels[k] = static_cast<int16_t>(RandomInt(0, 3) ? RandomInt(-4, 4) : RandomInt(-limit, limit));
        // DC has its own limit because it is multiplied by 8: 4095 x 8 = 32760 fits, 4096 x 8
        // would not.
        levels[0] = static_cast<int16_t>(RandomInt(-4095, 4095));
        plain.dsp.DequantIntra(a, levels, plain.table.data(), q, 8);
        simd.dsp.DequantIntra(b, levels, simd.table.data(), q, 8);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "intra q " << q;
        // Inter blocks reconstruct position 0 by the same rule as the rest.
        levels[0] = static_cast<int16_t>(RandomInt(-limit, limit));
        // Masks up to 511 include bit 8, which both members have to ignore.
        const int mask = RandomInt(0, 511);
        plain.dsp.DequantInter(a, levels, plain.table.data(), q, mask);
        simd.dsp.DequantInter(b, levels, simd.table.data(), q, mask);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inter q " << q;
    }
}

// ---- SIMD members against their models --------------------------------------

#if DSPK_HAVE_SSE2
TEST(Quantisers, SimdMembersEqualTheirModelsOnAnyInput)
{
    std::vector<int16_t> table(kQuantTableEntries);
    int16_t src[64], a[64], b[64];
    for (int run = 0; run < 20000; ++run) {
        // Mostly a real table; sometimes one of random entries.
        if (run % 500 == 0) {
            // A table stays in use for 500 runs: run 0 draws random entries, run 500 builds the
            // real table, run 1000 draws again.
            if (run % 1000 == 0) {
                for (auto& v : table)
                    v = static_cast<int16_t>(RandomInt(-32768, 32767));
            } else {
                QuantInitTableSimd(table.data(), 0, nullptr, 1);
            }
        }
        const int q = RandomInt(1, 31);
        const int spread = run % 3 == 0 ? 32767 : run % 3 == 1 ? 2048 : 200;
        // The extra 1 at full spread brings in -32768, whose magnitude has no 16-bit
        // representation.
        RandomBlock(src, -spread - (spread == 32767 ? 1 : 0), spread);
        const int divisor = RandomInt(1, 64);
        ASSERT_EQ(QuantInterModel(a, src, table.data(), q), QuantInterSimd(b, src, table.data(), q));
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "QuantInter q " << q;
        QuantIntraModel(a, src, table.data(), q, divisor);
        QuantIntraSimd(b, src, table.data(), q, divisor);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "QuantIntra q " << q;
        // Multipliers beyond 16 bits check that the model narrows them exactly as the SIMD member
        // does; the negative masks below do the same for the row bits.
        const int multiplier = RandomInt(-70000, 70000);
        DequantIntraModel(a, src, table.data(), q, multiplier);
        DequantIntraSimd(b, src, table.data(), q, multiplier);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "DequantIntra q " << q;
        const int mask = RandomInt(-1000, 1000);
        DequantInterModel(a, src, table.data(), q, mask);
        DequantInterSimd(b, src, table.data(), q, mask);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "DequantInter q " << q;
    }
    // In place, as the sequence kernels call them.
    QuantInitTableSimd(table.data(), 0, nullptr, 1);
    RandomBlock(src, -2048, 2047);
    std::memcpy(a, src, sizeof a);
    std::memcpy(b, src, sizeof b);
    // Source and destination are the same block here, so a member may not read a position after it
    // has overwritten it.
    QuantIntraModel(a, a, table.data(), 9, 8);
    QuantIntraSimd(b, b, table.data(), 9, 8);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}
#endif

// ---- every template against its reference -----------------------------------

TEST(QuantRecords, RegistryNamesEverySlotOnce)
{
    std::set<std::size_t> slots;
    for (const dspk::QuantSlot& line : dspk::kQuantSlots) {
        // A registry line holds four member pointers, one for each call shape, and exactly one may
        // be set.
        const int named = (line.quantInter != nullptr) + (line.coder != nullptr) + (line.inPlace != nullptr) +
                          (line.toPicture != nullptr);
        EXPECT_EQ(1, named) << line.name;
        EXPECT_TRUE(slots.insert(dspk::QuantSlotIndex(line)).second) << line.name << " names a slot twice";
    }
}

// Every registry line in every template, against the template's reference
// record, on the same inputs: residuals of two ranges, levels, and the
// reference's transform of a residual (rows 4 to 7 cleared every third run).
TEST(QuantRecords, EverySlotMatchesItsReferenceInEveryTemplate)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type);
        // The reference comes from the same family as the template, because plain and SIMD results
        // differ in rounding and a bit-exact comparison across families would fail.
        const K_QUANT_DSP ref = dspk::QuantReferenceRecord(e.Simd());
        const int16_t* t = e.table.data();
        SCOPED_TRACE(cpu.quant);
        for (int run = 0; run < 2000; ++run) {
            const int q = RandomInt(1, 31);
            int16_t residual[64], levels[64], coefficients[64];
            RandomBlock(residual, run % 2 ? -2048 : -300, run % 2 ? 2047 : 300);
            RandomBlock(levels, -127, 127);
            int16_t forward[64];
            RandomBlock(forward, -256, 255);
            std::memcpy(coefficients, forward, sizeof coefficients);
            // The reference transform makes the coefficients once, so both records start from
            // identical input even if their own transforms were to differ.
            ref.ForwardDct(coefficients);
            const bool topFour = run % 3 == 0;
            if (topFour)
                std::memset(coefficients + 32, 0, 32 * sizeof(int16_t)); // what the top-4 slots are for
            const int mask = RandomInt(0, 255);
            uint8_t samples[8 * 10];
            for (uint8_t& v : samples)
                v = static_cast<uint8_t>(RandomInt(0, 255));

            for (const dspk::QuantSlot& line : dspk::kQuantSlots) {
                // SIMD top-4 slots ignore rows 4 to 7 and can run on any block; the plain ones run
                // only on the cleared blocks of every third run.
                if (line.topFour && !e.Simd() && !topFour)
                    continue; // the plain top-4 slot assumes rows 4 to 7 are zero
                const int16_t* src = line.input == dspk::QuantInput::Levels         ? levels
                                     : line.input == dspk::QuantInput::Coefficients ? coefficients
                                     : line.inPlace == &K_QUANT_DSP::ForwardDct     ? forward
                                                                                    : residual;
                // kRandomRowMask is a marker, not a value to pass on: such lines get this run's
                // random mask, the others their fixed argument.
                const int32_t extra = line.extra == dspk::kRandomRowMask ? mask : line.extra;
                int16_t a[64], b[64];
                // The stride of 10 leaves two bytes after each row of eight, and comparing the
                // whole buffers catches writes into them.
                uint8_t pa[8 * 10], pb[8 * 10];
                std::memcpy(pa, samples, sizeof pa);
                std::memcpy(pb, samples, sizeof pb);
                const int32_t sumA = line.Run(ref, a, src, pa, 10, t, q, extra);
                const int32_t sumB = line.Run(e.dsp, b, src, pb, 10, t, q, extra);
                ASSERT_EQ(sumA, sumB) << line.name;
                if (line.toPicture != nullptr)
                    ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << line.name;
                else
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << line.name;
            }
        }
        // MMX code leaves the x87 registers marked as in use, so they are released before other
        // code does floating-point work.
        e.dsp.Emms();
    }
}

// ---- sequence kernels -------------------------------------------------------

TEST(SequenceKernels, EqualTheirSlotsCalledOneByOne)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type, 1);
        K_QUANT_DSP& d = e.dsp;
        const int16_t* t = e.table.data();
        // Running totals kept next to the record's own. The kernels add to IntraDistortion and
        // InterDistortion on each call, so the totals must follow every intra and inter coding
        // call, in the same order.
        int32_t intra = 0, inter = 0;
        for (int run = 0; run < 400; ++run) {
            const int q = RandomInt(1, 31);
            int16_t block[64], recon[64], levels[64];
            RandomBlock(block, run % 2 ? 0 : -255, 255);

            // CodeIntraBlock.
            int16_t b1[64], r1[64], copy[64];
            std::memcpy(b1, block, sizeof b1);
            d.ForwardDct(b1);
            // The coefficients are saved because quantising in place replaces them with levels,
            // and the distortion is measured against them.
            std::memcpy(copy, b1, sizeof copy);
            d.QuantIntra(b1, b1, t, q, 8);
            d.DequantIntra(r1, b1, t, q, 8);
            // The error is taken between coefficients, so it has to be computed before the inverse
            // transform turns r1 into samples.
            intra += BlockSquaredError(r1, copy);
            d.InverseDct(r1);
            std::memcpy(levels, block, sizeof levels);
            // The third argument is both input and output: it enters as the sample block and
            // leaves holding the levels.
            d.CodeIntraBlock(&d, recon, levels, t, q, 8);
            ASSERT_EQ(0, std::memcmp(r1, recon, sizeof r1)) << cpu.quant;
            ASSERT_EQ(0, std::memcmp(b1, levels, sizeof b1)) << cpu.quant;
            ASSERT_EQ(intra, d.IntraDistortion) << cpu.quant;

            // CodeIntraCoeffs.
            std::memcpy(b1, block, sizeof b1);
            d.ForwardDct(b1);
            std::memcpy(copy, b1, sizeof copy);
            int16_t l1[64];
            d.QuantIntra(l1, b1, t, q, 8);
            d.DequantIntra(b1, l1, t, q, 8);
            intra += BlockSquaredError(b1, copy);
            int16_t b2[64];
            std::memcpy(b2, block, sizeof b2);
            // This kernel stops before the inverse transform: the levels go to a separate block,
            // and b2 ends up with the dequantised coefficients.
            d.CodeIntraCoeffs(&d, levels, b2, t, q, 8);
            ASSERT_EQ(0, std::memcmp(b1, b2, sizeof b1));
            ASSERT_EQ(0, std::memcmp(l1, levels, sizeof l1));
            ASSERT_EQ(intra, d.IntraDistortion);

            // CodeInterBlock and CodeInterCoeffs, with a threshold around the sum.
            for (int withInverse = 0; withInverse < 2; ++withInverse) {
                std::memcpy(b1, block, sizeof b1);
                d.ForwardDct(b1);
                std::memcpy(copy, b1, sizeof copy);
                const int32_t sum = d.QuantInter(l1, b1, t, q);
                // The offset of -2 to 1 puts the threshold on either side of the sum. With a sum
                // of 50, thresholds 48 and 49 code the block, 50 and 51 leave it uncoded.
                const int32_t threshold = sum + RandomInt(-2, 1);
                int32_t expected = 0;
                if (sum <= threshold) {
                    // An uncoded block is reconstructed as nothing, so its distortion is the full
                    // energy of the coefficients, which also stay in the block; the return value
                    // is 0.
                    inter += BlockEnergy(copy);
                } else {
                    d.DequantInter(b1, l1, t, q, 255);
                    inter += BlockSquaredError(b1, copy);
                    if (withInverse)
                        d.InverseDct(b1);
                    expected = sum;
                }
                std::memcpy(b2, block, sizeof b2);
                const int32_t got = withInverse ? d.CodeInterBlock(&d, levels, b2, t, q, threshold)
                                                : d.CodeInterCoeffs(&d, levels, b2, t, q, threshold);
                ASSERT_EQ(expected, got);
                ASSERT_EQ(0, std::memcmp(b1, b2, sizeof b1));
                ASSERT_EQ(0, std::memcmp(l1, levels, sizeof l1));
                ASSERT_EQ(inter, d.InterDistortion);
            }

            // ReconIntraBlock and ReconInterBlock.
            RandomBlock(levels, -20, 20);
            d.DequantIntra(r1, levels, t, q, 8);
            d.InverseDct(r1);
            d.ReconIntraBlock(&d, recon, levels, t, q, 8);
            ASSERT_EQ(0, std::memcmp(r1, recon, sizeof r1));
            const int mask = RandomInt(0, 0xFFFF);
            // The reference call masks to eight bits itself, while the kernel gets up to 16 and
            // has to drop the upper ones.
            d.DequantInter(r1, levels, t, q, mask & 0xFF);
            d.InverseDct(r1);
            d.ReconInterBlock(&d, recon, levels, t, q, mask);
            ASSERT_EQ(0, std::memcmp(r1, recon, sizeof r1));
        }
    }
}

TEST(SequenceKernels, Thresholds)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type);
        int16_t block[64] = {}, levels[64];
        // The comparison is strict, so 0 exceeds -1 and the block takes the coded path. The
        // returned 0 is then the real sum and not the sign of an uncoded block.
        EXPECT_EQ(0, e.dsp.CodeInterBlock(&e.dsp, levels, block, e.table.data(), 5, -1)) << "coded, sum 0";
        for (int16_t v : block)
            EXPECT_EQ(0, v) << "a coded all-zero block reconstructs to zeros";
        std::fill(std::begin(block), std::end(block), int16_t{40});
        int16_t coded[64];
        std::memcpy(coded, block, sizeof coded);
        e.dsp.ForwardDct(coded);
        // A flat block of 40 has a DC of 320 and nothing else, so step 4 gives one level of 320 /
        // 8 = 40, far below the threshold of 1000.
        EXPECT_EQ(0, e.dsp.CodeInterBlock(&e.dsp, levels, block, e.table.data(), 4, 1000)) << "left uncoded";
        EXPECT_EQ(0, std::memcmp(coded, block, sizeof coded)) << "block keeps the coefficients";
        EXPECT_EQ(40, levels[0]) << "levels are written even when uncoded";
    }
}

TEST(SequenceKernels, StatisticsOffLeavesTheSums)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type, 0);
        int16_t block[64], recon[64], levels[64];
        for (int run = 0; run < 20; ++run) {
            RandomBlock(block, -100, 100);
            e.dsp.CodeIntraBlock(&e.dsp, recon, block, e.table.data(), 4, 8);
            // The block is drawn again because CodeIntraBlock has replaced it with levels.
            RandomBlock(block, -100, 100);
            e.dsp.CodeInterBlock(&e.dsp, levels, block, e.table.data(), 4, run - 10);
        }
        EXPECT_EQ(0, e.dsp.StatsOn);
        EXPECT_EQ(0, e.dsp.InterDistortion);
        EXPECT_EQ(0, e.dsp.IntraDistortion);
    }
}

TEST(SequenceKernels, ClearBlock)
{
    for (const auto& cpu : AllCpuTypes()) {
        Engine e(cpu.type);
        int16_t block[66];
        std::fill(std::begin(block), std::end(block), int16_t{-3});
        // The two entries behind the block keep -3 unless the clear runs past 64 values.
        e.dsp.ClearBlock(block);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(0, block[i]);
        EXPECT_EQ(-3, block[64]);
    }
}

} // namespace
