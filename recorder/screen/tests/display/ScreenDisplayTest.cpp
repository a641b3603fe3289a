// The display engine on the video surfaces: pixels of the back buffer after
// frames, swaps and captions, the failure texts of the surface set, lost
// surfaces, and reference screenshots of the live view.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "recorder/screen/CScreenDisplay.h"
#include "ui/Color.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/testing/ReferencePicture.h"

namespace {

// A 320 x 240 4:2:0 frame of one luma value and neutral chroma.
std::vector<std::uint8_t> FlatFrame(std::uint8_t luma)
{
    // The planes lie one after another: 76800 luma bytes, then two chroma planes of 160 x 120,
    // 115200 bytes in all. Everything starts at 128, so just the luma part has to be overwritten.
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2, 128);
    std::fill(frame.begin(), frame.begin() + 320 * 240, luma);
    return frame;
}

// A moving test picture: bars of luma with a per-channel chroma.
std::vector<std::uint8_t> BarsFrame(int channel)
{
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2);
    // Bars are 40 pixels wide and step every 60 rows; the channel shifts the pattern, so
    // neighbouring cameras differ. Luma runs from 16 to 16 + 7 * 27 = 205. Channel 3 at (80, 60):
    // (2 + 1 + 3) % 8 = 6, which gives 178.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            frame[y * 320 + x] = static_cast<std::uint8_t>(16 + ((x / 40 + y / 60 + channel) % 8) * 27);
    // For channels 0 to 15 this plane goes from 96 up to 156 and the next one from 160 down to
    // 100, so neither value leaves the byte range.
    std::fill(frame.begin() + 320 * 240, frame.begin() + 320 * 240 + 160 * 120,
              static_cast<std::uint8_t>(96 + channel * 4));
    std::fill(frame.begin() + 320 * 240 + 160 * 120, frame.end(), static_cast<std::uint8_t>(160 - channel * 4));
    return frame;
}

// Reads the scan line as 16-bit words, so the surface must be RGB565 and (x, y) must lie inside
// it; nothing here checks the range.
std::uint16_t PixelAt(ui::Surface& surface, int x, int y)
{
    const QImage image = ui::surfaceImage(surface);
    return reinterpret_cast<const std::uint16_t*>(image.constScanLine(y))[x];
}

// Right and bottom are exclusive: {4, 4, 60, 22} covers 56 x 18 pixels. The match is on the exact
// word, so a pixel blended with its background does not count; callers therefore ask for a minimum
// number of pixels, not an exact one.
int CountColor(ui::Surface& surface, const ui::Rect& area, std::uint16_t color)
{
    const QImage image = ui::surfaceImage(surface);
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            n += reinterpret_cast<const std::uint16_t*>(image.constScanLine(y))[x] == color;
    return n;
}

// Every channel in use at 320 x 240 except where `change` says otherwise.
template <class Change>
void SetChannels(CDisplayEngine& engine, Change change)
{
    std::uint32_t enable[kChannelCount];
    std::uint8_t codes[kChannelCount];
    std::fill(std::begin(enable), std::end(enable), 1u);
    std::fill(std::begin(codes), std::end(codes), 2);
    // The callback edits the defaults in place before the engine sees either array, so it needs to
    // touch just the entries that differ. Code 2 stands for 320 x 240; the snapshot test sets 4
    // for a 640 x 480 channel.
    change(enable, codes);
    engine.SetChannelFormat(enable, codes, 1);
}

void SetChannels(CDisplayEngine& engine)
{
    SetChannels(engine, [](std::uint32_t*, std::uint8_t*) {});
}

// Gives each test an engine with device, surfaces and source surfaces made and all channels
// enabled. The faults are state shared by the whole process, hence the reset on both sides of a
// test.
class ScreenDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::VideoFaults::reset();
        // The order matters: CreateSurfaces fails without the device, and DrawChannel fails
        // without the back buffer.
        ASSERT_TRUE(engine.CreateDirectDraw());
        ASSERT_TRUE(engine.CreateSurfaces()) << engine.GetLastErrorText();
        ASSERT_TRUE(engine.CreateSourceSurfaces());
        SetChannels(engine);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so Release can meet an
        // engine that was built only in part.
        engine.Release();
        ui::VideoFaults::reset();
    }
    CScreenDisplay engine;
};

// These two lumas are the ends of the video range and convert to full white and full black, so the
// tests can compare for equality instead of allowing a tolerance.
constexpr std::uint16_t kWhite = 0xFFFF; // luma 235, neutral chroma
constexpr std::uint16_t kBlack = 0x0000; // luma 16

// Follows two channels through a swap, a freeze and the single view, telling them apart by colour:
// channel 0 is fed white and channel 1 black, whatever slot they are in.
TEST_F(ScreenDisplayTest, CellsSwapAndSelectionFrames)
{
    const auto white = FlatFrame(235), black = FlatFrame(16);
    engine.RedrawScreen(true, true);
    ui::Surface& back = *engine.BackBuffer();
    // No picture has been drawn yet, so white at x 0 can come only from the selection line.
    EXPECT_EQ(PixelAt(back, 0, 50), kWhite) << "selection frame around channel 1";
    EXPECT_EQ(PixelAt(back, 320, 50), kBlack);

    ASSERT_TRUE(engine.DrawChannel(0, white.data(), false, 1));
    ASSERT_TRUE(engine.DrawChannel(1, black.data(), false, 1));
    EXPECT_EQ(PixelAt(back, 100, 150), kWhite);
    // The left cell's picture covers x 1 to 318 and y 1 to 238; column 0 and column 319 around it
    // belong to the frame.
    EXPECT_EQ(PixelAt(back, 318, 238), kWhite) << "last pixel of cell 0";
    // The gap holds the frames: 319 the selected cell's right edge, 320 the next cell's left edge.
    EXPECT_EQ(PixelAt(back, 319, 150), kWhite);
    EXPECT_EQ(PixelAt(back, 320, 150), kBlack);

    engine.SwapChannels(0, 1);
    // Checked before anything is drawn again: SwapChannels itself has to move the selection frame,
    // without waiting for the next picture.
    EXPECT_EQ(PixelAt(back, 0, 50), kBlack) << "old frame removed";
    EXPECT_EQ(PixelAt(back, 320, 50), kWhite) << "frame follows channel 1";
    // The channel numbers and colours are the same as before the swap, so the exchanged colours
    // below come from the new slots alone.
    ASSERT_TRUE(engine.DrawChannel(0, white.data(), false, 1));
    ASSERT_TRUE(engine.DrawChannel(1, black.data(), false, 1));
    EXPECT_EQ(PixelAt(back, 100, 150), kBlack) << "channel 2 top left";
    EXPECT_EQ(PixelAt(back, 400, 150), kWhite) << "channel 1 top right";

    // A frozen channel keeps its picture; its video word is still taken.
    ASSERT_TRUE(engine.DrawChannel(1, white.data(), true, 1));
    // Channel 1 is top left since the swap and was last drawn black. The call above passed white
    // with the freeze flag and still returned true, so a true result does not mean that the
    // picture changed.
    EXPECT_EQ(PixelAt(back, 100, 150), kBlack);

    // Single view: the selected channel over the whole area.
    engine.SetSplitMode(SPLIT_1);
    // Channel 0 is still selected. Channel 1 is drawn second on purpose: its call succeeds, but
    // its black must not cover the picture in view.
    ASSERT_TRUE(engine.DrawChannel(0, white.data(), false, 1));
    ASSERT_TRUE(engine.DrawChannel(1, black.data(), false, 1));
    EXPECT_EQ(PixelAt(back, 639, 479), kWhite);
    EXPECT_EQ(PixelAt(back, 0, 479), kWhite);
}

TEST_F(ScreenDisplayTest, HitTestInWindowCoordinates)
{
    CCoordinateManager coordinates; // 640 x 480 cells
    // The video area is 640 x 480, the size of the cell tables, so window coordinates differ from
    // cell coordinates just by the offset (10, 20): window (11, 21) is cell point (1, 1).
    const ui::Rect screen{0, 0, 800, 600}, video{10, 20, 650, 500};
    ASSERT_TRUE(coordinates.SetBaseRect(&screen, &video));
    // After the swap slot and channel numbers differ, so an answer that returned the slot would be
    // noticed.
    engine.SwapChannels(0, 1);
    int channel = -1;
    EXPECT_TRUE(engine.HitTestChannel(&channel, 11, 21, coordinates));
    EXPECT_EQ(channel, 1) << "channel 2 top left after the swap";
    EXPECT_TRUE(engine.HitTestChannel(&channel, 10 + 321, 21, coordinates));
    EXPECT_EQ(channel, 0);
    // Cell x 319 lies in the gap between the left cell, ending at 318, and the right one, starting
    // at 321. The same point hits in the single view below, which has no gap there.
    EXPECT_FALSE(engine.HitTestChannel(&channel, 10 + 319, 100, coordinates));
    EXPECT_EQ(engine.GetLastErrorText(), "Not matched any channels");
    engine.SetSplitMode(SPLIT_1);
    EXPECT_TRUE(engine.HitTestChannel(&channel, 10 + 319, 100, coordinates));
    EXPECT_EQ(channel, engine.GetCurrentChannel());
}

// Pictures are drawn by the engine's cell tables while clicks are resolved with the coordinate
// manager's. If one table changes without the other, a click near a border picks the wrong camera.
TEST(ScreenDisplayCells, TheLayoutManagerHasTheSameCellsAt640x480)
{
    // Neither object gets a base rectangle or a device, so the values compared are the ones their
    // constructors set.
    const CCoordinateManager coordinates;
    const CDisplayEngine engine;
    for (int layout = 0; layout < kSplitLayoutCount; ++layout)
        for (int slot = 0; slot < kChannelCount; ++slot) {
            EXPECT_EQ(coordinates.m_nCellX[layout][slot], engine.m_nCellX[layout][slot]) << layout << " " << slot;
            EXPECT_EQ(coordinates.m_nCellY[layout][slot], engine.m_nCellY[layout][slot]) << layout << " " << slot;
            EXPECT_EQ(coordinates.m_nCellW[layout][slot], engine.m_nCellW[layout][slot]) << layout << " " << slot;
            EXPECT_EQ(coordinates.m_nCellH[layout][slot], engine.m_nCellH[layout][slot]) << layout << " " << slot;
        }
}

TEST_F(ScreenDisplayTest, CaptionsAndOverlayLine)
{
    const auto frame = FlatFrame(16);
    ui::Surface& back = *engine.BackBuffer();
    // The expected colours come from the engine's own members, so a change of the default colours
    // does not break the checks.
    const std::uint16_t red = ui::toRgb565(engine.m_crRec), cyan = ui::toRgb565(engine.m_crNormal);
    const ui::Rect recArea{318 - 27, 4, 318, 22}, nameArea{4, 4, 60, 22};
    engine.m_byRecStatus[0] = 0x04;
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_EQ(CountColor(back, recArea, red), 0) << "region motion alone shows no REC";
    EXPECT_GT(CountColor(back, nameArea, cyan), 10) << "the channel name";
    // 0x05 is the motion bit 0x04 from above plus 0x01, the bit that brings up REC.
    engine.m_byRecStatus[0] = 0x05;
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_GT(CountColor(back, recArea, red), 10);
    // Without video: no REC, but the name.
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 0));
    // The record status is still 0x05, so REC is gone because of the last argument, 0 for no
    // video.
    EXPECT_EQ(CountColor(back, recArea, red), 0);
    EXPECT_GT(CountColor(back, nameArea, cyan), 10);
    // Captions off: no name.
    engine.m_byCaption[0] = 0;
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_EQ(CountColor(back, nameArea, cyan), 0);

    // Sensor above e-mail at the bottom left.
    engine.m_probes.sensor = [](int) { return true; };
    engine.m_probes.mailEnabled = [](int) { return true; };
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    const std::uint16_t blue = ui::toRgb565(0xFF0000), green = ui::toRgb565(0x80FF80);
    // Both lines hang from the cell's bottom: the sensor text is looked for in rows 202 to 218 and
    // the e-mail text in rows 220 to 238. Colours are COLORREF values with blue in the high byte,
    // so 0xFF0000 is blue.
    EXPECT_GT(CountColor(back, ui::Rect{4, 239 - 37, 120, 239 - 20}, blue), 10);
    EXPECT_GT(CountColor(back, ui::Rect{4, 239 - 19, 60, 239}, green), 10);

    // With one channel running, each total equals that channel's rate, and channels at 0 are left
    // out of the line. The 480 is the argument, shown as AI Max.
    engine.m_byCaptureFps[0] = 25;
    engine.m_byRecordFps[0] = 5;
    EXPECT_EQ(engine.OverlayLine(480),
              "CAPTURE[Total:25fps, Ch01:25fps], RECORD[AI Max:480fps, Total:5fps, Ch01:5fps]");
}

TEST_F(ScreenDisplayTest, MotionBoxesAndCells)
{
    const auto frame = FlatFrame(16);
    ui::Surface& back = *engine.BackBuffer();
    const std::uint16_t yellow = ui::toRgb565(0x00FFFF), green = ui::toRgb565(0x00FF00);
    // One region on channel 0, with the box and the cells switched on by separate fields.
    // DeriveMotionState has to follow a change of these fields, as it does after each one below.
    engine.m_dwEnableMdRegion[0] = 1;
    engine.m_MdRegion[0].count = 1;
    engine.m_MdRegion[0].enabled[0] = 1;
    engine.m_MdRegion[0].rect[0] = {160, 120, 240, 200};
    engine.m_dwSmallBox[0] = 1;
    engine.DeriveMotionState();
    engine.BuildMotionCellMap(0);
    engine.m_byModeCopy[0] = 0x04;
    engine.m_byRecStatus[0] = 0x04;
    const ui::Rect lowerRight{150, 110, 318, 238};
    // Reports motion in all 1200 cells, so what limits the green is the region's cell map. It is
    // run again before each draw, so no check depends on what the draw before left in the results.
    auto motion = [&] {
        for (int i = 0; i < 1200; ++i)
            engine.m_nMdResult[0][i] = 1;
    };
    motion();
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_GT(CountColor(back, lowerRight, yellow), 100) << "region box";
    EXPECT_GT(CountColor(back, lowerRight, green), 100) << "motion cells inside the region";
    EXPECT_EQ(CountColor(back, ui::Rect{1, 40, 140, 100}, green), 0) << "no cells outside";

    engine.m_dwSmallBox[0] = 0;
    engine.DeriveMotionState();
    motion();
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_GT(CountColor(back, lowerRight, yellow), 100);
    EXPECT_EQ(CountColor(back, lowerRight, green), 0) << "Small Box 0";

    // The small box goes back on first, so that the missing cells below are due to the freeze. The
    // draw's own freeze argument stays false; the engine-wide SetFreeze is what counts here.
    engine.m_dwSmallBox[0] = 1;
    engine.DeriveMotionState();
    engine.SetFreeze(true);
    motion();
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_EQ(CountColor(back, lowerRight, yellow), 0) << "frozen";
    EXPECT_EQ(CountColor(back, lowerRight, green), 0) << "frozen";
}

// Sixteen capture threads draw while the display thread presents; every cell
// ends with its own channel's picture.
TEST_F(ScreenDisplayTest, SixteenThreadsDrawWhileTheDisplayPresents)
{
    engine.SetSplitMode(SPLIT_16);
    std::atomic<int> running{kChannelCount};
    std::vector<std::thread> threads;
    for (int ch = 0; ch < kChannelCount; ++ch)
        threads.emplace_back([&, ch] {
            // Even channels are white and odd ones black, so a picture that lands in the cell
            // beside its own shows up at the end.
            const auto frame = FlatFrame(ch % 2 ? 16 : 235);
            // This must stay an EXPECT: a failing ASSERT would leave the lambda before the count
            // is lowered, and the present loop below would never end.
            for (int n = 0; n < 20; ++n)
                EXPECT_TRUE(engine.DrawChannel(ch, frame.data(), false, 1));
            --running;
        });
    int presents = 0;
    // The second condition guarantees at least one present even if all the threads finish before
    // the loop starts.
    while (running > 0 || presents == 0) {
        // The error text is read in the loop as well, because the drawing threads share it with
        // this one.
        engine.Present();
        (void)engine.GetLastErrorText();
        ++presents;
    }
    // The back buffer is read only after the joins, when no thread can still be drawing.
    for (auto& t : threads)
        t.join();
    ui::Surface& back = *engine.BackBuffer();
    // Row 7 of the cell tables is the sixteen-cell layout set above. The point (100, 80) is well
    // inside a cell, away from the caption at its top.
    for (int ch = 0; ch < kChannelCount; ++ch)
        EXPECT_EQ(PixelAt(back, engine.m_nCellX[7][ch] + 100, engine.m_nCellY[7][ch] + 80),
                  ch % 2 ? kBlack : kWhite)
            << ch;
}

TEST_F(ScreenDisplayTest, SnapshotScalesAndDialogPreview)
{
    // A 640 x 480 channel: left half white, right half black.
    SetChannels(engine, [](std::uint32_t*, std::uint8_t* codes) { codes[2] = 4; });
    std::vector<std::uint8_t> frame(640 * 480 * 3 / 2, 128);
    for (int y = 0; y < 480; ++y) {
        std::fill(frame.begin() + y * 640, frame.begin() + y * 640 + 320, 235);
        std::fill(frame.begin() + y * 640 + 320, frame.begin() + y * 640 + 640, 16);
    }
    ASSERT_TRUE(engine.DrawChannel(2, frame.data(), false, 1));
    // Room for 240 rows of 320 pixels at 2 bytes each, 640 bytes a row, followed by 64 guard
    // bytes. The call asks for 1000, so an unlimited copy would overwrite the 0xAB after the last
    // row.
    std::vector<std::uint8_t> shot(640 * 240 + 64, 0xAB);
    engine.GetSnapshotImage(2, shot.data(), 320, 1000);
    // Luma is the first byte of each pixel pair, so x 150 is at byte 300. Halving 640 to 320 puts
    // x 150 at source x 300, in the white half, and x 170 at 340, in the black one; a crop would
    // still show white at 170.
    EXPECT_EQ(shot[2 * 150], 235) << "left half";
    EXPECT_EQ(shot[2 * 170], 16) << "scaled, not cropped: x 170 is right of the middle";
    EXPECT_EQ(shot[640 * 240], 0xAB) << "no more rows than the picture";

    ui::MemoryDc dc(100, 100);
    // Red under the preview makes untouched pixels recognisable: (30, 30) is inside the target
    // area and must be picture, (70, 70) is outside and must stay red.
    dc.fillRect(ui::Rect{0, 0, 100, 100}, 0x0000FF);
    engine.DrawChannelToDC(2, 10, 10, 50, 50, dc);
    EXPECT_EQ(ui::fromQColor(dc.image().pixelColor(30, 30)), 0xFFFFFFu);
    EXPECT_EQ(ui::fromQColor(dc.image().pixelColor(70, 70)), 0x0000FFu) << "no stretching";
}

// Provokes the failures one stage at a time, each fault letting the earlier stages pass, and pins
// the exact text that each leaves. The second half covers a pause and lost surfaces on a working
// engine.
TEST(ScreenDisplayFailures, SurfaceTextsLostSurfacesAndPause)
{
    ui::VideoFaults::reset();
    {
        CScreenDisplay engine;
        ui::VideoFaults::failDeviceCreation(true);
        EXPECT_FALSE(engine.CreateDirectDraw());
        EXPECT_EQ(engine.GetLastErrorText(), "Failed to create DirectDraw Object");
        ui::VideoFaults::reset();
        // The fault is off again, but no device was made, so the call fails for the missing device
        // and replaces the text before.
        EXPECT_FALSE(engine.CreateSurfaces());
        EXPECT_EQ(engine.GetLastErrorText(), "DirectDraw Object was not created.");
        ASSERT_TRUE(engine.CreateDirectDraw());
        // A true result makes that creation fail. Format and width single out the back buffer and
        // let the primary surface through.
        ui::VideoFaults::failSurfaceCreation([](const ui::VideoFaults::Request& r) {
            return !r.primary && r.format == ui::PixelFormat::Rgb565 && r.width == 640;
        });
        EXPECT_FALSE(engine.CreateSurfaces());
        EXPECT_EQ(engine.GetLastErrorText(), "Failed to Create BackBuffer surface.\nMaybe your graphic device "
                                             "doesn't support RGB565 Mode.");
        // Takes the place of the previous filter, so the back buffer now succeeds. The 320 wide
        // YUY2 condition fits both the capture screens and the source surfaces, so one filter
        // serves the next two checks.
        ui::VideoFaults::failSurfaceCreation([](const ui::VideoFaults::Request& r) {
            return !r.primary && r.format == ui::PixelFormat::Yuy2 && r.width == 320;
        });
        EXPECT_FALSE(engine.CreateSurfaces());
        EXPECT_EQ(engine.GetLastErrorText(), "Failed to Create Capture Screen for 1 Image");
        EXPECT_FALSE(engine.CreateSourceSurfaces());
        EXPECT_EQ(engine.GetLastErrorText(),
                  "Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support YUY2 Mode.");
        ui::VideoFaults::reset();
        engine.Release();
        engine.Release(); // twice is harmless
    }

    CScreenDisplay engine;
    const auto frame = FlatFrame(235);
    EXPECT_FALSE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_EQ(engine.GetLastErrorText(), "Invalid pointer of back buffer surface.");
    ASSERT_TRUE(engine.CreateDirectDraw() && engine.CreateSurfaces() && engine.CreateSourceSurfaces());
    engine.m_nChannelEnable[0] = 1;
    ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1));

    // While this is non-zero DrawChannel refuses the picture and says so in the error text;
    // clearing it is enough to draw again.
    engine.m_nRebuilding = 1;
    EXPECT_FALSE(engine.DrawChannel(0, frame.data(), false, 1));
    EXPECT_EQ(engine.GetLastErrorText(), "Display paused.");
    engine.m_nRebuilding = 0;

    for (const bool modeChange : {false, true}) {
        SCOPED_TRACE(modeChange ? "mode change" : "lost");
        modeChange ? ui::VideoFaults::changeDisplayMode() : ui::VideoFaults::loseSurfaces();
        // The draw that meets the loss restores the surfaces but returns false, so that one
        // picture is dropped. The next call must succeed without any help from the caller.
        EXPECT_FALSE(engine.DrawChannel(0, frame.data(), false, 1));
        EXPECT_EQ(engine.GetLastErrorText(), "DirectDraw surface is lost. but restored.");
        ASSERT_TRUE(engine.DrawChannel(0, frame.data(), false, 1)) << engine.GetLastErrorText();
        EXPECT_EQ(PixelAt(*engine.BackBuffer(), 100, 150), kWhite);
    }
    engine.Release();
    ui::VideoFaults::reset();
}

// The display-board path on the overlay board's picture format.
TEST(ScreenDisplayBoard, CaptionLayerOverTheBoardPicture)
{
    ui::VideoFaults::reset();
    CScreenDisplay engine;
    int pitch = 0;
    engine.SetBoard(true, 0, [&](int p) { pitch = p; });
    ASSERT_TRUE(engine.CreateDirectDraw() && engine.CreateSurfaces() && engine.CreateSourceSurfaces());
    // 720 pixels a row at 2 bytes each make 1440 bytes.
    EXPECT_EQ(pitch, 1440) << "the board surfaces' pitch reaches the device layer";
    SetChannels(engine, [](std::uint32_t* enable, std::uint8_t*) { enable[3] = 0; });
    engine.SetSplitMode(SPLIT_4);

    ui::Surface& caption = *engine.CaptionSurface();
    EXPECT_EQ(caption.width(), 640);
    // The colour key marks the places where the board's picture shows through; lines, texts and
    // the picture of a disabled channel are opaque. Point (400, 300) below lies in the lower right
    // cell, slot 3, whose channel was switched off above.
    EXPECT_EQ(PixelAt(caption, 150, 150), ui::kColorKey565) << "transparent inside a cell";
    EXPECT_EQ(PixelAt(caption, 0, 100), ui::toRgb565(engine.m_crSelectLine)) << "selected slot 0";
    EXPECT_EQ(PixelAt(caption, 320, 100), 0x0000) << "frame of slot 1";
    EXPECT_EQ(PixelAt(caption, 100, 479), 0x0000) << "bottom edge line";
    EXPECT_NE(PixelAt(caption, 400, 300), ui::kColorKey565) << "disabled channel 4: the non-selected picture";

    // A blue board picture: seen through the caption layer.
    const std::uint16_t blue = 0x001F;
    // A flat colour stays the same when 720 x 480 is scaled to the 640 x 480 back buffer, so
    // single pixels can be compared exactly.
    std::vector<std::uint16_t> picture(720 * 480, blue);
    engine.m_byCaptureFps[0] = 25;
    engine.m_nFpsOverlay = 1;
    engine.DrawBoardFrame(0, reinterpret_cast<const std::uint8_t*>(picture.data()));
    ui::Surface& back = *engine.BackBuffer();
    EXPECT_EQ(PixelAt(back, 150, 150), blue);
    EXPECT_EQ(PixelAt(back, 0, 100), ui::toRgb565(engine.m_crSelectLine));
    EXPECT_GT(CountColor(back, ui::Rect{318 - 46, 238 - 19, 318, 238}, ui::toRgb565(0x00FF00)), 10) << "25 fps";
    EXPECT_EQ(CountColor(back, ui::Rect{318 - 27, 4, 318, 22}, ui::toRgb565(engine.m_crRec)), 0)
        << "no REC on the board path";

    engine.SelectChannel(1);
    EXPECT_EQ(engine.m_byNewSelSlot, 1);
    // SelectChannel repaints the caption layer at once: the highlight has moved from x 0 to x 320
    // with no new board picture in between.
    EXPECT_EQ(PixelAt(caption, 0, 100), 0x0000);
    EXPECT_EQ(PixelAt(caption, 320, 100), ui::toRgb565(engine.m_crSelectLine));
    engine.Release();
}

// The live view as kept reference pictures (800 x 600 area, 16 moving cameras).
TEST(ScreenDisplayPictures, SixteenCamerasInLayoutsSevenOneAndTheSingleView)
{
    ui::VideoFaults::reset();
    CScreenDisplay engine;
    ASSERT_TRUE(engine.CreateDirectDraw() && engine.CreateSurfaces() && engine.CreateSourceSurfaces());
    SetChannels(engine);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        engine.m_byRecStatus[ch] = 0x01;
        // The size limit keeps a name from running past its fixed array in the engine.
        std::snprintf(engine.m_strPlace[ch], sizeof(engine.m_strPlace[ch]), "Gate %d", ch + 1);
    }
    engine.m_byRecStatus[3] = 0; // not recording
    const QString out = QDir::tempPath() + "/display-";
    struct Shot {
        int layout;
        const char* name;
    };
    // The picture names do not follow the constants: SPLIT_16 goes with layout7 and SPLIT_4 with
    // layout1. They are also the file names of the references, so both must change together. One
    // engine passes through all three layouts, so each shot depends on the switch from the one
    // before.
    for (const Shot shot : {Shot{SPLIT_16, "layout7"}, Shot{SPLIT_4, "layout1"}, Shot{SPLIT_1, "single"}}) {
        engine.SetSplitMode(shot.layout);
        for (int ch = 0; ch < kChannelCount; ++ch) {
            const auto frame = BarsFrame(ch);
            // All sixteen channels are drawn in each layout, including those not in view, which
            // must leave no trace. Channel index 5 is passed as having no video.
            ASSERT_TRUE(engine.DrawChannel(ch, frame.data(), false, ch == 5 ? 0 : 1));
        }
        const QImage picture = ui::surfaceImage(*engine.BackBuffer());
        const std::string diff = uitest::CompareWithReference(
            picture, QString(DISPLAY_REFERENCE_DIR) + "/" + shot.name + ".png", out + shot.name + ".png");
        // An empty text means the pictures match. EXPECT lets the remaining layouts be compared
        // after a difference.
        EXPECT_TRUE(diff.empty()) << shot.name << ": " << diff;
    }
    engine.Release();
}

} // namespace
