// Drawing: the context's rectangles, lines, text and copies; fonts by face
// and cell height; drawing on RGB565 surfaces from any thread; presentation
// through the video widget.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QFontInfo>
#include <QFontMetrics>

#include "TestSupport.h"
#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoDevice.h"
#include "ui/VideoWidget.h"

namespace {

// Draws with known coordinates and colours, then reads pixels back or measures the ink's bounding
// box and compares it with numbers worked out by hand. The context tests use small memory contexts
// that start black. The surface tests share a fixture with a video device; there a back surface is
// drawn on through a context, copied by the primary surface's blt into the widget bound to it, and
// read from that widget's front buffer. A surface context holds its surface locked for as long as
// it lives, so it must end before the pixels are read. Colours are COLORREF values with red in the
// lowest byte.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kYellow = 0x00FFFF;

// The rectangle holding every pixel of `image` that is not `background`.
QRect inkBox(const QImage& image, COLORREF background)
{
    // A null QRect united with another gives the other, so the first ink pixel starts the box.
    // Without ink the result stays null.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ui::fromQColor(image.pixelColor(x, y)) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(Dc, FillFrameAndPixelsUseRightAndBottomOutside)
{
    ui::MemoryDc dc(20, 20);
    // Covers columns and rows 2 to 9: the right and bottom edges, both 10, lie outside, so (10,
    // 10) keeps its starting black.
    dc.fillRect({2, 2, 10, 10}, kRed);
    EXPECT_EQ(dc.pixel(2, 2), kRed);
    EXPECT_EQ(dc.pixel(9, 9), kRed);
    EXPECT_EQ(dc.pixel(10, 10), 0u);
    // The frame is one pixel thick and lies inside the rectangle, in columns and rows 0 and 19;
    // (1, 7) is already its untouched inside.
    dc.frameRect({0, 0, 20, 20}, kWhite);
    EXPECT_EQ(dc.pixel(0, 7), kWhite);
    EXPECT_EQ(dc.pixel(19, 7), kWhite);
    EXPECT_EQ(dc.pixel(7, 19), kWhite);
    EXPECT_EQ(dc.pixel(1, 7), 0u);
    EXPECT_EQ(inkBox(dc.image(), 0), QRect(0, 0, 20, 20));
}

TEST(Dc, OnePixelLinesLeaveOutTheirLastPoint)
{
    ui::MemoryDc dc(20, 20);
    dc.setPen(kWhite, 1);
    dc.moveTo(2, 3);
    dc.lineTo(8, 3);
    // From x = 2 to x = 8 the line inks 2 to 7, six pixels, because the end point is left out.
    EXPECT_EQ(inkBox(dc.image(), 0), QRect(2, 3, 6, 1));
    dc.moveTo(4, 5);
    dc.lineTo(4, 2); // upwards: 5, 4, 3
    EXPECT_EQ(dc.pixel(4, 5), kWhite);
    EXPECT_EQ(dc.pixel(4, 3), kWhite);
    EXPECT_EQ(dc.pixel(4, 2), 0u);

    ui::MemoryDc wide(30, 30);
    wide.setPen(kWhite, 3);
    wide.moveTo(10, 15);
    wide.lineTo(20, 15);
    // A pen of width 3 is centred on the line: for y = 15 it covers rows 14, 15 and 16.
    const QRect box = inkBox(wide.image(), 0);
    EXPECT_EQ(box.height(), 3);
    EXPECT_EQ(box.top(), 14);
}

TEST(Dc, TextBackgroundFollowsTheBackgroundMode)
{
    ui::MemoryDc dc(100, 30);
    dc.fillRect({0, 0, 100, 30}, kBlue);
    dc.selectFont(ui::makeFont("Tahoma", 15));
    dc.setTextColor(kWhite);
    dc.setBkColor(0x000000);
    dc.setBkMode(ui::BkMode::Transparent);
    dc.textOut(2, 2, "Ch:01");
    EXPECT_EQ(dc.pixel(2, 2), kBlue); // the cell's corner holds no ink
    const QRect ink = inkBox(dc.image(), kBlue);
    EXPECT_GE(ink.left(), 2);
    EXPECT_GE(ink.top(), 2);
    // QRect::bottom() is the last row inside, so a 15-pixel cell starting at row 2 ends at 16; the
    // bound of 17 leaves one row to spare.
    EXPECT_LE(ink.bottom(), 2 + 15);

    // Wipes the first text, so that a black pixel can now come from the opaque text background
    // alone.
    dc.fillRect({0, 0, 100, 30}, kBlue);
    dc.setBkMode(ui::BkMode::Opaque);
    dc.textOut(2, 2, "Ch:01");
    EXPECT_EQ(dc.pixel(2, 2), 0u);
    // The opaque background fills just the text's extent: the far corner pixel is black, and the
    // column right after it is still blue.
    const QSize extent = dc.textExtent("Ch:01");
    EXPECT_EQ(dc.pixel(2 + extent.width() - 1, 2 + extent.height() - 1), 0u);
    EXPECT_EQ(dc.pixel(2 + extent.width(), 2), kBlue);
}

TEST(Dc, DrawTextPlacesTextByItsFormat)
{
    // Each case names the part of the 200 x 60 rectangle where the ink must lie. The last two
    // formats lack DT_SINGLELINE, without which Win32 ignores DT_BOTTOM and DT_VCENTER; here they
    // are expected to work all the same.
    struct Case {
        unsigned format;
        int expectLeft, expectRight; // ink inside [left, right) horizontally
        int expectTop, expectBottom;
    } cases[] = {
        {ui::DT_LEFT | ui::DT_TOP | ui::DT_SINGLELINE, 0, 100, 0, 20},
        {ui::DT_RIGHT | ui::DT_BOTTOM, 100, 200, 40, 60}, // format 10
        {ui::DT_CENTER | ui::DT_VCENTER | ui::DT_WORDBREAK, 50, 150, 20, 40}, // format 21
    };
    for (const Case& c : cases) {
        // A new context for each case keeps one case's ink out of the next one's box.
        ui::MemoryDc dc(200, 60);
        dc.setBkMode(ui::BkMode::Transparent);
        dc.setTextColor(kWhite);
        dc.selectFont(ui::makeFont("Tahoma", 15));
        dc.drawText("Loading", {0, 0, 200, 60}, c.format);
        const QRect ink = inkBox(dc.image(), 0);
        SCOPED_TRACE(c.format);
        EXPECT_GE(ink.left(), c.expectLeft);
        EXPECT_LE(ink.right(), c.expectRight);
        EXPECT_GE(ink.top(), c.expectTop);
        EXPECT_LE(ink.bottom(), c.expectBottom);
    }
}

TEST(Dc, MagentaOfAKeyedPictureLeavesTheBackground)
{
    // QImage pixels are 0xAARRGGBB while COLORREF has red lowest. Magenta, green and white read
    // the same in both orders, so the expected values below need no swapping.
    QImage strip(4, 1, QImage::Format_RGB32);
    strip.setPixel(0, 0, 0xFFFF00FF);
    strip.setPixel(1, 0, 0xFF00FF00);
    strip.setPixel(2, 0, 0xFFFF00FF);
    strip.setPixel(3, 0, 0xFFFFFFFF);
    // Keying returns a new picture and leaves the strip as it was, which the plain copy at the end
    // relies on.
    const QImage keyed = ui::keyToAlpha(strip, ui::kColorKey);
    ui::MemoryDc dc(4, 1);
    dc.fillRect({0, 0, 4, 1}, kRed);
    dc.bitBlt(0, 0, 4, 1, keyed, 0, 0);
    EXPECT_EQ(dc.pixel(0, 0), kRed);
    EXPECT_EQ(dc.pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(dc.pixel(2, 0), kRed);
    EXPECT_EQ(dc.pixel(3, 0), kWhite);
    dc.bitBlt(0, 0, 4, 1, strip, 0, 0); // unkeyed: a plain copy
    EXPECT_EQ(dc.pixel(0, 0), ui::kColorKey);
}

TEST(Fonts, FacesMapToBundledFamiliesAndFitTheirCells)
{
    EXPECT_EQ(ui::familyFor("Tahoma"), "DejaVu Sans");
    EXPECT_EQ(ui::familyFor("\xEB\x8F\x8B\xEC\x9B\x80\xEC\xB2\xB4"), "DejaVu Sans Mono");
    EXPECT_EQ(ui::familyFor("\xB1\xBC\xB8\xB2\xC3\xBC"), "DejaVu Sans Mono"); // as the settings file holds it
    const QFont caption = ui::makeFont("Tahoma", 15);
    EXPECT_EQ(QFontInfo(caption).family(), "DejaVu Sans");
    EXPECT_LE(QFontMetrics(caption).height(), 15);
    // A positive height is that of the whole cell, so ascent plus descent may not exceed it, or
    // captions would spill out of their rows.
    for (int cell : {12, 15, 16, 20, 24}) {
        EXPECT_LE(QFontMetrics(ui::makeFont("Tahoma", cell)).height(), cell) << cell;
        EXPECT_LE(QFontMetrics(ui::makeFont("Arial", cell)).height(), cell) << cell;
    }
    // A negative height asks for the character size instead of the cell. The expected sizes agree
    // with a factor of 0.9: 20 gives 18, and the 13 pixels below give 11.7, rounded to 12.
    EXPECT_EQ(ui::makeFont("Arial", -20).pixelSize(), 18);
    EXPECT_EQ(ui::makeFont("Impact", -13).weight(), QFont::Bold);
    EXPECT_EQ(ui::makePointFont("Tahoma", 100).pixelSize(), 12); // 10 pt = 13 px, scaled

    const QStringList faces = ui::availableFaces();
    for (const char* face : {"Tahoma", "Arial", "Impact", "\xEB\x8F\x8B\xEC\x9B\x80\xEC\xB2\xB4",
                             "\xEA\xB5\xB4\xEB\xA6\xBC\xEC\xB2\xB4"})
        EXPECT_TRUE(faces.contains(QString::fromUtf8(face))) << face;
}

TEST(Fonts, CaptionMarksFitBetweenTheirPlaces)
{
    // The marks of a live-view cell start at fixed offsets; with their one-pixel
    // shadow each must end before the next begins.
    const QFontMetrics m(ui::makeFont("Tahoma", 15));
    // The room is the distance to the next mark's start: "SCH" begins at 40 and "MD" at 67, which
    // leaves 27 pixels. The advance plus the shadow pixel must stay below that, so 25 is the
    // widest that passes.
    struct Mark {
        const char* text;
        int room;
    } marks[] = {{"Ch:16", 40}, {"SCH", 67 - 40}, {"MD", 90 - 67}, {"E-mail", 40}};
    for (const Mark& mark : marks)
        EXPECT_LT(m.horizontalAdvance(QString::fromLatin1(mark.text)) + 1, mark.room) << mark.text;
    EXPECT_LT(m.horizontalAdvance("SENSOR_DETECTED") + 1, 158 - 3); // within a sixteen-cell cell
}

// The simulated faults are static and not tied to a device, so they are reset on both sides of a
// test; a loss set off in one would otherwise reach the next. The device is a fixture member and
// so outlives the surfaces that a test body holds as locals.
class SurfaceDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::VideoFaults::reset();
        device_ = ui::VideoDevice::create();
    }
    void TearDown() override { ui::VideoFaults::reset(); }
    std::unique_ptr<ui::VideoDevice> device_;
};

TEST_F(SurfaceDrawing, AContextDrawsIntoRgb565Pixels)
{
    auto surface = device_->createSurface(ui::PixelFormat::Rgb565, 64, 32);
    surface->fill(nullptr, 0);
    {
        // The inner scope ends the context and so gives up its lock; the pixel checks after it
        // need the surface free.
        ui::SurfaceDc dc(*surface);
        ASSERT_TRUE(dc.ok());
        dc.fillRect({4, 4, 8, 8}, kYellow);
        dc.frameRect({10, 10, 20, 20}, ui::rgb(0, 255, 0));
        ui::SurfaceLock lock;
        EXPECT_EQ(surface->lock(lock), ui::SurfaceStatus::Busy); // held by the context
    }
    EXPECT_EQ(uitest::pixel565(*surface, 5, 5), ui::toRgb565(kYellow));
    // Pure green sets the six middle bits, 0x07E0. Column 10 is the frame's left edge and column
    // 11 its empty inside.
    EXPECT_EQ(uitest::pixel565(*surface, 10, 15), 0x07E0);
    EXPECT_EQ(uitest::pixel565(*surface, 11, 15), 0);
    // Full 5-bit and 6-bit channels must widen to 255, not to 248 or 252.
    EXPECT_EQ(ui::surfaceImage(*surface).pixelColor(5, 5), QColor(255, 255, 0));

    auto yuy2 = device_->createSurface(ui::PixelFormat::Yuy2, 64, 32);
    EXPECT_EQ(ui::SurfaceDc(*yuy2).status(), ui::SurfaceStatus::Unsupported);
    // Strikes surfaces that already exist: the same surface that gave a working context above now
    // gives one with status Lost, and drawing on it must be harmless.
    ui::VideoFaults::loseSurfaces();
    ui::SurfaceDc lost(*surface);
    EXPECT_EQ(lost.status(), ui::SurfaceStatus::Lost);
    lost.fillRect({0, 0, 64, 32}, kWhite); // harmless
}

TEST_F(SurfaceDrawing, ACaptionDrawnOnAnotherThreadWhileTheGuiThreadPresents)
{
    ui::VideoWidget widget;
    widget.resize(640, 480);
    widget.show();
    auto primary = device_->createPrimary();
    primary->setClipWidget(&widget);
    auto back = device_->createSurface(ui::PixelFormat::Rgb565, 640, 480);
    auto source = device_->createSurface(ui::PixelFormat::Yuy2, 320, 240);
    // One fill value covers a pair of YUY2 pixels: luma 0x10 for both and neutral chroma 0x80.
    source->fill(nullptr, 0x80108010); // black
    back->fill(nullptr, 0);

    std::atomic<bool> done{false};
    std::thread capture([&] {
        const QFont font = ui::makeFont("Tahoma", 15);
        // The target and source rectangles are both 318 x 238, so the picture is copied without
        // scaling.
        const ui::Rect cell = ui::Rect::fromSize(1, 1, 318, 238);
        const ui::Rect src{0, 0, 318, 238};
        for (int frame = 0; frame < 30; ++frame) {
            ASSERT_EQ(back->blt(&cell, *source, &src), ui::SurfaceStatus::Ok);
            // Made after the blt, since it locks the surface, and ended with each pass of the
            // loop, so that the other thread gets its turn to read.
            ui::SurfaceDc dc(*back);
            ASSERT_TRUE(dc.ok());
            dc.selectFont(font);
            dc.setBkMode(ui::BkMode::Transparent);
            // The grey shadow goes first, one pixel lower and to the right; drawn second it would
            // cover parts of the cyan text.
            dc.setTextColor(0x646464);
            dc.textOut(5, 5, "Ch:01");
            dc.setTextColor(0xFFFF00);
            dc.textOut(4, 4, "Ch:01");
        }
        done = true;
    });
    while (!done) {
        // Must give Ok and not Busy, even when the capture thread's context holds the back surface
        // at that moment.
        EXPECT_EQ(primary->blt(nullptr, *back, nullptr), ui::SurfaceStatus::Ok);
        uitest::pumpEvents();
    }
    capture.join();
    // An earlier copy may have caught a frame between its picture and its caption. With the thread
    // joined, this one is sure to show the finished last frame.
    ASSERT_EQ(primary->blt(nullptr, *back, nullptr), ui::SurfaceStatus::Ok);
    uitest::pumpEvents();

    const QImage shown = widget.frontBuffer()->snapshot();
    const QImage grabbed = widget.grab().toImage();
    int cyan = 0, grey = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const COLORREF c = ui::fromQColor(shown.pixelColor(x, y));
            // The colours went through RGB565, so they are compared after the same round trip.
            // Grey's 100 would not match directly: five bits keep 12 and six bits keep 25.
            cyan += c == ui::fromRgb565(ui::toRgb565(0xFFFF00));
            grey += c == ui::fromRgb565(ui::toRgb565(0x646464));
            EXPECT_EQ(shown.pixelColor(x, y).rgb(), grabbed.pixelColor(x, y).rgb());
        }
    EXPECT_GT(cyan, 20);
    EXPECT_GT(grey, 5);
    EXPECT_GT(widget.frontBuffer()->presentCount(), 0);
}

TEST_F(SurfaceDrawing, PresentingFillsOnlyTheAskedPartOfTheWidget)
{
    ui::VideoWidget widget;
    widget.resize(800, 600);
    widget.show();
    auto primary = device_->createPrimary();
    auto back = device_->createSurface(ui::PixelFormat::Rgb565, 640, 480);
    back->fill(nullptr, 0xFFFF);
    EXPECT_EQ(primary->blt(nullptr, *back, nullptr), ui::SurfaceStatus::Ok); // bound to nothing yet
    primary->setClipWidget(&widget);
    // 640 x 480 like the back surface, so nothing is scaled; the last white pixel is (651, 496).
    const ui::Rect video{12, 17, 652, 497};
    ASSERT_EQ(primary->blt(&video, *back, nullptr), ui::SurfaceStatus::Ok);
    const QImage shown = widget.frontBuffer()->snapshot();
    EXPECT_EQ(shown.pixelColor(11, 17), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(12, 17), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(651, 496), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(652, 496), QColor(Qt::black));

    ui::VideoFaults::loseSurfaces();
    EXPECT_EQ(primary->blt(&video, *back, nullptr), ui::SurfaceStatus::Lost);
    // The loss hit both surfaces, so both are restored before the copy is tried again.
    EXPECT_EQ(primary->restore(), ui::SurfaceStatus::Ok);
    EXPECT_EQ(back->restore(), ui::SurfaceStatus::Ok);
    EXPECT_EQ(primary->blt(&video, *back, nullptr), ui::SurfaceStatus::Ok);
}

TEST_F(SurfaceDrawing, PresentingAfterTheWidgetIsGoneDoesNothing)
{
    auto primary = device_->createPrimary();
    auto back = device_->createSurface(ui::PixelFormat::Rgb565, 64, 48);
    {
        ui::VideoWidget widget;
        widget.resize(64, 48);
        // The primary surface outlives this widget, so it must notice the widget's end by itself:
        // nothing here unbinds it before the next blt.
        primary->setClipWidget(&widget);
        EXPECT_EQ(primary->blt(nullptr, *back, nullptr), ui::SurfaceStatus::Ok);
    }
    EXPECT_EQ(primary->blt(nullptr, *back, nullptr), ui::SurfaceStatus::Ok);
    uitest::pumpEvents(); // the queued repaint of the dead widget is dropped
}

} // namespace
