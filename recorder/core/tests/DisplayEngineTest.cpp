// The display engine's geometry, channel order, picture conversion and motion
// cells: cell tables against the figures of the layouts, the conversion bytes
// against hand-made tables, and the watched cells of regions.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CRecordModeTable.h"

namespace {

// One expected cell: layout and slot index the engine's cell tables, area is the code passed to
// SetChannelFormat, and the rest is the rectangle in pixels.
struct CellCase {
    int area;
    int layout;
    int slot;
    int x, y, w, h;
};

// Written down from the layouts' figures, not from the rule.
const CellCase kCells[] = {
    // 640 x 480, four cells.
    {1, 1, 0, 1, 1, 318, 238},
    {1, 1, 1, 321, 1, 318, 238},
    {1, 1, 2, 1, 241, 318, 238},
    {1, 1, 3, 321, 241, 318, 238},
    {1, 1, 7, 321, 241, 318, 238}, // page 2 repeats page 1's cells
    // Six cells: the large one, the right column down, the bottom row leftwards.
    {1, 2, 0, 1, 1, 424, 318},
    {1, 2, 1, 427, 1, 211, 158},
    {1, 2, 2, 427, 161, 211, 158},
    {1, 2, 3, 427, 321, 211, 158},
    {1, 2, 4, 214, 321, 211, 158},
    {1, 2, 5, 1, 321, 211, 158},
    // Sixteen cells.
    {1, 7, 0, 1, 1, 158, 118},
    {1, 7, 1, 161, 1, 158, 118},
    {1, 7, 2, 321, 1, 158, 118},
    {1, 7, 3, 481, 1, 158, 118},
    {1, 7, 4, 1, 121, 158, 118},
    {1, 7, 9, 161, 241, 158, 118},
    {1, 7, 15, 481, 361, 158, 118},
    // The single view: the whole area without a border.
    {1, 0, 0, 0, 0, 640, 480},
    {1, 0, 9, 0, 0, 640, 480},
    // 1280 x 960: sixteen cells of 318 x 238; thirds of 426 pixels.
    {4, 7, 0, 1, 1, 318, 238},
    {4, 7, 1, 321, 1, 318, 238},
    {4, 7, 2, 641, 1, 318, 238},
    {4, 7, 3, 961, 1, 318, 238},
    {4, 2, 0, 1, 1, 850, 638},
    {4, 2, 1, 853, 1, 424, 318},
    {4, 0, 0, 0, 0, 1280, 960},
    // An unknown area code is 640 x 480.
    {9, 1, 1, 321, 1, 318, 238},
};

// Outside the single view each cell loses one pixel on every side. With four cells in 640 x 480 a
// cell is 320 wide, so slot 1 starts at 320 + 1 = 321 and is 320 - 2 = 318 wide. With six cells a
// third is 640 / 3 = 213 after truncation, so the large cell is 2 * 213 - 2 = 424 wide and the
// right column starts at 427.
TEST(DisplayGeometry, CellTablesFollowTheLayoutFigures)
{
    for (const CellCase& c : kCells) {
        CDisplayEngine engine;
        // Only the first element is 1, the others are zero. The cells of the other slots are still
        // computed, as the cases for slots 1 to 15 show.
        const std::uint32_t enable[kChannelCount] = {1};
        std::uint8_t codes[kChannelCount];
        std::fill(std::begin(codes), std::end(codes), 2);
        // Rebuilds the cell tables for the given area, so it must come before the tables are read.
        engine.SetChannelFormat(enable, codes, static_cast<std::uint8_t>(c.area));
        SCOPED_TRACE("area " + std::to_string(c.area) + " layout " + std::to_string(c.layout) + " slot " +
                     std::to_string(c.slot));
        EXPECT_EQ(engine.m_nCellX[c.layout][c.slot], c.x);
        EXPECT_EQ(engine.m_nCellY[c.layout][c.slot], c.y);
        EXPECT_EQ(engine.m_nCellW[c.layout][c.slot], c.w);
        EXPECT_EQ(engine.m_nCellH[c.layout][c.slot], c.h);
    }
}

TEST(DisplayGeometry, DefaultsAndCaptureSizes)
{
    // Read straight after construction, before any settings are loaded; the cell tables are
    // already filled at that point.
    CDisplayEngine engine;
    EXPECT_EQ(engine.m_nSplitMode, 1);
    EXPECT_EQ(engine.m_byDisplayArea, 1);
    EXPECT_STREQ(engine.m_szCaptionFont, "Tahoma");
    EXPECT_EQ(engine.m_nCaptionFontSize, 15);
    EXPECT_STREQ(engine.m_strPlace[15], "Place");
    EXPECT_EQ(engine.m_byCaption[0], 3);
    EXPECT_EQ(engine.m_crSelectLine, 0xFFFFFFu);
    EXPECT_EQ(engine.m_crRec, 0x0000FFu);
    EXPECT_EQ(engine.m_dwMdSensitivity[3], 5u);
    EXPECT_EQ(engine.m_dwRecTime[3], 5000u);
    EXPECT_EQ(engine.m_nCellW[1][0], 318) << "640 x 480 tables at construction";
    EXPECT_EQ(engine.GetLastErrorText(), "No Error");

    // Capture sizes minus 2 by resolution code.
    const std::uint32_t enable[kChannelCount] = {};
    // Codes 1 to 8 have a size of their own, while 0 and 9 fall back to 320 x 240. The entries
    // after the tenth are zero and are not checked.
    const std::uint8_t codes[kChannelCount] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 9};
    const int sizes[][2] = {{160, 120}, {320, 240}, {384, 288}, {640, 480}, {720, 480},
                            {720, 576}, {768, 576}, {640, 240}, {320, 240}, {320, 240}};
    engine.SetChannelFormat(enable, codes, 1);
    for (int ch = 0; ch < 10; ++ch) {
        EXPECT_EQ(engine.m_nSrcWidth[ch], sizes[ch][0] - 2) << ch;
        EXPECT_EQ(engine.m_nSrcHeight[ch], sizes[ch][1] - 2) << ch;
    }
    // The flag must be back at 0 once SetChannelFormat returns.
    EXPECT_EQ(engine.m_nRebuilding, 0);
}

// Records the drawing hooks the layout operations call.
class RecordingEngine : public CDisplayEngine {
public:
    // Holds the calls in the order they were made, so a comparison with the whole list also proves
    // that no further hook ran.
    std::vector<std::string> calls;
    // All false at first, so every channel may be viewed until a test forbids one.
    bool forbidden[kChannelCount] = {};

protected:
    // The overrides only note the call and draw nothing, so the layout operations can run without
    // a window.
    void RedrawAfterChange() override { calls.push_back("redraw"); }
    void MoveSelectionFrame(int oldSlot, int newSlot) override
    {
        calls.push_back("frame " + std::to_string(oldSlot) + "->" + std::to_string(newSlot));
    }
    void DrawNonSelected(int slot) override { calls.push_back("nonselected " + std::to_string(slot)); }
    // Indexes without a range check; the channel must lie between 0 and kChannelCount - 1.
    bool MayView(int channel) const override { return !forbidden[channel]; }
};

TEST(DisplayLayouts, SwapMovesSlotsAndSelectionFrame)
{
    RecordingEngine engine;
    std::fill(std::begin(engine.m_nChannelEnable), std::end(engine.m_nChannelEnable), 1u);
    engine.forbidden[1] = true;
    // Slot to channel and channel to slot are two tables that must stay inverse to each other, so
    // a swap has to change both. The selection follows its channel: channel 0 moves from slot 0 to
    // slot 1, and the frame moves with it.
    engine.SwapChannels(0, 1);
    EXPECT_EQ(engine.m_bySlotChannel[0], 1);
    EXPECT_EQ(engine.m_bySlotChannel[1], 0);
    EXPECT_EQ(engine.m_byChannelSlot[0], 1);
    EXPECT_EQ(engine.m_byChannelSlot[1], 0);
    // Frame of slot 0 black, slot 1 selected; the forbidden channel 2 gets
    // the non-selected picture in its new cell 0.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"frame 0->1", "nonselected 0"}));

    engine.calls.clear();
    // Swapping a channel with itself must not cause any drawing.
    engine.SwapChannels(3, 3);
    EXPECT_TRUE(engine.calls.empty());

    // Hit test on the engine's own 640 x 480 tables (a video area at 0, 0).
    int channel = -1;
    // The answer is a channel, not a slot: after the swap above, the first cell holds channel 1.
    EXPECT_TRUE(engine.HitTestChannel(&channel, 1, 1, engine.m_nCellX, engine.m_nCellY, engine.m_nCellW,
                                      engine.m_nCellH));
    EXPECT_EQ(channel, 1);
    // The last pixel inside slot 1: it starts at 321 and is 318 wide, so it ends at 321 + 318 - 1
    // = 638; from row 1 with 238 rows it ends at row 238.
    EXPECT_TRUE(engine.HitTestChannel(&channel, 638, 238, engine.m_nCellX, engine.m_nCellY, engine.m_nCellW,
                                      engine.m_nCellH));
    EXPECT_EQ(channel, 0);
    // Points on the borders: columns 319 and 320 lie between cells ending at 318 and starting at
    // 321, rows 239 and 240 likewise between 238 and 241, and 0, 0 is on the outer edge.
    for (const auto& gap : {std::array<int, 2>{319, 100}, {320, 100}, {100, 239}, {100, 240}, {0, 0}}) {
        EXPECT_FALSE(engine.HitTestChannel(&channel, gap[0], gap[1], engine.m_nCellX, engine.m_nCellY,
                                           engine.m_nCellW, engine.m_nCellH));
        EXPECT_EQ(engine.GetLastErrorText(), "Not matched any channels");
    }
    EXPECT_FALSE(engine.HitTestChannel(nullptr, 1, 1, engine.m_nCellX, engine.m_nCellY, engine.m_nCellW,
                                       engine.m_nCellH));
    EXPECT_EQ(engine.GetLastErrorText(), "Wrong channel pointer.");
}

TEST(DisplayLayouts, PagesAndNextScreen)
{
    RecordingEngine engine;
    engine.SetSplitMode(SPLIT_13);
    int first = 0, end = 0;
    // Gives a half-open range: first is on the page, end is one past its last slot.
    engine.PageSlots(&first, &end);
    EXPECT_EQ(end - first, 13);
    EXPECT_EQ(engine.NextScreen(), 1);
    engine.PageSlots(&first, &end);
    // The last page is cut off at the sixteenth slot, so with thirteen cells page 1 holds just
    // slots 13, 14 and 15.
    EXPECT_EQ(first, 13);
    EXPECT_EQ(end, 16);
    EXPECT_TRUE(engine.IsChannelOnScreen(14));
    EXPECT_FALSE(engine.IsChannelOnScreen(0));
    // After the last page NextScreen wraps to page 0, which is also where the six-cell steps below
    // begin.
    EXPECT_EQ(engine.NextScreen(), 0);

    engine.SetSplitMode(SPLIT_6);
    engine.NextScreen();
    EXPECT_EQ(engine.NextScreen(), 2);
    engine.PageSlots(&first, &end);
    // Page 2 starts at 2 * 6 = 12 and would run to 18, but ends at 16.
    EXPECT_EQ(first, 12);
    EXPECT_EQ(end, 16);

    engine.SetSplitMode(SPLIT_16);
    // Sixteen cells fit on one page, so the next page is the same one.
    EXPECT_EQ(engine.NextScreen(), 0);
    EXPECT_EQ(engine.GetCurrentPage(), 0);

    // The single view remembers the layout; after channel 16 comes channel 1.
    engine.SetSplitMode(SPLIT_1);
    engine.SelectChannel(15);
    EXPECT_EQ(engine.GetCurrentChannel(), 15);
    // In the single view NextScreen advances the channel instead of a page.
    engine.NextScreen();
    EXPECT_EQ(engine.GetCurrentChannel(), 0);
    // Returns to the layout that was active before SPLIT_1 was set.
    engine.RestoreSplitMode();
    EXPECT_EQ(engine.GetSplitMode(), SPLIT_16);

    engine.m_nFullScreen = 1;
    EXPECT_FALSE(engine.IsChannelOnScreen(0)) << "full screen without a board";
}

// A 4 x 4 frame: Y 1..16, P1 and P2 of 2 x 2.
std::vector<std::uint8_t> SmallFrame()
{
    // 16 bytes of Y are followed by two planes of 4 bytes, because one P1 and one P2 value serve a
    // block of 2 x 2 pixels.
    std::vector<std::uint8_t> frame(24);
    for (int k = 0; k < 16; ++k)
        frame[k] = static_cast<std::uint8_t>(k + 1);
    const std::uint8_t p1[] = {230, 101, 102, 103}, p2[] = {255, 201, 202, 203};
    std::memcpy(&frame[16], p1, 4);
    std::memcpy(&frame[20], p2, 4);
    return frame;
}

TEST(DisplayConversion, PlainAndTintedBytes)
{
    const std::vector<std::uint8_t> frame = SmallFrame();
    constexpr int kPitch = 10; // 8 bytes of pixels and two untouched
    // Two pixels become four bytes in the order Y, P1, Y, P2. Rows 0 and 1 share the first row of
    // each plane, rows 2 and 3 the second.
    const std::uint8_t plain[4][8] = {
        {1, 230, 2, 255, 3, 101, 4, 201},
        {5, 230, 6, 255, 7, 101, 8, 201},
        {9, 102, 10, 202, 11, 103, 12, 203},
        {13, 102, 14, 202, 15, 103, 16, 203},
    };
    // Region 0, 0, 2, 2 at code 2: pair 0 of rows 0 and 1; 230 + 40 and 255 + 2 wrap.
    const std::uint8_t tinted[4][8] = {
        {1, 14, 2, 1, 3, 101, 4, 203},
        {5, 14, 6, 1, 7, 101, 8, 203},
        {9, 102, 10, 204, 11, 103, 12, 205},
        {13, 102, 14, 204, 15, 103, 16, 205},
    };
    // The filler shows whether a row writes beyond its 8 pixel bytes into the rest of the pitch.
    std::vector<std::uint8_t> out(4 * kPitch, 0xEE);
    CDisplayEngine::ConvertPlain(out.data(), kPitch, frame.data(), 4, 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(0, std::memcmp(&out[r * kPitch], plain[r], 8)) << "row " << r;
        EXPECT_EQ(out[r * kPitch + 8], 0xEE);
    }

    MD_REGION regions = {};
    regions.count = 3;
    regions.enabled[0] = 1;
    regions.rect[0] = {0, 0, 2, 2};
    regions.enabled[1] = 1;
    regions.rect[1] = {0, 0, 2, 1}; // inside region 1: tinted once, not twice
    regions.enabled[2] = 0;
    // Covers the whole picture but is disabled; if the flag were ignored, every P1 byte would be
    // tinted.
    regions.rect[2] = {0, 0, 320, 240};
    // Filled again so that bytes left by the plain conversion cannot pass for tinted output.
    std::fill(out.begin(), out.end(), 0xEE);
    // P1 gets + 40 only inside an enabled region: 230 + 40 = 270 is stored as 14 in a byte. P2
    // gets + 2 over the whole picture, inside a region or not, so 255 becomes 1 and 201 becomes
    // 203.
    CDisplayEngine::ConvertTinted(out.data(), kPitch, frame.data(), 4, 4, regions, 2);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(0, std::memcmp(&out[r * kPitch], tinted[r], 8)) << "row " << r;

    // Code 4: left <= i < right, 2 top <= r < 2 bottom; region 1, 0, 2, 1 is pair 1 of rows 0, 1.
    regions.count = 1;
    regions.enabled[1] = 0;
    regions.rect[0] = {1, 0, 2, 1};
    // Pair 0 lies left of the region and keeps 230; pair 1 becomes 101 + 40 = 141 in rows 0 and 1,
    // and row 2 is already below the region.
    CDisplayEngine::ConvertTinted(out.data(), kPitch, frame.data(), 4, 4, regions, 4);
    EXPECT_EQ(out[1], 230);
    EXPECT_EQ(out[5], 141);
    EXPECT_EQ(out[kPitch + 5], 141);
    EXPECT_EQ(out[2 * kPitch + 5], 103);
    // Other codes: only the +2.
    CDisplayEngine::ConvertTinted(out.data(), kPitch, frame.data(), 4, 4, regions, 8);
    EXPECT_EQ(out[5], 101);
    EXPECT_EQ(out[7], 203);
    // A deleted box leaves a gap: the one box left in slot 1 still tints.
    regions.enabled[0] = 0;
    // The count is still 1 while the box sits at index 1, so a scan of only the first count
    // entries would miss it.
    regions.enabled[1] = 1;
    regions.rect[1] = {1, 0, 2, 1};
    CDisplayEngine::ConvertTinted(out.data(), kPitch, frame.data(), 4, 4, regions, 4);
    EXPECT_EQ(out[1], 230);
    EXPECT_EQ(out[5], 141);
}

TEST(DisplayConversion, TintOnlyWhileRecordingForRegionMotion)
{
    CDisplayEngine engine;
    // One byte of Y per pixel plus two quarter-size planes, 320 * 240 * 3 / 2 = 115200 bytes: Y is
    // 16 and both planes are 128.
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2, 16);
    std::fill(frame.begin() + 320 * 240, frame.end(), 128);
    std::vector<std::uint8_t> out(640 * 240);
    engine.m_byResolution[0] = 2;
    engine.m_MdRegion[0].count = 1;
    engine.m_MdRegion[0].enabled[0] = 1;
    engine.m_MdRegion[0].rect[0] = {0, 0, 320, 240};
    // Works out m_nRegionActive from the regions, so it has to run after they are set and before a
    // frame is copied.
    engine.DeriveMotionState();
    ASSERT_EQ(engine.m_nRegionActive[0], 1);
    struct Case {
        std::uint8_t status;
        std::uint32_t enable;
        bool tinted;
    };
    // Tinting needs status bit 0x04 and the channel's region switch together; bit 0x02 neither
    // causes nor prevents it, as the status 0x06 shows.
    for (const Case c : {Case{0x04, 1, true}, Case{0x02, 1, false}, Case{0x04, 0, false}, Case{0x06, 1, true}}) {
        engine.m_byRecStatus[0] = c.status;
        engine.m_dwEnableMdRegion[0] = c.enable;
        ASSERT_TRUE(engine.CopyFrameToSurface(0, out.data(), 640, frame.data()));
        // Tinted gives 128 + 40 = 168 and 128 + 2 = 130. Without tint even the + 2 is absent, so
        // the plain conversion was used.
        EXPECT_EQ(out[1], c.tinted ? 168 : 128) << int(c.status);
        EXPECT_EQ(out[3], c.tinted ? 130 : 128) << int(c.status);
    }
    EXPECT_FALSE(engine.CopyFrameToSurface(0, out.data(), 640, nullptr));
    EXPECT_EQ(engine.GetLastErrorText(), "Wrong VideoMem pointer");
    EXPECT_FALSE(engine.CopyFrameToSurface(0, nullptr, 640, frame.data()));
    EXPECT_EQ(engine.GetLastErrorText(), "Wrong Surface pointer");
}

// Counts the non-zero cells of a channel's map. The cells hold region numbers, so they are
// compared with zero rather than added up. The map is 40 columns by 30 rows of 8 x 8 pixels.
int Watched(const CDisplayEngine& engine, int channel)
{
    int n = 0;
    for (int i = 0; i < 1200; ++i)
        n += engine.GetMdBlockGrid()[channel][i] != 0;
    return n;
}

TEST(DisplayMotion, CellMapsFromRegions)
{
    CDisplayEngine engine;
    auto setRegion = [&](int ch, int j, int l, int t, int r, int b) {
        // The count grows to cover index j and never shrinks, so setting region 4 after region 1
        // leaves disabled gaps that the map building has to skip.
        engine.m_MdRegion[ch].count = std::max(engine.m_MdRegion[ch].count, j + 1);
        engine.m_MdRegion[ch].enabled[j] = 1;
        engine.m_MdRegion[ch].rect[j] = {l, t, r, b};
    };
    std::fill(std::begin(engine.m_byResolution), std::end(engine.m_byResolution), 2);
    setRegion(0, 0, 0, 0, 7, 7);
    setRegion(1, 0, 0, 0, 320, 240);
    setRegion(2, 0, 100, 80, 20, 16);   // bottom right to top left
    setRegion(3, 0, 20, 16, 100, 80);
    setRegion(4, 1, 0, 0, 80, 80);      // region 2
    setRegion(4, 4, 40, 40, 160, 160);  // region 5 over it
    setRegion(5, 0, 0, 0, 320, 240);
    engine.m_byResolution[5] = 8;       // 640 x 240: no map
    engine.m_byResolution[6] = 4;
    setRegion(6, 0, 0, 0, 7, 7);
    // Reads the resolutions and regions as they stand now, so all of them must be set before this
    // call.
    engine.BuildMotionCellMaps();

    EXPECT_EQ(Watched(engine, 0), 1);
    EXPECT_EQ(engine.GetMdBlockGrid()[0][0], 1);
    EXPECT_EQ(Watched(engine, 1), 1200);
    EXPECT_EQ(engine.GetMdBlockGrid()[1][1200], 0) << "entries past 1,200 untouched";
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(engine.GetMdBlockGrid()[2][i], engine.GetMdBlockGrid()[3][i]) << i;
    // Both ends are included: 20 / 8 = 2 to 100 / 8 = 12 makes 11 columns, 16 / 8 = 2 to 80 / 8 =
    // 10 makes 9 rows.
    EXPECT_EQ(Watched(engine, 2), 11 * 9); // columns 2..12, rows 2..10
    // A cell holds the region's index plus 1, since 0 means not watched; the region at index 1
    // therefore writes 2.
    EXPECT_EQ(engine.GetMdBlockGrid()[4][0], 2);
    // Where regions overlap, the one with the higher index overwrites the other.
    EXPECT_EQ(engine.GetMdBlockGrid()[4][5 * 40 + 5], 5);  // overlap
    EXPECT_EQ(engine.GetMdBlockGrid()[4][10 * 40 + 10], 5); // both reach cell 10, 10
    EXPECT_EQ(engine.GetMdBlockGrid()[4][20 * 40 + 20], 5);
    EXPECT_EQ(Watched(engine, 5), 0);
    EXPECT_EQ(Watched(engine, 6), 1);

    engine.ClearMotionMaps();
    EXPECT_EQ(Watched(engine, 1), 0);
}

TEST(DisplayMotion, UnsafeRegionCountsAreBounded)
{
    CDisplayEngine engine;
    engine.m_byResolution[0] = 2;
    // The count is far above what the region arrays hold; the scan must stay within them and still
    // reach index 9.
    engine.m_MdRegion[0].count = 1000;
    engine.m_MdRegion[0].enabled[9] = 1;
    // Reaches beyond the picture on all sides and is clipped to the 40 x 30 map, so all 1200 cells
    // are watched and hold 9 + 1 = 10.
    engine.m_MdRegion[0].rect[9] = {-50, -50, 5000, 5000};
    engine.BuildMotionCellMap(0);
    EXPECT_EQ(Watched(engine, 0), 1200);
    EXPECT_EQ(engine.GetMdBlockGrid()[0][1199], 10);
    engine.m_dwSmallBox[0] = 1;
    engine.m_dwEnableMdRegion[0] = 1;
    engine.m_byUseMd[1] = 1;
    // Bits 0x02 and 0x04 are set on a channel that uses no motion recording, so DeriveMotionState
    // has to clear them: 0x47 without 0x06 is 0x41.
    CRecordModeTable::Instance()->SetMode(2, 0x47);
    // Writes its result to the engine and also to the shared mode table: channel 0 with region
    // motion gets 0x04, channel 1 with plain motion gets 0x02.
    engine.DeriveMotionState();
    EXPECT_EQ(engine.m_nSmallBoxMode[0], 2);
    EXPECT_EQ(engine.m_nSmallBoxMode[1], 1);
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(0), 0x04);
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(1), 0x02);
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(2), 0x41) << "other bits kept";
    // The table is one shared instance; destroying it keeps the modes set here from reaching later
    // tests.
    CRecordModeTable::Destroy();
}

} // namespace

namespace {

TEST(DisplaySettings, AreaCodeOneAfterTheChannelTableAndChannelDefault)
{
    const std::string path = ::testing::TempDir() + "display-settings.ini";
    // Removes a file left by an earlier run, since the first load must find none.
    std::remove(path.c_str());
    CDisplayEngine loaded;
    ASSERT_TRUE(loaded.LoadConfig(path)); // no file: every default
    EXPECT_EQ(loaded.m_nChannelEnable[0], 1u) << "without [Driver] Channel only channel 1";
    for (int ch = 1; ch < kChannelCount; ++ch)
        EXPECT_EQ(loaded.m_nChannelEnable[ch], 0u) << ch;

    CDisplayEngine engine;
    engine.m_byDisplayArea = 4;
    engine.ScaleCellTables();
    // Sixteen cells are four in a row: 1280 / 4 - 2 = 318. After the reset to area 1 below it is
    // 640 / 4 - 2 = 158.
    EXPECT_EQ(engine.m_nCellW[7][0], 318);
    CConfigManager config(path);
    // Must reset the area code and rescale the cell tables as well; otherwise the width would
    // still belong to the larger area.
    engine.SetChannelTable(config);
    EXPECT_EQ(engine.m_byDisplayArea, 1);
    EXPECT_EQ(engine.m_nCellW[7][0], 158);
    ASSERT_TRUE(engine.SaveConfig(path));
    CDisplayEngine again;
    // Set to another value first, so that the 1 checked below can only come from LoadConfig.
    again.m_byDisplayArea = 7;
    ASSERT_TRUE(again.LoadConfig(path));
    EXPECT_EQ(again.m_byDisplayArea, 1);
    std::remove(path.c_str());
}

} // namespace
