#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ui/controls/CYuvConverter.h"

namespace {

// The converter's formula, written out on its own: BT.601 for YUY2 input,
// L = 1.164 (Y - 16) and each byte L plus its chroma terms, in double
// precision, clamped to 0..255 and truncated.
int Byte(double v)
{
    if (v < 0)
        return 0;
    if (v > 255)
        return 255;
    return static_cast<int>(v);
}

struct Bgr {
    int b, g, r;
};

Bgr Expected(int y, int cb, int cr)
{
    const double l = 1.164 * (y - 16);
    const double red = l + 1.596 * (cr - 128);
    const double green = l - 0.813 * (cr - 128) - 0.391 * (cb - 128);
    const double blue = l + 2.018 * (cb - 128);
    return {Byte(blue), Byte(green), Byte(red)};
}

TEST(YuvConverter, BlackAndWhite)
{
    CYuvConverter converter(4, 2);
    EXPECT_EQ(converter.GetSourceSize(), 16u);
    EXPECT_EQ(converter.GetOutputSize(), 24u);
    const std::vector<std::uint8_t> black(16, 0), white(16, 0);
    std::vector<std::uint8_t> frame(16);
    for (int i = 0; i < 16; i += 2) {
        frame[i] = 16;
        frame[i + 1] = 128;
    }
    const std::uint8_t* out = converter.Convert(frame.data());
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(out[i], 0) << i;
    for (int i = 0; i < 16; i += 2)
        frame[i] = 235;
    out = converter.Convert(frame.data());
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(out[i], 254) << i; // 1.164 x 219 = 254.916
}

TEST(YuvConverter, FirstRowLastAndBlueGreenRedOrder)
{
    // 2 x 2: the top row is pure blue-ish (Cb high), the bottom row red-ish (Cr high).
    CYuvConverter converter(2, 2);
    const std::uint8_t frame[8] = {100, 240, 100, 128, /* row 1 */ 100, 128, 100, 240};
    const std::uint8_t* out = converter.Convert(frame);
    const Bgr top = Expected(100, 240, 128), bottom = Expected(100, 128, 240);
    // The first output row is the last source row.
    EXPECT_EQ(out[0], bottom.b);
    EXPECT_EQ(out[1], bottom.g);
    EXPECT_EQ(out[2], bottom.r);
    EXPECT_EQ(out[6], top.b);
    EXPECT_EQ(out[7], top.g);
    EXPECT_EQ(out[8], top.r);
    EXPECT_GT(out[6], out[8]);
    EXPECT_GT(out[2], out[0]);
}

TEST(YuvConverter, EveryLevelOfEveryComponentFollowsTheFormula)
{
    // One conversion per Cb value: 256 rows, one per Cr value, each holding
    // all 256 luma values (pixel pairs 2i and 2i + 1).
    constexpr int kWidth = 256, kHeight = 256;
    CYuvConverter converter(kWidth, kHeight);
    std::vector<std::uint8_t> frame(kWidth * kHeight * 2);
    long long mismatches = 0;
    for (int cb = 0; cb < 256; ++cb) {
        for (int cr = 0; cr < 256; ++cr) {
            std::uint8_t* row = frame.data() + cr * kWidth * 2;
            for (int pair = 0; pair < kWidth / 2; ++pair) {
                row[4 * pair] = static_cast<std::uint8_t>(2 * pair);
                row[4 * pair + 1] = static_cast<std::uint8_t>(cb);
                row[4 * pair + 2] = static_cast<std::uint8_t>(2 * pair + 1);
                row[4 * pair + 3] = static_cast<std::uint8_t>(cr);
            }
        }
        const std::uint8_t* out = converter.Convert(frame.data());
        for (int cr = 0; cr < 256; ++cr) {
            const std::uint8_t* line = out + (kHeight - 1 - cr) * kWidth * 3;
            for (int y = 0; y < 256; ++y) {
                const Bgr e = Expected(y, cb, cr);
                const std::uint8_t* p = line + 3 * y;
                if (p[0] != e.b || p[1] != e.g || p[2] != e.r) {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "Y " << y << " Cb " << cb << " Cr " << cr << ": got " << int(p[0]) << ","
                                      << int(p[1]) << "," << int(p[2]) << " expected " << e.b << "," << e.g << ","
                                      << e.r;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(YuvConverter, AgreesWithDoublePrecisionAwayFromWholeNumbers)
{
    // The formula in double precision gives the same bytes except where the
    // exact value is a whole number that the binary product misses by a hair.
    CYuvConverter converter(2, 1);
    int checked = 0;
    for (int y = 0; y < 256; y += 3)
        for (int c = 0; c < 256; c += 5) {
            const std::uint8_t frame[4] = {static_cast<std::uint8_t>(y), 128, static_cast<std::uint8_t>(y),
                                           static_cast<std::uint8_t>(c)};
            const std::uint8_t* out = converter.Convert(frame);
            const double exact = 1.164 * (y - 16) + 1.596 * (c - 128);
            if (std::fabs(exact - std::round(exact)) < 1e-6)
                continue;
            const double clamped = exact < 0 ? 0 : exact > 255 ? 255 : exact;
            EXPECT_EQ(out[2], static_cast<int>(clamped)) << y << " " << c;
            ++checked;
        }
    EXPECT_GT(checked, 2000);
}

TEST(YuvConverter, SearchProgramSizeAndNullSource)
{
    CYuvConverter converter(320, 240);
    EXPECT_EQ(converter.GetSourceSize(), 153600u);
    EXPECT_EQ(converter.GetOutputSize(), 230400u);
    EXPECT_EQ(converter.Convert(nullptr), nullptr);
}

TEST(YuvConverter, SourceIsCopiedFirst)
{
    CYuvConverter converter(2, 1);
    std::uint8_t frame[4] = {235, 128, 235, 128};
    const std::uint8_t* out = converter.Convert(frame);
    frame[0] = 16;
    EXPECT_EQ(out[0], 254);
}

} // namespace
