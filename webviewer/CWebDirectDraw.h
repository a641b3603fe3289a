#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <QImage>

#include "ui/Rect.h"
#include "ui/Surface.h"
#include "ui/VideoDevice.h"
#include "ui/Yuv420.h"

class CCoordinateManager;
class GlobalData;

namespace ui {
class VideoWidget;
}

// Colour modes of the source surfaces.
inline constexpr std::uint8_t kDisplayModeYuv = 0; // YUY2, converted by the blit
inline constexpr std::uint8_t kDisplayModeRgb = 1; // RGB565, converted in software

// Resource id of the no-video picture (320 x 240).
inline constexpr int kNoVideoBitmapId = 203;

// Decoded 4:2:0 frames (luma, Cb, Cr planes) into source-surface pixels.
// PackYuy2: see ui/Yuv420.h.
using ui::yuv::PackYuy2;
// ConvertToRgb565: `pitchPixels` 16-bit pixels per output row; two rows and
// two pixels at a time; exact BT.601 sums, the low three bits of each
// component carried to the next pixel of the row.
void ConvertToRgb565(std::uint16_t* out, int pitchPixels, const std::uint8_t* luma, const std::uint8_t* cb,
                     const std::uint8_t* cr, int chromaStride, int lumaStride, int width, int height);

// Cell rectangles of every split layout for the 640 x 480 video area.
struct SplitGeometry {
    std::int32_t x[8][16];
    std::int32_t y[8][16];
    std::int32_t w[8][16];
    std::int32_t h[8][16];
};

// The web viewer's display engine: one source surface per channel holds the
// channel's decoded picture; it is stretched into the channel's cell of a
// 640 x 480 RGB565 back buffer with the caption "Ch:%02d"; the final display
// thread copies the back buffer onto the primary surface (bound to the panel
// window) every 28 ms. The engine also keeps which channel sits in which cell,
// the selected channel (white frame) and which channels have pictures (the
// others show the no-video picture), and answers the panel's hit tests.
//
// Threads: the 16 display threads draw concurrently, each its own channel;
// the final thread presents; the window thread changes layout and selection.
// Every use of the surfaces holds the surface set shared; re-creating or
// restoring surfaces holds it exclusively, so no draw ever touches a surface
// being released. Draws that come while the source surfaces are re-made fail
// at once with "Display paused.".
class CWebDirectDraw {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kNoVideoWidth = 320;
    static constexpr int kNoVideoHeight = 240;

    // `settingsPath`: the viewer settings file ([Advance] "DisplayMode").
    CWebDirectDraw(ui::VideoWidget* window, CCoordinateManager* layout, GlobalData* shared,
                   const std::string& settingsPath);
    virtual ~CWebDirectDraw();
    CWebDirectDraw(const CWebDirectDraw&) = delete;
    CWebDirectDraw& operator=(const CWebDirectDraw&) = delete;

    // Colour mode stored in the settings file: 0 or 1, else 1.
    static std::uint8_t ReadDisplayMode(const std::string& settingsPath);
    // The cell rule (the layout manager's) at 640 x 480.
    static SplitGeometry BuildSplitGeometry();
    static const SplitGeometry& Geometry();

    // Set-up (TRUE) and release (FALSE), in this order up and the reverse down.
    bool InitDirectDraw(bool create);
    bool InitSurfaces(bool create, std::uint8_t colorMode);
    bool InitSourceSurfaces(bool create, std::uint8_t colorMode);
    bool LoadNoPicture();
    std::string GetLastErrorText() const;

    // Drawing (display threads). `frame`: the decoded 4:2:0 picture of the
    // channel's size; the threads pass a 0 and b 1 (copy, then draw).
    bool DrawLive(int channel, const std::uint8_t* frame, int a, int b);
    bool DrawPlayback(int channel, const std::uint8_t* frame, int a, int b);
    void SetChannelResolution(int channel, int code);
    void Present();

    // Layout and selection (window thread).
    void SetSplitMode(int layout);
    int GetSplitMode() const { return m_nSplitMode.load(); }
    void RestoreSplitMode();
    void Redraw(bool clear);
    void SetSelectedChannel(int channel);
    int GetSelectedChannel() const { return m_nSelected.load(); }
    bool IsChannelVisible(int channel) const;
    void SwapChannels(int a, int b);
    bool ChannelAtPoint(int* channel, int x, int y);
    void SetChannelActive(bool active, int cell);
    void DrawNoPicture(int channel);
    bool RestoreSurfaces();

    // Surface-level steps, public for the threads and tests.
    bool LockSource(int channel, ui::SurfaceLock& lock);
    void UnlockSource(int channel, ui::SurfaceLock& lock);
    bool CopyToSource(int channel, const ui::SurfaceLock& lock, const std::uint8_t* frame);

    // The cell of a channel and the channel of a cell.
    int CellOf(int channel) const { return m_cellOf[channel & 15].load(); }
    int ChannelIn(int cell) const { return m_channelIn[cell & 15].load(); }
    // The back buffer (tests read its pixels); null before InitSurfaces.
    ui::Surface* BackBuffer() { return m_backBuffer.get(); }
    // Picture size of a channel (not minus 2).
    int PictureWidth(int channel) const { return m_pictureW[channel & 15].load() + 2; }
    int PictureHeight(int channel) const { return m_pictureH[channel & 15].load() + 2; }

    // The colour mode: the panel changes it and then calls
    // SetChannelResolution for every channel.
    std::atomic<std::uint8_t> m_nColorMode{kDisplayModeRgb};

private:
    using SharedLock = std::shared_lock<std::shared_mutex>;

    void SetError(std::string text);
    void ErrorBox(std::string text);
    bool DrawPicture(int channel, const std::uint8_t* frame, int a, int b, bool playback);
    void DrawSingle(int channel, int width, int height);
    void DrawCell(int channel, bool wholePicture);
    // `text` outlined at (x, y) in the back buffer, for `channel`.
    void DrawCaption(int channel, const std::string& text, int x, int y);
    void DrawPlaybackTime(int channel, int x, int y);
    bool CreateSourceSurfaces(std::uint8_t colorMode);
    bool CreateSurfaces(std::uint8_t colorMode);
    bool LoadNoPictureLocked();
    bool CellOnPage(int cell, int layout) const;
    ui::Rect CellRect(int layout, int cell) const;
    void FrameCell(int channel, std::uint32_t pixel);
    void StretchNoVideo(int channel);
    void RedrawLocked(bool clear);
    bool RestoreLocked();

    CCoordinateManager* m_pLayout;
    GlobalData* m_pShared;
    std::atomic<std::uint8_t> m_bPaused{0};
    std::atomic<std::int32_t> m_pictureW[16];
    std::atomic<std::int32_t> m_pictureH[16];
    std::atomic<std::uint8_t> m_bActive[16];
    std::atomic<std::uint8_t> m_nSelected{0};
    std::atomic<std::uint8_t> m_cellOf[16];
    std::atomic<std::uint8_t> m_channelIn[16];
    std::uint8_t m_page[8] = {};
    mutable std::mutex m_errorLock;
    std::string m_strError = "No Error";

    mutable std::shared_mutex m_surfaceLock;
    std::unique_ptr<ui::PrimarySurface> m_primary;
    std::unique_ptr<ui::Surface> m_backBuffer;
    std::unique_ptr<ui::Surface> m_noVideo;
    std::unique_ptr<ui::Surface> m_source[16];
    // Held while a cell and its caption are drawn into the back buffer and
    // while the back buffer is presented: a presented picture never holds a
    // cell without its caption. (After m_surfaceLock, before the surfaces'
    // own locks.)
    std::mutex m_cellLock;
    // Each channel's last caption and its outlined picture.
    struct CaptionPicture {
        std::mutex lock;
        std::string text;
        QImage picture;
    };
    CaptionPicture m_caption[16];

    std::atomic<int> m_nSplitMode{1};
    std::atomic<int> m_nSavedSplitMode{1};
    QImage m_noVideoBitmap;
    ui::VideoWidget* m_pWindow;
    std::unique_ptr<ui::VideoDevice> m_device;
};
