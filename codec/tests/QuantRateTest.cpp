// The table quantiser, reconstruction rules and rate control.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <gtest/gtest.h>

#include "TestPictures.h"
#include "codec/QuantTables.h"
#include "codec/RateControl.h"

namespace {

int Intra(int q, int c)
{
    return pressa::initqtable().intra[q - 1][pressa::TableIndex(c)];
}
int Inter(int q, int c)
{
    return pressa::initqtable().inter[q - 1][pressa::TableIndex(c)];
}

TEST(QuantTables, LevelsOfBothTables)
{
    EXPECT_EQ(Inter(1, 1), 0);
    EXPECT_EQ(Inter(1, 2), 1);
    EXPECT_EQ(Inter(1, -2), -1);
    EXPECT_EQ(Inter(14, 20), 0);
    EXPECT_EQ(Inter(14, 35), 1); // (35 - 7) / 28
    EXPECT_EQ(Intra(3, 6), 1);
    EXPECT_EQ(Intra(3, -11), -1);
    EXPECT_EQ(Intra(1, 2047), 127);
    EXPECT_EQ(Intra(1, -2048), -127);
    EXPECT_EQ(Inter(1, -2048), -127);
    // Every entry of every quantiser follows the rule.
    for (int q = 1; q <= 31; ++q)
        for (int c = -2048; c <= 2047; ++c) {
            const int m = std::abs(c), s = c < 0 ? -1 : 1;
            ASSERT_EQ(Intra(q, c), s * std::min(127, m / (2 * q)));
            ASSERT_EQ(Inter(q, c), s * std::min(127, std::max(0, m - q / 2) / (2 * q)));
        }
    // Coefficients outside the table's range read its ends.
    EXPECT_EQ(Intra(1, 5000), 127);
    EXPECT_EQ(Inter(2, -5000), Inter(2, -2048));
}

// The block quantisers agree with the tables on every quantiser and every
// coefficient value a 16-bit block can hold (the tables' range -2048..2047 and
// the values beyond it, which read the tables' ends).
TEST(QuantTables, BlockQuantisersGiveTheTablesLevelsForEveryInput)
{
    for (int q = 1; q <= 31; ++q) {
        const auto r = pressa::kQuantReciprocals[q];
        // The reciprocal itself: exact for every magnitude 0..2048.
        for (std::uint32_t a = 0; a <= 2048; ++a)
            ASSERT_EQ((a * r.multiplier) >> (16 + r.shift), a / (2 * q)) << "q " << q << " a " << a;
        for (int start = -32768; start < 32768; start += 64) {
            std::int16_t block[64];
            for (int i = 0; i < 64; ++i)
                block[i] = static_cast<std::int16_t>(start + i);
            std::int16_t levels[64];
            std::fill(std::begin(levels), std::end(levels), std::int16_t{99});
            const bool interCoded = pressa::QuantiseInterBlock(block, levels, q);
            bool anyInter = false;
            for (int i = 0; i < 64; ++i)
                anyInter |= Inter(q, block[i]) != 0;
            ASSERT_EQ(interCoded, anyInter) << "q " << q << " from " << start;
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(levels[i], interCoded ? Inter(q, block[i]) : 99) << "q " << q << " c " << block[i];
            // The same levels in one pass with their reconstruction, or nothing written.
            std::int16_t reconstruction[64], levelsToo[64];
            std::copy(std::begin(block), std::end(block), reconstruction);
            std::fill(std::begin(levelsToo), std::end(levelsToo), std::int16_t{99});
            ASSERT_EQ(pressa::QuantiseReconstructInterBlock(reconstruction, levelsToo, q), interCoded);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(levelsToo[i], levels[i]) << "q " << q << " c " << block[i];
                ASSERT_EQ(reconstruction[i], interCoded ? pressa::DequantLevel(Inter(q, block[i]), q) : block[i])
                    << "q " << q << " c " << block[i];
            }
            // The narrower form that processors without AVX2 run: the same blocks.
            std::int16_t reconstructionToo[64], levelsThree[64];
            std::copy(std::begin(block), std::end(block), reconstructionToo);
            std::fill(std::begin(levelsThree), std::end(levelsThree), std::int16_t{99});
            ASSERT_EQ(pressa::detail::QuantiseReconstructInterBlockSse2(reconstructionToo, levelsThree, q), interCoded);
            ASSERT_TRUE(std::equal(std::begin(levelsThree), std::end(levelsThree), std::begin(levelsToo))) << "q " << q;
            ASSERT_TRUE(std::equal(std::begin(reconstructionToo), std::end(reconstructionToo), std::begin(reconstruction)))
                << "q " << q;

            const bool intraCoded = pressa::QuantiseIntraBlock(block, levels, q);
            bool anyIntra = false;
            ASSERT_EQ(levels[0], pressa::IntraDcLevel(block[0]));
            for (int i = 1; i < 64; ++i) {
                ASSERT_EQ(levels[i], Intra(q, block[i])) << "q " << q << " c " << block[i];
                anyIntra |= levels[i] != 0;
            }
            ASSERT_EQ(intraCoded, anyIntra);
        }
    }
    // An inter block whose largest magnitude sits just below the dead zone's
    // end is found empty; one more and it is coded.
    std::int16_t block[64] = {};
    std::int16_t levels[64];
    block[37] = -(2 * 5 + 5 / 2 - 1);
    EXPECT_FALSE(pressa::QuantiseInterBlock(block, levels, 5));
    block[37] = -(2 * 5 + 5 / 2);
    ASSERT_TRUE(pressa::QuantiseInterBlock(block, levels, 5));
    EXPECT_EQ(levels[37], -1);
}

TEST(QuantTables, BlockReconstructionOfEveryLevel)
{
    for (int q = 1; q <= 31; ++q)
        for (int intra = 0; intra < 2; ++intra)
            for (int start = -128; start < 128; start += 64) {
                std::int16_t levels[64];
                for (int i = 0; i < 64; ++i)
                    levels[i] = static_cast<std::int16_t>(std::max(start + i, -127));
                levels[0] = static_cast<std::int16_t>(intra ? 1 + (start + 128) : levels[0]);
                std::int16_t out[64];
                pressa::DequantiseBlock(levels, out, q, intra != 0);
                EXPECT_EQ(out[0], intra ? 8 * levels[0] : pressa::DequantLevel(levels[0], q));
                for (int i = 1; i < 64; ++i)
                    ASSERT_EQ(out[i], pressa::DequantLevel(levels[i], q)) << "q " << q << " level " << levels[i];
            }
}

TEST(QuantTables, DcLevelsAndReconstruction)
{
    EXPECT_EQ(pressa::IntraDcLevel(800), 100);
    EXPECT_EQ(pressa::IntraDcLevel(0), 1);
    EXPECT_EQ(pressa::IntraDcLevel(7), 1);
    EXPECT_EQ(pressa::IntraDcLevel(2040), 254);
    EXPECT_EQ(pressa::IntraDcLevel(1023), 127);
    EXPECT_EQ(pressa::DequantLevel(1, 3), 9);
    EXPECT_EQ(pressa::DequantLevel(1, 4), 11);
    EXPECT_EQ(pressa::DequantLevel(-2, 5), -25);
    EXPECT_EQ(pressa::DequantLevel(0, 7), 0);
    EXPECT_EQ(pressa::DequantLevel(60, 14), 1693);
    // Wide quantisers stay within what a decoder reconstructs.
    EXPECT_EQ(pressa::DequantLevel(127, 14), 2047);
    EXPECT_EQ(pressa::DequantLevel(127, 31), 2047);
    EXPECT_EQ(pressa::DequantLevel(-127, 31), -2048);
}

TEST(RateControl, Steps)
{
    using pressa::GetNewQP;
    using pressa::RateControlState;
    {
        RateControlState s;
        EXPECT_EQ(GetNewQP(s, 50, 30, 1000), 3);
        EXPECT_FLOAT_EQ(s.quant, 3.0f);
    }
    {
        RateControlState s;
        s.quant = 4.0f;
        EXPECT_EQ(GetNewQP(s, 50, 30, 3200), 6);
        EXPECT_FLOAT_EQ(s.quant, 6.0f);
    }
    {
        RateControlState s;
        s.quant = 10.0f;
        GetNewQP(s, 50, 30, 0);
        EXPECT_NEAR(s.quant, 10.0f * (1 + 0.25f * (100.0f / 1100 - 1)), 1e-4);
    }
    {
        RateControlState s;
        s.quant = 20.0f; // q' = 40
        EXPECT_EQ(GetNewQP(s, 50, 30, 4 * 1100 + 1100 - 100), 31);
        EXPECT_FLOAT_EQ(s.quant, 31.499f);
    }
    {
        RateControlState s;
        s.quant = 0.4f; // q' = 0.3
        EXPECT_EQ(GetNewQP(s, 50, 30, 0), 1);
        EXPECT_FLOAT_EQ(s.quant, 1.5f);
    }
    {
        RateControlState s;
        s.quant = 0.8f; // q' about 0.8: between 0.5 and 1, still QP 1
        EXPECT_EQ(GetNewQP(s, 50, 30, 1000), 1);
    }
    // Off, no key rate, or a target of no bits: nothing changes.
    for (const auto& [rate, key] : {std::pair{0u, 30u}, std::pair{50u, 0u}, std::pair{10u, 30u}, std::pair{5u, 30u}}) {
        RateControlState s;
        s.qp = 7;
        EXPECT_EQ(GetNewQP(s, rate, key, 123456), 7);
        EXPECT_FLOAT_EQ(s.quant, 3.0f);
    }
}

using namespace testpic;

// A luma residual of +200 enters the transform as +127: the block cannot catch up in one picture.
TEST(EncoderBlocks, LumaResidualIsClampedTo127)
{
    for (Family family : {Family::Plain, Family::Simd}) {
        dspk::ScopedCpuType cpu(CpuTypeOf(family));
        CKV263Encoder encoder;
        SetUpForRecording(encoder, 320, 240);
        Code(encoder, GreyFrame(320, 240, 55), 6);
        auto frame = GreyFrame(320, 240, 55);
        for (int y = 32; y < 40; ++y)
            for (int x = 32; x < 40; ++x)
                frame[y * 320 + x] = 255;
        const Picture p = Code(encoder, frame, 6);
        ASSERT_EQ(p.type, 1);
        const std::uint8_t* recon = encoder.Reconstruction();
        for (int y = 32; y < 40; ++y)
            for (int x = 32; x < 40; ++x) {
                ASSERT_GE(recon[y * 320 + x], 55 + 120);
                ASSERT_LE(recon[y * 320 + x], 55 + 132);
            }
    }
}

// A chroma vector of -3 half-pels averages the samples one and two to the left.
TEST(EncoderBlocks, ChromaHalfPelPredictionPointsAlongTheVector)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    const std::size_t luma = 320 * 240;
    auto chromaRamp = [&](std::vector<std::uint8_t>& f) {
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                f[luma + y * 160 + x] = static_cast<std::uint8_t>(40 + 5 * (x % 30));
                f[luma + luma / 4 + y * 160 + x] = static_cast<std::uint8_t>(40 + 5 * (x % 30));
            }
    };
    // Luma: a ramp of 3 per pixel in macroblock columns 1 to 5, flat elsewhere.
    auto lumaRamp = [&](std::vector<std::uint8_t>& f, int shift) {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const int u = x + shift;
                f[y * 320 + x] = static_cast<std::uint8_t>(u >= 16 && u < 96 ? 3 * (u - 16) : (u < 16 ? 0 : 240));
            }
    };
    auto reference = GreyFrame(320, 240, 0);
    lumaRamp(reference, 0);
    chromaRamp(reference);
    ASSERT_EQ(Code(encoder, reference, 6).type, 0);
    const std::vector<std::uint8_t> ref(encoder.Reconstruction(), encoder.Reconstruction() + FrameBytes(320, 240));
    // The scene moves 3 pixels right: cur(x) = ref(x - 3), vector -3 (luma -6 half-pels).
    auto frame = GreyFrame(320, 240, 0);
    lumaRamp(frame, -3);
    chromaRamp(frame);
    const Picture p = Code(encoder, frame, 6);
    ASSERT_EQ(p.type, 1);
    const auto parsed = Parse(p.bytes, 320, 240);
    const auto& mb = parsed.macroblocks[2 * 20 + 3];
    EXPECT_FALSE(mb.intra);
    EXPECT_EQ(mb.mvx, -6);
    EXPECT_EQ(mb.mvy, 0);
    EXPECT_EQ(mb.cbp, 0);
    const std::uint8_t* recon = encoder.Reconstruction();
    // Macroblock (row 2, column 3): chroma columns 24..31, its luma matched
    // exactly, so the chroma blocks are the bare prediction.
    for (int y = 16; y < 24; ++y)
        for (int x = 24; x < 32; ++x) {
            for (std::size_t plane : {luma, luma + luma / 4}) {
                const int left1 = ref[plane + y * 160 + x - 1], left2 = ref[plane + y * 160 + x - 2];
                ASSERT_EQ(recon[plane + y * 160 + x], (left1 + left2 + 1) >> 1) << x;
            }
        }
}

} // namespace
