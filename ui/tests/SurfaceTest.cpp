// Video surfaces: the BT.601 conversion, stretch and key blits, fills, locks,
// lost surfaces and creation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "ui/Color.h"
#include "ui/VideoDevice.h"
#include "ui/YuvConvert.h"

namespace {

using ui::PixelFormat;
using ui::Rect;
using ui::Surface;
using ui::SurfaceStatus;

// The BT.601 reference, written out separately: each coefficient in
// thousandths, the sum clamped to 0..255 and truncated, then cut to 5/6/5 bits.
int ref8(long thousandths)
{
    // Only sums of -1000 or less would come out of the division below zero. Such a value would put
    // stray bits into the packed pixel, so negative sums end here.
    if (thousandths < 0)
        return 0;
    const long v = thousandths / 1000;
    return v > 255 ? 255 : static_cast<int>(v);
}
std::uint16_t reference565(int y, int cb, int cr)
{
    // Luma 16 is black, so l is negative below it. For (0, 0, 0), l is -18624 and green is -18624
    // + 104064 + 50048 = 135488, which ref8 turns into 135.
    const long l = 1164L * (y - 16);
    const int r = ref8(l + 1596L * (cr - 128));
    const int g = ref8(l - 813L * (cr - 128) - 391L * (cb - 128));
    const int b = ref8(l + 2018L * (cb - 128));
    // Shifting right drops the low bits without rounding. Green 135 becomes 33, and 33 << 5 gives
    // 0x0420, the value the table in KnownColoursAndLimits expects for (0, 0, 0).
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Source picture: luma, Cb and Cr vary with the column, the pair and the row,
// so that a pixel taken from the wrong place shows.
std::uint8_t lumaAt(int x, int y) { return static_cast<std::uint8_t>(16 + (x * 7 + y * 3) % 220); }
// The modulus keeps Cb within 30..229, so the cast to a byte loses nothing.
std::uint8_t cbAt(int pair, int y) { return static_cast<std::uint8_t>(30 + (pair * 5 + y) % 200); }
std::uint8_t crAt(int pair, int y) { return static_cast<std::uint8_t>(40 + (pair * 3 + y * 11) % 180); }

// Writes the picture of lumaAt, cbAt and crAt in YUY2 byte order: Y0, Cb, Y1, Cr. The lock is
// released on return, so the caller can blit from the surface straight away.
void paintYuy2(Surface& s)
{
    ui::SurfaceLock lock;
    ASSERT_EQ(s.lock(lock), SurfaceStatus::Ok);
    for (int y = 0; y < s.height(); ++y) {
        std::uint8_t* row = lock.bits() + y * lock.pitch();
        for (int x = 0; x < s.width(); ++x) {
            row[2 * x] = lumaAt(x, y);
            // Two pixels share one Cb and one Cr, written at the even pixel. Pixel 4 writes bytes
            // 8, 9 and 11, pixel 5 only byte 10. An odd width would send the last Cr past the
            // row's pixels.
            if ((x & 1) == 0) {
                row[2 * x + 1] = cbAt(x / 2, y);
                row[2 * x + 3] = crAt(x / 2, y);
            }
        }
    }
}

// Nearest source pixel of destination pixel i of a span, as the blit documents it.
int sourceOf(int i, int srcStart, int srcLength, int dstLength)
{
    // Samples at the centre of the destination pixel. Shrinking 318 to 158, pixel 0 gives 318 /
    // 316 = 1 and pixel 157 gives 100170 / 316 = 316. For i below dstLength the result stays
    // inside the source span.
    return srcStart + static_cast<int>(((2L * i + 1) * srcLength) / (2L * dstLength));
}

// Every pixel of `back` after a blit onto `dst` of a back buffer filled with
// 0x1234: `inside(x, y)` within `dst`, the fill outside.
void ExpectBlitResult(Surface& back, const Rect& dst, const std::function<std::uint16_t(int, int)>& inside)
{
    ui::SurfaceLock lock;
    ASSERT_EQ(back.lock(lock), SurfaceStatus::Ok);
    long wrong = 0;
    for (int y = 0; y < back.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(lock.bits() + y * lock.pitch());
        for (int x = 0; x < back.width(); ++x) {
            // `inside` is called only for points within both `dst` and the surface, so a clipped
            // blit needs no special case. A pixel written outside `dst` shows up as a change from
            // the fill.
            const std::uint16_t expected = dst.contains(x, y) ? inside(x, y) : std::uint16_t{0x1234};
            // The counter moves only on a mismatch, because && stops early otherwise. The first
            // three are printed and the rest only counted, which keeps a badly wrong blit from
            // flooding the log.
            if (row[x] != expected && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << row[x] << " expected " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Gives each test a device of its own. The injected faults are static state that outlives a test,
// so they are cleared on both sides of it.
class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before create(), which returns null while a device failure is injected.
        ui::VideoFaults::reset();
        device_ = ui::VideoDevice::create();
        ASSERT_TRUE(device_);
    }
    void TearDown() override { ui::VideoFaults::reset(); }
    std::unique_ptr<ui::VideoDevice> device_;
};

// Checks the reference against fixed values as well as the converter, so that the tests comparing
// only the two with each other rest on known colours.
TEST(Bt601, KnownColoursAndLimits)
{
    struct Case {
        int y, cb, cr;
        std::uint16_t rgb565;
    } cases[] = {
        {16, 128, 128, 0x0000},  // black
        {235, 128, 128, 0xFFFF}, // white: 1.164 x 219 = 254.9 -> 254 -> 31/63/31
        {81, 90, 240, 0xF800},   // BT.601 red
        {145, 54, 34, 0x07E0},   // BT.601 green
        {41, 240, 110, 0x001F},  // BT.601 blue
        {0, 0, 0, 0x0420},       // below black: red and blue clamp at 0, green 135
        {255, 255, 255, 0xFBFF}, // above white: red and blue clamp at 255, green 125
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reference565(c.y, c.cb, c.cr), c.rgb565) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(ui::yuv::toRgb565(c.y, c.cb, c.cr), c.rgb565) << c.y << "," << c.cb << "," << c.cr;
    }
    // Looks at the 8-bit channels before the cut to 5/6/5, where 254 and 255 could not be told
    // apart.
    const ui::yuv::Rgb white = ui::yuv::toRgb(235, 128, 128);
    EXPECT_EQ(white.r, 254);
    EXPECT_EQ(white.g, 254);
    EXPECT_EQ(white.b, 254);
}

TEST(Bt601, EveryLumaAndChromaAgainstTheReference)
{
    // Takes three slices for each luma: Cb alone, Cr alone, and both moving in opposite
    // directions. The step of 3 still reaches both ends, since 255 is 85 x 3.
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; c += 3) {
            ASSERT_EQ(ui::yuv::toRgb565(y, c, 128), reference565(y, c, 128)) << y << " " << c;
            ASSERT_EQ(ui::yuv::toRgb565(y, 128, c), reference565(y, 128, c)) << y << " " << c;
            ASSERT_EQ(ui::yuv::toRgb565(y, c, 255 - c), reference565(y, c, 255 - c)) << y << " " << c;
        }
    // The fixed seed makes each run test the same triples, so a failure can be repeated.
    std::mt19937 random(601);
    for (int i = 0; i < 50000; ++i) {
        const int y = random() & 0xFF, cb = random() & 0xFF, cr = random() & 0xFF;
        ASSERT_EQ(ui::yuv::toRgb565(y, cb, cr), reference565(y, cb, cr)) << y << " " << cb << " " << cr;
    }
}

TEST_F(SurfaceTest, Yuy2StretchToRgb565IsPixelExact)
{
    auto source = device_->createSurface(PixelFormat::Yuy2, 320, 240);
    auto back = device_->createSurface(PixelFormat::Rgb565, 640, 480);
    ASSERT_TRUE(source && back);
    paintYuy2(*source);
    struct Case {
        const char* name;
        Rect src;
        Rect dst;
    } cases[] = {
        {"quad cell, one to one", {0, 0, 318, 238}, Rect::fromSize(321, 1, 318, 238)},
        {"sixteen-cell shrink", {0, 0, 318, 238}, Rect::fromSize(161, 121, 158, 118)},
        {"single view enlarge", {0, 0, 320, 240}, {0, 0, 640, 480}},
        {"odd offsets and sizes", {3, 5, 301, 207}, Rect::fromSize(7, 9, 211, 158)},
        {"clipped at the right and bottom", {0, 0, 320, 240}, Rect::fromSize(500, 400, 320, 240)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilling before each case keeps pixels of the previous one from passing as a correct
        // result or as a write outside `dst`.
        ASSERT_EQ(back->fill(nullptr, 0x1234), SurfaceStatus::Ok);
        ASSERT_EQ(back->blt(&c.dst, *source, &c.src), SurfaceStatus::Ok);
        ExpectBlitResult(*back, c.dst, [&](int x, int y) {
            // The scale comes from the whole destination rectangle even when part of it is clipped
            // away. In the odd-offset case x = 7 is span pixel 0, so sx is 3 + 298 / 422 = 3.
            const int sx = sourceOf(x - c.dst.left, c.src.left, c.src.width(), c.dst.width());
            const int sy = sourceOf(y - c.dst.top, c.src.top, c.src.height(), c.dst.height());
            // Chroma belongs to the pair in the source, not in the destination: sx = 3 takes pair
            // 1 even when it lands on the first pixel of the span.
            return reference565(lumaAt(sx, sy), cbAt(sx / 2, sy), crAt(sx / 2, sy));
        });
    }
}

// Covers each combination of Y, Cb and Cr twice: 256 blits of 512 x 256 pixels. The picture is
// copied at its own size, so destination pixel x shows source pixel x.
TEST_F(SurfaceTest, EveryYuy2ColourBlitsToItsRgb565Value)
{
    // Row cr, pair p: luma p and 255 - p, chroma (cb, cr); one blit per cb.
    auto source = device_->createSurface(PixelFormat::Yuy2, 512, 256);
    auto back = device_->createSurface(PixelFormat::Rgb565, 512, 256);
    ASSERT_TRUE(source && back);
    long wrong = 0;
    for (int cb = 0; cb < 256; ++cb) {
        {
            // The inner block releases the source before the blit, which would otherwise return
            // Busy for a surface this thread holds.
            ui::SurfaceLock lock;
            ASSERT_EQ(source->lock(lock), SurfaceStatus::Ok);
            for (int cr = 0; cr < 256; ++cr) {
                std::uint8_t* row = lock.bits() + cr * lock.pitch();
                for (int p = 0; p < 256; ++p) {
                    row[4 * p] = static_cast<std::uint8_t>(p);
                    row[4 * p + 1] = static_cast<std::uint8_t>(cb);
                    // p and 255 - p are never equal, so swapping the two lumas of a pair always
                    // shows.
                    row[4 * p + 2] = static_cast<std::uint8_t>(255 - p);
                    row[4 * p + 3] = static_cast<std::uint8_t>(cr);
                }
            }
        }
        ASSERT_EQ(back->blt(nullptr, *source, nullptr), SurfaceStatus::Ok);
        // Lives until the end of this pass, so `back` is free again when the next Cb value is
        // blitted.
        ui::SurfaceLock lock;
        ASSERT_EQ(back->lock(lock), SurfaceStatus::Ok);
        for (int cr = 0; cr < 256; ++cr) {
            const auto* row = reinterpret_cast<const std::uint16_t*>(lock.bits() + cr * lock.pitch());
            for (int x = 0; x < 512; ++x) {
                // Undoes the layout above: x = 2 is the first pixel of pair 1 with luma 1, x = 3
                // the second with luma 254.
                const int y = (x & 1) ? 255 - x / 2 : x / 2;
                if (row[x] != reference565(y, cb, cr) && wrong++ < 3)
                    ADD_FAILURE() << y << " " << cb << " " << cr << ": " << row[x] << " expected "
                                  << reference565(y, cb, cr);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SurfaceTest, Rgb565StretchIsPixelExact)
{
    // Each source pixel holds its own position, so a pixel tells where it came from.
    auto source = device_->createSurface(PixelFormat::Rgb565, 320, 240);
    auto back = device_->createSurface(PixelFormat::Rgb565, 640, 480);
    ASSERT_TRUE(source && back);
    // The cast wraps at 65536, and the picture has 76800 pixels, so some values repeat. Equal ones
    // lie 65536 positions apart, which is 204 rows down and 256 columns right, too far for a small
    // sampling error to go unseen.
    const auto valueAt = [](int x, int y) { return static_cast<std::uint16_t>((y * 320 + x) * 7 + 1); };
    {
        // Held only while painting, since the blits below need the source unlocked.
        ui::SurfaceLock lock;
        ASSERT_EQ(source->lock(lock), SurfaceStatus::Ok);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                reinterpret_cast<std::uint16_t*>(lock.bits() + y * lock.pitch())[x] = valueAt(x, y);
    }
    struct Case {
        const char* name;
        Rect src;
        Rect dst;
    } cases[] = {
        {"one to one at odd offsets", {3, 5, 301, 207}, Rect::fromSize(7, 9, 298, 202)},
        {"one to one, clipped at the right and bottom", {0, 0, 320, 240}, Rect::fromSize(500, 400, 320, 240)},
        {"one to one, clipped at the left and top", {0, 0, 320, 240}, Rect::fromSize(-10, -20, 320, 240)},
        {"same width, other height", {0, 0, 320, 240}, Rect::fromSize(1, 1, 320, 119)},
        {"shrink", {0, 0, 318, 238}, Rect::fromSize(161, 121, 158, 118)},
        {"enlarge", {0, 0, 320, 240}, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(back->fill(nullptr, 0x1234), SurfaceStatus::Ok);
        ASSERT_EQ(back->blt(&c.dst, *source, &c.src), SurfaceStatus::Ok);
        ExpectBlitResult(*back, c.dst, [&](int x, int y) {
            // A destination that starts off the surface skips source pixels instead of moving the
            // picture. With the left at -10 and the top at -20, back pixel (0, 0) must hold source
            // pixel (10, 20).
            return valueAt(sourceOf(x - c.dst.left, c.src.left, c.src.width(), c.dst.width()),
                           sourceOf(y - c.dst.top, c.src.top, c.src.height(), c.dst.height()));
        });
    }
}

TEST_F(SurfaceTest, OneToOneCopyTakesEachSourcePixel)
{
    // A 320 x 240 picture lands in a 318 x 238 cell without scaling.
    for (int i = 0; i < 318; ++i)
        EXPECT_EQ(sourceOf(i, 0, 318, 318), i);
    for (int i = 0; i < 640; ++i)
        EXPECT_EQ(sourceOf(i, 0, 320, 640), i / 2);
}

TEST_F(SurfaceTest, Yuy2StretchToYuy2KeepsLumaAndPairChroma)
{
    auto source = device_->createSurface(PixelFormat::Yuy2, 320, 240);
    auto screen = device_->createSurface(PixelFormat::Yuy2, 640, 480);
    paintYuy2(*source);
    const Rect src{0, 0, 318, 238};
    ASSERT_EQ(screen->blt(nullptr, *source, &src), SurfaceStatus::Ok);
    ui::SurfaceLock lock;
    ASSERT_EQ(screen->lock(lock), SurfaceStatus::Ok);
    for (int y = 0; y < 480; y += 7) {
        const std::uint8_t* row = lock.bits() + y * lock.pitch();
        const int sy = sourceOf(y, 0, 238, 480);
        for (int x = 0; x < 640; x += 2) {
            // The two lumas of a pair are sampled separately, but its chroma follows the left
            // pixel. At x = 80, sx0 is 39 and sx1 is 40, so the chroma comes from pair 19 although
            // source pixel 40 belongs to pair 20.
            const int sx0 = sourceOf(x, 0, 318, 640), sx1 = sourceOf(x + 1, 0, 318, 640);
            ASSERT_EQ(row[2 * x], lumaAt(sx0, sy));
            ASSERT_EQ(row[2 * x + 2], lumaAt(sx1, sy));
            ASSERT_EQ(row[2 * x + 1], cbAt(sx0 / 2, sy));
            ASSERT_EQ(row[2 * x + 3], crAt(sx0 / 2, sy));
        }
    }
}

TEST_F(SurfaceTest, SourceColourKeySkipsMagentaOnlyWhenAsked)
{
    auto caption = device_->createSurface(PixelFormat::Rgb565, 64, 32, ui::kColorKey565);
    auto back = device_->createSurface(PixelFormat::Rgb565, 64, 32);
    // The key is a property of the source surface, while skipping it is chosen per blit with
    // kBltKeySrc.
    ASSERT_EQ(caption->colorKey(), std::optional<std::uint16_t>(0xF81F));
    caption->fill(nullptr, ui::kColorKey565);
    const Rect text{10, 10, 20, 14};
    caption->fill(&text, 0xFFE0); // yellow text block
    back->fill(nullptr, 0x001F);  // a blue picture under it

    ASSERT_EQ(back->blt(nullptr, *caption, nullptr, ui::kBltKeySrc), SurfaceStatus::Ok);
    EXPECT_EQ(uitest::pixel565(*back, 0, 0), 0x001F);
    EXPECT_EQ(uitest::pixel565(*back, 15, 12), 0xFFE0);
    // Right edges are exclusive: column 20 is the first beside the text, still holds the key and
    // so lets the blue through.
    EXPECT_EQ(uitest::pixel565(*back, 20, 12), 0x001F);

    // Without the flag the key colour is copied like any other, even though the surface still
    // carries its key.
    ASSERT_EQ(back->blt(nullptr, *caption, nullptr), SurfaceStatus::Ok);
    EXPECT_EQ(uitest::pixel565(*back, 0, 0), 0xF81F);
}

TEST_F(SurfaceTest, FillsAreClippedAndKeepYuy2Pairs)
{
    auto rgb = device_->createSurface(PixelFormat::Rgb565, 16, 8);
    rgb->fill(nullptr, 0);
    // Only columns 12 to 15 and rows 6 and 7 lie on the 16 x 8 surface. A fill that reaches past
    // the edge is cut to them and still returns Ok.
    const Rect beyond{12, 6, 40, 40};
    ASSERT_EQ(rgb->fill(&beyond, 0xABCD), SurfaceStatus::Ok);
    EXPECT_EQ(uitest::pixel565(*rgb, 11, 7), 0);
    EXPECT_EQ(uitest::pixel565(*rgb, 12, 6), 0xABCD);
    EXPECT_EQ(uitest::pixel565(*rgb, 15, 7), 0xABCD);

    auto yuy2 = device_->createSurface(PixelFormat::Yuy2, 8, 2);
    // For YUY2 the fill value is a whole pair, stored lowest byte first, so 0x80EB80EB becomes the
    // bytes EB 80 EB 80.
    ASSERT_EQ(yuy2->fill(nullptr, 0x80EB80EB), SurfaceStatus::Ok); // white: Y 235, Cb 128, Y 235, Cr 128
    ui::SurfaceLock lock;
    ASSERT_EQ(yuy2->lock(lock), SurfaceStatus::Ok);
    const std::uint8_t white[4] = {235, 128, 235, 128};
    EXPECT_EQ(std::memcmp(lock.bits(), white, 4), 0);
    // Byte 12 of the second row starts the last of its four pairs, which shows that the fill
    // reached the far corner.
    EXPECT_EQ(std::memcmp(lock.bits() + lock.pitch() + 12, white, 4), 0);
}

TEST_F(SurfaceTest, RejectsBadRectanglesAndConversions)
{
    auto yuy2 = device_->createSurface(PixelFormat::Yuy2, 320, 240);
    auto rgb = device_->createSurface(PixelFormat::Rgb565, 320, 240);
    // A source rectangle one column too wide is refused, whereas a destination is clipped. Equal
    // left and right edges make a rectangle empty.
    const Rect outside{0, 0, 321, 240}, empty{5, 5, 5, 9};
    EXPECT_EQ(rgb->blt(nullptr, *yuy2, &outside), SurfaceStatus::InvalidRect);
    EXPECT_EQ(rgb->blt(&empty, *yuy2, nullptr), SurfaceStatus::InvalidRect);
    EXPECT_EQ(yuy2->blt(nullptr, *rgb, nullptr), SurfaceStatus::Unsupported);
    // An odd width would leave the last YUY2 pair half outside the surface.
    EXPECT_EQ(device_->createSurface(PixelFormat::Yuy2, 321, 240), nullptr);
    EXPECT_EQ(device_->createSurface(PixelFormat::Rgb565, 0, 240), nullptr);
}

TEST_F(SurfaceTest, LockGivesRowsAtThePitch)
{
    auto s = device_->createSurface(PixelFormat::Yuy2, 318, 4);
    // A row's pixels take 636 bytes, and the pitch has to be larger.
    EXPECT_GT(s->pitch(), 318 * 2); // code that ignores the pitch fails at once
    {
        // The scope ends the first lock, so the second one is granted and must find the byte at
        // the same place.
        ui::SurfaceLock lock;
        ASSERT_EQ(s->lock(lock), SurfaceStatus::Ok);
        EXPECT_EQ(lock.pitch(), s->pitch());
        lock.bits()[3 * lock.pitch()] = 77;
    }
    ui::SurfaceLock again;
    ASSERT_EQ(s->lock(again), SurfaceStatus::Ok);
    EXPECT_EQ(again.bits()[3 * again.pitch()], 77);
}

TEST_F(SurfaceTest, SameThreadUseOfAHeldSurfaceIsBusyNotADeadlock)
{
    auto a = device_->createSurface(PixelFormat::Rgb565, 8, 8);
    auto b = device_->createSurface(PixelFormat::Rgb565, 8, 8);
    ui::SurfaceLock lock;
    ASSERT_EQ(a->lock(lock), SurfaceStatus::Ok);
    // A lock is not recursive: a second request from the holding thread gets Busy at once. So do a
    // fill, and a blit that only reads the surface.
    ui::SurfaceLock second;
    EXPECT_EQ(a->lock(second), SurfaceStatus::Busy);
    EXPECT_EQ(b->blt(nullptr, *a, nullptr), SurfaceStatus::Busy);
    EXPECT_EQ(a->fill(nullptr, 0), SurfaceStatus::Busy);
    lock.unlock();
    EXPECT_EQ(b->blt(nullptr, *a, nullptr), SurfaceStatus::Ok);
}

TEST_F(SurfaceTest, ALostSurfaceRefusesWorkUntilRestored)
{
    auto s = device_->createSurface(PixelFormat::Rgb565, 8, 8);
    auto other = device_->createSurface(PixelFormat::Rgb565, 8, 8);
    s->fill(nullptr, 0x4321);
    // Loses the surfaces that exist at this point, `other` included.
    ui::VideoFaults::loseSurfaces();
    EXPECT_TRUE(s->isLost());
    ui::SurfaceLock lock;
    EXPECT_EQ(s->lock(lock), SurfaceStatus::Lost);
    EXPECT_FALSE(lock);
    EXPECT_EQ(other->blt(nullptr, *s, nullptr), SurfaceStatus::Lost);
    EXPECT_EQ(s->fill(nullptr, 0), SurfaceStatus::Lost);

    EXPECT_EQ(s->restore(), SurfaceStatus::Ok);
    EXPECT_FALSE(s->isLost());
    // The pixels survive loss and restore, and the refused fill did not touch them. A failed lock
    // would read as 0xDEAD here.
    EXPECT_EQ(uitest::pixel565(*s, 3, 3), 0x4321);
    EXPECT_TRUE(other->isLost()); // each surface is restored on its own
}

TEST_F(SurfaceTest, AfterADisplayModeChangeOnlyNewSurfacesWork)
{
    auto old = device_->createSurface(PixelFormat::Yuy2, 320, 240);
    auto primary = device_->createPrimary();
    // Unlike plain loss, a mode change cannot be undone by restore(). Surfaces made earlier have
    // to be created again.
    ui::VideoFaults::changeDisplayMode();
    EXPECT_EQ(old->restore(), SurfaceStatus::WrongMode);
    EXPECT_EQ(primary->restore(), SurfaceStatus::WrongMode);
    EXPECT_TRUE(primary->isLost());
    auto fresh = device_->createSurface(PixelFormat::Yuy2, 320, 240);
    ui::SurfaceLock lock;
    EXPECT_EQ(fresh->lock(lock), SurfaceStatus::Ok);
    EXPECT_FALSE(device_->createPrimary()->isLost());
}

TEST_F(SurfaceTest, CreationFailuresAreInjected)
{
    // The predicate sees each creation request and returns true to refuse it. This one needs all
    // three conditions, so a 320-pixel width and the primary still succeed.
    ui::VideoFaults::failSurfaceCreation(
        [](const ui::VideoFaults::Request& r) { return !r.primary && r.format == PixelFormat::Rgb565 && r.width == 640; });
    EXPECT_EQ(device_->createSurface(PixelFormat::Rgb565, 640, 480), nullptr);
    EXPECT_NE(device_->createSurface(PixelFormat::Rgb565, 320, 240), nullptr);
    EXPECT_NE(device_->createPrimary(), nullptr);
    ui::VideoFaults::failSurfaceCreation([](const ui::VideoFaults::Request& r) { return r.primary; });
    EXPECT_EQ(device_->createPrimary(), nullptr);
    ui::VideoFaults::failDeviceCreation(true);
    EXPECT_EQ(ui::VideoDevice::create(), nullptr);
    ui::VideoFaults::reset();
    EXPECT_NE(ui::VideoDevice::create(), nullptr);
    // The request refused at the start now succeeds on the same device, which injected failures do
    // not damage.
    EXPECT_NE(device_->createSurface(PixelFormat::Rgb565, 640, 480), nullptr);
}

TEST_F(SurfaceTest, SixteenThreadsDrawTheirCellsAtOnce)
{
    // As the capture threads do: each converts into its own source and blits
    // into its own cell of the shared back buffer, while another reads it.
    auto back = device_->createSurface(PixelFormat::Rgb565, 640, 480);
    std::vector<std::unique_ptr<Surface>> sources;
    for (int ch = 0; ch < 16; ++ch) {
        sources.push_back(device_->createSurface(PixelFormat::Yuy2, 320, 240));
        // One luma for both pixels of a pair with neutral chroma gives each channel its own grey,
        // from luma 16 for channel 0 to 166 for channel 15.
        const std::uint32_t y = 16 + 10 * static_cast<std::uint32_t>(ch);
        sources.back()->fill(nullptr, 0x80008000u | (y << 16) | y);
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        auto copy = device_->createSurface(PixelFormat::Rgb565, 320, 240);
        while (!stop)
            copy->blt(nullptr, *back, nullptr);
    });
    std::vector<std::thread> writers;
    for (int ch = 0; ch < 16; ++ch) {
        // `ch` is captured by value because the loop changes it while the thread runs. The other
        // captures are references, so the threads must be joined before these locals go away.
        writers.emplace_back([&, ch] {
            // Cells sit in a 160 x 120 grid with a gap between them, so no two writers touch the
            // same pixel. Channel 5 covers columns 161 to 318 and rows 121 to 238.
            const Rect cell = Rect::fromSize(1 + 160 * (ch % 4), 1 + 120 * (ch / 4), 158, 118);
            const Rect src{0, 0, 318, 238};
            for (int frame = 0; frame < 10; ++frame)
                ASSERT_EQ(back->blt(&cell, *sources[ch], &src), SurfaceStatus::Ok);
        });
    }
    for (auto& t : writers)
        t.join();
    // Set after the writers have finished, so that the reader keeps competing for the back buffer
    // until then.
    stop = true;
    reader.join();
    for (int ch = 0; ch < 16; ++ch) {
        const int y = 16 + 10 * ch;
        // Samples well inside the cell. Channel 5 is read at (211, 171): luma 66 gives 58 in each
        // channel, packed as 0x39C7.
        EXPECT_EQ(uitest::pixel565(*back, 1 + 160 * (ch % 4) + 50, 1 + 120 * (ch / 4) + 50),
                  reference565(y, 128, 128))
            << "channel " << ch;
    }
}

} // namespace
