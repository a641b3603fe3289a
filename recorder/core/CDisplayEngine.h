#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "Channels.h"
#include "motion/MdBlockGrid.h"
#include "recorder/core/SettingsFile.h"

class CConfigManager;

// One channel's motion regions in the pixels of a 320 x 240 picture.
//   0   int32      count      regions in use, 0..10
//   4   int32[10]  enabled
//   44  10 x {int32 left, top, right, bottom}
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

// The live-view engine. Here it holds its settings and the fields other
// objects read and write (atomic where threads share them), and answers the
// engine's lifecycle calls; surfaces and drawing come with the display.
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

    // The engine's start, in its order; FALSE with the error text.
    virtual bool PrepareBoardPath();
    virtual bool CreateDirectDraw();
    virtual bool CreateSurfaces();
    virtual bool CreateSourceSurfaces();
    // The channel table and resolution codes of the general settings.
    void SetChannelTable(const CConfigManager& config);
    const std::string& GetLastErrorText() const { return m_lastError; }
    // The watched motion cells of every channel, built from the regions.
    const MdBlockGrid& GetMdBlockGrid() const { return m_nMdMask; }
    virtual void UpdateBoardMotionStatus();
    // The live drawing, from the capture threads and the display thread.
    // Nothing is drawn yet.
    virtual void DrawChannel(int channel, const std::uint8_t* frame, bool freeze, bool signal);
    virtual void DrawBoardFrame(std::uint32_t index, const std::uint8_t* frame);
    virtual void Present();
    virtual void RedrawSplitScreen();
    // The teardown: the board path, then the surfaces and DirectDraw.
    virtual void EndBoardPath();
    virtual void Release();

    std::uint8_t m_byDisplayArea = 1;
    std::uint8_t m_byCaption[kChannelCount];
    std::uint8_t m_bySearchCaption[kChannelCount];
    std::uint32_t m_crSelectLine, m_crNormal, m_crNormalOut, m_crSch, m_crSchOut, m_crMd, m_crMdOut, m_crRec,
        m_crRecOut;
    char m_szCaptionFont[50] = {};
    std::int32_t m_nCaptionFontSize = 15;
    char m_strPlace[kChannelCount][32] = {};
    std::uint8_t m_byUseMd[kChannelCount] = {};
    std::uint32_t m_dwEnableMdRegion[kChannelCount] = {};
    std::uint32_t m_dwMdSensitivity[kChannelCount];
    std::uint32_t m_dwSmallBox[kChannelCount] = {};
    std::uint32_t m_dwRecTime[kChannelCount];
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
    std::int32_t m_nSmallBoxMode[kChannelCount];
    std::int32_t m_nRegionActive[kChannelCount] = {};

    // Shared between threads.
    std::atomic<std::int32_t> m_nFullScreen{0};
    std::atomic<std::int32_t> m_nFpsOverlay{0};
    // Live drawing paused (the search program in front); capture and
    // recording go on.
    std::atomic<bool> m_bPause{false};
    // Frozen: no motion boxes over the kept pictures.
    std::atomic<bool> m_bFreeze{false};
    void SetFreeze(bool freeze) { m_bFreeze = freeze; }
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
    std::string m_lastError = "No Error";
    MdBlockGrid m_nMdMask = {};
};
