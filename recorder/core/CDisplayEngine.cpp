/*
 * Holds the settings and shared state of a sixteen-channel live view and does the work that needs
 * no drawing. Keys() describes each stored setting, Load() reads them and derives the motion flags
 * and cell tables, and SetChannelTable() then brings in the channel formats and rebuilds the
 * motion maps. From there CopyFrameToSurface() turns incoming 4:2:0 frames into YUY2 by the stored
 * capture size, tinted or plain. Paging, selection and hit testing all rest on m_byChannelSlot and
 * m_bySlotChannel, two tables that must stay inverse to each other. Painting goes through virtual
 * hooks, which do nothing in this class.
 */
#include "recorder/core/CDisplayEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "SplitCells.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CRecordModeTable.h"

namespace {

using Key = SettingKey<CDisplayEngine>;

// Builds the key of one colour field. Member and Value are template arguments, so the lambda needs
// no capture. The values are in COLORREF order with blue in the high byte: 0x0000FF is red,
// 0xFFFF00 is cyan.
template <auto Member, std::uint32_t Value>
Key ColorKey(const char* name)
{
    return {"Display", name, FieldBytes<Member>, [](CDisplayEngine& d) { d.*Member = Value; }};
}

// Gives every element of an array field the same default. Assigning one element at a time also
// works for the arrays of std::atomic, which must not be overwritten with memset.
template <auto Member, auto Value>
void FillField(CDisplayEngine& d)
{
    std::fill(std::begin(d.*Member), std::end(d.*Member), Value);
}

} // namespace

// Each entry gives section, name, field bytes, a function that sets the default and, where the raw
// bytes need it, a check that may repair the field or refuse it. The array is a function static,
// so the returned span stays valid after the call.
std::span<const SettingKey<CDisplayEngine>> CDisplayEngine::Keys()
{
    using D = CDisplayEngine;
    static const Key keys[] = {
        {"Display", "DefScreenRes", FieldBytes<&D::m_byDisplayArea>, [](D& d) { d.m_byDisplayArea = 1; }},
        {"Display", "Caption", FieldBytes<&D::m_byCaption>, FillField<&D::m_byCaption, std::uint8_t{3}>},
        {"Display", "Search Caption", FieldBytes<&D::m_bySearchCaption>,
         FillField<&D::m_bySearchCaption, std::uint8_t{5}>},
        ColorKey<&D::m_crSelectLine, 0xFFFFFF>("Color SelectLine"),
        ColorKey<&D::m_crNormal, 0xFFFF00>("Color Normal"),
        ColorKey<&D::m_crNormalOut, 0x646464>("Color Normal Out"),
        ColorKey<&D::m_crSch, 0x8000FF>("Color SCH"),
        ColorKey<&D::m_crSchOut, 0x646464>("Color SCH Out"),
        ColorKey<&D::m_crMd, 0xFF0000>("Color MD"),
        ColorKey<&D::m_crMdOut, 0x646464>("Color MD Out"),
        ColorKey<&D::m_crRec, 0x0000FF>("Color Rec"),
        ColorKey<&D::m_crRecOut, 0x646464>("Color Rec Out"),
        {"Display", "Caption Font", FieldBytes<&D::m_szCaptionFont>,
         [](D& d) {
             std::memset(d.m_szCaptionFont, 0, sizeof(d.m_szCaptionFont));
             std::strcpy(d.m_szCaptionFont, "Tahoma");
         },
         TerminateField<&D::m_szCaptionFont>},
        {"Display", "Caption Font Size", FieldBytes<&D::m_nCaptionFontSize>, [](D& d) { d.m_nCaptionFontSize = 15; }},
        {"Display", "Caption Place", FieldBytes<&D::m_strPlace>,
         [](D& d) {
             // The whole block is zeroed first because strcpy writes just six bytes of each
             // 32-byte text; the tail would otherwise keep old bytes and be part of the stored
             // value.
             std::memset(d.m_strPlace, 0, sizeof(d.m_strPlace));
             for (auto& place : d.m_strPlace)
                 std::strcpy(place, "Place");
         },
         [](D& d) {
             // Repairs instead of refusing: a stored text that fills all 32 bytes loses its last
             // one to the terminator, and the key is still accepted.
             for (auto& place : d.m_strPlace)
                 place[sizeof(place) - 1] = '\0';
             return true;
         }},
        ZeroKey<&D::m_byUseMd>("Motion Detection", "Use MD"),
        ZeroKey<&D::m_dwEnableMdRegion>("Motion Detection", "Enable MD Region"),
        {"Motion Detection", "MD Sensitivity", FieldBytes<&D::m_dwMdSensitivity>,
         FillField<&D::m_dwMdSensitivity, 5u>,
         [](D& d) { return AllInRange<std::uint32_t>(d.m_dwMdSensitivity, 0, 9); }},
        ZeroKey<&D::m_dwSmallBox>("Motion Detection", "Small Box"),
        {"Motion Detection", "Rec Time", FieldBytes<&D::m_dwRecTime>, FillField<&D::m_dwRecTime, 5000u>},
        {"Motion Detection", "MD Region", FieldBytes<&D::m_MdRegion>, ZeroField<&D::m_MdRegion>,
         [](D& d) {
             // One channel with a count outside 0..10 is enough to refuse the regions of all
             // channels, since they are stored as a single value.
             return std::all_of(std::begin(d.m_MdRegion), std::end(d.m_MdRegion),
                                [](const MD_REGION& r) { return r.count >= 0 && r.count <= 10; });
         }},
        ZeroKey<&D::m_nBoardCells>("Motion Detection", "RD_MD Region"),
        {"Display", "Channel Mode", FieldBytes<&D::m_nSplitMode>, [](D& d) { d.m_nSplitMode = 1; },
         [](D& d) { return d.m_nSplitMode >= 0 && d.m_nSplitMode <= 7; }},
    };
    return keys;
}

CDisplayEngine::CDisplayEngine()
{
    // Has to come before the area is saved further down, so that the area put back is the one the
    // reset leaves.
    ResetSettings();
    // These start values hold until SetChannelFormat replaces them. Sizes are kept 2 less than the
    // picture, so 318 and 238 stand for 320 x 240.
    std::fill(std::begin(m_byResolution), std::end(m_byResolution), 2);
    std::fill(std::begin(m_nSrcWidth), std::end(m_nSrcWidth), 318);
    std::fill(std::begin(m_nSrcHeight), std::end(m_nSrcHeight), 238);
    std::fill(std::begin(m_nSmallBoxMode), std::end(m_nSmallBoxMode), 1);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Channel n starts in slot n in both directions, which makes the two tables inverse from
        // the start; SwapChannels keeps them so.
        m_byChannelSlot[channel] = static_cast<std::uint8_t>(channel);
        m_bySlotChannel[channel] = static_cast<std::uint8_t>(channel);
    }
    // The tables start with the 640 x 480 cells, whatever the stored area.
    const std::uint8_t area = m_byDisplayArea;
    m_byDisplayArea = 1;
    ScaleCellTables();
    m_byDisplayArea = area;
}

CDisplayEngine::~CDisplayEngine() = default;

// The resolution codes read here go to a local array and are dropped; m_byResolution keeps its
// values until SetChannelFormat. The last two calls must follow SettingsOwner::Load, because they
// work from the region, small-box and display-area fields it fills.
bool CDisplayEngine::Load(const platform::ProfileFile& file)
{
    std::uint8_t resolution[kChannelCount];
    CConfigManager::ReadChannelKeys(file, m_nChannelEnable, resolution);
    SettingsOwner::Load(file);
    DeriveMotionState();
    ScaleCellTables();
    return true;
}

// This and the next three start steps succeed without doing anything, so a caller that runs them
// in sequence gets through on this class alone.
bool CDisplayEngine::PrepareBoardPath(CDeviceLayer&)
{
    return true;
}

bool CDisplayEngine::CreateDirectDraw()
{
    return true;
}

bool CDisplayEngine::CreateSurfaces()
{
    return true;
}

bool CDisplayEngine::CreateSourceSurfaces()
{
    return true;
}

void CDisplayEngine::SetChannelTable(const CConfigManager& config)
{
    SetChannelFormat(config.m_dwChannel, config.m_byResolution, 1);
    // Must follow SetChannelFormat: the maps are built from the codes in m_byResolution, which
    // that call has just stored.
    BuildMotionCellMaps(m_byResolution);
}

PictureDimensions CDisplayEngine::DisplayAreaSize(int code)
{
    switch (code) {
    case 0: return {320, 240};
    case 2: return {768, 576};
    case 4: return {1280, 960};
    case 5: return {1440, 960};
    case 6: return {1440, 1152};
    case 7: return {1536, 1152};
    default: return {640, 480};
    }
}

void CDisplayEngine::SetChannelFormat(const std::uint32_t enable[kChannelCount],
                                      const std::uint8_t resolution[kChannelCount], std::uint8_t displayArea)
{
    std::copy(enable, enable + kChannelCount, m_nChannelEnable);
    std::copy(resolution, resolution + kChannelCount, m_byResolution);
    m_byDisplayArea = displayArea;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // A code without a known size falls back to 320 x 240, so the stored sizes are always
        // usable. A 640 x 480 channel is kept as 638 and 478, and CopyFrameToSurface adds the 2
        // back.
        const PictureDimensions size = CaptureResolutionSize(resolution[channel]).value_or(PictureDimensions{320, 240});
        m_nSrcWidth[channel] = size.width - 2;
        m_nSrcHeight[channel] = size.height - 2;
    }
    // Reads m_byDisplayArea, so it has to run after the new area code is stored above.
    ScaleCellTables();
    // Frames are refused while the source surfaces are made again; the
    // surfaces themselves wait for the blits in progress.
    m_nRebuilding = 1;
    for (auto& fps : m_byCaptureFps)
        fps = 0;
    // Runs between setting and clearing m_nRebuilding, and after the new sizes are in place, since
    // the override makes the surfaces from them.
    RebuildSourceSurfaces();
    m_nRebuilding = 0;
}

// Fills the cells of every layout, not just the current one, so switching layouts needs no
// rescaling. Only a change of m_byDisplayArea calls for another run.
void CDisplayEngine::ScaleCellTables()
{
    const PictureDimensions area = DisplayAreaSize(m_byDisplayArea);
    for (int layout = 0; layout < kSplitLayoutCount; ++layout)
        for (int slot = 0; slot < kChannelCount; ++slot) {
            const SplitCell cell = SplitCellOf(layout, slot, area.width, area.height);
            m_nCellX[layout][slot] = cell.x;
            m_nCellY[layout][slot] = cell.y;
            m_nCellW[layout][slot] = cell.w;
            m_nCellH[layout][slot] = cell.h;
        }
}

namespace {

// Stored layouts outside 0..7 were refused at load; still, never index with one.
int LayoutOf(int layout)
{
    return IsValidSplitLayout(layout) ? layout : SPLIT_4;
}

} // namespace

void CDisplayEngine::SetSplitMode(int layout)
{
    if (!IsValidSplitLayout(layout))
        return;
    // Remembers the layout being left when a single channel is opened, which is where
    // RestoreSplitMode goes back to.
    if (layout == SPLIT_1)
        m_nPrevSplitMode = m_nSplitMode;
    m_nSplitMode = layout;
    RedrawAfterChange();
}

void CDisplayEngine::RestoreSplitMode()
{
    m_nSplitMode = LayoutOf(m_nPrevSplitMode);
    RedrawAfterChange();
}

// The sixteen-cell layout shows every channel at once, so its page is 0 whatever m_byPage holds.
int CDisplayEngine::GetCurrentPage() const
{
    const int layout = LayoutOf(m_nSplitMode);
    return layout == SPLIT_16 ? 0 : m_byPage[layout];
}

// Moves on by one page, or by one channel in the single layout, where 15 wraps to 0. The
// sixteen-cell layout has nowhere to go and returns without a redraw.
int CDisplayEngine::NextScreen()
{
    const int layout = LayoutOf(m_nSplitMode);
    if (layout == SPLIT_16)
        return 0;
    if (layout == SPLIT_1) {
        SelectChannel((m_bySelChannel + 1) % kChannelCount);
        return m_byPage[SPLIT_1];
    }
    const int pages = g_nSplitPages[layout][0];
    // Comparing with >= also brings back a page number beyond the last one. With 4 pages the
    // sequence is 0, 1, 2, 3, 0.
    m_byPage[layout] = static_cast<std::uint8_t>(m_byPage[layout] >= pages - 1 ? 0 : m_byPage[layout] + 1);
    RedrawAfterChange();
    return m_byPage[layout];
}

// An invalid channel, or the one already selected, changes nothing and causes no redraw.
void CDisplayEngine::SelectChannel(int channel)
{
    if (channel < 0 || channel >= kChannelCount || channel == m_bySelChannel)
        return;
    // Read before m_bySelChannel changes, as it is the only record of which slot the frame is
    // leaving.
    const int oldSlot = m_byChannelSlot[m_bySelChannel];
    const int newSlot = m_byChannelSlot[channel];
    if (HasBoard())
        m_byNewSelSlot = static_cast<std::uint8_t>(newSlot);
    m_bySelChannel = static_cast<std::uint8_t>(channel);
    MoveSelectionFrame(oldSlot, newSlot);
}

// Limits the page to the last one of the layout and the end to the channel count, so the range
// never runs past the slot tables. With 9 cells a page, page 1 gives slots 9 up to but not
// including 16, seven slots and not nine.
void CDisplayEngine::PageSlots(int* first, int* end) const
{
    const int layout = LayoutOf(m_nSplitMode);
    const int cells = g_nSplitPages[layout][1];
    const int page = std::min<int>(m_byPage[layout], g_nSplitPages[layout][0] - 1);
    *first = page * cells;
    *end = std::min((page + 1) * cells, kChannelCount);
}

bool CDisplayEngine::IsChannelOnScreen(int channel) const
{
    // Without a display board, full-screen mode counts as no channel being on screen.
    if (channel < 0 || channel >= kChannelCount || (!HasBoard() && m_nFullScreen))
        return false;
    int first = 0, end = 0;
    PageSlots(&first, &end);
    // Compares the slot, not the channel number: after a swap, channel 0 may sit on another page.
    return first <= m_byChannelSlot[channel] && m_byChannelSlot[channel] < end;
}

bool CDisplayEngine::IsChannelEnabled(int channel) const
{
    return channel >= 0 && channel < kChannelCount && m_nChannelEnable[channel] == 1;
}

void CDisplayEngine::SwapChannels(int a, int b)
{
    if (a == b || a < 0 || b < 0 || a >= kChannelCount || b >= kChannelCount)
        return;
    const int sa = m_byChannelSlot[a], sb = m_byChannelSlot[b];
    // Called while both tables still hold the old order, so an override that looks channels up
    // sees the arrangement before the swap.
    MoveSelectionFrame(sa, sb);
    m_byChannelSlot[a] = static_cast<std::uint8_t>(sb);
    m_byChannelSlot[b] = static_cast<std::uint8_t>(sa);
    // Both directions are updated together. If channel 0 in slot 0 trades with channel 5 in slot
    // 5, slot 5 must lead to channel 0 here, or a click there would pick the wrong channel.
    m_bySlotChannel[sb] = static_cast<std::uint8_t>(a);
    m_bySlotChannel[sa] = static_cast<std::uint8_t>(b);
    // The slots are looked up again after the exchange, so the substitute picture lands in the new
    // cell of a channel that is disabled or may not be viewed.
    for (const int channel : {a, b})
        if (!IsChannelEnabled(channel) || !MayView(channel))
            DrawNonSelected(m_byChannelSlot[channel]);
}

// Works on the caller's cell tables but on this object's layout, page and slot order, so the
// tables must be laid out like m_nCellX and its companions. On a miss *channel is left untouched
// and the error text is set.
bool CDisplayEngine::HitTestChannel(int* channel, int x, int y, const std::int32_t (&cellX)[kSplitLayoutCount][16],
                                    const std::int32_t (&cellY)[kSplitLayoutCount][16],
                                    const std::int32_t (&cellW)[kSplitLayoutCount][16],
                                    const std::int32_t (&cellH)[kSplitLayoutCount][16])
{
    if (!channel) {
        SetLastError("Wrong channel pointer.");
        return false;
    }
    const int layout = LayoutOf(m_nSplitMode);
    auto inside = [&](int slot) {
        // The single layout has one cell, at index 0, for whichever channel is selected. Both
        // edges count as inside: a cell at x 0 with width 320 takes 0..319, so neighbouring cells
        // do not overlap.
        const int slotInPage = layout == SPLIT_1 ? 0 : slot;
        return cellX[layout][slotInPage] <= x && x <= cellX[layout][slotInPage] + cellW[layout][slotInPage] - 1 &&
               cellY[layout][slotInPage] <= y && y <= cellY[layout][slotInPage] + cellH[layout][slotInPage] - 1;
    };
    if (layout == SPLIT_1) {
        if (inside(0)) {
            *channel = m_bySelChannel;
            return true;
        }
    } else {
        int first = 0, end = 0;
        PageSlots(&first, &end);
        for (int slot = first; slot < end; ++slot)
            if (inside(slot)) {
                *channel = m_bySlotChannel[slot];
                return true;
            }
    }
    SetLastError("Not matched any channels");
    return false;
}

namespace {

// Row r of a 4:2:0 frame as YUY2 pairs Y [2i], P1 [c], Y [2i + 1], P2 [c] with
// chroma row r / 2; the tinted form adds tint [i] to byte 1 and 2 to byte 3.
template <bool Tinted>
void ConvertRow(std::uint8_t* memory, int pitch, const std::uint8_t* frame, int width, int height, int r,
                const std::uint8_t* tint)
{
    // Two pixels share one chroma sample and become 4 bytes, so a row fills 2 x width bytes and
    // pitch must be at least that.
    const int pairs = width / 2;
    const std::uint8_t* y = frame + r * width;
    // The chroma planes follow the luma plane, each a quarter of its size. For 320 x 240 they
    // begin at 76800 and 96000 with 160 bytes a row, and picture rows 0 and 1 both read chroma row
    // 0.
    const std::uint8_t* u = frame + width * height + (r / 2) * pairs;
    const std::uint8_t* v = frame + width * height + (width * height) / 4 + (r / 2) * pairs;
    std::uint8_t* d = memory + static_cast<std::ptrdiff_t>(r) * pitch;
    for (int i = 0; i < pairs; ++i) {
        d[4 * i + 0] = y[2 * i];
        d[4 * i + 1] = Tinted ? static_cast<std::uint8_t>(u[i] + tint[i]) : u[i];
        d[4 * i + 2] = y[2 * i + 1];
        d[4 * i + 3] = Tinted ? static_cast<std::uint8_t>(v[i] + 2) : v[i];
    }
}

} // namespace

void CDisplayEngine::ConvertPlain(std::uint8_t* memory, int pitch, const std::uint8_t* frame, int width, int height)
{
    for (int r = 0; r < height; ++r)
        ConvertRow<false>(memory, pitch, frame, width, height, r, nullptr);
}

// Regions are mapped for two resolution codes only. With another code, and outside every region, a
// tinted frame still gets the 2 added to byte 3 of each pair.
void CDisplayEngine::ConvertTinted(std::uint8_t* memory, int pitch, const std::uint8_t* frame, int width, int height,
                                   const MD_REGION& regions, int resolutionCode)
{
    const int pairs = width / 2;
    const bool mapped = resolutionCode == CR_320x240 || resolutionCode == CR_640x480;
    const bool small = resolutionCode == CR_320x240;
    // The tint of byte 1 per pair of the current row: 40 inside any enabled region.
    std::vector<std::uint8_t> tint(static_cast<std::size_t>(pairs));
    for (int r = 0; r < height; ++r) {
        std::fill(tint.begin(), tint.end(), 0);
        for (int j = 0; mapped && j < kMdRegionSlots; ++j) {
            if (!regions.enabled[j])
                continue;
            const auto& rc = regions.rect[j];
            // Regions are in 320 x 240 pixels, while the tint is indexed by pixel pair. Left 100
            // is pixel 200, pair 100, in a 640 x 480 frame, but pair 50 in a 320 x 240 one; rows
            // double only for the larger frame. Right and bottom are exclusive.
            const int left = small ? rc.left / 2 : rc.left, right = small ? rc.right / 2 : rc.right;
            const int top = small ? rc.top : 2 * rc.top, bottom = small ? rc.bottom : 2 * rc.bottom;
            if (r < top || r >= bottom)
                continue;
            // Clipped to the row, because a region may reach beyond the picture and the tint holds
            // just one entry per pair.
            for (int i = std::max(left, 0); i < std::min(right, pairs); ++i)
                tint[static_cast<std::size_t>(i)] = 40;
        }
        ConvertRow<true>(memory, pitch, frame, width, height, r, tint.data());
    }
}

// The channel must be in 0..15, as it indexes the tables directly. `memory` needs the full picture
// height in rows of `pitch` bytes, and `frame` a complete 4:2:0 picture of the channel's capture
// size.
bool CDisplayEngine::CopyFrameToSurface(int channel, std::uint8_t* memory, int pitch, const std::uint8_t* frame)
{
    if (!frame) {
        SetLastError("Wrong VideoMem pointer");
        return false;
    }
    if (!memory) {
        SetLastError("Wrong Surface pointer");
        return false;
    }
    const int width = m_nSrcWidth[channel] + 2, height = m_nSrcHeight[channel] + 2;
    // Tints only when all four hold: the channel is recording for motion in its regions, there is
    // no board, region detection is on and a region is active. GetRegion hands over a copy, so the
    // lock is not held during the conversion.
    if ((m_byRecStatus[channel] & 0x04) && !HasBoard() && m_dwEnableMdRegion[channel] == 1 && m_nRegionActive[channel])
        ConvertTinted(memory, pitch, frame, width, height, GetRegion(channel), m_byResolution[channel]);
    else
        ConvertPlain(memory, pitch, frame, width, height);
    return true;
}

// Text beyond 31 bytes is cut. The zeroing supplies the terminator, which strncpy leaves out when
// the text is too long.
void CDisplayEngine::SetPlace(int channel, const std::string& text)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    std::lock_guard lock(m_placeRegionLock);
    std::memset(m_strPlace[channel], 0, sizeof m_strPlace[channel]);
    std::strncpy(m_strPlace[channel], text.c_str(), sizeof m_strPlace[channel] - 1);
}

std::string CDisplayEngine::GetPlace(int channel) const
{
    if (channel < 0 || channel >= kChannelCount)
        return {};
    std::lock_guard lock(m_placeRegionLock);
    // Copied while the lock is held, and the length is bounded by the array, so the read stays
    // inside the field even without a terminator.
    return std::string(m_strPlace[channel], strnlen(m_strPlace[channel], sizeof m_strPlace[channel]));
}

void CDisplayEngine::SetRegion(int channel, const MD_REGION& region)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    std::lock_guard lock(m_placeRegionLock);
    m_MdRegion[channel] = region;
}

// An invalid channel yields an all-zero region set, in which no box is enabled.
MD_REGION CDisplayEngine::GetRegion(int channel) const
{
    if (channel < 0 || channel >= kChannelCount)
        return {};
    std::lock_guard lock(m_placeRegionLock);
    return m_MdRegion[channel];
}

// Marks the 8 x 8 pixel cells, 40 across and 30 down, that a channel's boxes touch. A cell holds
// its box number plus 1, so 0 means not watched; where boxes overlap, the later slot wins.
void CDisplayEngine::BuildMotionCellMap(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    const int code = m_byResolution[channel];
    // Leaves before the clearing below, so a channel with another code keeps the map it had.
    if (code != CR_320x240 && code != CR_640x480)
        return;
    const MD_REGION& regions = m_MdRegion[channel];
    std::int32_t* mask = m_nMdMask[channel];
    std::fill(mask, mask + 1200, 0);
    // Every enabled slot counts: a deleted box leaves a gap, so the count
    // (boxes in use) is not the last slot.
    for (int j = 0; j < kMdRegionSlots; ++j) {
        if (!regions.enabled[j])
            continue;
        const auto& rc = regions.rect[j];
        // min and max accept a box whose corners are stored in reverse, and both end cells are
        // included. Left 16 and right 40 give columns 2 to 5.
        const int c0 = std::min(rc.left, rc.right) / 8, c1 = std::max(rc.left, rc.right) / 8;
        const int r0 = std::min(rc.top, rc.bottom) / 8, r1 = std::max(rc.top, rc.bottom) / 8;
        // A box that reaches the picture's edge divides to one cell too many: right 320 gives
        // column 40, which would spill into the next row of the map if it were not cut to 39.
        for (int row = std::max(r0, 0); row <= std::min(r1, 29); ++row)
            for (int column = std::max(c0, 0); column <= std::min(c1, 39); ++column)
                mask[row * 40 + column] = j + 1;
    }
}

void CDisplayEngine::BuildMotionCellMaps(const std::uint8_t*)
{
    for (int channel = 0; channel < kChannelCount; ++channel)
        BuildMotionCellMap(channel);
}

// Covers the channel's whole array, including the cells past the first 1200 that
// BuildMotionCellMap writes.
void CDisplayEngine::FillMotionCells(int channel, std::int32_t value)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    std::fill(std::begin(m_nMdMask[channel]), std::end(m_nMdMask[channel]), value);
}

void CDisplayEngine::ClearMotionMaps()
{
    for (auto& row : m_nMdMask)
        std::fill(std::begin(row), std::end(row), 0);
    for (auto& row : m_nMdResult)
        for (auto& cell : row)
            cell = 0;
}

// Must run again whenever the region, board-cell or motion settings are replaced, since the flags
// it sets are copies that do not follow them.
void CDisplayEngine::DeriveMotionState()
{
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_nSmallBoxMode[channel] = m_dwSmallBox[channel] == 1 ? 2 : 1;
        const MD_REGION& regions = m_MdRegion[channel];
        bool active = false;
        for (int j = 0; j < kMdRegionSlots; ++j)
            active = active || regions.enabled[j] != 0;
        for (const auto& row : m_nBoardCells[channel])
            for (const std::int32_t cell : row)
                active = active || cell == 1;
        // Stored once from a local, so other threads never see a half-evaluated flag. A single
        // enabled box or a single board cell equal to 1 is enough.
        m_nRegionActive[channel] = active ? 1 : 0;
        // The recording-request bits of the motion settings: 0x04 motion in
        // the regions, 0x02 motion anywhere.
        CRecordModeTable& table = *CRecordModeTable::Instance();
        // Bits are cleared as well as set, so a second run also withdraws requests that the new
        // settings no longer make.
        if (m_dwEnableMdRegion[channel] == 1)
            table.SetBits(channel, 0x04);
        else
            table.ClearBits(channel, 0x04);
        if (m_byUseMd[channel] & 0x01)
            table.SetBits(channel, 0x02);
        else
            table.ClearBits(channel, 0x02);
    }
}

void CDisplayEngine::UpdateBoardMotionStatus() {}

bool CDisplayEngine::DrawChannel(int, const std::uint8_t*, bool, bool)
{
    return true;
}

void CDisplayEngine::DrawBoardFrame(std::uint32_t, const std::uint8_t*) {}

void CDisplayEngine::Present() {}

void CDisplayEngine::RedrawSplitScreen() {}
void CDisplayEngine::EndBoardPath() {}
void CDisplayEngine::Release() {}

void CDisplayEngine::RedrawScreen(bool, bool) {}
void CDisplayEngine::RedrawBoardScreen() {}
void CDisplayEngine::DrawChannelToDC(int, int, int, int, int, ui::Dc&) {}
void CDisplayEngine::DrawChannelPreviewToDC(int, int, int, int, int, ui::Dc&) {}
void CDisplayEngine::DrawMotionBox(int, int, int, int, ui::Dc&, int) {}
bool CDisplayEngine::InitSurfaces(bool)
{
    return true;
}
// Answers false even for a release, because this class has no previews; callers need an override
// to get any.
bool CDisplayEngine::InitPreviewSurfaces(bool)
{
    return false;
}
// Keeps at most 49 bytes of the face name; the zeroing beforehand guarantees the terminator and
// removes the rest of a longer old name.
void CDisplayEngine::SetCaptionFont(const std::string& face, int size)
{
    std::memset(m_szCaptionFont, 0, sizeof m_szCaptionFont);
    std::strncpy(m_szCaptionFont, face.c_str(), sizeof m_szCaptionFont - 1);
    m_nCaptionFontSize = size;
}
