// libFuzzer target for Decompress. The first input byte picks the picture
// size and whether a grey intra picture is decoded first (so that inter
// pictures meet a reference); the rest is the coded picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/PictureWriter.h"
#include "platform/testing/FuzzReplay.h"

namespace {

struct Size {
    int width;
    int height;
    int format;
};
constexpr Size kSizes[6] = {{320, 240, 1}, {384, 288, 2}, {640, 480, 3}, {720, 480, 4}, {720, 576, 5}, {768, 576, 6}};

std::vector<std::uint8_t> GreyIntraPicture(const Size& s)
{
    decodertest::PictureWriter w;
    w.Header(s.format, true, 3);
    for (int mb = 0; mb < s.width / 16 * (s.height / 16); ++mb) {
        w.IntraMacroblock(0, true);
        for (int k = 0; k < 6; ++k)
            w.IntraDc(100);
    }
    return w.Finish();
}

// An inter picture of the size: every macroblock moved by (dx, dy) with one
// coded block.
std::vector<std::uint8_t> InterPicture(const Size& s, int dx, int dy)
{
    decodertest::PictureWriter w;
    w.Header(s.format, false, 5, 1);
    for (int mb = 0; mb < s.width / 16 * (s.height / 16); ++mb) {
        w.InterMacroblock(1, dx, dy);
        w.Event(true, 0, 3);
    }
    return w.Finish();
}

} // namespace

// The replay campaign starts from a valid intra and a valid inter picture of
// each size.
std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    std::vector<std::vector<std::uint8_t>> seeds;
    for (std::uint8_t i = 0; i < 6; ++i) {
        for (const bool intra : {true, false}) {
            std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(intra ? i : 0x80 | i)};
            const std::vector<std::uint8_t> picture = intra ? GreyIntraPicture(kSizes[i]) : InterPicture(kSizes[i], 1, -1);
            seed.insert(seed.end(), picture.begin(), picture.end());
            seeds.push_back(std::move(seed));
        }
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t sizeIndex = (data[0] & 0x7F) % 6;
    const Size& s = kSizes[sizeIndex];
    const bool primed = (data[0] & 0x80) != 0;
    static std::vector<std::uint8_t> primers[6];
    std::vector<std::uint8_t>& primer = primers[sizeIndex];
    if (primer.empty())
        primer = GreyIntraPicture(s);

    // One decoder of each size, kept from input to input: set up again for
    // its size it forgets every earlier picture and keeps its frames, so that
    // each input starts as on a new decoder without allocating them again.
    static CKV263Decoder decoders[6];
    CKV263Decoder& decoder = decoders[sizeIndex];
    decoder.Setup(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
    // The output planes, kept from input to input (what they held before is
    // written over or not read).
    static std::vector<std::uint8_t> outs[6];
    std::vector<std::uint8_t>& out = outs[sizeIndex];
    out.resize(static_cast<std::size_t>(s.width) * s.height * 3 / 2);
    std::uint8_t type = 0;
    if (primed)
        decoder.Decompress(&type, primer.data(), static_cast<std::uint32_t>(primer.size()), out.data(), 0);
    // A copy of exactly the picture's length, so that an over-read is caught.
    const std::vector<std::uint8_t> picture(data + 1, data + size);
    decoder.Decompress(&type, picture.data(), static_cast<std::uint32_t>(picture.size()), out.data(),
                       static_cast<std::uint32_t>(out.size()));
    (void)decoder.ReturnWmResult();
    return 0;
}
