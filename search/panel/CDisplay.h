#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <QFont>
#include <QPointer>

#include "SplitLayout.h"
#include "ui/Color.h"
#include "ui/Rect.h"
#include "ui/Surface.h"
#include "ui/VideoWidget.h"

class CCoordinateManager;
class QWidget;
namespace ui {
class PrimarySurface;
class VideoDevice;
} // namespace ui

// One channel's zoom: the level (0 off, at most 30), the last point zoomed at
// and the shown part of the picture, all in picture pixels.
struct ZOOM_INFO {
    std::int32_t nLevel = 0;
    std::int32_t nLastX = 0;
    std::int32_t nLastY = 0;
    ui::Rect rcZoom;
};

// The playback display of the search panel. Each channel's decoded 4:2:0
// picture (luma, Cb, Cr planes) is converted into the channel's source
// surface (YUY2, or RGB565 in RGB mode) and blitted into the channel's cell of
// a 640 x 480 RGB565 back buffer laid out by the split layout, or centred and
// scaled in the single view. The display draws the captions, the selection
// frame and the no-video picture, swaps channels between cells, zooms each
// channel, maps window points to channels and copies a channel's picture out
// for still images. Present puts the back buffer on the video widget, which
// lies over the layout manager's video rectangle of the panel window.
//
// Life cycle calls and the operations named "Init..." answer 1 on success and
// 0 with the last-error text set. The window thread, the decode thread and the
// presentation thread call in at once: every surface serialises its own
// operations, and SetChannelFormat rebuilds the source surfaces under the
// paused flag, waiting for drawings in progress to end.
class CDisplay {
public:
    // Display areas of the display modes 0..5 (this program uses mode 0).
    static constexpr int kDisplayModeCount = 6;
    static constexpr int kDisplayWidths[kDisplayModeCount] = {640, 768, 1280, 1440, 1440, 1536};
    static constexpr int kDisplayHeights[kDisplayModeCount] = {480, 576, 960, 960, 1152, 1152};
    static constexpr int kMaxZoomLevel = 30;
    // Zoom kinds of the single view: one half, two thirds, five sixths, whole.
    static constexpr int kZoomKindCount = 4;
    // The no-video and still-copy pictures.
    static constexpr int kStillWidth = 320;
    static constexpr int kStillHeight = 240;
    // Bytes of a still copy: 240 rows of 640 bytes of YUY2.
    static constexpr int kStillBytes = kStillWidth * 2 * kStillHeight;
    static constexpr int kNoVideoBitmapId = 469;
    static constexpr const char* kNoVideoFile = "Logo/logo0.bmp";

    // Colours of the texts that have no setting.
    static constexpr COLORREF kAudioShadow = 0x646464;
    static constexpr COLORREF kAudioText = 0x00FFFF;
    static constexpr COLORREF kTimeShadow = 0x000014;
    static constexpr COLORREF kTimeText = 0x00FF00;
    static constexpr COLORREF kWmIntactShadow = 0x000014;
    static constexpr COLORREF kWmIntactText = 0x00FF00;
    static constexpr COLORREF kWmAlteredShadow = 0x001400;
    static constexpr COLORREF kWmAlteredText = 0x0000FF;
    // Defaults of the [Display] settings.
    static constexpr COLORREF kDefaultSelectLine = 0xFFFFFF;
    static constexpr COLORREF kDefaultNormal = 0xFFFF00;
    static constexpr COLORREF kDefaultNormalOut = 0x646464;
    static constexpr std::uint8_t kDefaultCaptionFlags = 5;
    static constexpr int kDefaultFontSize = 15;
    static constexpr int kDefaultSplitMode = SPLIT_4;
    // Caption flag bits.
    static constexpr std::uint8_t kCaptionTime = 1;
    static constexpr std::uint8_t kCaptionChannel = 4;

    // `window`: the panel window the video widget is made in; `layout`: its
    // layout manager (video rectangle and window cells); `centred`: the single
    // view draws centred and scaled (1 in this program).
    CDisplay(QWidget* window, CCoordinateManager* layout, std::uint8_t centred);
    virtual ~CDisplay();
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    // Life cycle (1 makes, 0 releases), in this order up and the reverse down.
    int InitDirectDraw(int on);
    int InitSurfaces(int on);
    int InitSourceSurfaces(int on);
    // No overlay exists: clears the overlay flag and answers 0 (a warning).
    int InitOverlay();
    // Reads the [Display] keys of the settings file, makes the caption font
    // and sets display mode 0 with its cells.
    int LoadConfig(const std::string& settingsFile);
    // Channel flags and resolution codes of the 16 channels and the display
    // mode: the cells are rebuilt and the source surfaces made again.
    int SetChannelFormat(const std::int32_t flags[16], const std::int32_t resolution[16], int displayMode);
    std::string GetLastError() const;

    // Picture size of a resolution code: 3 384 x 288, 4 640 x 480,
    // 5 720 x 480, 6 720 x 576, 7 768 x 576, any other 320 x 240.
    static void PictureSizeOf(int resolution, int* width, int* height);

    // Layout, pages and selection.
    void SetSplitMode(int layout);
    void RestoreSplitMode();
    int GetSplitMode() const { return m_nSplitMode.load(); }
    int GetPage() const;
    void NextPage();
    void SelectChannel(int channel);
    int GetSelectedChannel() const { return m_bySelChannel.load(); }
    int IsSelectedOnPage() const;
    // Whether the channel's texts and picture show: its cell is on the
    // current page (split), or it is the selected channel (single view).
    int IsChannelShown(int channel) const;
    void SetPictureFlags(int value);
    void SetPictureFlag(int channel, int value);
    int GetPictureFlag(int channel) const;
    void SwapChannels(int a, int b);
    // The channel under a point of the panel window: 1 and the channel, or
    // 0 with "Not matched any channels" ("Wrong channel pointer." without
    // `channel`).
    int HitTest(int x, int y, int* channel);
    int CellOfChannel(int channel) const;
    int ChannelOfCell(int cell) const;
    // The back-buffer rectangle of a cell (0..15) in the current layout.
    ui::Rect CellRect(int cell) const;

    // Drawing.
    int DrawChannelImage(int channel, const std::uint8_t* frame);
    int DrawImageToCell(int channel, const std::uint8_t* frame, int cell);
    void DrawNoVideo(int channel);
    void ResetChannelImage(int channel);
    void RedrawScreen(int clear);
    void RefreshImages();
    void RefreshImagesCleared();
    // Texts at the channel's cell, drawn only when the channel is shown.
    // The channel number ("CH: %2d" as the caller formats it), with "AUD"
    // beside it when `audio`.
    void DrawChannelNumber(int channel, const char* text, int audio);
    void DrawCaptionText(int channel, const char* text);
    void DrawTimeText(int channel, const char* text);
    // "WM" in the verdict's colours, when the channel's picture flag is 1.
    void DrawWatermarkLabel(int channel, int intact);
    // The back buffer onto the video widget.
    void Present();

    // Zoom, in picture pixels of the channel.
    void ClearZoom(int channel, int all);
    // The channel under the point with its zoom cleared; -1 when none.
    int BeginZoom(int x, int y);
    int Zoom(int x, int y, int in);
    int PanZoom(int x, int y, int dx, int dy);
    ZOOM_INFO GetZoom(int channel) const;
    void SetZoomKind(int kind) { m_nZoomKind.store(kind < 0 || kind >= kZoomKindCount ? 0 : kind); }
    int GetZoomKind() const { return m_nZoomKind.load(); }
    // The channel's picture as 320 x 240 YUY2 (kStillBytes) for still images.
    int CopyChannelImage(int channel, std::uint8_t* output);

    // Settings and modes.
    std::uint8_t GetCaptionFlags() const;
    // Source surfaces in RGB565 (set before InitSourceSurfaces).
    void SetRgbMode(bool rgb) { m_bRgbMode.store(rgb ? 1 : 0); }
    bool IsRgbMode() const { return m_bRgbMode.load() != 0; }
    bool IsPaused() const { return m_bPaused.load() != 0; }
    int PictureWidth(int channel) const { return m_nSrcWidth[channel & 15].load() + 2; }
    int PictureHeight(int channel) const { return m_nSrcHeight[channel & 15].load() + 2; }
    // The install folder (ending with '/'), whose "Logo/logo0.bmp" replaces
    // the built-in no-video picture. Set before InitSurfaces.
    void SetInstallFolder(std::string folder) { m_strInstallFolder = std::move(folder); }
    // Places the video widget over the layout manager's video rectangle again
    // (after the panel moved or resized). Window thread.
    void UpdateVideoRect();

    // The surfaces (tests read their pixels); null when not made.
    ui::Surface* BackBuffer() { return m_pBackBuffer.get(); }
    ui::Surface* SourceSurface(int channel) { return m_pSource[channel & 15].get(); }
    ui::Surface* NoVideoSurface() { return m_pNoVideo.get(); }
    ui::VideoWidget* VideoWidget() { return m_pVideoWidget; }

    // [Display] settings as loaded (LoadConfig writes them while no drawing runs).
    COLORREF m_crSelectLine = kDefaultSelectLine;
    COLORREF m_crNormal = kDefaultNormal;
    COLORREF m_crNormalOut = kDefaultNormalOut;
    std::uint8_t m_byCaption[16] = {kDefaultCaptionFlags};
    char m_szCaptionFont[50] = "Tahoma";
    std::int32_t m_nCaptionFontSize = kDefaultFontSize;

private:
    using SharedLock = std::shared_lock<std::shared_mutex>;
    using ExclusiveLock = std::unique_lock<std::shared_mutex>;

    void SetLastError(std::string text);
    // Takes the surfaces for a picture's drawing: false, with the text, while
    // paused or without a back buffer.
    bool BeginDrawing(SharedLock& lock);
    bool IsCellOnPage(int cell) const;
    // Cells of the current page: [first, end).
    void PageCells(int* first, int* end) const;
    void BuildCells(int displayMode);
    std::unique_ptr<ui::Surface> Make(ui::PixelFormat format, int width, int height, bool keyed, const char* failure);
    // Under the surface lock (shared or exclusive).
    ui::Rect SourceRect(int channel) const;
    void BlitToCell(int channel, int cell);
    void BlitSurfaceToCell(ui::Surface& source, const ui::Rect& sourceRect, int cell);
    void DrawCentred(int channel);
    void DrawNoVideoAt(const ui::Rect& cell);
    void FrameCell(int cell, COLORREF color);
    // The rectangle of the channel's texts when they show (false otherwise).
    bool TextCell(int channel, ui::Rect* cell) const;
    void ShadowText(int x, int y, const char* text, COLORREF color, COLORREF shadow);
    bool ConvertInto(ui::Surface& surface, const std::uint8_t* frame, int width, int height);
    void RedrawLocked(bool clear);
    void RefreshLocked(bool cleared);
    // The channel and its cell rectangle (window pixels, from the video
    // rectangle's corner) under a window point.
    bool HitCell(int x, int y, int* channel, ui::Rect* cell);
    void DestroyVideoWidget();

    QWidget* m_pWindow;
    CCoordinateManager* m_pLayout;
    const std::uint8_t m_bCentred;
    std::string m_strInstallFolder;

    // Held shared by every use of the surfaces, exclusively while they are
    // made or released.
    mutable std::shared_mutex m_surfaceMutex;

    std::unique_ptr<ui::VideoDevice> m_pDevice;
    QPointer<ui::VideoWidget> m_pVideoWidget;
    std::unique_ptr<ui::PrimarySurface> m_pPrimary;
    std::unique_ptr<ui::Surface> m_pBackBuffer;
    std::unique_ptr<ui::Surface> m_pNoVideo;
    std::unique_ptr<ui::Surface> m_pStill;
    std::unique_ptr<ui::Surface> m_pSource[16];

    // Zoom records: written by the window thread, read by the drawing.
    mutable std::mutex m_zoomMutex;
    ZOOM_INFO m_Zoom[16];
    std::atomic<std::int32_t> m_nSrcWidth[16];
    std::atomic<std::int32_t> m_nSrcHeight[16];
    std::int32_t m_nChannelFlags[16] = {};
    std::int32_t m_nResolution[16] = {};
    std::atomic<std::int32_t> m_nPictureFlag[16] = {};
    std::atomic<std::uint8_t> m_byChannelCell[16];
    std::atomic<std::uint8_t> m_byCellChannel[16];
    std::atomic<std::uint8_t> m_byPage[kSplitLayoutCount] = {};
    std::atomic<std::uint8_t> m_bySelChannel{0};
    std::atomic<std::uint8_t> m_bRgbMode{0};
    std::uint8_t m_bOverlay = 0;
    std::atomic<std::uint8_t> m_bPaused{0};
    int m_nDisplayMode = 0;
    int m_nWidth = 640;
    int m_nHeight = 480;
    std::atomic<int> m_nSplitMode{kDefaultSplitMode};
    std::atomic<int> m_nPrevSplitMode{kDefaultSplitMode};
    std::atomic<int> m_nZoomKind{0};
    // Cells of every layout for the display area.
    ui::Rect m_rcCell[kSplitLayoutCount][16];
    QFont m_font;
    std::mutex m_fontMutex;

    mutable std::mutex m_errorMutex;
    std::string m_strError = "No Error";
};
