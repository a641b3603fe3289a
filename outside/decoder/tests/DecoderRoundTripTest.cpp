// Pictures coded by the recorder's encoder decode to exactly the encoder's
// own reconstruction, at every size and in both bitstream families, and the
// watermark verdict tells marked pictures from altered ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DspCpu.h"
#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/DecoderScenes.h"
#include "outside/decoder/tests/MarkBits.h"

namespace {

using decodertest::CodedPicture;
using decodertest::Scene;
using decodertest::Size;

// The two bitstream families: the plain transforms (CPU types 0 and 1) and the SIMD ones (2 to 4).
enum class Family { Plain, Simd };
int CpuTypeOf(Family f)
{
    return f == Family::Plain ? kCpuX86 : kCpuSse2;
}

class DecodingLoop {
public:
    DecodingLoop(Size size, int cpuType) : out_(decodertest::FrameBytes(size.width, size.height))
    {
        decoder_.SetCpuType(cpuType);
        EXPECT_EQ(decoder_.Setup(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)), 1);
        decoder_.SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
    }
    int Decode(const std::vector<std::uint8_t>& bytes)
    {
        type_ = 0xEE;
        return decoder_.Decompress(&type_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out_.data(),
                                   static_cast<std::uint32_t>(out_.size()));
    }
    const std::vector<std::uint8_t>& Out() const { return out_; }
    std::uint8_t Type() const { return type_; }
    bool WmIntact() { return decoder_.ReturnWmResult(); }

private:
    CKV263Decoder decoder_;
    std::vector<std::uint8_t> out_;
    std::uint8_t type_ = 0xEE;
};

struct SceneRun {
    Scene scene;
    int pictures;
    std::uint32_t quant;
    std::uint32_t keyRate;
};

class DecoderRoundTrip : public ::testing::TestWithParam<std::tuple<Family, int>> {};

TEST_P(DecoderRoundTrip, DecodesToTheEncodersReconstruction)
{
    const auto [family, sizeIndex] = GetParam();
    const Size size = decodertest::kSizes[sizeIndex];
    const int cpu = CpuTypeOf(family);
    // Key rates short enough that every run holds a second intra picture.
    const SceneRun runs[] = {
        {Scene::Panning, 6, 4, 4},
        {Scene::Still, 4, 11, 3},
        {Scene::Noisy, 3, 14, 2},
    };
    for (const auto& run : runs) {
        std::vector<CodedPicture> pictures;
        {
            dspk::ScopedCpuType forced(cpu);
            pictures = decodertest::CodeScene(run.scene, size, run.pictures, run.quant, false, run.keyRate);
        }
        DecodingLoop loop(size, cpu);
        int inter = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const CodedPicture& p = pictures[i];
            ASSERT_EQ(loop.Decode(p.bytes), 1) << decodertest::SceneName(run.scene) << " picture " << i;
            EXPECT_EQ(loop.Type(), p.type);
            inter += p.type;
            ASSERT_TRUE(loop.Out() == p.reconstruction) << decodertest::SceneName(run.scene) << " picture " << i;
        }
        EXPECT_GT(inter, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySizeBothFamilies, DecoderRoundTrip,
                         ::testing::Combine(::testing::Values(Family::Plain, Family::Simd), ::testing::Range(0, 6)),
                         [](const auto& info) {
                             const Size s = decodertest::kSizes[std::get<1>(info.param)];
                             return std::string(std::get<0>(info.param) == Family::Plain ? "Plain" : "Simd") + "_" +
                                    std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

class DecoderMarkedStream : public ::testing::TestWithParam<int> {};

TEST_P(DecoderMarkedStream, MarkedPicturesPassAndOneChangedLevelFails)
{
    const Size size = decodertest::kSizes[GetParam()];
    // Key rate 2: intra, inter, intra, inter.
    const auto pictures = decodertest::CodeScene(Scene::Panning, size, 4, 6, true, 2);
    DecodingLoop loop(size, kCpuDetect);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(loop.Decode(pictures[i].bytes), 1) << i;
        EXPECT_TRUE(loop.WmIntact()) << "picture " << i;
    }
    // The mark lowers levels after reconstruction, so the encoder's reference
    // keeps the unmarked levels while the decoder shows the marked ones.
    EXPECT_NE(loop.Out(), pictures.back().reconstruction);

    auto altered = pictures[2].bytes;
    decodertest::FlipFirstDcParity(altered);
    ASSERT_EQ(loop.Decode(altered), 1);
    EXPECT_FALSE(loop.WmIntact());
    ASSERT_EQ(loop.Decode(pictures[3].bytes), 1);
    EXPECT_FALSE(loop.WmIntact()) << "an inter picture keeps the verdict of its intra picture";
    ASSERT_EQ(loop.Decode(pictures[0].bytes), 1);
    EXPECT_TRUE(loop.WmIntact());
}

TEST_P(DecoderMarkedStream, UnmarkedPicturesFail)
{
    const Size size = decodertest::kSizes[GetParam()];
    const auto pictures = decodertest::CodeScene(Scene::Still, size, 1, 6, false);
    DecodingLoop loop(size, kCpuDetect);
    ASSERT_EQ(loop.Decode(pictures[0].bytes), 1);
    EXPECT_FALSE(loop.WmIntact());
}

INSTANTIATE_TEST_SUITE_P(EverySize, DecoderMarkedStream, ::testing::Range(0, 6), [](const auto& info) {
    const Size s = decodertest::kSizes[info.param];
    return std::to_string(s.width) + "x" + std::to_string(s.height);
});

} // namespace
