// The coded pictures byte for byte, and the syntax read back.
#include <gtest/gtest.h>

#include "TestDecoder.h"
#include "TestPictures.h"

namespace {

using namespace testpic;

// Runs each TEST_P below once with the plain transforms and once with the SIMD ones. The CPU type
// is forced by a fixture member, which is constructed before the test body, so it is in place
// before any encoder exists.
class EachFamily : public ::testing::TestWithParam<Family> {
protected:
    dspk::ScopedCpuType cpu{CpuTypeOf(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Bitstream, EachFamily, ::testing::Values(Family::Plain, Family::Simd),
                         [](const auto& info) { return FamilyName(info.param); });

TEST_P(EachFamily, RunsTheRecordsOfTheForcedCpuType)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    EXPECT_EQ(encoder.CpuType(), CpuTypeOf(GetParam()));
}

TEST_P(EachFamily, FirstIntraPictureOfUniformGreyAtEverySize)
{
    // A uniform macroblock costs 53 bits: 1 for MCBPC, 4 for CBPY and six 8-bit DC levels. At
    // 320x240 that is 300 * 53 + 50 header bits = 15950 bits, or 1994 bytes once rounded up.
    const std::size_t expectedBytes[6] = {1994, 2869, 7957, 8950, 10739, 11455};
    for (int s = 0; s < 6; ++s) {
        const Size size = kSizes[s];
        CKV263Encoder encoder;
        SetUpForRecording(encoder, size.width, size.height);
        const Picture p = Code(encoder, GreyFrame(size.width, size.height, 100), 6);
        ASSERT_EQ(p.ok, 1);
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.bytes.size(), expectedBytes[s]) << size.width << "x" << size.height;
        const ParsedPicture parsed = Parse(p.bytes, size.width, size.height);
        EXPECT_EQ(parsed.sourceFormat, s + 1);
        // The picture carries 3, the initial intra quantiser, although 6 is passed to Code: that
        // argument does not set the quantiser of intra pictures.
        EXPECT_EQ(parsed.quant, 3);
        EXPECT_EQ(parsed.tr, 0);
        for (const auto& mb : parsed.macroblocks) {
            ASSERT_TRUE(mb.intra);
            ASSERT_EQ(mb.cbp, 0);
            // Grey 100 has a DC coefficient of 8 * 100 = 800, and 800 / 8 gives level 100 in luma
            // and chroma alike.
            for (const auto& b : mb.blocks)
                ASSERT_EQ(b.intraDc, 100);
        }
        // The reconstruction of a uniform block is exact.
        const std::uint8_t* recon = encoder.Reconstruction();
        for (std::size_t i = 0; i < FrameBytes(size.width, size.height); ++i)
            ASSERT_EQ(recon[i], 100) << i;
    }
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    const Picture p = Code(encoder, GreyFrame(320, 240, 100), 6);
    // These 56 bits hold the 50-bit header, the first macroblock's MCBPC and CBPY and the top bit
    // of its first DC level.
    const std::vector<std::uint8_t> start(p.bytes.begin(), p.bytes.begin() + 7);
    EXPECT_EQ(start, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x02, 0x04, 0x03, 0x26}));
}

TEST_P(EachFamily, UnchangedFrameGivesTheFortyFourByteInterPicture)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    const auto grey = GreyFrame(320, 240, 100);
    ASSERT_EQ(Code(encoder, grey, 6).ok, 1);
    const Picture p = Code(encoder, grey, 6);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(p.type, 1);
    // Each of the 300 macroblocks is a single 1 bit for "not coded". With the 50-bit header that
    // makes 350 bits: the seventh byte ends in six of the ones, 36 full bytes follow, and the last
    // byte has six more and two zero bits of padding.
    std::vector<std::uint8_t> expected{0x00, 0x00, 0x80, 0x06, 0x06, 0x06, 0x3F};
    expected.insert(expected.end(), 36, 0xFF);
    expected.push_back(0xFC);
    EXPECT_EQ(p.bytes, expected);
}

TEST_P(EachFamily, DcLevelsAtTheEndsOfTheRange)
{
    // 128 is written as 1111 1111; 0 becomes level 1 and 255 level 254.
    const struct {
        // Grey 255 gives 2040 / 8 = 255, which is clamped to 254, and grey 0 is raised to 1. Grey
        // 127 is the ordinary case beside the special 128 and passes unchanged.
        std::uint8_t grey;
        std::uint32_t rawDc;
    } cases[] = {{128, 0xFF}, {0, 0x01}, {255, 0xFE}, {127, 0x7F}};
    for (const auto& c : cases) {
        CKV263Encoder encoder;
        SetUpForRecording(encoder, 320, 240);
        const Picture p = Code(encoder, GreyFrame(320, 240, c.grey), 6);
        ASSERT_EQ(p.ok, 1);
        BitReader in(p.bytes);
        in.Bits(50 + 1 + 4); // header, MCBPC, CBPY of macroblock 0
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(in.Bits(8), c.rawDc) << "grey " << int(c.grey) << " block " << k;
    }
}

TEST_P(EachFamily, KeyPicturesTemporalReferenceAndForcedIntra)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240, 30);
    const auto grey = GreyFrame(320, 240, 90);
    // Running past 256 pictures makes the temporal reference wrap: picture 257 carries 0 again.
    for (int n = 1; n <= 300; ++n) {
        // The forced picture falls between two key pictures to show that it restarts the interval.
        // The next key picture is then number 100, not 91.
        const Picture p = Code(encoder, grey, 6, n == 70 ? 1 : 0);
        ASSERT_EQ(p.ok, 1);
        // Key pictures at 1, 31, 61; forced at 70, then every 30 from there.
        const bool key = n <= 61 ? (n - 1) % 30 == 0 : (n - 70) % 30 == 0;
        ASSERT_EQ(p.type, key ? 0 : 1) << "picture " << n;
        const ParsedPicture parsed = Parse(p.bytes, 320, 240);
        ASSERT_EQ(parsed.tr, (n - 1) % 256) << "picture " << n;
        ASSERT_EQ(parsed.type, p.type);
    }
}

// Pictures of every kind decode to exactly the encoder's reference.
struct Scene {
    const char* name;
    int width, height;
    int pictures;
    // Smaller than the picture count where a scene is to contain a second key picture: 4 with five
    // pictures makes numbers 1 and 5 intra.
    int keyRate;
    int kind; // 0 still with noise, 1 panning, 2 noise
    std::uint32_t qp;
};

TEST_P(EachFamily, DecodedPicturesMatchTheEncodersReference)
{
    const Scene scenes[] = {
        {"still", 320, 240, 6, 30, 0, 3},  {"pan", 320, 240, 8, 30, 1, 6},  {"noise", 320, 240, 3, 2, 2, 4},
        {"pan-q14", 384, 288, 5, 4, 1, 14}, {"pan-720", 720, 576, 3, 30, 1, 11}, {"noise-q1", 320, 240, 2, 30, 2, 1},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        CKV263Encoder encoder;
        SetUpForRecording(encoder, scene.width, scene.height, static_cast<std::uint32_t>(scene.keyRate));
        encoder.SetIQ(scene.qp);
        // The zeros do not matter to the result, because the first picture is intra and predicts
        // nothing from the reference.
        std::vector<std::uint8_t> reference(FrameBytes(scene.width, scene.height), 0);
        int escapes = 0, interMacroblocks = 0, intraInP = 0;
        for (int n = 0; n < scene.pictures; ++n) {
            std::vector<std::uint8_t> frame;
            // The position stays fixed and only the seed changes, so successive frames differ by
            // their noise alone.
            if (scene.kind == 0)
                frame = SceneFrame(scene.width, scene.height, 0, 0, 6, 100 + n);
            else if (scene.kind == 1)
                frame = SceneFrame(scene.width, scene.height, 3 * n, n, 1, 200 + n);
            else
                frame = NoiseFrame(scene.width, scene.height, 300 + n);
            const Picture p = Code(encoder, frame, scene.qp);
            ASSERT_EQ(p.ok, 1);
            const ParsedPicture parsed = Parse(p.bytes, scene.width, scene.height);
            escapes += parsed.escapes;
            for (const auto& mb : parsed.macroblocks) {
                interMacroblocks += !mb.notCoded && !mb.intra;
                intraInP += parsed.type == 1 && mb.intra;
                ASSERT_LE(std::abs(mb.mvx), 30);
                ASSERT_LE(std::abs(mb.mvy), 30);
            }
            // The decoder has to use the encoder's transform family. The two families can round
            // differently, and the comparison below allows no difference at all.
            const auto decoded = Reconstruct(parsed, scene.width, scene.height, reference, CpuTypeOf(GetParam()));
            const std::uint8_t* recon = encoder.Reconstruction();
            ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), recon)) << "picture " << n;
            // Prediction continues from the test decoder's own output, as in a real decoder, and
            // not from the encoder's buffer.
            reference = decoded;
        }
        // Guards against an empty success: a pan coded without inter macroblocks would match
        // without exercising motion compensation.
        if (scene.kind == 1) {
            EXPECT_GT(interMacroblocks, 0);
        }
        // Likewise, noise has to produce levels outside the code table, or the escape syntax would
        // go untested.
        if (scene.kind == 2) {
            EXPECT_GT(escapes, 0);
        }
        (void)intraInP;
    }
}

// CPU types 0 and 1 code with the plain transforms, 2 to 4 with the SIMD ones:
// textured pictures differ between the two families and never within one.
TEST(Bitstream, CpuTypesFormTwoFamilies)
{
    std::vector<std::vector<std::uint8_t>> streams;
    for (int type = 0; type <= 4; ++type) {
        dspk::ScopedCpuType cpu(type);
        CKV263Encoder encoder;
        SetUpForRecording(encoder, 320, 240);
        // Confirms that the forced type was really taken; otherwise equal streams below could come
        // from the same type run twice.
        ASSERT_EQ(encoder.CpuType(), type);
        std::vector<std::uint8_t> stream;
        for (int n = 0; n < 3; ++n) {
            // Position and seed depend on n alone, so every type codes the same three frames and
            // the CPU type is the only difference.
            const Picture p = Code(encoder, SceneFrame(320, 240, 3 * n, 0, 5, 9 + n), 4);
            ASSERT_EQ(p.ok, 1);
            stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
        }
        streams.push_back(std::move(stream));
    }
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_EQ(streams[2], streams[3]);
    EXPECT_EQ(streams[2], streams[4]);
    // One unequal pair is enough: with the equalities above, it separates both plain streams from
    // all three SIMD ones.
    EXPECT_NE(streams[1], streams[4]);
}

TEST(Bitstream, TablesArePrefixFree)
{
    using pressa::Vlc;
    auto prefixFree = [](const std::vector<Vlc>& codes) {
        for (std::size_t i = 0; i < codes.size(); ++i)
            for (std::size_t j = 0; j < codes.size(); ++j) {
                // Pairs with the longer code first are skipped, as the loops also meet them the
                // other way round. Equal lengths are compared, which catches duplicate codes.
                if (i == j || codes[i].length > codes[j].length)
                    continue;
                // Cuts the longer code to the shorter one's length: 1011 against 10 becomes 10, a
                // clash.
                if ((codes[j].code >> (codes[j].length - codes[i].length)) == codes[i].code)
                    return false;
            }
        return true;
    };
    std::vector<Vlc> tcoef;
    for (const auto& e : pressa::kTcoef)
        tcoef.push_back(e.vlc);
    // The escape is read at the same place as the coefficient codes, so it must be distinct from
    // them too.
    tcoef.push_back(pressa::kTcoefEscape);
    EXPECT_TRUE(prefixFree(tcoef));
    EXPECT_TRUE(prefixFree(std::vector<Vlc>(std::begin(pressa::kCbpy), std::end(pressa::kCbpy))));
    EXPECT_TRUE(prefixFree(std::vector<Vlc>(std::begin(pressa::kMvd), std::end(pressa::kMvd))));
    // In an inter picture both kinds of macroblock share one MCBPC position, so the two tables are
    // checked as one set. Intra pictures have their own table, checked alone, since the picture
    // type is already known there.
    std::vector<Vlc> mcbpcP(std::begin(pressa::kMcbpcInter), std::end(pressa::kMcbpcInter));
    mcbpcP.insert(mcbpcP.end(), std::begin(pressa::kMcbpcIntraInP), std::end(pressa::kMcbpcIntraInP));
    EXPECT_TRUE(prefixFree(mcbpcP));
    EXPECT_TRUE(prefixFree(std::vector<Vlc>(std::begin(pressa::kMcbpcIntraPicture), std::end(pressa::kMcbpcIntraPicture))));
    // Every zigzag position once.
    int seen[64] = {};
    for (int k : pressa::kZigzag)
        ++seen[k];
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(seen[k], 1);
}

} // namespace
