// Damaged pictures: coded pictures mutated at random (fixed seed) thousands
// of times. Each decodes or is refused; a refused one leaves the output
// untouched. Reads and writes out of bounds are the sanitizers' to catch:
// every input lies in a buffer of exactly its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/DecoderScenes.h"

namespace {

using decodertest::CodedPicture;
using decodertest::Scene;
using decodertest::Size;

std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> p, std::mt19937& rng)
{
    auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const int mutations = 1 + static_cast<int>(pick(4));
    for (int m = 0; m < mutations; ++m) {
        switch (pick(7)) {
        case 0: // flip one bit, mostly near the start where the header and the first macroblocks lie
            if (!p.empty()) {
                const std::size_t byte = pick(2) == 0 ? pick(std::min<std::size_t>(p.size(), 16)) : pick(p.size());
                p[byte] ^= static_cast<std::uint8_t>(1u << pick(8));
            }
            break;
        case 1: // overwrite a byte
            if (!p.empty())
                p[pick(p.size())] = static_cast<std::uint8_t>(rng());
            break;
        case 2: // truncate
            p.resize(pick(p.size() + 1));
            break;
        case 3: // insert bytes
        {
            const std::size_t at = pick(p.size() + 1);
            std::vector<std::uint8_t> extra(1 + pick(8));
            for (auto& b : extra)
                b = static_cast<std::uint8_t>(rng());
            p.insert(p.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
            break;
        }
        case 4: // erase bytes
            if (!p.empty()) {
                const std::size_t at = pick(p.size());
                p.erase(p.begin() + static_cast<std::ptrdiff_t>(at),
                        p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 1 + pick(8))));
            }
            break;
        case 5: // a run of zero or one bytes
            if (!p.empty()) {
                const std::size_t at = pick(p.size());
                const std::uint8_t fill = pick(2) == 0 ? 0x00 : 0xFF;
                std::fill(p.begin() + static_cast<std::ptrdiff_t>(at),
                          p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 1 + pick(32))), fill);
            }
            break;
        default: // flip a bit anywhere
            if (!p.empty())
                p[pick(p.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            break;
        }
    }
    return p;
}

struct Corpus {
    Size size;
    std::vector<CodedPicture> pictures;
    int mutations;
};

TEST(DecoderCorruption, MutatedPicturesNeverFaultAndRefusalsTouchNothing)
{
    std::vector<Corpus> corpora;
    for (const Scene scene : {Scene::Panning, Scene::Noisy}) {
        corpora.push_back({{320, 240}, decodertest::CodeScene(scene, {320, 240}, 4, 5, true, 30), 2500});
        corpora.push_back({{720, 576}, decodertest::CodeScene(scene, {720, 576}, 2, 5, true, 30), 250});
    }

    std::mt19937 rng(20240611);
    int decoded = 0;
    int refused = 0;
    for (const Corpus& corpus : corpora) {
        CKV263Decoder decoder;
        ASSERT_EQ(decoder.Setup(static_cast<std::uint32_t>(corpus.size.width),
                                static_cast<std::uint32_t>(corpus.size.height)),
                  1);
        const std::size_t frameBytes = decodertest::FrameBytes(corpus.size.width, corpus.size.height);
        std::vector<std::uint8_t> out(frameBytes);
        std::uint8_t type = 0;
        for (int i = 0; i < corpus.mutations; ++i) {
            const std::size_t index = std::uniform_int_distribution<std::size_t>(0, corpus.pictures.size() - 1)(rng);
            // Every fourth round starts again from the intact intra picture, so
            // that mutated inter pictures are decoded on a sound reference too.
            if (i % 4 == 0) {
                const auto& intra = corpus.pictures[0].bytes;
                ASSERT_EQ(decoder.Decompress(&type, intra.data(), static_cast<std::uint32_t>(intra.size()), out.data(),
                                             0),
                          1);
            }
            const std::vector<std::uint8_t> input = Mutate(corpus.pictures[index].bytes, rng);
            std::fill(out.begin(), out.end(), 0x5A);
            type = 0xEE;
            const int ok = decoder.Decompress(&type, input.data(), static_cast<std::uint32_t>(input.size()), out.data(),
                                              static_cast<std::uint32_t>(out.size()));
            if (ok != 0) {
                ++decoded;
                ASSERT_LE(type, 1);
            } else {
                ++refused;
                ASSERT_EQ(type, 0xEE);
                ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5A; }))
                    << "a refused picture wrote to the output";
            }
            (void)decoder.ReturnWmResult();
        }
    }
    // Both outcomes must occur, or the mutations test only one path.
    EXPECT_GT(decoded, 100);
    EXPECT_GT(refused, 1000);
    std::printf("mutated pictures: %d decoded, %d refused\n", decoded, refused);
}

} // namespace
