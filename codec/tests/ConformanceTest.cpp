// An independent check of the picture syntax: a standard H.263 decoder, when
// one is installed (the ffmpeg program), decodes the encoder's pictures to
// within the small differences of its own inverse transform.
//
// Each picture gets the extended header (ExtendedHeader.h) before decoding.
// Marking is off: the mark's INTRADC 0 is outside the standard.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ExtendedHeader.h"
#include "TestPictures.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace testpic;

using extendedheader::WithExtendedHeader;

// Goes by the exit status of the shell's own lookup and throws its output away, so a missing
// program leads to a skip and not to a failure.
bool HaveFfmpeg()
{
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

TEST(Conformance, AStandardDecoderReadsThePictures)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg program installed";
    // Both sizes write to the same two file names in this folder, so the stream is opened with
    // trunc and ffmpeg gets -y to overwrite the previous output.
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
            // The 50 header bits become 98, and the 48 extra bits are these 6 bytes.
            ASSERT_EQ(rewritten.size(), p.bytes.size() + 6);
            stream.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
            // Copied after each picture, because the encoder's reconstruction changes as it codes
            // the next one.
            recons.emplace_back(encoder.Reconstruction(), encoder.Reconstruction() + FrameBytes(size.width, size.height));
        }
        // Closing flushes the buffered tail; ffmpeg would otherwise read a cut-off last picture.
        stream.close();
        const std::string command = "ffmpeg -v error -y -f h263 -i '" + (dir / "pictures.263").string() +
                                    "' -f rawvideo -pix_fmt yuv420p '" + (dir / "decoded.yuv").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream decoded(dir / "decoded.yuv", std::ios::binary);
        const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
        const std::size_t frameBytes = FrameBytes(size.width, size.height);
        // Checked before the comparison, which indexes by picture: 320x240 in 4:2:0 takes 115,200
        // bytes, so ten pictures must give 1,152,000.
        ASSERT_EQ(all.size(), frameBytes * pictures);
        for (int n = 0; n < pictures; ++n) {
            long long squares = 0;
            int worst = 0;
            for (std::size_t i = 0; i < frameBytes; ++i) {
                const int d = all[n * frameBytes + i] - recons[static_cast<std::size_t>(n)][i];
                // The sum needs 64 bits: 622,080 bytes of a 720x576 picture, each off by 255,
                // would add up to about 40 billion.
                squares += d * d;
                worst = std::max(worst, std::abs(d));
            }
            // Only the inverse transforms differ, by rounding.
            EXPECT_LE(static_cast<double>(squares) / static_cast<double>(frameBytes), 0.5) << "picture " << n;
            // The limit leaves room for drift: an inter picture is predicted from the decoder's
            // own earlier output, so rounding differences can add up until the next intra picture.
            EXPECT_LE(worst, 4) << "picture " << n;
        }
    }
}

} // namespace
