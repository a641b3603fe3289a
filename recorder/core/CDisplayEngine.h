#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "Channels.h"
#include "PictureSize.h"
#include "SplitLayout.h"
#include "motion/MdBlockGrid.h"
#include "recorder/core/SettingsFile.h"

class CConfigManager;
class CDeviceLayer;
namespace ui {
class Dc;
}

// One channel's motion regions in the pixels of a 320 x 240 picture.
//   0   int32      count      regions in use, 0..10
//   4   int32[10]  enabled
//   44  10 x {int32 left, top, right, bottom}
inline constexpr int kMdRegionSlots = 10;
#pragma pack(push, 1)
struct MD_REGION {
    std::int32_t count;
    std::int32_t enabled[10];
    struct {
        std::int32_t left, top, right, bottom;
    } rect[10];
};
#pragma pack(pop)
static_assert(sizeof(MD_REGION) == 204);

// The display-board motion cells: 16 channels x 12 rows x 16 columns.
inline constexpr int kBoardCellRows = 12;
inline constexpr int kBoardCellColumns = 16;

// The live-view engine. This part holds its settings, the fields other
// objects read and write (atomic where threads share them), the cell geometry
// of the split layouts with the channel order, the watched motion cells and the
// picture conversion; it answers the engine's lifecycle calls. The surfaces and
// the drawing live in the screen's engine, which derives from this one and
// implements the drawing hooks below.
//
// Keys, in save order:
//   [Display] DefScreenRes uint8 1; Caption uint8[16] 3; Search Caption
//   uint8[16] 5; Color SelectLine 0xFFFFFF, Normal 0xFFFF00, Normal Out
//   0x646464, SCH 0x8000FF, SCH Out 0x646464, MD 0xFF0000, MD Out 0x646464,
//   Rec 0x0000FF, Rec Out 0x646464 (COLORREF each); Caption Font char[50]
//   "Tahoma"; Caption Font Size int32 15; Caption Place 16 x char[32] "Place";
//   [Motion Detection] Use MD uint8[16] 0; Enable MD Region uint32[16] 0;
//   MD Sensitivity uint32[16] (0..9) 5; Small Box uint32[16] 0; Rec Time
//   uint32[16] (ms) 5000; MD Region 16 x MD_REGION 0; RD_MD Region
//   int32[16][12][16] 0;
//   [Display] Channel Mode int32 (split layout 0..7) 1.
class CDisplayEngine : public SettingsOwner<CDisplayEngine> {
public:
    CDisplayEngine();
    virtual ~CDisplayEngine();

    static std::span<const SettingKey<CDisplayEngine>> Keys();
    // Also reads [Driver] Channel.
    bool Load(const platform::ProfileFile& file);

    // The engine's start, in its order; FALSE with the error text. With the
    // display board, the board path first: its picture height by the video
    // input type, the surfaces' pitch handed to `device`.
    virtual bool PrepareBoardPath(CDeviceLayer& device);
    virtual bool CreateDirectDraw();
    virtual bool CreateSurfaces();
    virtual bool CreateSourceSurfaces();
    // The channel table and resolution codes of the general settings:
    // SetChannelFormat with display-area code 1, then the motion cell maps.
    void SetChannelTable(const CConfigManager& config);

    // Display-area code to pixels: 0 320 x 240, 1 and 3 640 x 480, 2 768 x 576,
    // 4 1280 x 960, 5 1440 x 960, 6 1440 x 1152, 7 1536 x 1152, else 640 x 480.
    static PictureDimensions DisplayAreaSize(int code);
    // Stores the enable words, resolution codes and display-area code, sets the
    // capture sizes and the cell tables, and rebuilds the source surfaces.
    void SetChannelFormat(const std::uint32_t enable[kChannelCount], const std::uint8_t resolution[kChannelCount],
                          std::uint8_t displayArea);
    // Rewrites the cell tables for the display area of m_byDisplayArea.
    void ScaleCellTables();

    // Layouts, pages, slots and selection (the window thread's).
    int GetSplitMode() const { return m_nSplitMode; }
    void SetSplitMode(int layout);
    void RestoreSplitMode();
    int GetCurrentPage() const;
    int NextScreen();
    int GetCurrentChannel() const { return m_bySelChannel; }
    void SelectChannel(int channel);
    bool IsChannelOnScreen(int channel) const;
    bool IsChannelEnabled(int channel) const;
    void SwapChannels(int a, int b);
    // The channel under the point x, y given relative to the video area whose
    // cell tables are passed (window coordinates of the layout manager).
    bool HitTestChannel(int* channel, int x, int y, const std::int32_t (&cellX)[kSplitLayoutCount][16],
                        const std::int32_t (&cellY)[kSplitLayoutCount][16],
                        const std::int32_t (&cellW)[kSplitLayoutCount][16],
                        const std::int32_t (&cellH)[kSplitLayoutCount][16]);
    // The first and one-past-last slot of the current page.
    void PageSlots(int* first, int* end) const;

    // Converts a 4:2:0 frame of the channel's capture size into YUY2 rows at
    // `pitch`; tinted where the channel records for motion in its regions.
    bool CopyFrameToSurface(int channel, std::uint8_t* memory, int pitch, const std::uint8_t* frame);
    // The two conversions alone (tint: the cells inside `regions`, by code).
    static void ConvertPlain(std::uint8_t* memory, int pitch, const std::uint8_t* frame, int width, int height);
    static void ConvertTinted(std::uint8_t* memory, int pitch, const std::uint8_t* frame, int width, int height,
                              const MD_REGION& regions, int resolutionCode);

    // The place texts and the motion regions: the window thread writes them
    // through the setters, under the lock that the capture and encode threads
    // hold while they read them through the getters (the window thread reads
    // m_strPlace and m_MdRegion as they are: only it writes them).
    void SetPlace(int channel, const std::string& text);
    std::string GetPlace(int channel) const;
    void SetRegion(int channel, const MD_REGION& region);
    MD_REGION GetRegion(int channel) const;

    // Motion zones.
    void BuildMotionCellMap(int channel);
    void BuildMotionCellMaps(const std::uint8_t* resolution = nullptr);
    void ClearMotionMaps();
    // Every one of the channel's cells (all 1,350) to `value` at once.
    void FillMotionCells(int channel, std::int32_t value);
    void SetFreeze(bool freeze) { m_nFreeze = freeze ? 1 : 0; }
    // Region-active flags, small-box modes and the channels' motion
    // recording-request bits from the loaded settings.
    void DeriveMotionState();

    // The cell tables of the back buffer: [layout][slot].
    std::int32_t m_nCellX[kSplitLayoutCount][kChannelCount] = {};
    std::int32_t m_nCellY[kSplitLayoutCount][kChannelCount] = {};
    std::int32_t m_nCellW[kSplitLayoutCount][kChannelCount] = {};
    std::int32_t m_nCellH[kSplitLayoutCount][kChannelCount] = {};
    std::atomic<std::int32_t> m_nFreeze{0};
    std::atomic<std::int32_t> m_nRebuilding{0};
    // A copy: capture threads may set the text at the same time.
    std::string GetLastErrorText() const
    {
        std::lock_guard lock(m_errorMutex);
        return m_lastError;
    }
    // The watched motion cells of every channel, built from the regions.
    const MdBlockGrid& GetMdBlockGrid() const { return m_nMdMask; }
    virtual void UpdateBoardMotionStatus();
    // The live drawing, from the capture threads and the display thread
    // (nothing is drawn here; the screen's engine draws). DrawChannel: one
    // 4:2:0 frame of a capture thread; FALSE with the error text.
    virtual bool DrawChannel(int channel, const std::uint8_t* frame, bool freeze, bool signal);
    virtual void DrawBoardFrame(std::uint32_t index, const std::uint8_t* frame);
    virtual void Present();
    virtual void RedrawSplitScreen();
    // The teardown: the board path, then the surfaces and DirectDraw.
    virtual void EndBoardPath();
    virtual void Release();

    // What the set-up pages and dialogs draw and redraw through the engine
    // (on the window thread; nothing is drawn here, the screen's engine does).
    // The whole split screen: cleared first, with the pictures.
    virtual void RedrawScreen(bool clear, bool video);
    // The display board's caption layer: empty cells, frames, captions.
    virtual void RedrawBoardScreen();
    // One channel's picture (or its substitute) at x, y of a dialog's
    // context, through the shared preview or the channel's own preview.
    virtual void DrawChannelToDC(int channel, int x, int y, int width, int height, ui::Dc& dc);
    virtual void DrawChannelPreviewToDC(int channel, int x, int y, int width, int height, ui::Dc& dc);
    // One motion region box: the frame of x, y to x + width - 1,
    // y + height - 1, when the sizes are not negative and the channel has video.
    virtual void DrawMotionBox(int x, int y, int width, int height, ui::Dc& dc, int channel);
    // The surface set, and the sixteen previews of a set-up page, made
    // (`create`) or released; FALSE when they could not be made.
    virtual bool InitSurfaces(bool create);
    virtual bool InitPreviewSurfaces(bool create);
    // The live view follows the given window (0: the owner's). The surfaces
    // present through their widget, which clips itself: nothing to bind.
    virtual void SetClipWindow(std::uintptr_t /*window*/) {}
    // The caption font face and size of the settings, and the font made from them.
    virtual void SetCaptionFont(const std::string& face, int size);

    std::uint8_t m_byDisplayArea = 1;
    std::atomic<std::uint8_t> m_byCaption[kChannelCount];
    std::uint8_t m_bySearchCaption[kChannelCount];
    std::atomic<std::uint32_t> m_crSelectLine, m_crNormal, m_crNormalOut, m_crSch, m_crSchOut, m_crMd, m_crMdOut,
        m_crRec, m_crRecOut;
    char m_szCaptionFont[50] = {};
    std::int32_t m_nCaptionFontSize = 15;
    char m_strPlace[kChannelCount][32] = {};
    std::atomic<std::uint8_t> m_byUseMd[kChannelCount] = {};
    std::atomic<std::uint32_t> m_dwEnableMdRegion[kChannelCount] = {};
    std::atomic<std::uint32_t> m_dwMdSensitivity[kChannelCount];
    std::atomic<std::uint32_t> m_dwSmallBox[kChannelCount] = {};
    std::atomic<std::uint32_t> m_dwRecTime[kChannelCount];
    MD_REGION m_MdRegion[kChannelCount] = {};
    std::int32_t m_nBoardCells[kChannelCount][kBoardCellRows][kBoardCellColumns] = {};
    std::int32_t m_nSplitMode = 1;

    // Channels and layout (the window thread's).
    std::uint32_t m_nChannelEnable[kChannelCount] = {};
    std::uint8_t m_byResolution[kChannelCount] = {};
    std::int32_t m_nSrcWidth[kChannelCount];  // capture width minus 2
    std::int32_t m_nSrcHeight[kChannelCount]; // capture height minus 2
    std::int32_t m_nPrevSplitMode = 1;
    std::uint8_t m_byPage[8] = {};
    std::uint8_t m_bySelChannel = 0;
    std::uint8_t m_byChannelSlot[kChannelCount];
    std::uint8_t m_bySlotChannel[kChannelCount];
    std::uint8_t m_byNewSelSlot = 0;
    std::atomic<std::int32_t> m_nSmallBoxMode[kChannelCount];
    std::atomic<std::int32_t> m_nRegionActive[kChannelCount] = {};

    // Shared between threads.
    std::atomic<std::int32_t> m_nFullScreen{0};
    std::atomic<std::int32_t> m_nFpsOverlay{0};
    // Live drawing paused (the search program in front); capture and
    // recording go on.
    std::atomic<bool> m_bPause{false};
    // Written by the capture threads (frames captured and recorded in the last second).
    std::atomic<std::uint8_t> m_byCaptureFps[kChannelCount] = {};
    std::atomic<std::uint8_t> m_byRecordFps[kChannelCount] = {};
    // Written by the encode threads: why the channel records now.
    std::atomic<std::uint8_t> m_byRecStatus[kChannelCount] = {};
    // Written by the drawing of each frame: the video-present word.
    std::atomic<std::int32_t> m_nVideoValid[kChannelCount] = {};
    // Written by the schedule thread and the window, read by the display.
    std::atomic<std::uint8_t> m_byScheduleMark[kChannelCount] = {};
    std::atomic<std::int32_t> m_nBoardMd[kChannelCount] = {};
    std::atomic<std::int32_t> m_nBoardMdShown[kChannelCount] = {};
    // The last recording-request byte read per channel.
    std::atomic<std::uint8_t> m_byModeCopy[kChannelCount] = {};
    // Motion results fetched from the encoders.
    MdResultGrid m_nMdResult = {};

protected:
    // Drawing hooks of the screen's engine (nothing here): the full redraw
    // after a layout, page or selection change; the selection frames after a
    // selection moved from one slot to another; the non-selected picture into a
    // slot's cell; the source surfaces made again for new capture sizes.
    virtual void RedrawAfterChange() {}
    virtual void MoveSelectionFrame(int /*oldSlot*/, int /*newSlot*/) {}
    virtual void DrawNonSelected(int /*slot*/) {}
    virtual bool MayView(int /*channel*/) const { return true; }
    virtual bool RebuildSourceSurfaces() { return true; }
    virtual bool HasBoard() const { return false; }

    void SetLastError(std::string text)
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = std::move(text);
    }

    mutable std::mutex m_errorMutex;
    mutable std::mutex m_placeRegionLock;
    std::string m_lastError = "No Error";
    MdBlockGrid m_nMdMask = {};
};
