// Motion search and the intra/inter decision of one macroblock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "K_IMG_DSP.h"
#include "TestPictures.h"
#include "codec/MotionSearch.h"

namespace {

using pressa::motionvector;
using pressa::MotionSearch;

constexpr int W = 320, H = 240;

std::vector<std::uint8_t> Plane(std::uint8_t v)
{
    return std::vector<std::uint8_t>(W * H, v);
}

// A smooth texture whose SAD falls steadily towards the true shift.
std::vector<std::uint8_t> Smooth(int dx, int dy)
{
    std::vector<std::uint8_t> p(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int u = x + dx, v = y + dy;
            p[y * W + x] = static_cast<std::uint8_t>(128 + 60 * std::sin(u / 9.0) + 50 * std::cos(v / 7.0));
        }
    return p;
}

struct Records {
    K_IMG_DSP plain{}, sse{};
    Records()
    {
        SetupImgDsp(&plain, kCpuX86);
        SetupImgDsp(&sse, kCpuSse);
    }
};

// Both ways of summing give the same four numbers.
TEST(MotionSearch, InlineAndRecordSadsAgree)
{
    Records records;
    const MotionSearch inlineSad(W, H, true, &records.plain);
    const MotionSearch viaPlain(W, H, false, &records.plain);
    const MotionSearch viaSse(W, H, false, &records.sse);
    const auto a = testpic::NoiseFrame(W, H, 1);
    const auto b = testpic::NoiseFrame(W, H, 2);
    for (int i = 0; i < 200; ++i) {
        const int ox = (i * 37) % (W - 16), oy = (i * 53) % (H - 16);
        const int cx = (i * 11) % (W - 16), cy = (i * 7) % (H - 16);
        int s1[4], s2[4], s3[4];
        const int t1 = inlineSad.SAD_Macroblock(a.data() + oy * W + ox, b.data() + cy * W + cx, s1);
        const int t2 = viaPlain.SAD_Macroblock(a.data() + oy * W + ox, b.data() + cy * W + cx, s2);
        const int t3 = viaSse.SAD_Macroblock(a.data() + oy * W + ox, b.data() + cy * W + cx, s3);
        ASSERT_EQ(t1, t2);
        ASSERT_EQ(t1, t3);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(s1[k], s2[k]);
            ASSERT_EQ(s1[k], s3[k]);
        }
    }
    const auto white = Plane(255), black = Plane(0);
    int s[4];
    EXPECT_EQ(inlineSad.SAD_Macroblock(white.data(), black.data(), s), 65280);
    EXPECT_EQ(s[0], 16320);
}

// Vertical stripes two samples wide, shifted by `dx`, with a slow ramp down
// the picture: left and right neighbours tie, and so do up and down ones.
std::vector<std::uint8_t> Stripes(int dx)
{
    std::vector<std::uint8_t> p(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p[y * W + x] = static_cast<std::uint8_t>(((x + dx) / 2) % 2 == 0 ? 60 + y / 8 : 180);
    return p;
}

// The search on the inline sums (AVX2 where the processor has it) and the
// search through the image record take the same steps: every macroblock of
// these pairs gets the same skip flag and result record, ties, window edges
// and picture borders included.
TEST(MotionSearch, InlineAndRecordSearchesAgree)
{
    Records records;
    const MotionSearch inlineSad(W, H, true, &records.plain);
    const MotionSearch viaRecord(W, H, false, &records.plain);
    const auto smooth = Smooth(0, 0);
    const auto noise = testpic::NoiseFrame(W, H, 5);
    auto noisyPan = Smooth(3, 1);
    for (std::size_t i = 0; i < noisyPan.size(); ++i)
        noisyPan[i] = static_cast<std::uint8_t>(std::clamp(noisyPan[i] + noise[i] % 25 - 12, 0, 255));
    const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> pairs = {
        {smooth, Smooth(2, 1)},   {smooth, Smooth(-7, 4)}, {smooth, Smooth(14, -13)}, {smooth, Smooth(-20, 18)},
        {smooth, noisyPan},       {noise, testpic::NoiseFrame(W, H, 6)},              {Stripes(0), Stripes(1)},
        {Stripes(0), Stripes(2)},
    };
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const auto& [ref, cur] = pairs[n];
        for (int row = 0; row < H / 16; ++row)
            for (int col = 0; col < W / 16; ++col) {
                motionvector a, b;
                const bool skipA = inlineSad.MotionEstimationPicture(cur.data(), ref.data(), a, row, col);
                const bool skipB = viaRecord.MotionEstimationPicture(cur.data(), ref.data(), b, row, col);
                SCOPED_TRACE(testing::Message() << "pair " << n << " macroblock " << col << "," << row);
                ASSERT_EQ(skipA, skipB);
                ASSERT_EQ(a.x, b.x);
                ASSERT_EQ(a.y, b.y);
                ASSERT_EQ(a.error, b.error);
                ASSERT_EQ(a.mode, b.mode);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(a.blockSad[k], b.blockSad[k]);
            }
    }
}

TEST(MotionSearch, SkipTestOnTheZeroVectorsBlockSads)
{
    Records records;
    const MotionSearch search(W, H, true, &records.plain);
    const auto ref = Plane(100);
    // Macroblock 21 (x 16, y 16): block 0 differs by `sum` grey levels in total.
    for (int sum : {0, 249, 250}) {
        auto cur = Plane(100);
        for (int i = 0; i < sum; ++i)
            ++cur[(16 + (i / 8) % 8) * W + 16 + i % 8];
        motionvector mv;
        const bool skip = search.MotionEstimationPicture(cur.data(), ref.data(), mv, 1, 1);
        EXPECT_EQ(skip, sum < 250) << sum;
        EXPECT_EQ(mv.blockSad[0], sum);
        EXPECT_EQ(mv.x, 0);
        EXPECT_EQ(mv.y, 0);
        EXPECT_EQ(mv.error, sum - 100);
        EXPECT_EQ(mv.mode, pressa::kModeInter);
    }
}

TEST(MotionSearch, UniformBrighteningIsCodedIntra)
{
    Records records;
    const MotionSearch search(W, H, true, &records.plain);
    const auto ref = Plane(96), cur = Plane(100);
    motionvector mv;
    int zeroError = 0;
    EXPECT_FALSE(search.MotionEstimation(cur.data(), ref.data(), 160, 112, mv, zeroError));
    EXPECT_EQ(zeroError, 924);
    EXPECT_EQ(mv.error, 924);
    EXPECT_EQ(mv.blockSad[0], 256);
    EXPECT_EQ(search.ChooseMode(cur.data(), 160, 112, mv.error), pressa::kModeIntra);
    EXPECT_FALSE(search.MotionEstimationPicture(cur.data(), ref.data(), mv, 7, 10));
    EXPECT_EQ(mv.mode, pressa::kModeIntra);
    EXPECT_EQ(mv.x, 0);
    EXPECT_EQ(mv.y, 0);
    // A = 0 < error - 500 only while the error exceeds 500.
    EXPECT_EQ(search.ChooseMode(cur.data(), 160, 112, 500), pressa::kModeInter);
    EXPECT_EQ(search.ChooseMode(cur.data(), 160, 112, 501), pressa::kModeIntra);
}

TEST(MotionSearch, FindsAPanAndStaysInsideTheWindow)
{
    Records records;
    const MotionSearch search(W, H, true, &records.plain);
    const auto ref = Smooth(0, 0);
    // cur(x, y) = ref(x + dx, y + dy): the vector is (dx, dy).
    for (const auto& [dx, dy] : {std::pair{4, 0}, std::pair{0, -3}, std::pair{-6, 0}}) {
        const auto cur = Smooth(dx, dy);
        motionvector mv;
        search.MotionEstimationPicture(cur.data(), ref.data(), mv, 6, 8);
        EXPECT_EQ(mv.x, dx);
        EXPECT_EQ(mv.y, dy);
        EXPECT_EQ(mv.error, 0);
        EXPECT_EQ(mv.mode, pressa::kModeInter);
    }
    // The descent stops as soon as no neighbour improves on the centre, so a
    // diagonal valley can hold it short of the true shift (3, -2).
    motionvector diagonal;
    search.MotionEstimationPicture(Smooth(3, -2).data(), ref.data(), diagonal, 6, 8);
    EXPECT_EQ(diagonal.x, 1);
    EXPECT_EQ(diagonal.y, 0);
    // Any content, any macroblock: within +-15 and inside the picture.
    const auto a = testpic::NoiseFrame(W, H, 4), b = Smooth(-9, 7);
    for (int row = 0; row < H / 16; ++row)
        for (int col = 0; col < W / 16; ++col) {
            for (const auto* pair : {&a, &b}) {
                motionvector m;
                search.MotionEstimationPicture(pair->data(), ref.data(), m, row, col);
                ASSERT_LE(std::abs(m.x), 15);
                ASSERT_LE(std::abs(m.y), 15);
                ASSERT_GE(16 * col + m.x, 0);
                ASSERT_GE(16 * row + m.y, 0);
                ASSERT_LE(16 * col + m.x, W - 16);
                ASSERT_LE(16 * row + m.y, H - 16);
            }
        }
}

// Records every reference position a SAD is computed at.
std::set<std::pair<int, int>>* g_visited = nullptr;
const std::uint8_t* g_origin = nullptr;

int32_t RecordingSad(const uint8_t* a, const uint8_t* b, int32_t stride)
{
    const auto offset = a - g_origin;
    g_visited->insert({static_cast<int>(offset % stride), static_cast<int>(offset / stride)});
    int32_t sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += std::abs(a[y * stride + x] - b[y * stride + x]);
    return sum;
}

TEST(MotionSearch, TopLeftMacroblockNeverLooksOutside)
{
    K_IMG_DSP record{};
    SetupImgDsp(&record, kCpuX86);
    record.ImgSad8x8 = RecordingSad;
    std::set<std::pair<int, int>> visited;
    g_visited = &visited;
    const auto ref = Smooth(0, 0);
    const auto cur = Smooth(-5, -5); // the best match lies up and left, outside the picture
    g_origin = ref.data();
    const MotionSearch search(W, H, false, &record);
    motionvector mv;
    search.MotionEstimationPicture(cur.data(), ref.data(), mv, 0, 0);
    ASSERT_FALSE(visited.empty());
    for (const auto& [x, y] : visited) {
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
    }
    EXPECT_EQ(mv.x, 0);
    EXPECT_EQ(mv.y, 0);
    g_visited = nullptr;
}

TEST(MotionSearch, AVectorNoBetterThanTheBiasedZeroVectorLoses)
{
    Records records;
    const MotionSearch search(W, H, true, &records.plain);
    // Reference: 100 everywhere but a column of 200 at x = 49. Input: 100 everywhere.
    // Zero vector SAD = 16 x 100 = 1600 (block SADs 800 over blocks 0 and 2),
    // so e - 100 = 1500; the neighbour one to the left (x - 1) sees no column: SAD 0.
    auto ref = Plane(100);
    for (int y = 0; y < H; ++y)
        ref[y * W + 63] = 200;
    const auto cur = Plane(100);
    motionvector mv;
    int zero = 0;
    search.MotionEstimation(cur.data(), ref.data(), 48, 48, mv, zero);
    EXPECT_EQ(zero, 1500);
    EXPECT_EQ(mv.error, 0);
    EXPECT_EQ(mv.x, -1);
}

// SADs by the top-left position of each 8x8 block; 1000 elsewhere.
std::map<std::pair<int, int>, int>* g_sads = nullptr;

int32_t ProgrammedSad(const uint8_t* a, const uint8_t*, int32_t stride)
{
    const auto offset = a - g_origin;
    const auto it = g_sads->find({static_cast<int>(offset % stride), static_cast<int>(offset / stride)});
    return it == g_sads->end() ? 1000 : it->second;
}

TEST(MotionSearch, TiesKeepTheZeroVector)
{
    K_IMG_DSP record{};
    SetupImgDsp(&record, kCpuX86);
    record.ImgSad8x8 = ProgrammedSad;
    const auto ref = Plane(0), cur = Plane(0);
    g_origin = ref.data();
    std::map<std::pair<int, int>, int> sads;
    g_sads = &sads;
    auto setMacroblock = [&](int x, int y, int perBlock) {
        for (int k = 0; k < 4; ++k)
            sads[{x + 8 * (k % 2), y + 8 * (k / 2)}] = perBlock;
    };
    const MotionSearch search(W, H, false, &record);
    // Zero vector: e = 1600, so the zero vector's error is 1500.
    setMacroblock(48, 48, 400);
    // The left neighbour costs exactly 1500: it does not replace the zero vector.
    setMacroblock(47, 48, 375);
    motionvector mv;
    int zero = 0;
    search.MotionEstimation(cur.data(), ref.data(), 48, 48, mv, zero);
    EXPECT_EQ(mv.x, 0);
    EXPECT_EQ(mv.error, 1500);
    EXPECT_EQ(mv.blockSad[0], 400);
    // One less wins; equal neighbours after it in the order left, down, right, up lose.
    setMacroblock(47, 48, 374);
    setMacroblock(48, 49, 374);
    search.MotionEstimation(cur.data(), ref.data(), 48, 48, mv, zero);
    EXPECT_EQ(mv.x, -1);
    EXPECT_EQ(mv.y, 0);
    EXPECT_EQ(mv.error, 1496);
    EXPECT_EQ(mv.blockSad[3], 374);
    g_sads = nullptr;
}

} // namespace
