// The decoder against pictures built field by field: the interface, the
// picture syntax, vectors, coefficients, the watermark verdict and every way
// a picture can be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "DspCpu.h"
#include "K_QUANT_DSP.h"
#include "PictureSize.h"
#include "WmPattern.h"
#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/PictureWriter.h"

namespace {

using decodertest::PictureWriter;

struct Size {
    int width;
    int height;
};
constexpr Size kSizes[6] = {{320, 240}, {384, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};
constexpr Size kQvga = {320, 240};

std::size_t FrameBytes(Size s)
{
    return static_cast<std::size_t>(s.width) * s.height * 3 / 2;
}
int Macroblocks(Size s)
{
    return s.width / 16 * (s.height / 16);
}

// An intra picture whose blocks carry only a DC level: level(mb, block).
std::vector<std::uint8_t> DcPicture(Size s, const std::function<int(int, int)>& level, int quant = 3)
{
    PictureWriter w;
    w.Header(SourceFormatOf(s.width, s.height), true, quant);
    for (int mb = 0; mb < Macroblocks(s); ++mb) {
        w.IntraMacroblock(0, true);
        for (int k = 0; k < 6; ++k)
            w.IntraDc(level(mb, k));
    }
    return w.Finish();
}

std::vector<std::uint8_t> UniformPicture(Size s, int level)
{
    return DcPicture(s, [level](int, int) { return level; });
}

// A P picture in which every macroblock is not coded.
std::vector<std::uint8_t> SkippedPicture(Size s)
{
    PictureWriter w;
    w.Header(SourceFormatOf(s.width, s.height), false, 6, 1);
    for (int mb = 0; mb < Macroblocks(s); ++mb)
        w.Put(1, 1);
    return w.Finish();
}

// The level that gives block (mb, k) the parity of its mark: 100 or 101.
int MarkedLevel(Size s, int mb, int k)
{
    const int layout = WmLayoutOfSize(s.width, s.height);
    WmCell cell{};
    if (k >= 4 || !WmMarksBlock(layout, k) || !WmCellOfBlock(layout, mb, k, cell))
        return 100 + (mb + k) % 2; // unmarked: any parity
    return 100 + kBuiltInWmPattern[cell.row][cell.column];
}

class Decoder {
public:
    explicit Decoder(Size s = kQvga, int cpuType = kCpuDetect) : size_(s), out_(FrameBytes(s), 0xAB)
    {
        decoder_.SetCpuType(cpuType);
        EXPECT_EQ(decoder_.Setup(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)), 1);
        decoder_.SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
    }
    int Decode(const std::vector<std::uint8_t>& picture)
    {
        // The input is copied to a buffer of exactly its length, so that a
        // read past it is caught by the address sanitizer.
        std::vector<std::uint8_t> exact(picture);
        return decoder_.Decompress(&type_, exact.data(), static_cast<std::uint32_t>(exact.size()), out_.data(),
                                   static_cast<std::uint32_t>(out_.size()));
    }
    const std::vector<std::uint8_t>& Out() const { return out_; }
    std::uint8_t Luma(int x, int y) const { return out_[static_cast<std::size_t>(y) * size_.width + x]; }
    std::uint8_t Chroma(int plane, int x, int y) const
    {
        const std::size_t luma = static_cast<std::size_t>(size_.width) * size_.height;
        return out_[luma + (plane == 0 ? 0 : luma / 4) + static_cast<std::size_t>(y) * (size_.width / 2) + x];
    }
    std::uint8_t Type() const { return type_; }
    CKV263Decoder& Object() { return decoder_; }

private:
    Size size_;
    CKV263Decoder decoder_;
    std::vector<std::uint8_t> out_;
    std::uint8_t type_ = 0xEE;
};

bool All(const std::vector<std::uint8_t>& v, std::uint8_t value)
{
    return std::all_of(v.begin(), v.end(), [value](std::uint8_t b) { return b == value; });
}

// ---- interface ---------------------------------------------------------------

TEST(DecoderInterface, SetupTakesTheSixPictureSizesOnly)
{
    CKV263Decoder decoder;
    for (const Size s : kSizes)
        EXPECT_EQ(decoder.Setup(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)), 1)
            << s.width << "x" << s.height;
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {
        {320, 241}, {0, 0}, {160, 120}, {640, 240}, {0xFFFFFFFFu, 240}, {320, 0x100000F0u}};
    for (const auto& [w, h] : refused) {
        EXPECT_EQ(decoder.Setup(w, h), 0) << w << "x" << h;
        std::vector<std::uint8_t> out(FrameBytes(kQvga), 7);
        const auto picture = UniformPicture(kQvga, 100);
        EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), static_cast<std::uint32_t>(picture.size()), out.data(), 0),
                  0);
        EXPECT_TRUE(All(out, 7));
    }
}

TEST(DecoderInterface, NothingDecodesWithoutSetupOrAfterEndup)
{
    CKV263Decoder decoder;
    const auto picture = UniformPicture(kQvga, 100);
    std::vector<std::uint8_t> out(FrameBytes(kQvga), 7);
    EXPECT_EQ(decoder.Endup(), 0);
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), static_cast<std::uint32_t>(picture.size()), out.data(), 0), 0);
    ASSERT_EQ(decoder.Setup(320, 240), 1);
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), static_cast<std::uint32_t>(picture.size()), out.data(), 0), 1);
    EXPECT_EQ(decoder.Endup(), 1);
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), static_cast<std::uint32_t>(picture.size()), out.data(), 0), 0);
    EXPECT_TRUE(All(out, 7));
    EXPECT_EQ(decoder.Endup(), 0);
}

TEST(DecoderInterface, SetupAgainForgetsThePicturesAtEverySize)
{
    // Set up again for the size it has, a decoder keeps its frames: the
    // pictures before must still be forgotten (no reference for an inter
    // picture, the verdict back to true) and the next intra picture decodes
    // whole.
    for (const Size s : kSizes) {
        CKV263Decoder decoder;
        const auto width = static_cast<std::uint32_t>(s.width);
        const auto height = static_cast<std::uint32_t>(s.height);
        ASSERT_EQ(decoder.Setup(width, height), 1);
        std::vector<std::uint8_t> out(FrameBytes(s), 7);
        const auto broken = DcPicture(s, [s](int mb, int k) { return MarkedLevel(s, mb, k) + (mb == 3 && k == 0); });
        ASSERT_EQ(decoder.Decompress(nullptr, broken.data(), static_cast<std::uint32_t>(broken.size()), out.data(), 0), 1);
        ASSERT_FALSE(decoder.ReturnWmResult());

        ASSERT_EQ(decoder.Setup(width, height), 1);
        EXPECT_TRUE(decoder.ReturnWmResult()) << s.width << "x" << s.height;
        const auto skipped = SkippedPicture(s);
        std::fill(out.begin(), out.end(), 7);
        EXPECT_EQ(decoder.Decompress(nullptr, skipped.data(), static_cast<std::uint32_t>(skipped.size()), out.data(), 0), 0)
            << s.width << "x" << s.height;
        EXPECT_TRUE(All(out, 7));

        const auto uniform = UniformPicture(s, 30);
        ASSERT_EQ(decoder.Decompress(nullptr, uniform.data(), static_cast<std::uint32_t>(uniform.size()), out.data(), 0), 1);
        EXPECT_TRUE(All(out, 30));
        ASSERT_EQ(decoder.Decompress(nullptr, skipped.data(), static_cast<std::uint32_t>(skipped.size()), out.data(), 0), 1);
        EXPECT_TRUE(All(out, 30));
    }
}

TEST(DecoderInterface, OutputSizeZeroIsNotLookedAtButASmallerOneIsRefused)
{
    CKV263Decoder decoder;
    ASSERT_EQ(decoder.Setup(320, 240), 1);
    const auto picture = UniformPicture(kQvga, 100);
    std::vector<std::uint8_t> out(FrameBytes(kQvga), 7);
    const auto length = static_cast<std::uint32_t>(picture.size());
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), length, out.data(), 0), 1);
    EXPECT_TRUE(All(out, 100));
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), length, out.data(), static_cast<std::uint32_t>(out.size() - 1)),
              0);
    EXPECT_TRUE(All(out, 7));
    EXPECT_EQ(decoder.Decompress(nullptr, nullptr, length, out.data(), 0), 0);
    EXPECT_EQ(decoder.Decompress(nullptr, picture.data(), length, nullptr, 0), 0);
}

TEST(DecoderInterface, RunsTheRecordsOfTheChosenCpuType)
{
    for (const int type : {kCpuPlain, kCpuX86, kCpuSse2}) {
        CKV263Decoder decoder;
        decoder.SetCpuType(type);
        ASSERT_EQ(decoder.Setup(320, 240), 1);
        EXPECT_EQ(decoder.CpuType(), type);
    }
    CKV263Decoder detecting;
    ASSERT_EQ(detecting.Setup(320, 240), 1);
    EXPECT_EQ(detecting.CpuType(), GetCpuType());
}

// ---- pictures that decode ------------------------------------------------------

TEST(DecoderPictures, UniformIntraPictureDecodesToItsLevelAtEverySizeAndFamily)
{
    for (const Size s : kSizes)
        for (const int cpu : {kCpuX86, kCpuSse2})
            for (const int level : {0, 1, 100, 128, 254}) {
                Decoder d(s, cpu);
                ASSERT_EQ(d.Decode(UniformPicture(s, level)), 1) << s.width << "x" << s.height << " level " << level;
                EXPECT_EQ(d.Type(), 0);
                EXPECT_TRUE(All(d.Out(), static_cast<std::uint8_t>(level)))
                    << s.width << "x" << s.height << " cpu " << cpu << " level " << level;
            }
}

TEST(DecoderPictures, SkippedPictureRepeatsTheReference)
{
    Decoder d;
    ASSERT_EQ(d.Decode(DcPicture(kQvga, [](int mb, int k) { return 20 + (mb * 6 + k) % 200; })), 1);
    const auto intra = d.Out();
    const auto skipped = SkippedPicture(kQvga);
    EXPECT_EQ(skipped.size(), 44u); // 50 header bits + 300 COD bits
    ASSERT_EQ(d.Decode(skipped), 1);
    EXPECT_EQ(d.Type(), 1);
    EXPECT_EQ(d.Out(), intra);
}

TEST(DecoderPictures, SupplementalInformationIsSkipped)
{
    PictureWriter w;
    w.Put(0x20, 22);
    w.Put(0, 8);
    w.Put(0b10000, 5);
    w.Put(SF_320x240, 3);
    w.Put(0, 1);
    w.Put(0, 4);
    w.Put(3, 5);
    w.Put(0, 1);
    w.Put(1, 1); // PEI, PSUPP, PEI, PSUPP, PEI 0
    w.Put(0xA5, 8);
    w.Put(1, 1);
    w.Put(0xFF, 8);
    w.Put(0, 1);
    for (int mb = 0; mb < Macroblocks(kQvga); ++mb) {
        w.IntraMacroblock(0, true);
        for (int k = 0; k < 6; ++k)
            w.IntraDc(60);
    }
    Decoder d;
    ASSERT_EQ(d.Decode(w.Finish()), 1);
    EXPECT_TRUE(All(d.Out(), 60));
}

// Levels of one block, in transmission order, and what the decoder must make of them.
struct CoefficientCase {
    const char* name;
    int quant;
    std::vector<std::pair<int, int>> events; // (run, level)
    bool escapeAll;
};

TEST(DecoderPictures, CoefficientsAreDequantisedAndPlacedInZigzagOrder)
{
    // Transmission position -> row-major position, written out from the H.263 scan.
    constexpr int kScan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                               12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                               35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                               58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const CoefficientCase cases[] = {
        {"table codes, odd quantiser", 5, {{0, 3}, {2, -1}, {0, 2}, {10, 1}}, false},
        {"escapes, even quantiser", 4, {{0, 100}, {5, -127}, {30, 13}}, false},
        {"every event escaped", 7, {{1, 1}, {0, -2}, {3, 12}}, true},
        {"level reaching the coefficient limit", 31, {{0, 127}, {0, -127}}, false},
        {"last position", 3, {{62, 1}}, false},
    };
    for (const int cpu : {kCpuX86, kCpuSse2}) {
        K_QUANT_DSP dsp{};
        SetupQuantDsp(&dsp, cpu, 0);
        for (const auto& c : cases) {
            // Macroblock 0: block 0 carries the events after DC 80; every other block is DC 80 only.
            PictureWriter w;
            w.Header(SF_320x240, true, c.quant);
            alignas(16) std::int16_t expected[64] = {};
            expected[0] = 8 * 80;
            for (int mb = 0; mb < Macroblocks(kQvga); ++mb) {
                w.IntraMacroblock(mb == 0 ? 0b100000 : 0, true);
                for (int k = 0; k < 6; ++k) {
                    w.IntraDc(80);
                    if (mb != 0 || k != 0)
                        continue;
                    int position = 1;
                    for (std::size_t e = 0; e < c.events.size(); ++e) {
                        const auto [run, level] = c.events[e];
                        const bool last = e + 1 == c.events.size();
                        if (c.escapeAll)
                            w.Escape(last, run, level);
                        else
                            w.Event(last, run, level);
                        position += run;
                        int magnitude = c.quant * (2 * std::abs(level) + 1) - (c.quant % 2 == 0 ? 1 : 0);
                        magnitude = std::min(magnitude, level < 0 ? 2048 : 2047);
                        expected[kScan[position]] = static_cast<std::int16_t>(level < 0 ? -magnitude : magnitude);
                        ++position;
                    }
                }
            }
            dsp.InverseDct(expected);
            dsp.Emms();
            Decoder d(kQvga, cpu);
            ASSERT_EQ(d.Decode(w.Finish()), 1) << c.name;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(d.Luma(x, y), std::clamp<int>(expected[8 * y + x], 0, 255))
                        << c.name << " cpu " << cpu << " at " << x << "," << y;
            EXPECT_EQ(d.Luma(8, 0), 80);
        }
    }
}

// A reference picture whose samples differ from their neighbours, then a P
// picture whose macroblock `target` is predicted with the vector the MVD pair
// gives (all other macroblocks not coded).
class DecoderVectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Blocks of distinct levels: every 8x8 block has its own grey.
        ASSERT_EQ(d_.Decode(DcPicture(kQvga, [](int mb, int k) { return 10 + (mb * 7 + k * 31) % 230; })), 1);
        reference_ = d_.Out();
    }
    std::uint8_t RefLuma(int x, int y) const { return reference_[static_cast<std::size_t>(y) * 320 + x]; }
    std::uint8_t RefChroma(int plane, int x, int y) const
    {
        return reference_[76800 + (plane == 0 ? 0 : 19200) + static_cast<std::size_t>(y) * 160 + x];
    }

    // Macroblocks listed with their MVD pair are coded inter with no coefficients.
    std::vector<std::uint8_t> Picture(const std::vector<std::tuple<int, int, int>>& coded)
    {
        PictureWriter w;
        w.Header(SF_320x240, false, 6, 1);
        for (int mb = 0; mb < Macroblocks(kQvga); ++mb) {
            const auto it = std::find_if(coded.begin(), coded.end(), [mb](const auto& c) { return std::get<0>(c) == mb; });
            if (it == coded.end())
                w.Put(1, 1);
            else
                w.InterMacroblock(0, std::get<1>(*it), std::get<2>(*it));
        }
        return w.Finish();
    }

    Decoder d_;
    std::vector<std::uint8_t> reference_;
};

TEST_F(DecoderVectors, FullPelVectorMovesLumaAndChroma)
{
    // Macroblock 21 (x 16, y 16), vector (+8, -3) pixels = (16, -6) half-pels;
    // chroma vector (8, -3): four samples right, one and a half up.
    ASSERT_EQ(d_.Decode(Picture({{21, 16, -6}})), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(d_.Luma(16 + x, 16 + y), RefLuma(24 + x, 13 + y)) << x << "," << y;
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(d_.Chroma(p, 8 + x, 8 + y), (RefChroma(p, 12 + x, 6 + y) + RefChroma(p, 12 + x, 7 + y) + 1) >> 1);
    EXPECT_EQ(d_.Luma(0, 0), RefLuma(0, 0));
}

TEST_F(DecoderVectors, HalfPelLumaVectorInterpolates)
{
    // Vector (-0.5, +0.5) pixels on macroblock 22 (x 32, y 16).
    ASSERT_EQ(d_.Decode(Picture({{22, -1, 1}})), 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int a = RefLuma(31 + x, 16 + y), b = RefLuma(32 + x, 16 + y);
            const int c = RefLuma(31 + x, 17 + y), e = RefLuma(32 + x, 17 + y);
            ASSERT_EQ(d_.Luma(32 + x, 16 + y), (a + b + c + e + 2) >> 2) << x << "," << y;
        }
    // An odd luma component gives a chroma component of its half with the
    // lowest bit set: (-1, 1) half-pels, both halves interpolated.
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int a = RefChroma(p, 15 + x, 8 + y), b = RefChroma(p, 16 + x, 8 + y);
                const int c = RefChroma(p, 15 + x, 9 + y), e = RefChroma(p, 16 + x, 9 + y);
                ASSERT_EQ(d_.Chroma(p, 16 + x, 8 + y), (a + b + c + e + 2) >> 2) << x << "," << y;
            }
}

TEST_F(DecoderVectors, VectorsArePredictedFromTheirNeighboursAndWrapped)
{
    // Macroblock 0 gets +15 pixels (d 30 from predictor 0). Macroblock 1 in
    // the first row is predicted from its left neighbour (30); d = +4 gives
    // 34, which lies outside -32..31 and means -30: -15 pixels.
    ASSERT_EQ(d_.Decode(Picture({{0, 30, 0}, {1, 4, 0}})), 1);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(d_.Luma(x, 5), RefLuma(15 + x, 5));
        EXPECT_EQ(d_.Luma(16 + x, 5), RefLuma(1 + x, 5));
    }
}

TEST_F(DecoderVectors, VectorIntoTheBorderIsRefusedAndChangesNothing)
{
    const auto before = d_.Out();
    const std::tuple<int, int, int> outside[] = {
        {0, -2, 0},   // one pixel left of the picture
        {0, 0, -1},   // half a pixel above
        {19, 1, 0},   // half a pixel right of the last column
        {299, 0, 2},  // one pixel below the last row
    };
    for (const auto& c : outside) {
        EXPECT_EQ(d_.Decode(Picture({c})), 0) << std::get<0>(c);
        EXPECT_EQ(d_.Out(), before);
    }
    ASSERT_EQ(d_.Decode(SkippedPicture(kQvga)), 1);
    EXPECT_EQ(d_.Out(), reference_);
}

// ---- pictures that are refused -------------------------------------------------

TEST(DecoderRefusals, InterPictureBeforeTheFirstIntraPicture)
{
    Decoder d;
    EXPECT_EQ(d.Decode(SkippedPicture(kQvga)), 0);
    EXPECT_TRUE(All(d.Out(), 0xAB));
    EXPECT_EQ(d.Type(), 0xEE);
    ASSERT_EQ(d.Decode(UniformPicture(kQvga, 90)), 1);
    EXPECT_EQ(d.Decode(SkippedPicture(kQvga)), 1);
    // Setup forgets the reference.
    ASSERT_EQ(d.Object().Endup(), 1);
    ASSERT_EQ(d.Object().Setup(320, 240), 1);
    EXPECT_EQ(d.Decode(SkippedPicture(kQvga)), 0);
}

TEST(DecoderRefusals, PictureOfAnotherSize)
{
    Decoder d(kQvga);
    for (const Size s : kSizes) {
        if (s.width == 320)
            continue;
        EXPECT_EQ(d.Decode(UniformPicture(s, 90)), 0) << s.width << "x" << s.height;
    }
    Decoder vga({640, 480});
    EXPECT_EQ(vga.Decode(UniformPicture(kQvga, 90)), 0);
    EXPECT_TRUE(All(vga.Out(), 0xAB));
}

TEST(DecoderRefusals, BadHeaderFields)
{
    // Bit offsets: PSC 0..21, TR 22..29, PTYPE 30..42 (source format 35..37,
    // type 38, modes 39..42), PQUANT 43..47, CPM 48.
    const auto good = UniformPicture(kQvga, 90);
    auto setBit = [](std::vector<std::uint8_t> p, int bit, bool value) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        p[bit / 8] = static_cast<std::uint8_t>(value ? p[bit / 8] | mask : p[bit / 8] & ~mask);
        return p;
    };
    struct Case {
        const char* name;
        int bit;
        bool value;
    };
    const Case cases[] = {
        {"start code", 21, true},     {"start code", 0, true},     {"PTYPE bit 1", 30, false},
        {"PTYPE bit 2", 31, true},    {"split screen", 32, true},  {"source format 0", 37, false},
        {"unrestricted vectors", 39, true}, {"advanced prediction", 41, true}, {"PB frames", 42, true},
        {"CPM", 48, true},
    };
    Decoder d;
    for (const auto& c : cases)
        EXPECT_EQ(d.Decode(setBit(good, c.bit, c.value)), 0) << c.name;
    // PQUANT 0.
    auto zeroQuant = good;
    for (int bit = 43; bit <= 47; ++bit)
        zeroQuant = setBit(zeroQuant, bit, false);
    EXPECT_EQ(d.Decode(zeroQuant), 0);
    EXPECT_TRUE(All(d.Out(), 0xAB));
    EXPECT_EQ(d.Decode(good), 1);
}

TEST(DecoderRefusals, CodesOutsideThisSyntax)
{
    // Each case: an intra or inter macroblock 0 written with the bits given,
    // after a valid reference picture.
    struct Case {
        const char* name;
        bool intraPicture;
        std::function<void(PictureWriter&)> write;
    };
    const Case cases[] = {
        {"MCBPC stuffing in an I picture", true, [](PictureWriter& w) { w.Put(0b000000001, 9); }},
        {"MCBPC stuffing in a P picture", false, [](PictureWriter& w) { w.Put(0b0000000001, 10); }},
        {"INTER+Q", false, [](PictureWriter& w) { w.Put(0b0011, 4); }},
        {"INTER4V", false, [](PictureWriter& w) { w.Put(0b0010, 4); }},
        {"INTRA+Q", false, [](PictureWriter& w) { w.Put(0b0000100, 7); }},
        {"CBPY 000000", true,
         [](PictureWriter& w) {
             w.Put(1, 1);
             w.Put(0, 6);
         }},
        {"escape with level 0", true,
         [](PictureWriter& w) {
             w.IntraMacroblock(0b100000, true);
             w.IntraDc(50);
             w.Escape(true, 0, 0);
         }},
        {"escape with level -128", true,
         [](PictureWriter& w) {
             w.IntraMacroblock(0b100000, true);
             w.IntraDc(50);
             w.Escape(true, 0, -128);
         }},
        {"run past the last position", true,
         [](PictureWriter& w) {
             w.IntraMacroblock(0b100000, true);
             w.IntraDc(50);
             w.Escape(true, 63, 1);
         }},
        {"no last event in 63 positions", true,
         [](PictureWriter& w) {
             w.IntraMacroblock(0b100000, true);
             w.IntraDc(50);
             for (int i = 0; i < 64; ++i)
                 w.Event(false, 0, 1);
         }},
        {"inter block with 65 events", false,
         [](PictureWriter& w) {
             w.InterMacroblock(0b000010, 0, 0);
             for (int i = 0; i < 65; ++i)
                 w.Event(i == 64, 0, 1);
         }},
        {"invalid MVD", false,
         [](PictureWriter& w) {
             w.Put(0, 1);
             w.Put(unpressa::kMcbpcInterCodes[0]);
             w.Put(unpressa::kCbpyCodes[15]);
             w.Put(0, 12);
         }},
        {"invalid TCOEF", false,
         [](PictureWriter& w) {
             w.InterMacroblock(0b000001, 0, 0);
             w.Put(0, 12);
         }},
    };
    for (const auto& c : cases) {
        Decoder d;
        ASSERT_EQ(d.Decode(UniformPicture(kQvga, 90)), 1);
        PictureWriter w;
        w.Header(SF_320x240, c.intraPicture, 5, 1);
        c.write(w);
        // The rest of the picture as valid macroblocks, so only the case's bits are wrong.
        for (int mb = 1; mb < Macroblocks(kQvga); ++mb) {
            if (c.intraPicture) {
                w.IntraMacroblock(0, true);
                for (int k = 0; k < 6; ++k)
                    w.IntraDc(70);
            } else {
                w.Put(1, 1);
            }
        }
        EXPECT_EQ(d.Decode(w.Finish()), 0) << c.name;
        EXPECT_TRUE(All(d.Out(), 90)) << c.name;
    }
}

TEST(DecoderRefusals, EveryTruncationFailsAndKeepsTheReference)
{
    // Macroblocks with coefficients, so that the cuts fall inside every kind of field.
    PictureWriter w;
    w.Header(SF_320x240, true, 4);
    for (int mb = 0; mb < Macroblocks(kQvga); ++mb) {
        w.IntraMacroblock(0b101011, true);
        for (int k = 0; k < 6; ++k) {
            w.IntraDc(40 + mb % 100);
            if ((0b101011 & (1 << (5 - k))) != 0) {
                w.Event(false, mb % 5, 2);
                w.Escape(false, 1, -40);
                w.Event(true, 3, 1);
            }
        }
    }
    const auto picture = w.Finish();
    Decoder d;
    ASSERT_EQ(d.Decode(UniformPicture(kQvga, 33)), 1);
    for (std::size_t length = 0; length < picture.size(); ++length) {
        const std::vector<std::uint8_t> cut(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(d.Decode(cut), 0) << length;
    }
    EXPECT_TRUE(All(d.Out(), 33));
    ASSERT_EQ(d.Decode(SkippedPicture(kQvga)), 1);
    EXPECT_TRUE(All(d.Out(), 33));
    EXPECT_EQ(d.Decode(picture), 1);
}

// ---- watermark verdict --------------------------------------------------------

TEST(DecoderWatermark, VerdictFollowsTheParityOfEveryMarkedBlock)
{
    for (const Size s : kSizes) {
        Decoder d(s);
        EXPECT_TRUE(d.Object().ReturnWmResult()) << "before any picture";
        auto marked = [s](int mb, int k) { return MarkedLevel(s, mb, k); };
        ASSERT_EQ(d.Decode(DcPicture(s, marked)), 1);
        EXPECT_TRUE(d.Object().ReturnWmResult()) << s.width << "x" << s.height;

        // One marked level changed: the last macroblock's block 0.
        const int lastMb = Macroblocks(s) - 1;
        auto altered = [&](int mb, int k) { return mb == lastMb && k == 0 ? marked(mb, k) + 1 : marked(mb, k); };
        ASSERT_EQ(d.Decode(DcPicture(s, altered)), 1);
        EXPECT_FALSE(d.Object().ReturnWmResult()) << s.width << "x" << s.height;

        // A P picture keeps the verdict of the last intra picture; so does a refused picture.
        ASSERT_EQ(d.Decode(SkippedPicture(s)), 1);
        EXPECT_FALSE(d.Object().ReturnWmResult());
        auto truncated = DcPicture(s, marked);
        truncated.resize(truncated.size() / 2);
        EXPECT_EQ(d.Decode(truncated), 0);
        EXPECT_FALSE(d.Object().ReturnWmResult());
        ASSERT_EQ(d.Decode(DcPicture(s, marked)), 1);
        EXPECT_TRUE(d.Object().ReturnWmResult());
    }
}

TEST(DecoderWatermark, OnlyTheMarkedBlocksCount)
{
    // At 320x240 every luma block carries a mark; at the other sizes only
    // block 0. Chroma blocks never do.
    for (const Size s : kSizes) {
        const int layout = WmLayoutOfSize(s.width, s.height);
        for (int changed = 0; changed < 6; ++changed) {
            Decoder d(s);
            auto levels = [&](int mb, int k) {
                const int level = MarkedLevel(s, mb, k);
                return mb == 3 && k == changed ? level + 1 : level;
            };
            ASSERT_EQ(d.Decode(DcPicture(s, levels)), 1);
            const bool marked = changed < 4 && WmMarksBlock(layout, changed);
            EXPECT_EQ(d.Object().ReturnWmResult(), !marked) << s.width << "x" << s.height << " block " << changed;
        }
    }
}

TEST(DecoderWatermark, LevelsZeroAnd128CarryTheirParity)
{
    // The mark turns a level of 1 into 0 for bit 0; 128 is written 1111 1111 and is even.
    auto levels = [](int zeroOr128) {
        return [zeroOr128](int mb, int k) {
            const int level = MarkedLevel(kQvga, mb, k);
            if (mb == 0 && k == 0)
                return (level & 1) == 0 ? zeroOr128 : 127;
            return level;
        };
    };
    for (const int even : {0, 128}) {
        Decoder d;
        ASSERT_EQ(d.Decode(DcPicture(kQvga, levels(even))), 1);
        EXPECT_TRUE(d.Object().ReturnWmResult()) << even;
    }
}

} // namespace
