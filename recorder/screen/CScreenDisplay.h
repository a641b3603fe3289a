#pragma once
#include <array>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QFont>
#include <QImage>

#include "recorder/core/CDisplayEngine.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoDevice.h"

// The display engine on the GUI layer's surfaces: the channels' YUY2 source
// pictures, the RGB565 back buffer the capture threads compose the split
// screen in, the camera-off and non-selected pictures, and the presentation
// of the back buffer on the screen. Capture threads call DrawChannel at once
// (each surface serialises its own operations); the display thread calls
// Present; layouts and settings change on the window thread.
class CCoordinateManager;
class CDeviceLayer;
namespace ui {
class VideoWidget;
}

class CScreenDisplay : public CDisplayEngine {
public:
    using CDisplayEngine::HitTestChannel;
    // The channel under the window point x, y, by the layout manager's video
    // rectangle and cells.
    bool HitTestChannel(int* channel, int x, int y, const CCoordinateManager& coordinates);

    CScreenDisplay();
    ~CScreenDisplay() override;

    // The install folder, whose "Logo" pictures replace the built-in ones.
    void SetInstallFolder(std::string folder) { m_installFolder = std::move(folder); }
    // The widget the live view appears on: the primary surface, now and when
    // it is made again, presents there (null: nowhere). The widget outlives
    // the surfaces. Call on the GUI thread.
    void SetVideoWidget(ui::VideoWidget* widget);

    // The display-board path: the board composes the split screen in
    // pictures of 720 x 480, or 720 x 576 when the video input type is not 0;
    // `setPitch` hands the board surfaces' pitch to the device layer. Set
    // before the surfaces are made.
    void SetBoard(bool board, int videoInputType, std::function<void(int)> setPitch = {});
    // SetBoard from the device layer's video input type and pitch.
    bool PrepareBoardPath(CDeviceLayer& device) override;
    // Forgets the device layer (it goes first at the engine's end).
    void EndBoardPath() override;
    // The board's composed picture onto the back buffer under the caption layer, then onto the screen.
    void DrawBoardFrame(std::uint32_t index, const std::uint8_t* picture) override;
    // The caption layer: transparent, empty cells, frames, captions.
    void RedrawBoardScreen() override;
    // Edge lines, cell frames and the selection frame; null: the caption surface's own context.
    void DrawBoardFrames(ui::Dc* dc);
    void DrawBoardEmptyCells();

    // The engine's start (the device, the surface set, the source surfaces)
    // and its teardown; FALSE with the error text.
    bool CreateDirectDraw() override;
    bool CreateSurfaces() override;
    bool CreateSourceSurfaces() override;
    void Release() override;
    bool InitDirectDraw(bool create);
    bool InitSurfaces(bool create) override;
    bool InitSourceSurfaces(bool create);
    // The sixteen per-channel previews of a set-up page (made while it is open).
    bool InitPreviewSurfaces(bool create) override;
    // After a lost surface: restore it, or make everything again after a mode change.
    bool RestoreSurfaces();

    // One 4:2:0 frame of a capture thread; see the class comment.
    bool DrawChannel(int channel, const std::uint8_t* frame, bool freeze, bool videoPresent) override;
    // The back buffer onto the screen (with the frame-rate line when it is on).
    void Present() override;
    // The whole split screen drawn again (the board's caption layer with the board).
    void RedrawSplitScreen() override { RedrawAfterChange(); }
    // The frame-rate line of Present with the allocator's total.
    std::string OverlayLine(int allocatorTotal) const;
    void SetAllocatorTotal(int total) { m_nAllocatorTotal = total; }
    void RedrawScreen(bool clear, bool video) override;
    // One channel's picture (or its substitute) at x, y of a dialog's context,
    // through the shared preview or the channel's own preview surface.
    void DrawChannelToDC(int channel, int x, int y, int width, int height, ui::Dc& dc) override;
    void DrawChannelPreviewToDC(int channel, int x, int y, int width, int height, ui::Dc& dc) override;
    // One motion region box in yellow: the frame of x, y to x + width - 1,
    // y + height - 1 (right and bottom exclusive), when the sizes are not
    // negative and the channel has video.
    void DrawMotionBox(int x, int y, int width, int height, ui::Dc& dc, int channel) override;
    // The channel's picture scaled to 320 x 240 or 640 x 480 YUY2 (`width`
    // 320 or 640), `rows` lines of it (at most the picture's) into `buffer`.
    void GetSnapshotImage(int channel, std::uint8_t* buffer, int width, int rows);
    void DrawCaption(int channel, ui::Dc& dc, int left, int top, int right, int bottom);
    // The caption font face and size of the settings, and the font made
    // from them (the set-up dialog's Apply).
    void SetCaptionFont(const std::string& face, int size) override;

    // What the captions show of other objects (unset: nothing): the channel
    // may be viewed by the user, records audio, has a sensor alarm, mails on
    // events, is mailing now; and its recording-request byte.
    struct Probes {
        std::function<bool(int)> mayView, audio, sensor, mailEnabled, mailing;
        std::function<std::uint8_t(int)> requestByte;
    };
    Probes m_probes;

    ui::Surface* BackBuffer() { return m_pBackBuffer.get(); }
    ui::Surface* CaptionSurface() { return m_pCaption.get(); }
    ui::PrimarySurface* Primary() { return m_pPrimary.get(); }
    ui::Surface* SourceSurface(int channel) { return m_pSource[channel].get(); }

protected:
    void RedrawAfterChange() override
    {
        if (m_bBoard)
            RedrawBoardScreen();
        else
            RedrawScreen(true, true);
    }
    void MoveSelectionFrame(int oldSlot, int newSlot) override;
    bool MayView(int channel) const override { return !m_probes.mayView || m_probes.mayView(channel); }
    void DrawNonSelected(int slot) override;
    bool RebuildSourceSurfaces() override;
    bool HasBoard() const override { return m_bBoard; }

private:
    ui::Rect CellOf(int slot) const;
    void DrawFrame(ui::Dc& dc, int slot, COLORREF color);
    void DrawCell(int channel, const ui::Rect& cell, int srcWidth, int srcHeight);
    void DrawToDC(int channel, ui::Surface* preview, int x, int y, int width, int height, ui::Dc& dc);
    void DrawMotion(int channel, ui::Dc& dc, const ui::Rect& cell, bool single);
    // A caption text with its shadow, from the cache of rendered texts.
    void ShadowText(ui::Dc& dc, int x, int y, const std::string& text, COLORREF main, COLORREF shadow);
    bool LoadPicture(ui::Surface& surface, const char* file, int fallbackId);
    std::unique_ptr<ui::Surface> Make(ui::PixelFormat format, int width, int height, bool keyed, const char* failure);
    bool RestoreLocked();
    bool InitSurfacesLocked(bool create);
    bool InitSourceSurfacesLocked(bool create);

    // Held shared by every drawing and exclusively while surfaces are made again.
    mutable std::shared_mutex m_surfacesMutex;

    void FpsTexts(ui::Dc& dc);
    void DrawBoardFramesLocked(ui::Dc& dc);
    void DrawBoardEmptyCellsLocked();

    bool m_bBoard = false;
    int m_nBoardHeight = 480;
    std::function<void(int)> m_setOverlayPitch;
    std::array<std::unique_ptr<ui::Surface>, 2> m_pBoard;
    std::unique_ptr<ui::VideoDevice> m_pDevice;
    std::unique_ptr<ui::PrimarySurface> m_pPrimary;
    std::unique_ptr<ui::Surface> m_pBackBuffer;
    std::unique_ptr<ui::Surface> m_pCaption;
    std::unique_ptr<ui::Surface> m_pPreview;
    std::unique_ptr<ui::Surface> m_pCamOff;
    std::unique_ptr<ui::Surface> m_pNonSelected;
    std::unique_ptr<ui::Surface> m_pCapture1;
    std::unique_ptr<ui::Surface> m_pCapture2;
    std::array<std::unique_ptr<ui::Surface>, kChannelCount> m_pSource;
    std::array<std::unique_ptr<ui::Surface>, kChannelCount> m_pPreviews;
    std::string m_installFolder;
    ui::VideoWidget* m_pVideoWidget = nullptr;
    QFont m_captionFont;
    std::atomic<int> m_nAllocatorTotal{0};

    // Rendered caption texts by text, font and colours: a transparent picture
    // drawn over the cell, captions being the hottest drawing.
    std::mutex m_cacheMutex;
    std::unordered_map<std::string, QImage> m_textCache;
};
