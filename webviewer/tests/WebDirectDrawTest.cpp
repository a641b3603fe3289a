// The display engine alone: cell geometry and tables, pixels on the back
// buffer in both colour modes, the no-video picture and the failure texts
// through the GUI layer's fault hooks.
#include <gtest/gtest.h>

#include <set>

#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "platform/Profile.h"
#include "ui/VideoDevice.h"

namespace lookout_test {
namespace {

// The fixture gives each test its own panel and engine and clears the fault hooks on both sides.
// The hooks are reached through static calls, so a fault left set by one test would otherwise
// carry over into the next.
class WebDirectDrawTest : public ::testing::Test {
protected:
    // The hooks are cleared before the panel is built, so nothing made here meets an old fault.
    // The engine is not started yet: a test calls Start with a colour mode, or runs the setup
    // steps itself.
    void SetUp() override
    {
        ui::VideoFaults::reset();
        m_panel = std::make_unique<TestPanel>();
        m_engine = m_panel->engine.get();
    }
    // The panel goes first, taking the engine with it, and m_engine must not be used from here on.
    // A second call finds an empty pointer and does no harm, which
    // ACaptionLeavesNoPixelsOutsideItsPlace depends on.
    void TearDown() override
    {
        m_panel.reset();
        ui::VideoFaults::reset();
    }
    // Returns void because the ASSERT macros return from the function they stand in. The engine's
    // own error text is added to the failure message.
    void Start(std::uint8_t mode)
    {
        ASSERT_TRUE(m_panel->SetUpEngine(mode)) << m_engine->GetLastErrorText();
    }
    // Asks the engine for the buffer on each call instead of keeping a reference, because a
    // display mode change replaces the surface. Needs a successful Start before it, since the
    // pointer is dereferenced unchecked.
    ui::Surface& Back() { return *m_engine->BackBuffer(); }

    std::unique_ptr<TestPanel> m_panel;
    // Borrowed from m_panel, which owns the engine; set again whenever SetUp builds a new panel.
    CWebDirectDraw* m_engine = nullptr;
};

// One expected rectangle in back buffer pixels: layout and cell index the geometry tables, x and y
// are the top left corner inside the border.
struct CellCase {
    int layout, cell, x, y, w, h;
};

TEST_F(WebDirectDrawTest, CellsOfTheLayoutsAt640x480)
{
    // Outside single view a cell is its grid share less a one-pixel border on each side. SPLIT_4
    // has a pitch of 320 x 240, so cell 1 starts at 320 + 1 = 321 and is 320 - 2 = 318 wide.
    // SPLIT_6 has a pitch of 213 x 160 and its large cell covers two by two: 2 x 213 - 2 = 424
    // wide, with the next column at 2 x 213 + 1 = 427. The small cells run down the right side,
    // then leftwards along the bottom.
    const CellCase cases[] = {
        {SPLIT_1, 0, 0, 0, 640, 480},     {SPLIT_1, 9, 0, 0, 640, 480},
        {SPLIT_4, 0, 1, 1, 318, 238},     {SPLIT_4, 1, 321, 1, 318, 238},
        {SPLIT_4, 2, 1, 241, 318, 238},   {SPLIT_4, 3, 321, 241, 318, 238},
        {SPLIT_4, 5, 321, 1, 318, 238}, // page 2 repeats page 1's cells
        {SPLIT_6, 0, 1, 1, 424, 318},     {SPLIT_6, 1, 427, 1, 211, 158},
        {SPLIT_6, 2, 427, 161, 211, 158}, {SPLIT_6, 3, 427, 321, 211, 158},
        {SPLIT_6, 4, 214, 321, 211, 158}, {SPLIT_6, 5, 1, 321, 211, 158},
        {SPLIT_8, 0, 1, 1, 478, 358},     {SPLIT_8, 1, 481, 1, 158, 118},
        {SPLIT_8, 4, 481, 361, 158, 118}, {SPLIT_8, 5, 321, 361, 158, 118},
        {SPLIT_8, 7, 1, 361, 158, 118},   {SPLIT_16, 0, 1, 1, 158, 118},
        {SPLIT_16, 5, 161, 121, 158, 118}, {SPLIT_16, 10, 321, 241, 158, 118},
        {SPLIT_16, 15, 481, 361, 158, 118},
    };
    // The tables come from a static call, so this test needs no Start.
    const SplitGeometry& g = CWebDirectDraw::Geometry();
    for (const CellCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " cell " << c.cell);
        EXPECT_EQ(g.x[c.layout][c.cell], c.x);
        EXPECT_EQ(g.y[c.layout][c.cell], c.y);
        EXPECT_EQ(g.w[c.layout][c.cell], c.w);
        EXPECT_EQ(g.h[c.layout][c.cell], c.h);
    }
}

TEST_F(WebDirectDrawTest, HitTestMatchesCellsNotTheGaps)
{
    Start(kDisplayModeRgb);
    // Starts at -1, which is no channel, so a hit that failed to write its answer would show.
    int channel = -1;
    EXPECT_FALSE(m_engine->ChannelAtPoint(nullptr, 10, 10));
    EXPECT_EQ(m_engine->GetLastErrorText(), "Wrong channel pointer.");
    // Layout 1: cell 0 spans x 1 to 318, cell 1 x 321 on; 319 and 320 are the gap.
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 318, 10));
    EXPECT_EQ(channel, 0);
    EXPECT_FALSE(m_engine->ChannelAtPoint(&channel, 319, 10));
    EXPECT_EQ(m_engine->GetLastErrorText(), "Not matched any channels");
    EXPECT_FALSE(m_engine->ChannelAtPoint(&channel, 320, 10));
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 321, 10));
    EXPECT_EQ(channel, 1);
    // x 400 is past 321 and y 300 is past 241, so the point lies in the lower right cell, number
    // 3.
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 400, 300));
    EXPECT_EQ(channel, 3);
    // Layout 7 after a swap: the point answers the channel now in the cell.
    m_engine->SetSplitMode(SPLIT_16);
    m_engine->SwapChannels(0, 5);
    // Cell 5 spans x 161 to 318 and y 121 to 238. Channel 0 was swapped into it, so the answer is
    // the channel and not the cell number.
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 170, 130)); // cell 5
    EXPECT_EQ(channel, 0);
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 5, 5)); // cell 0
    EXPECT_EQ(channel, 5);
    // Layout 0: the whole area is the selected channel.
    m_engine->SetSelectedChannel(9);
    m_engine->SetSplitMode(SPLIT_1);
    // The last pixel of the area still hits, because the single view cell starts at 0, 0 and has
    // no border.
    EXPECT_TRUE(m_engine->ChannelAtPoint(&channel, 639, 479));
    EXPECT_EQ(channel, 9);
}

TEST_F(WebDirectDrawTest, SingleViewReturnsToTheLayoutBefore)
{
    Start(kDisplayModeRgb);
    EXPECT_EQ(m_engine->GetSplitMode(), SPLIT_4);
    // Moves away from the starting SPLIT_4 first, so that the restore can be told apart from a
    // return to the starting layout.
    m_engine->SetSplitMode(SPLIT_16);
    m_engine->SetSplitMode(SPLIT_1);
    EXPECT_EQ(m_engine->GetSplitMode(), SPLIT_1);
    m_engine->RestoreSplitMode();
    EXPECT_EQ(m_engine->GetSplitMode(), SPLIT_16);
}

TEST_F(WebDirectDrawTest, RgbModeConvertsWithTheCarryOfTheLowBits)
{
    Start(kDisplayModeRgb);
    // Black and white of the studio range.
    const Frame black = FlatFrame(320, 240, 16);
    ASSERT_TRUE(m_engine->DrawLive(2, black.bytes.data(), 0, 1));
    const Frame white = FlatFrame(320, 240, 235);
    ASSERT_TRUE(m_engine->DrawLive(3, white.bytes.data(), 0, 1));
    // Grey 100: 1.164 x 84 = 97.776, so 97 with a carry of 1 that grows along the row.
    const Frame grey = FlatFrame(320, 240, 100);
    ASSERT_TRUE(m_engine->DrawLive(1, grey.bytes.data(), 0, 1));
    const QImage shot = Snapshot(Back());
    // Reads the snapshot as raw 16-bit RGB565 values, so the comparisons are exact and no colour
    // conversion comes between.
    auto at = [&](int x, int y) { return reinterpret_cast<const std::uint16_t*>(shot.constScanLine(y))[x]; };
    // Channels 2 and 3 sit in the lower cells, which start at y 241. Row 40 is clear of the
    // caption and row 237 is the last of the 238 rows; x 1 to 318 covers the full width.
    for (int y : {241 + 40, 241 + 237})
        for (int x = 1; x < 319; ++x) {
            ASSERT_EQ(at(x, y), 0x0000) << x << "," << y;
            ASSERT_EQ(at(320 + x, y), 0xFFFF) << x << "," << y;
        }
    // The low three bits of each value are added to the next pixel: 97, 98, 99 and so on up to
    // 104, whose low bits are 0, so the ninth pixel is 97 again. Red and blue keep value / 8,
    // which is 12 until 104 gives 13. Green keeps value / 4: 24 three times, 25 four times, then
    // 26.
    const std::uint16_t period[8] = {0x630C, 0x630C, 0x630C, 0x632C, 0x632C, 0x632C, 0x632C, 0x6B4D};
    // Neighbouring rows 60 and 61 must show the same phase, which proves that the carry does not
    // run on from one row to the next. 24 pixels are three full periods.
    for (int row : {60, 61, 237})
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(at(321 + i, 1 + row), period[i % 8]) << "pixel " << i << " of row " << row;
}

TEST_F(WebDirectDrawTest, ConversionsOfOneFrame)
{
    // 4 x 4: luma 10 to 25 row by row, Cb 100 to 103, Cr 200 to 203.
    std::vector<std::uint8_t> frame(24);
    for (int i = 0; i < 16; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10 + i);
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(100 + i);
        frame[static_cast<std::size_t>(20 + i)] = static_cast<std::uint8_t>(200 + i);
    }
    // The row pitch is 12 bytes but four YUY2 pixels fill only 8. The 0xEE filling in the other 4
    // must survive, or the packer writes past the picture.
    std::vector<std::uint8_t> out(4 * 12, 0xEE);
    PackYuy2(out.data(), 12, frame.data(), 4, 4);
    // Bytes run Y, Cb, Y, Cr for each pair of pixels. The chroma planes have half the rows, so
    // rows 0 and 1 both use Cb 100 and 101, and rows 2 and 3 use 102 and 103.
    const std::vector<std::uint8_t> expected = {
        10, 100, 11, 200, 12, 101, 13, 201, 0xEE, 0xEE, 0xEE, 0xEE, //
        14, 100, 15, 200, 16, 101, 17, 201, 0xEE, 0xEE, 0xEE, 0xEE, //
        18, 102, 19, 202, 20, 103, 21, 203, 0xEE, 0xEE, 0xEE, 0xEE, //
        22, 102, 23, 202, 24, 103, 25, 203, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    EXPECT_EQ(out, expected);

    // The carry starts again with every row; values beyond 255 clamp after the carry.
    const std::uint8_t luma[2][4] = {{100, 100, 100, 100}, {240, 240, 16, 16}};
    const std::uint8_t cb[2] = {128, 128}, cr[2] = {128, 128};
    // Rows are 6 pixels apart and the picture is 4 wide; the last two of each row must stay 0.
    std::uint16_t rgb[2][6] = {};
    ConvertToRgb565(&rgb[0][0], 6, &luma[0][0], cb, cr, 2, 4, 4, 2);
    // Row 1: 240 gives 1.164 x 224 = 260.7: 260, carry 4, clamped 255; then 264, 255.
    const std::uint16_t row0[6] = {0x630C, 0x630C, 0x630C, 0x632C, 0, 0};
    // Luma 16 adds nothing and 264 leaves no low bits, so the third pixel falls straight to 0. The
    // carry comes from the value before clamping: 255 would have left 7.
    const std::uint16_t row1[6] = {0xFFFF, 0xFFFF, 0x0000, 0x0000, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rgb[0][i], row0[i]) << i;
        EXPECT_EQ(rgb[1][i], row1[i]) << i;
    }
}

TEST_F(WebDirectDrawTest, YuvModeCopiesA320x240PictureUnscaledWithItsCaption)
{
    Start(kDisplayModeYuv);
    const Frame frame = RampFrame(320, 240, 3);
    ASSERT_TRUE(m_engine->DrawLive(0, frame.bytes.data(), 0, 1));
    const QImage shot = Snapshot(Back());
    auto at = [&](int x, int y) { return reinterpret_cast<const std::uint16_t*>(shot.constScanLine(y))[x]; };
    // Starts at row 30 to stay below the caption. The cell is two pixels smaller each way than the
    // picture, so the copy is cut at the right and bottom, not scaled.
    for (int j = 30; j < 238; j += 7)
        for (int i = 0; i < 318; ++i)
            ASSERT_EQ(at(1 + i, 1 + j), ui::yuv::toRgb565(frame.Y(i, j), frame.Cb(i & ~1, j), frame.Cr(i & ~1, j)))
                << i << "," << j;
    // Nothing outside the cell.
    for (int i = 0; i < 320; ++i)
        EXPECT_EQ(at(i, 0), 0x0000);

    // The caption "Ch:01" at (4, 4): green text outlined in blue, nothing else.
    const Frame dark = FlatFrame(320, 240, 16);
    ASSERT_TRUE(m_engine->DrawLive(0, dark.bytes.data(), 0, 1));
    ASSERT_TRUE(m_engine->DrawLive(1, dark.bytes.data(), 0, 1));
    const QImage captions = Snapshot(Back());
    // Adding 320 to x gives the same place in channel 1's cell, so the two captions can be
    // compared point by point.
    auto pix = [&](int x, int y) { return reinterpret_cast<const std::uint16_t*>(captions.constScanLine(y))[x]; };
    std::set<std::pair<int, int>> green0, green1;
    int blue = 0;
    for (int y = 1; y < 60; ++y)
        for (int x = 1; x < 319; ++x) {
            const std::uint16_t p = pix(x, y), q = pix(320 + x, y);
            ASSERT_TRUE(p == 0x0000 || p == 0x07E0 || p == 0x001F) << std::hex << p << " at " << std::dec << x << "," << y;
            if (p == 0x07E0) {
                green0.insert({x, y});
                // The text starts at 4, 4; its blue outline may reach one pixel further left and
                // up, the green may not.
                EXPECT_GE(x, 4);
                EXPECT_GE(y, 4);
                // Every green pixel has its outline: blue or green on each side.
                EXPECT_NE(pix(x - 1, y), 0x0000);
                EXPECT_NE(pix(x + 1, y), 0x0000);
                EXPECT_NE(pix(x, y - 1), 0x0000);
                EXPECT_NE(pix(x, y + 1), 0x0000);
            }
            blue += p == 0x001F;
            if (q == 0x07E0)
                green1.insert({x, y});
        }
    // Lower limits make sure that a caption was drawn at all; without them the checks inside the
    // loop would pass on an empty cell.
    EXPECT_GT(green0.size(), 20u);
    EXPECT_GT(blue, 20);
    // "Ch:02" differs from "Ch:01" only in its last figure.
    EXPECT_NE(green0, green1);
}

// Text drawn straight into an RGB565 surface can leave a copy of its pixels
// elsewhere in the row (half a row to the right): one cell's caption, in
// either colour mode, puts its green and blue only around its place.
TEST_F(WebDirectDrawTest, ACaptionLeavesNoPixelsOutsideItsPlace)
{
    for (const std::uint8_t mode : {kDisplayModeYuv, kDisplayModeRgb}) {
        SCOPED_TRACE(int(mode));
        // The framework has already run SetUp once; this call replaces that panel, so each mode
        // begins with a fresh engine and a back buffer without the other mode's caption.
        SetUp();
        Start(mode);
        const Frame dark = FlatFrame(320, 240, 16);
        ASSERT_TRUE(m_engine->DrawLive(0, dark.bytes.data(), 0, 1));
        const QImage shot = Snapshot(Back());
        const QRect place(0, 0, 80, 30); // "Ch:01" at (4, 4) with its outline
        int inside = 0;
        // Scans the whole back buffer and not just the cell, because a stray copy may land in a
        // neighbouring cell. The picture is black, so these two colours can come from the caption
        // alone.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const std::uint16_t p = reinterpret_cast<const std::uint16_t*>(shot.constScanLine(y))[x];
                if (p != 0x07E0 && p != 0x001F)
                    continue;
                if (place.contains(x, y))
                    ++inside;
                else
                    ADD_FAILURE() << "caption colour " << std::hex << p << std::dec << " at " << x << "," << y;
            }
        EXPECT_GT(inside, 40);
        TearDown();
    }
}

TEST_F(WebDirectDrawTest, ChannelsBeyondTheFirstPageStayUndrawn)
{
    Start(kDisplayModeRgb);
    m_engine->SetSplitMode(SPLIT_6);
    // Taken after the layout change, so any difference later comes from the DrawLive calls.
    const QImage before = Snapshot(Back());
    const Frame white = FlatFrame(320, 240, 235);
    // A channel without a cell in this layout is no error: DrawLive returns true and paints
    // nothing. The white picture would show at once if it did.
    for (int channel = 6; channel < 16; ++channel)
        EXPECT_TRUE(m_engine->DrawLive(channel, white.bytes.data(), 0, 1));
    EXPECT_EQ(Snapshot(Back()), before);
    EXPECT_FALSE(m_engine->IsChannelVisible(6));
    EXPECT_TRUE(m_engine->IsChannelVisible(5));
    EXPECT_TRUE(m_engine->DrawLive(5, white.bytes.data(), 0, 1));
    // Cell 5 of SPLIT_6 starts at 1, 321 and is 211 x 158, so the offset of 100 is well inside it.
    EXPECT_EQ(Pixel(Back(), 1 + 100, 321 + 100), 0xFFFF);
}

TEST_F(WebDirectDrawTest, SwappedChannelDrawsInItsNewCellFramedWhite)
{
    Start(kDisplayModeRgb);
    m_engine->SetSplitMode(SPLIT_16);
    m_engine->SwapChannels(0, 5);
    // CellOf and ChannelIn are inverse lookups, from channel to cell and from cell to channel; a
    // swap has to change both together.
    EXPECT_EQ(m_engine->CellOf(0), 5);
    EXPECT_EQ(m_engine->ChannelIn(0), 5);
    const Frame white = FlatFrame(320, 240, 235);
    ASSERT_TRUE(m_engine->DrawLive(0, white.bytes.data(), 0, 1));
    // Cell 5 is at (161, 121), 158 x 118.
    EXPECT_EQ(Pixel(Back(), 161 + 100, 121 + 100), 0xFFFF);
    EXPECT_NE(Pixel(Back(), 1 + 100, 1 + 100), 0xFFFF);
    // The white frame surrounds cell 5; cell 0's frame is black.
    for (int x = 160; x <= 161 + 158; x += 9) {
        EXPECT_EQ(Pixel(Back(), x, 120), 0xFFFF) << x;
        EXPECT_EQ(Pixel(Back(), x, 121 + 118), 0xFFFF) << x;
    }
    EXPECT_EQ(Pixel(Back(), 160, 180), 0xFFFF);
    EXPECT_EQ(Pixel(Back(), 161 + 158, 180), 0xFFFF);
    EXPECT_EQ(Pixel(Back(), 0, 50), 0x0000);
    EXPECT_EQ(Pixel(Back(), 159, 50), 0x0000);
}

TEST_F(WebDirectDrawTest, SelectedChannelWithoutPicturesShowsNoVideoInSingleView)
{
    Start(kDisplayModeRgb);
    m_engine->SetSelectedChannel(4);
    m_engine->SetSplitMode(SPLIT_1);
    m_engine->Redraw(true);
    // The no-video picture stretched over the whole area: the grey gradient,
    // lighter at the top.
    const QImage shot = Snapshot(Back()).convertToFormat(QImage::Format_RGB32);
    // Compares points near the top and the bottom of one column. The lower limit of 100 for the
    // darker end rules out a black area.
    EXPECT_GT(qGray(shot.pixel(5, 5)), qGray(shot.pixel(5, 474)));
    EXPECT_GT(qGray(shot.pixel(5, 474)), 100);
    // Counts distinct colours on a grid of every third pixel; a plain fill would give one, a
    // gradient gives many.
    std::set<QRgb> colours;
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);
    // Once it has pictures, a redraw leaves the area black.
    m_engine->SetChannelActive(true, m_engine->CellOf(4));
    m_engine->Redraw(true);
    EXPECT_EQ(Pixel(Back(), 320, 240), 0x0000);
    // Only the selected channel draws in single view.
    const Frame white = FlatFrame(320, 240, 235);
    ASSERT_TRUE(m_engine->DrawLive(3, white.bytes.data(), 0, 1));
    EXPECT_EQ(Pixel(Back(), 320, 240), 0x0000);
    ASSERT_TRUE(m_engine->DrawLive(4, white.bytes.data(), 0, 1));
    EXPECT_EQ(Pixel(Back(), 320, 240), 0xFFFF);
}

TEST_F(WebDirectDrawTest, SettingsFileChoosesTheColourMode)
{
    platform::testing::TempFolder dir;
    const std::string path = dir / "ConfigInfo.ini";
    EXPECT_EQ(CWebDirectDraw::ReadDisplayMode(path), kDisplayModeRgb); // no file
    // Only a stored 0 selects YUV; 1, 2 and 200 all give RGB, as does a missing file. Each pass
    // overwrites the same key.
    for (std::uint8_t stored : {0, 1, 2, 200}) {
        ASSERT_TRUE(platform::WriteProfileStruct(path, "Advance", "DisplayMode",
                                                 std::as_bytes(std::span<const std::uint8_t, 1>(&stored, 1))));
        EXPECT_EQ(CWebDirectDraw::ReadDisplayMode(path), stored == 0 ? kDisplayModeYuv : kDisplayModeRgb)
            << int(stored);
    }
}

TEST_F(WebDirectDrawTest, SurfaceCreationFailuresNameTheSurface)
{
    // The condition leaves out the primary surface and matches the back buffer by its size, so
    // setup gets as far as the back buffer before it fails.
    ui::VideoFaults::failSurfaceCreation(
        [](const ui::VideoFaults::Request& r) { return !r.primary && r.width == 640 && r.height == 480; });
    // Start expects success, so this test sets the colour mode and runs the setup steps one by
    // one.
    m_engine->m_nColorMode.store(kDisplayModeRgb);
    ASSERT_TRUE(m_engine->InitDirectDraw(true));
    EXPECT_FALSE(m_engine->InitSurfaces(true, kDisplayModeRgb));
    const std::string back = "Failed to Create BackBuffer surface.\nMaybe your graphic device doesn't support RGB565 Mode.";
    EXPECT_EQ(m_engine->GetLastErrorText(), back);
    // The failure is also reported to the panel's sink, where the newest text is the last.
    ASSERT_FALSE(m_panel->sink.Texts().empty());
    EXPECT_EQ(m_panel->sink.Texts().back(), back);

    const std::string source = "Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support YUY2 Mode.";
    // The source surface failure gives the same text in both colour modes, YUY2 included.
    for (std::uint8_t mode : {kDisplayModeYuv, kDisplayModeRgb}) {
        ui::VideoFaults::failSurfaceCreation(
            [](const ui::VideoFaults::Request& r) { return !r.primary && r.width == 320 && r.height == 240; });
        EXPECT_FALSE(m_engine->InitSourceSurfaces(true, mode));
        EXPECT_EQ(m_engine->GetLastErrorText(), source) << int(mode);
        EXPECT_EQ(m_panel->sink.Texts().back(), source);
    }
    ui::VideoFaults::reset();
    ui::VideoFaults::failDeviceCreation(true);
    // The engine lets go of what the earlier steps made, so InitDirectDraw has to create the
    // device again and meets the fault.
    m_panel->ReleaseEngine();
    EXPECT_FALSE(m_engine->InitDirectDraw(true));
    EXPECT_EQ(m_engine->GetLastErrorText(), "Failed to create DirectDraw Object");
    EXPECT_FALSE(m_engine->InitSurfaces(true, kDisplayModeRgb));
    EXPECT_EQ(m_engine->GetLastErrorText(), "DirectDraw Object was not created.");
}

TEST_F(WebDirectDrawTest, LostSurfacesSkipOnePictureAndModeChangeMakesThemAgain)
{
    Start(kDisplayModeRgb);
    const Frame grey = FlatFrame(320, 240, 100);
    const Frame white = FlatFrame(320, 240, 235);
    ASSERT_TRUE(m_engine->DrawLive(0, grey.bytes.data(), 0, 1));
    ui::VideoFaults::loseSurfaces();
    EXPECT_FALSE(m_engine->DrawLive(0, white.bytes.data(), 0, 1));
    EXPECT_EQ(m_engine->GetLastErrorText(), "DirectDraw surface is lost. but restored.");
    // Column 1 is the first pixel of the cell's row, where no carry has built up yet, so grey 100
    // gives exactly 97, or 0x630C.
    EXPECT_EQ(Pixel(Back(), 1, 100), 0x630C); // the picture was skipped
    ASSERT_TRUE(m_engine->DrawLive(0, white.bytes.data(), 0, 1));
    EXPECT_EQ(Pixel(Back(), 100, 100), 0xFFFF);

    // Kept for comparing addresses only. After the mode change the engine holds a different back
    // buffer, and this pointer must not be followed.
    ui::Surface* before = m_engine->BackBuffer();
    ui::VideoFaults::changeDisplayMode();
    EXPECT_FALSE(m_engine->DrawLive(0, grey.bytes.data(), 0, 1));
    EXPECT_EQ(m_engine->GetLastErrorText(), "DirectDraw surface is lost. but restored.");
    EXPECT_NE(m_engine->BackBuffer(), before);
    ASSERT_TRUE(m_engine->DrawLive(0, grey.bytes.data(), 0, 1)) << m_engine->GetLastErrorText();
    EXPECT_EQ(Pixel(Back(), 1, 100), 0x630C);
    // The no-video picture is loaded again: a redraw fills channel 1's cell with it.
    m_engine->DrawNoPicture(1);
    EXPECT_NE(Pixel(Back(), 321 + 100, 1 + 100), 0x0000);
    // The presentation reaches the widget.
    m_engine->Present();
    EXPECT_GT(m_panel->widget.frontBuffer()->presentCount(), 0);
}

} // namespace
} // namespace lookout_test
