// An independent check of the picture syntax: a standard H.263 decoder, when
// one is installed (the ffmpeg program), decodes the encoder's pictures to
// within the small differences of its own inverse transform.
//
// The only departure a standard decoder cannot absorb is the meaning of the
// source format codes, so each picture's 50-bit header is replaced by the
// equivalent extended header (custom picture format) before decoding; the
// macroblock data follows unchanged. Marking is off: the mark's INTRADC 0 is
// outside the standard.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TestPictures.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace testpic;

class BitWriter {
public:
    void Put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (filled_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1u)
                bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (filled_ % 8));
            ++filled_;
        }
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t filled_ = 0;
};

std::vector<std::uint8_t> WithExtendedHeader(const std::vector<std::uint8_t>& picture, int width, int height)
{
    BitReader in(picture);
    in.Bits(22);
    const std::uint32_t tr = in.Bits(8);
    in.Bits(8);
    const std::uint32_t type = in.Bits(1);
    in.Bits(4);
    const std::uint32_t quant = in.Bits(5);
    in.Bits(2);
    BitWriter out;
    out.Put(0x20, 22);
    out.Put(tr, 8);
    out.Put(0b10000111, 8);               // PTYPE: extended
    out.Put(0b001, 3);                    // UFEP
    out.Put(0b110, 3);                    // OPPTYPE: custom source format
    out.Put(0, 11);                       //   no optional modes
    out.Put(0b1000, 4);
    out.Put(type, 3);                     // MPPTYPE: I or P
    out.Put(0b000001, 6);
    out.Put(0, 1);                        // CPM
    out.Put(0b0001, 4);                   // CPFMT: square pixels
    out.Put(static_cast<std::uint32_t>(width / 4 - 1), 9);
    out.Put(1, 1);
    out.Put(static_cast<std::uint32_t>(height / 4), 9);
    out.Put(quant, 5);
    out.Put(0, 1);                        // PEI
    const std::size_t total = picture.size() * 8;
    for (std::size_t bit = 50; bit < total; ++bit)
        out.Put(static_cast<std::uint32_t>(in.Bit()), 1);
    return out.bytes_;
}

bool HaveFfmpeg()
{
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

TEST(Conformance, AStandardDecoderReadsThePictures)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg program installed";
    const platform::testing::TempFolder folder("pressa-conformance");
    const std::filesystem::path dir = folder.path();
    for (const Size size : {Size{320, 240}, Size{720, 576}}) {
        SCOPED_TRACE(size.width);
        CKV263Encoder encoder;
        SetUpForRecording(encoder, size.width, size.height, 6);
        std::ofstream stream(dir / "pictures.263", std::ios::binary | std::ios::trunc);
        std::vector<std::vector<std::uint8_t>> recons;
        const int pictures = 10;
        for (int n = 0; n < pictures; ++n) {
            const auto frame = n == 7 ? NoiseFrame(size.width, size.height, 3)
                                      : SceneFrame(size.width, size.height, 2 * n, n % 3, 3, 50 + n);
            const Picture p = Code(encoder, frame, n == 7 ? 2 : 5, 0, 4000000);
            ASSERT_EQ(p.ok, 1);
            const auto rewritten = WithExtendedHeader(p.bytes, size.width, size.height);
            ASSERT_EQ(rewritten.size(), p.bytes.size() + 6);
            stream.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
            recons.emplace_back(encoder.Reconstruction(), encoder.Reconstruction() + FrameBytes(size.width, size.height));
        }
        stream.close();
        const std::string command = "ffmpeg -v error -y -f h263 -i '" + (dir / "pictures.263").string() +
                                    "' -f rawvideo -pix_fmt yuv420p '" + (dir / "decoded.yuv").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream decoded(dir / "decoded.yuv", std::ios::binary);
        const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
        const std::size_t frameBytes = FrameBytes(size.width, size.height);
        ASSERT_EQ(all.size(), frameBytes * pictures);
        for (int n = 0; n < pictures; ++n) {
            long long squares = 0;
            int worst = 0;
            for (std::size_t i = 0; i < frameBytes; ++i) {
                const int d = all[n * frameBytes + i] - recons[static_cast<std::size_t>(n)][i];
                squares += d * d;
                worst = std::max(worst, std::abs(d));
            }
            // Only the inverse transforms differ, by rounding.
            EXPECT_LE(static_cast<double>(squares) / static_cast<double>(frameBytes), 0.5) << "picture " << n;
            EXPECT_LE(worst, 4) << "picture " << n;
        }
    }
}

} // namespace
