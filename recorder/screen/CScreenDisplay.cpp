/*
 * Draws the channels' pictures, captions, motion marks and selection frame off screen and copies
 * the result to the video widget. Without a board, DrawChannel writes a frame into the channel's
 * YUY2 source surface and blits that to its cell of the back buffer, which Present copies to the
 * primary. With a board, DrawBoardFrame puts a whole picture on the back buffer, lays the
 * colour-keyed caption surface over it and presents by itself. Surface drawing holds
 * m_surfacesMutex shared; creating, dropping and restoring hold it exclusively. The mutex is not
 * recursive, so the Locked methods, DrawCell and DrawToDC rely on the caller's hold.
 * CreateDirectDraw comes first, because the surface creators fail without a device.
 */
#include "recorder/screen/CScreenDisplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>


#include "recorder/core/CDeviceLayer.h"
#include "ui/Color.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/Fonts.h"
#include "ui/Module.h"
#include "ui/ShadowText.h"
#include "ui/VideoWidget.h"

namespace {

// Starts with a line break because it is appended to the error texts of the RGB565 surfaces.
constexpr const char* kRgbFailure = "\nMaybe your graphic device doesn't support RGB565 Mode.";
// The motion region boxes (yellow).
constexpr COLORREF kMotionBoxColour = 0x00FFFF;

// `format` must take exactly one int. snprintf cuts the result at 95 characters, so a longer text
// is shortened rather than written past the buffer.
std::string Printf(const char* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

} // namespace

CScreenDisplay::CScreenDisplay() : m_captionFont(ui::makeFont(m_szCaptionFont, m_nCaptionFontSize)) {}

CScreenDisplay::~CScreenDisplay() = default;

bool CScreenDisplay::CreateDirectDraw()
{
    return InitDirectDraw(true);
}

// Makes the caption font again first, so that face and size values set since construction take
// effect together with the new surfaces.
bool CScreenDisplay::CreateSurfaces()
{
    m_captionFont = ui::makeFont(m_szCaptionFont, m_nCaptionFontSize);
    return InitSurfaces(true);
}

bool CScreenDisplay::CreateSourceSurfaces()
{
    return InitSourceSurfaces(true);
}

// Tears down in the reverse order of creation: the surfaces go before the primary and the device
// they were made from. Each step takes the exclusive lock for itself, so the caller must not hold
// m_surfacesMutex.
void CScreenDisplay::Release()
{
    InitPreviewSurfaces(false);
    InitSourceSurfaces(false);
    InitSurfaces(false);
    InitDirectDraw(false);
}

// Makes the device and then its primary, or drops them in the opposite order. If the primary
// fails, the new device stays in place until Release or InitDirectDraw(false).
bool CScreenDisplay::InitDirectDraw(bool create)
{
    std::unique_lock lock(m_surfacesMutex);
    if (!create) {
        m_pPrimary.reset();
        m_pDevice.reset();
        return true;
    }
    m_pDevice = ui::VideoDevice::create();
    if (!m_pDevice) {
        SetLastError("Failed to create DirectDraw Object");
        return false;
    }
    m_pPrimary = m_pDevice->createPrimary();
    if (!m_pPrimary) {
        SetLastError("Failed to create primary surface.");
        return false;
    }
    m_pPrimary->setClipWidget(m_pVideoWidget);
    return true;
}

// Works before or after InitDirectDraw: the widget is remembered for a primary made later and
// handed at once to one that already exists.
void CScreenDisplay::SetVideoWidget(ui::VideoWidget* widget)
{
    std::unique_lock lock(m_surfacesMutex);
    m_pVideoWidget = widget;
    if (m_pPrimary)
        m_pPrimary->setClipWidget(widget);
}

// Dereferences m_pDevice unchecked, so callers test it first. A keyed surface gets kColorKey565 as
// its colour key. On failure the result is null and `failure` becomes the last error.
std::unique_ptr<ui::Surface> CScreenDisplay::Make(ui::PixelFormat format, int width, int height, bool keyed,
                                                  const char* failure)
{
    auto surface = m_pDevice->createSurface(format, width, height,
                                            keyed ? std::optional<std::uint16_t>(ui::kColorKey565) : std::nullopt);
    if (!surface)
        SetLastError(failure);
    return surface;
}

// Tries the file on disk first and falls back to the built-in bitmap `fallbackId`.
// InitSurfacesLocked ignores the result, so a picture that cannot be loaded does not stop the
// display from starting.
bool CScreenDisplay::LoadPicture(ui::Surface& surface, const char* file, int fallbackId)
{
    QImage picture = ui::loadBitmapFile(file);
    if (picture.isNull())
        picture = ui::loadBitmap(fallbackId);
    if (picture.isNull())
        return false;
    ui::SurfaceDc dc(surface);
    if (!dc.ok())
        return false;
    dc.bitBlt(0, 0, 320, 240, picture, 0, 0);
    return true;
}

bool CScreenDisplay::InitSurfaces(bool create)
{
    std::unique_lock lock(m_surfacesMutex);
    return InitSurfacesLocked(create);
}

// Needs the exclusive hold. It is separate from InitSurfaces because RestoreLocked calls it with
// the mutex already held, and locking again there would deadlock. When a surface fails, those
// already made stay until a call with `create` false.
bool CScreenDisplay::InitSurfacesLocked(bool create)
{
    if (!create) {
        for (auto& board : m_pBoard)
            board.reset();
        m_pBackBuffer.reset();
        m_pCaption.reset();
        m_pPreview.reset();
        m_pCamOff.reset();
        m_pNonSelected.reset();
        m_pCapture1.reset();
        m_pCapture2.reset();
        return true;
    }
    if (!m_pDevice) {
        SetLastError("DirectDraw Object was not created.");
        return false;
    }
    using ui::PixelFormat;
    const PictureDimensions area = DisplayAreaSize(m_byDisplayArea);
    const std::string back = std::string("Failed to Create BackBuffer surface.") + kRgbFailure;
    const std::string caption = std::string("Failed to Create caption surface.") + kRgbFailure;
    const std::string preview = std::string("Failed to Create Channel PreView surface.") + kRgbFailure;
    const std::string camOff = std::string("Failed to Create CamOff surface.") + kRgbFailure;
    const std::string nonSel = std::string("Failed to Create Non Selected channel surface.") + kRgbFailure;
    if (m_bBoard) {
        for (auto& board : m_pBoard) {
            if (!(board = Make(PixelFormat::Rgb565, 720, m_nBoardHeight, true, back.c_str())))
                return false;
            // The pitch is known only once the surface is locked, so it is read here and passed
            // on. The callback runs under the exclusive hold and must not call anything here that
            // takes m_surfacesMutex.
            ui::SurfaceLock pixels;
            if (board->lock(pixels) == ui::SurfaceStatus::Ok && m_setOverlayPitch)
                m_setOverlayPitch(pixels.pitch());
        }
    }
    if (!(m_pBackBuffer = Make(PixelFormat::Rgb565, area.width, area.height, true, back.c_str())))
        return false;
    // On the board path this surface is laid over the whole back buffer, so it takes the display
    // area's size; otherwise 320 x 240 is used.
    if (!(m_pCaption = Make(PixelFormat::Rgb565, m_bBoard ? area.width : 320, m_bBoard ? area.height : 240, true,
                            caption.c_str())))
        return false;
    if (!(m_pPreview = Make(PixelFormat::Rgb565, 320, 240, true, preview.c_str())))
        return false;
    if (!(m_pCamOff = Make(PixelFormat::Rgb565, 320, 240, false, camOff.c_str())))
        return false;
    LoadPicture(*m_pCamOff, "Logo\\logo1.bmp", 514);
    if (!(m_pNonSelected = Make(PixelFormat::Rgb565, 320, 240, false, nonSel.c_str())))
        return false;
    LoadPicture(*m_pNonSelected, "Logo\\logo0.bmp", 469);
    // The two YUY2 surfaces serve GetSnapshotImage: this one for a width of 320, the next for 640.
    if (!(m_pCapture1 = Make(PixelFormat::Yuy2, 320, 240, false, "Failed to Create Capture Screen for 1 Image")))
        return false;
    if (!(m_pCapture2 = Make(PixelFormat::Yuy2, 640, 480, false, "Failed to Create Capture Screen for 1 Image")))
        return false;
    return true;
}

bool CScreenDisplay::InitSourceSurfaces(bool create)
{
    std::unique_lock lock(m_surfacesMutex);
    return InitSourceSurfacesLocked(create);
}

bool CScreenDisplay::InitSourceSurfacesLocked(bool create)
{
    if (!create) {
        for (auto& surface : m_pSource)
            surface.reset();
        return true;
    }
    if (!m_pDevice) {
        SetLastError("DirectDraw Object was not created.");
        return false;
    }
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Two columns and two lines larger than the channel's picture: 320 x 240 gives 322 x 242.
        // The SPLIT_1 view passes this enlarged size as its source rectangle, while the other
        // layouts pass the plain size.
        m_pSource[channel] = Make(ui::PixelFormat::Yuy2, m_nSrcWidth[channel] + 2, m_nSrcHeight[channel] + 2, false,
                                  "Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support "
                                  "YUY2 Mode.");
        if (!m_pSource[channel])
            return false;
    }
    return true;
}

// Drops the per-channel preview surfaces in either case, so a call with `create` true also serves
// as a rebuild. DrawChannelPreviewToDC draws nothing for a channel until this has succeeded.
bool CScreenDisplay::InitPreviewSurfaces(bool create)
{
    std::unique_lock lock(m_surfacesMutex);
    for (auto& surface : m_pPreviews)
        surface.reset();
    if (!create)
        return true;
    if (!m_pDevice) {
        SetLastError("DirectDraw Object was not created.");
        return false;
    }
    const std::string failure = std::string("Failed to Create Channel PreView surface.") + kRgbFailure;
    for (auto& surface : m_pPreviews)
        if (!(surface = Make(ui::PixelFormat::Rgb565, 320, 240, true, failure.c_str())))
            return false;
    return true;
}

// Makes the source surfaces again so that changed channel sizes take effect. Without a device
// there is nothing to rebuild, and that counts as success. The lock is free between the two calls;
// a DrawChannel with video that gets in there finds no source surface and returns false.
bool CScreenDisplay::RebuildSourceSurfaces()
{
    // The exclusive hold waits for every drawing in progress.
    if (!m_pDevice)
        return true;
    InitSourceSurfaces(false);
    return InitSourceSurfaces(true);
}

bool CScreenDisplay::RestoreSurfaces()
{
    std::unique_lock lock(m_surfacesMutex);
    return RestoreLocked();
}

// Needs the exclusive hold. Lost surfaces are restored in place; one answer of WrongMode is enough
// to have the primary, the main surfaces and the source surfaces made anew.
bool CScreenDisplay::RestoreLocked()
{
    if (!m_pPrimary || !m_pDevice) {
        SetLastError("DirectDraw Surface has unknown error.");
        return false;
    }
    ui::Surface* surfaces[] = {m_pBackBuffer.get(), m_pCaption.get(),  m_pPreview.get(), m_pCamOff.get(),
                               m_pNonSelected.get(), m_pCapture1.get(), m_pCapture2.get()};
    bool wrongMode = m_pPrimary->isLost() && m_pPrimary->restore() == ui::SurfaceStatus::WrongMode;
    // restore() stands to the left of ||, so it still runs for the remaining lost surfaces after
    // an earlier one has set wrongMode. Swapping the operands would skip them.
    for (ui::Surface* surface : surfaces)
        if (surface && surface->isLost())
            wrongMode = surface->restore() == ui::SurfaceStatus::WrongMode || wrongMode;
    for (auto& surface : m_pSource)
        if (surface && surface->isLost())
            wrongMode = surface->restore() == ui::SurfaceStatus::WrongMode || wrongMode;
    if (!wrongMode)
        return true;
    // Made in an earlier display mode: everything is made again.
    m_pPrimary = m_pDevice->createPrimary();
    if (!m_pPrimary) {
        SetLastError("Failed to create primary surface.");
        return false;
    }
    // The clip widget belongs to the primary just replaced, so the new one has to be given it
    // again.
    m_pPrimary->setClipWidget(m_pVideoWidget);
    InitSurfacesLocked(false);
    InitSourceSurfacesLocked(false);
    return InitSurfacesLocked(true) && InitSourceSurfacesLocked(true);
}

// An invalid split mode falls back to the SPLIT_4 cells. SPLIT_1 has a single cell, so the slot is
// ignored there: slot 5 yields cell 0.
ui::Rect CScreenDisplay::CellOf(int slot) const
{
    const int layout = IsValidSplitLayout(m_nSplitMode) ? m_nSplitMode : SPLIT_4;
    const int index = layout == SPLIT_1 ? 0 : slot;
    return ui::Rect::fromSize(m_nCellX[layout][index], m_nCellY[layout][index], m_nCellW[layout][index],
                              m_nCellH[layout][index]);
}

// Takes one frame of a channel: stores it in the source surface and, if the channel is visible,
// draws its cell in the back buffer. Nothing reaches the screen until Present. False means the
// frame was not taken, with the reason in the last error.
bool CScreenDisplay::DrawChannel(int channel, const std::uint8_t* frame, bool freeze, bool videoPresent)
{
    if (channel < 0 || channel >= kChannelCount) {
        SetLastError("Wrong channel.");
        return false;
    }
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pBackBuffer) {
        SetLastError("Invalid pointer of back buffer surface.");
        return false;
    }
    if (m_nRebuilding) {
        SetLastError("Display paused.");
        return false;
    }
    // Stored before the freeze test, so a frozen display keeps its picture but still learns
    // whether the channel has video.
    m_nVideoValid[channel] = videoPresent ? 1 : 0;
    if (freeze)
        return true;
    if (videoPresent) {
        ui::Surface* source = m_pSource[channel].get();
        if (!source) {
            SetLastError(Printf("SrcSurface[%d] does not exist.", channel));
            return false;
        }
        // Lives only inside this block, so the pixel access has ended before DrawCell blits from
        // the same surface.
        ui::SurfaceLock pixels;
        const ui::SurfaceStatus status = source->lock(pixels);
        if (status == ui::SurfaceStatus::Lost) {
            // The frame that met the loss is dropped.
            lock.unlock();
            // RestoreSurfaces takes the mutex exclusively, which is why the shared hold was
            // released first; keeping it would make this thread wait for itself. A successful
            // restore still returns false, as this frame was not copied.
            if (RestoreSurfaces()) {
                SetLastError("DirectDraw surface is lost. but restored.");
                return false;
            }
            SetLastError(Printf("Failed to lock source surface of ch %d.", channel));
            return false;
        }
        if (status != ui::SurfaceStatus::Ok) {
            SetLastError(Printf("Failed to lock source surface of ch %d.", channel));
            return false;
        }
        CopyFrameToSurface(channel, pixels.bits(), pixels.pitch(), frame);
    }
    // With a board the frame goes no further than the source surface, from which snapshots and
    // previews read. The cells are filled by DrawBoardFrame.
    if (HasBoard())
        return true;
    if (m_nSplitMode == SPLIT_1) {
        if (channel == m_bySelChannel)
            DrawCell(channel, CellOf(0), m_nSrcWidth[channel] + 2, m_nSrcHeight[channel] + 2);
        return true;
    }
    int first = 0, end = 0;
    // The page is a half-open range: with first 4 and end 8, slot 7 is drawn and slot 8 is not.
    PageSlots(&first, &end);
    const int slot = m_byChannelSlot[channel];
    if (first <= slot && slot < end)
        DrawCell(channel, CellOf(slot), m_nSrcWidth[channel], m_nSrcHeight[channel]);
    return true;
}

// Needs the caller's hold on m_surfacesMutex and an existing back buffer. The picture goes first,
// because caption and motion marks are painted over it; the captions start 3 pixels inside the
// cell's top left corner.
void CScreenDisplay::DrawCell(int channel, const ui::Rect& cell, int srcWidth, int srcHeight)
{
    if (m_nChannelEnable[channel] != 1)
        return;
    if (m_nVideoValid[channel]) {
        const ui::Rect source{0, 0, srcWidth, srcHeight};
        m_pBackBuffer->blt(&cell, *m_pSource[channel], &source);
    } else {
        const ui::Rect source{0, 0, 320, 240};
        m_pBackBuffer->blt(&cell, *m_pCamOff, &source);
    }
    ui::SurfaceDc dc(*m_pBackBuffer);
    if (!dc.ok())
        return;
    DrawCaption(channel, dc, cell.left + 3, cell.top + 3, cell.right, cell.bottom);
    DrawMotion(channel, dc, cell, m_nSplitMode == SPLIT_1);
}

// Changes face, size and font under the cache mutex, so ShadowText cannot render with a
// half-changed font. Clearing the cache frees pictures whose keys hold the old face and size and
// would not be found again.
void CScreenDisplay::SetCaptionFont(const std::string& face, int size)
{
    std::lock_guard cache(m_cacheMutex);
    CDisplayEngine::SetCaptionFont(face, size);
    m_captionFont = ui::makeFont(m_szCaptionFont, m_nCaptionFontSize);
    m_textCache.clear();
}

// Rendering happens once per distinct text, face, size and colour pair; later calls copy the
// cached picture. A new value in any of these makes a new key, so texts with changing numbers add
// an entry for each value shown.
void CScreenDisplay::ShadowText(ui::Dc& dc, int x, int y, const std::string& text, COLORREF main, COLORREF shadow)
{
    // The \x1f separators keep neighbouring parts from running together: size 1 with colour 23 and
    // size 12 with colour 3 would otherwise share one key.
    const std::string key = text + '\x1f' + std::string(m_szCaptionFont) + '\x1f' +
                            std::to_string(m_nCaptionFontSize) + '\x1f' + std::to_string(main) + '\x1f' +
                            std::to_string(shadow);
    QImage picture;
    {
        std::lock_guard cache(m_cacheMutex);
        auto found = m_textCache.find(key);
        if (found == m_textCache.end())
            found = m_textCache.emplace(key, ui::shadowTextImage(m_captionFont, text, main, shadow)).first;
        // Copies the QImage, which shares its pixels, so the blit below runs without the mutex and
        // survives a cache cleared meanwhile.
        picture = found->second;
    }
    dc.bitBlt(x, y, picture.width(), picture.height(), picture, 0, 0);
}

// Paints the texts the channel's state calls for, placed from the cell's edges. Reads the request
// byte through the probe if one is set and otherwise reuses the last copy. It also stores that
// byte, so it must run before DrawMotion, which tests the copy.
void CScreenDisplay::DrawCaption(int channel, ui::Dc& dc, int left, int top, int right, int bottom)
{
    const std::uint8_t request = m_probes.requestByte ? m_probes.requestByte(channel) : m_byModeCopy[channel].load();
    m_byModeCopy[channel] = request;
    // An unset probe counts as false, so its text is simply left out.
    auto probe = [channel](const std::function<bool(int)>& f) { return f && f(channel); };
    if (m_byCaption[channel] & 0x01)
        ShadowText(dc, left, top, Printf("Ch:%02d", channel + 1), m_crNormal, m_crNormalOut);
    if (m_byCaption[channel] & 0x02) {
        // A place text without its terminator is cut.
        ShadowText(dc, left, top + 17, GetPlace(channel).substr(0, 31), m_crNormal, m_crNormalOut);
    }
    if (probe(m_probes.audio))
        ShadowText(dc, left + 90, top, "AUD", 0x00FFFF, 0x646464);
    if (probe(m_probes.mailEnabled))
        ShadowText(dc, left, bottom - 19, "E-mail", 0x80FF80, 0x646464);
    if (probe(m_probes.mailing))
        ShadowText(dc, left + 40, bottom - 19, "Transmission", 0x80FF80, 0x646464);
    // COLORREF holds blue in the high byte, so 0xFF0000 is blue text and 0x00FFFF above is yellow.
    if (probe(m_probes.sensor))
        ShadowText(dc, left, bottom - 37, "SENSOR_DETECTED", 0xFF0000, 0x001400);
    if (m_nVideoValid[channel]) {
        // Bit 0x04 alone does not count as recording: status 0x04 leaves 0 and no text, status
        // 0x05 leaves 0x01 and shows REC.
        if (!HasBoard() && (m_byRecStatus[channel] & ~0x04) != 0)
            ShadowText(dc, right - 27, top, "REC", m_crRec, m_crRecOut);
        const bool schedule = (m_byScheduleMark[channel] & 0x08) != 0;
        if (schedule)
            ShadowText(dc, left + 40, top, "SCH", m_crSch, m_crSchOut);
        // Needs an active region plus request bit 0x02 or 0x04. Bit 0x40 counts only while the
        // schedule mark is set, so a request of 0x40 alone shows MD together with SCH or not at
        // all.
        if (m_nRegionActive[channel] && ((request & 0x06) != 0 || ((request & 0x40) != 0 && schedule)))
            ShadowText(dc, left + 67, top, "MD", m_crMd, m_crMdOut);
    }
    if (!HasBoard() && m_nFpsOverlay)
        ShadowText(dc, right - 46, bottom - 19, Printf("%d fps", m_byCaptureFps[channel]), 0x00FF00, 0x001400);
}

// Draws the region boxes and then the small cells where motion was found. In the single view the
// boxes need no request bit; elsewhere the channel must be enabled, have video and carry request
// bit 0x04. Failing that test skips the small cells as well.
void CScreenDisplay::DrawMotion(int channel, ui::Dc& dc, const ui::Rect& cell, bool single)
{
    if (m_nFreeze || m_dwEnableMdRegion[channel] == 0)
        return;
    const bool boxes = single || (m_dwEnableMdRegion[channel] == 1 && m_nChannelEnable[channel] == 1 &&
                                  m_nVideoValid[channel] && (m_byModeCopy[channel] & 0x04));
    if (!boxes)
        return;
    // Regions are stored in the coordinates of the first cell of layout 1. A cell twice as wide
    // gives sx 2, so a region starting at 10 is drawn 20 pixels from the cell's left edge.
    const double sx = double(cell.width()) / m_nCellW[1][0], sy = double(cell.height()) / m_nCellH[1][0];
    const int layout = m_nSplitMode;
    const MD_REGION regions = GetRegion(channel);
    for (int j = 0; j < kMdRegionSlots; ++j) {
        if (!regions.enabled[j])
            continue;
        const auto& r = regions.rect[j];
        const int x = cell.left + int(r.left * sx), y = cell.top + int(r.top * sy);
        const int dx = r.right - r.left, dy = r.bottom - r.top;
        int w = 0, h = 0;
        // The layouts round differently by a pixel or so. For a region 50 wide at sx 0.5, case 3
        // gives int(24.5) = 24, case 4 gives 26 and the default 25. The single view uses case 0
        // whatever the layout.
        switch (single ? 0 : layout) {
        case 0: w = int((dx - 1) * sx), h = int((dy - 1) * sy); break;
        case 3: w = int((dx - 1) * sx), h = int(dy * sy); break;
        case 4: w = int((dx + 2) * sx), h = int((dy + 1) * sy); break;
        case 5: w = int((dx + 1) * sx) + 1, h = int(dy * sy); break;
        case 6: w = int((dx - 1) * sx), h = int((dy - 1) * sy) + 1; break;
        case 7: w = int(dx * sx) + 1, h = int(dy * sy) + 1; break;
        default: w = int(dx * sx), h = int(dy * sy); break;
        }
        if (w >= 0 && h >= 0 && m_nVideoValid[channel])
            dc.frameRect(ui::Rect{x, y, x + w - 1, y + h - 1}, 0x00FFFF);
    }
    const int code = m_byResolution[channel];
    const bool cells = (code == CR_320x240 || code == CR_640x480) && m_nSmallBoxMode[channel] == 2 &&
                       (!single || (m_byRecStatus[channel] & 0x04));
    if (!cells)
        return;
    for (int i = 0; i < 1200; ++i) {
        // exchange(0) consumes the result, so a detection is drawn once and disappears with the
        // next picture unless it is reported again. It comes first in the test, so masked-out
        // cells are cleared too.
        if (m_nMdResult[channel][i].exchange(0) != 1 || m_nMdMask[channel][i] < 1)
            continue;
        // The 1200 results form 30 rows of 40 cells, 8 x 8 each. The last row is only 5 high and
        // the last column 6 wide, so they end at 237 and 318. Index 79 is row 1, column 39: x 312,
        // y 8, width 6. Index 1199 is in both and takes the row's branch, with width 8.
        const int row = i / 40, column = i % 40;
        int x = 0, y = 0, w = 0, h = 0;
        if (row == 29)
            x = int(8 * column * sx), y = int(232 * sy), w = int(8 * sx), h = int(5 * sy);
        else if (column == 39)
            x = int(312 * sx), y = int(8 * row * sy), w = int(6 * sx), h = int(8 * sy);
        else
            x = int(8 * column * sx), y = int(8 * row * sy), w = int(8 * sx), h = int(8 * sy);
        // Tested after the exchange, so results arriving while no region is active are discarded
        // instead of appearing later.
        if (m_nRegionActive[channel])
            dc.frameRect(ui::Rect::fromSize(cell.left + x, cell.top + y, w, h), 0x00FF00);
    }
}

// Sums the rates over all channels and adds those of the selected one, whose number is shown
// 1-based: index 2 appears as Ch03.
std::string CScreenDisplay::OverlayLine(int allocatorTotal) const
{
    int capture = 0, record = 0;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        capture += m_byCaptureFps[channel];
        record += m_byRecordFps[channel];
    }
    const int sel = m_bySelChannel;
    char line[160];
    std::snprintf(line, sizeof(line),
                  "CAPTURE[Total:%dfps, Ch%02d:%dfps], RECORD[AI Max:%dfps, Total:%dfps, Ch%02d:%dfps]", capture,
                  sel + 1, int(m_byCaptureFps[sel]), allocatorTotal, record, sel + 1, int(m_byRecordFps[sel]));
    return line;
}

// Copies the whole back buffer to the primary. Cells drawn since the last call appear together.
void CScreenDisplay::Present()
{
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pPrimary || !m_pBackBuffer)
        return;
    if (m_nFpsOverlay) {
        ui::SurfaceDc dc(*m_pBackBuffer);
        if (dc.ok()) {
            // The line is painted into the back buffer itself, which keeps its content between
            // calls. The opaque background wipes the previous digits.
            dc.setBkMode(ui::BkMode::Opaque);
            dc.textOut(1, 1, QString::fromLatin1(OverlayLine(m_nAllocatorTotal).c_str()));
        }
    }
    m_pPrimary->blt(nullptr, *m_pBackBuffer, nullptr);
}

// The frame lies one pixel outside the cell, so new pictures blitted into the cell do not erase
// it.
void CScreenDisplay::DrawFrame(ui::Dc& dc, int slot, COLORREF color)
{
    const ui::Rect cell = CellOf(slot);
    dc.frameRect(ui::Rect{cell.left - 1, cell.top - 1, cell.right + 1, cell.bottom + 1}, color);
}

void CScreenDisplay::MoveSelectionFrame(int oldSlot, int newSlot)
{
    // Leaves before the lock below, since DrawBoardFrames takes the shared hold itself.
    if (m_bBoard) {
        DrawBoardFrames(nullptr);
        return;
    }
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pBackBuffer || m_nSplitMode == SPLIT_1)
        return;
    ui::SurfaceDc dc(*m_pBackBuffer);
    if (!dc.ok())
        return;
    // Black first, colour second: if both slots are the same, the frame remains visible.
    DrawFrame(dc, oldSlot, 0x000000);
    DrawFrame(dc, newSlot, m_crSelectLine);
}

void CScreenDisplay::DrawNonSelected(int slot)
{
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pBackBuffer || !m_pNonSelected)
        return;
    const ui::Rect cell = CellOf(slot), source{0, 0, 320, 240};
    m_pBackBuffer->blt(&cell, *m_pNonSelected, &source);
}

// Repaints the current page from the surfaces already held, without a new frame. With `video`
// false, a channel that has video gets only its captions, over whatever the back buffer holds,
// which is black if `clear` was set.
void CScreenDisplay::RedrawScreen(bool clear, bool video)
{
    std::shared_lock lock(m_surfacesMutex);
    if (m_nRebuilding || !m_pBackBuffer)
        return;
    if (clear)
        m_pBackBuffer->fill(nullptr, 0);
    const ui::Rect whole{0, 0, 320, 240};
    auto drawSlot = [&](int channel, const ui::Rect& cell, int w, int h) {
        // Disabled channels and those the user may not view get the same substitute picture and no
        // caption.
        if (m_nChannelEnable[channel] != 1 || !MayView(channel)) {
            m_pBackBuffer->blt(&cell, *m_pNonSelected, &whole);
            return;
        }
        if (!m_nVideoValid[channel]) {
            m_pBackBuffer->blt(&cell, *m_pCamOff, &whole);
        } else if (video && m_pSource[channel]) {
            const ui::Rect source{0, 0, w, h};
            m_pBackBuffer->blt(&cell, *m_pSource[channel], &source);
        }
        ui::SurfaceDc dc(*m_pBackBuffer);
        if (dc.ok())
            DrawCaption(channel, dc, cell.left + 3, cell.top + 3, cell.right, cell.bottom);
    };
    if (m_nSplitMode == SPLIT_1) {
        const int channel = m_bySelChannel;
        drawSlot(channel, CellOf(0), m_nSrcWidth[channel] + 2, m_nSrcHeight[channel] + 2);
        return;
    }
    const int layout = m_nSplitMode;
    const int cells = g_nSplitPages[layout][1];
    int first = 0, end = 0;
    PageSlots(&first, &end);
    // A layout of 9 cells whose last page has 7 slots gives end - first = 7, so cells 7 and 8 are
    // filled.
    for (int index = end - first; index < cells; ++index) { // cells of the last page without a slot
        const ui::Rect cell = CellOf(index);
        m_pBackBuffer->blt(&cell, *m_pNonSelected, &whole);
    }
    for (int slot = first; slot < end; ++slot) {
        const int channel = m_bySlotChannel[slot];
        drawSlot(channel, CellOf(slot), m_nSrcWidth[channel], m_nSrcHeight[channel]);
    }
    // Drawn after the cells, so the black outline or picture of no other cell can cover it.
    if (IsChannelOnScreen(m_bySelChannel)) {
        ui::SurfaceDc dc(*m_pBackBuffer);
        if (dc.ok())
            DrawFrame(dc, m_byChannelSlot[m_bySelChannel], m_crSelectLine);
    }
}

// Needs the caller's hold on m_surfacesMutex. `preview` is a scratch surface: the picture is
// blitted there and read back as an image for `dc`. A null surface or a wrong channel draws
// nothing.
void CScreenDisplay::DrawToDC(int channel, ui::Surface* preview, int x, int y, int width, int height, ui::Dc& dc)
{
    if (channel < 0 || channel >= kChannelCount || !preview || !m_pCamOff || !m_pNonSelected)
        return;
    const ui::Rect substitute{0, 0, 319, 239};
    if (m_nChannelEnable[channel] == 1 && m_nVideoValid[channel] && m_pSource[channel]) {
        const ui::Rect source{0, 0, m_nSrcWidth[channel] + 1, m_nSrcHeight[channel] + 1};
        preview->blt(nullptr, *m_pSource[channel], &source);
    } else if (m_nChannelEnable[channel] == 1) {
        preview->blt(nullptr, *m_pCamOff, &substitute);
    } else {
        preview->blt(&substitute, *m_pNonSelected, &substitute);
    }
    const QImage picture = ui::surfaceImage(*preview);
    if (!picture.isNull())
        dc.bitBlt(x, y, width, height, picture, 0, 0);
}

void CScreenDisplay::DrawChannelToDC(int channel, int x, int y, int width, int height, ui::Dc& dc)
{
    std::shared_lock lock(m_surfacesMutex);
    DrawToDC(channel, m_pPreview.get(), x, y, width, height, dc);
}

// Uses the channel's own scratch surface from InitPreviewSurfaces, so drawing one channel does not
// touch another's picture.
void CScreenDisplay::DrawChannelPreviewToDC(int channel, int x, int y, int width, int height, ui::Dc& dc)
{
    std::shared_lock lock(m_surfacesMutex);
    if (channel >= 0 && channel < kChannelCount)
        DrawToDC(channel, m_pPreviews[channel].get(), x, y, width, height, dc);
}

void CScreenDisplay::DrawMotionBox(int x, int y, int width, int height, ui::Dc& dc, int channel)
{
    if (width < 0 || height < 0 || channel < 0 || channel >= kChannelCount || !m_nVideoValid[channel])
        return;
    dc.frameRect(ui::Rect{x, y, x + width - 1, y + height - 1}, kMotionBoxColour);
}

// Copies the channel's current picture as YUY2, two bytes per pixel with no gaps between lines.
// `buffer` must hold width * rows * 2 bytes: 153600 for 320 x 240. On any early return it is left
// untouched, and the caller is not told.
void CScreenDisplay::GetSnapshotImage(int channel, std::uint8_t* buffer, int width, int rows)
{
    std::shared_lock lock(m_surfacesMutex);
    if (channel < 0 || channel >= kChannelCount || !buffer || !m_pSource[channel] || (width != 320 && width != 640))
        return;
    ui::Surface* screen = width == 320 ? m_pCapture1.get() : m_pCapture2.get();
    if (!screen)
        return;
    const ui::Rect source{0, 0, m_nSrcWidth[channel], m_nSrcHeight[channel]};
    screen->blt(nullptr, *m_pSource[channel], &source);
    ui::SurfaceLock pixels;
    if (screen->lock(pixels) != ui::SurfaceStatus::Ok)
        return;
    // Never more lines than the picture holds.
    const int lines = std::clamp(rows, 0, screen->height());
    // Goes line by line because the surface's pitch may be larger than the 640 or 1280 bytes of a
    // packed line.
    for (int row = 0; row < lines; ++row)
        std::memcpy(buffer + static_cast<std::ptrdiff_t>(row) * width * 2, pixels.bits() + row * pixels.pitch(),
                    static_cast<std::size_t>(width) * 2);
}

// Has to precede CreateSurfaces, which decides from these values whether board surfaces are made,
// how high they are and who is told their pitch.
void CScreenDisplay::SetBoard(bool board, int videoInputType, std::function<void(int)> setPitch)
{
    m_bBoard = board;
    m_nBoardHeight = videoInputType != 0 ? 576 : 480;
    m_setOverlayPitch = std::move(setPitch);
}

// The callback keeps a reference to `device`, so EndBoardPath has to be called before the device
// is destroyed.
bool CScreenDisplay::PrepareBoardPath(CDeviceLayer& device)
{
    SetBoard(true, device.GetVideoInputType(), [&device](int pitch) { device.SetOverlayPitch(pitch); });
    return true;
}

// The exclusive hold waits for a surface creation that may be using the callback. The board mode
// itself stays set; surfaces made later just report no pitch.
void CScreenDisplay::EndBoardPath()
{
    std::unique_lock lock(m_surfacesMutex);
    m_setOverlayPitch = {};
}

// Writes each rate twice, dark and then green one pixel up and left, which gives a shadow. The
// transparent background keeps the second text from wiping out the first.
void CScreenDisplay::FpsTexts(ui::Dc& dc)
{
    auto fps = [&](int channel, const ui::Rect& cell) {
        const QString text = QString::fromLatin1(Printf("%d fps", m_byCaptureFps[channel]).c_str());
        dc.setTextColor(0x001400);
        dc.textOut(cell.right - 45, cell.bottom - 18, text);
        dc.setTextColor(0x00FF00);
        dc.textOut(cell.right - 46, cell.bottom - 19, text);
    };
    dc.setBkMode(ui::BkMode::Transparent);
    if (m_nSplitMode == SPLIT_1) {
        fps(m_bySelChannel, CellOf(0));
        return;
    }
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (IsChannelOnScreen(channel))
            fps(channel, CellOf(m_byChannelSlot[channel]));
}

// Shows one board picture: board surface, back buffer, caption layer, rates, primary. `picture`
// holds packed lines of 1440 bytes, 691200 in all for 480 lines. If it is null or the lock fails,
// the surface's earlier content is shown again.
void CScreenDisplay::DrawBoardFrame(std::uint32_t index, const std::uint8_t* picture)
{
    {
        std::shared_lock lock(m_surfacesMutex);
        if (!m_pPrimary || !m_pBackBuffer || !m_pCaption || index > 1 || !m_pBoard[index])
            return;
        ui::Surface& board = *m_pBoard[index];
        ui::SurfaceLock pixels;
        if (board.lock(pixels) == ui::SurfaceStatus::Ok && picture)
            for (int row = 0; row < m_nBoardHeight; ++row)
                std::memcpy(pixels.bits() + row * pixels.pitch(), picture + row * 720 * 2, 720 * 2);
        // Ends the pixel access before the surface becomes the source of the blit.
        pixels.unlock();
        m_pBackBuffer->blt(nullptr, board, nullptr);
    }
    bool changed = false;
    // The caption layer is repainted only when a channel's motion state differs from the one last
    // shown, not for every picture.
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (m_nBoardMd[channel] != m_nBoardMdShown[channel]) {
            m_nBoardMdShown[channel] = m_nBoardMd[channel].load();
            changed = true;
        }
    // Called with no lock held, since RedrawBoardScreen takes its own; a second shared hold on the
    // same thread could block behind a waiting writer. That is why the block above ends first and
    // the pointers are tested again below.
    if (changed)
        RedrawBoardScreen();
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pBackBuffer || !m_pCaption || !m_pPrimary)
        return;
    // Caption pixels in the key colour are not copied, so the board picture shows through wherever
    // nothing was drawn.
    m_pBackBuffer->blt(nullptr, *m_pCaption, nullptr, ui::kBltKeySrc);
    if (m_nFpsOverlay) {
        ui::SurfaceDc dc(*m_pBackBuffer);
        if (dc.ok()) {
            dc.setBkMode(ui::BkMode::Opaque);
            dc.textOut(1, 1, QString::fromLatin1(OverlayLine(m_nAllocatorTotal).c_str()));
            FpsTexts(dc);
        }
    }
    m_pPrimary->blt(nullptr, *m_pBackBuffer, nullptr);
}

// Rebuilds the caption layer alone; DrawBoardFrame brings it to the screen with its next picture.
void CScreenDisplay::RedrawBoardScreen()
{
    std::shared_lock lock(m_surfacesMutex);
    if (!m_pCaption || !m_pNonSelected)
        return;
    // The key colour makes the whole layer see-through. Everything painted after this covers the
    // video.
    m_pCaption->fill(nullptr, ui::kColorKey565);
    DrawBoardEmptyCellsLocked();
    const ui::Rect whole{0, 0, 320, 240};
    {
        ui::SurfaceDc dc(*m_pCaption);
        if (!dc.ok())
            return;
        DrawBoardFramesLocked(dc);
        if (m_nSplitMode == SPLIT_1) {
            const ui::Rect cell = CellOf(0);
            DrawCaption(m_bySelChannel, dc, cell.left + 3, cell.top + 3, cell.right, cell.bottom);
        } else {
            for (int channel = 0; channel < kChannelCount; ++channel)
                if (IsChannelOnScreen(channel)) {
                    const ui::Rect cell = CellOf(m_byChannelSlot[channel]);
                    DrawCaption(channel, dc, cell.left + 3, cell.top + 3, cell.right, cell.bottom);
                }
        }
    }
    // Comes after the captions so that the substitute picture hides those of disabled channels and
    // of channels the user may not view.
    if (m_nSplitMode == SPLIT_1) {
        if (!IsChannelEnabled(m_bySelChannel) || !MayView(m_bySelChannel))
            m_pCaption->blt(nullptr, *m_pNonSelected, &whole);
    } else {
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (IsChannelOnScreen(channel) && (!IsChannelEnabled(channel) || !MayView(channel))) {
                ui::Rect cell = CellOf(m_byChannelSlot[channel]);
                cell.bottom -= 1;
                m_pCaption->blt(&cell, *m_pNonSelected, &whole);
            }
    }
    // Second pass, because the substitute pictures may have covered lines drawn earlier. In
    // SPLIT_1 such a picture fills the entire surface, black cover lines included.
    ui::SurfaceDc dc(*m_pCaption);
    if (dc.ok())
        DrawBoardFramesLocked(dc);
}

// With a null `dc` the frames go to the caption surface. The shared hold is taken here either way,
// so callers already holding it use DrawBoardFramesLocked.
void CScreenDisplay::DrawBoardFrames(ui::Dc* dc)
{
    std::shared_lock lock(m_surfacesMutex);
    if (dc) {
        DrawBoardFramesLocked(*dc);
        return;
    }
    if (!m_pCaption)
        return;
    ui::SurfaceDc own(*m_pCaption);
    if (own.ok())
        DrawBoardFramesLocked(own);
}

void CScreenDisplay::DrawBoardFramesLocked(ui::Dc& dc)
{
    // The board picture's top two and bottom lines are covered.
    dc.setPen(0x000000);
    for (const int y : {480, 479, 478, 477, 476, 0, 1}) {
        dc.moveTo(0, y);
        dc.lineTo(640, y);
    }
    if (m_nSplitMode == SPLIT_1)
        return;
    const bool wide = m_nSplitMode == SPLIT_6 || m_nSplitMode == SPLIT_9;
    auto frame = [&](int slot, COLORREF color) {
        const ui::Rect cell = CellOf(slot);
        dc.frameRect(ui::Rect{cell.left - 1, cell.top - 1, wide ? cell.right + 1 : cell.right, cell.bottom + 1}, color);
    };
    for (int slot = 0; slot < kChannelCount; ++slot)
        if (slot != m_byNewSelSlot)
            frame(slot, 0x000000);
    // Last, so that the black frame of a neighbouring slot cannot cut through the selection
    // colour.
    frame(m_byNewSelSlot, m_crSelectLine);
}

void CScreenDisplay::DrawBoardEmptyCells()
{
    std::shared_lock lock(m_surfacesMutex);
    DrawBoardEmptyCellsLocked();
}

// Fills the cells that the last page has no slot for, as RedrawScreen does, but on the caption
// layer. SPLIT_1 has no such cells. Needs the caller's hold.
void CScreenDisplay::DrawBoardEmptyCellsLocked()
{
    if (!m_pCaption || !m_pNonSelected || m_nSplitMode == SPLIT_1)
        return;
    const int cells = g_nSplitPages[m_nSplitMode][1];
    int first = 0, end = 0;
    PageSlots(&first, &end);
    const ui::Rect whole{0, 0, 320, 240};
    for (int index = end - first; index < cells; ++index) {
        const ui::Rect cell = CellOf(index);
        m_pCaption->blt(&cell, *m_pNonSelected, &whole);
        ui::SurfaceDc dc(*m_pCaption);
        if (dc.ok())
            dc.frameRect(ui::Rect{cell.left - 1, cell.top - 1, cell.right + 1, cell.bottom + 2}, 0x000000);
    }
}

// Makes the point relative to the video rectangle and tests it against the coordinate manager's
// cells instead of the engine's own. With the video starting at x 100, a click at 130 is looked up
// at 30.
bool CScreenDisplay::HitTestChannel(int* channel, int x, int y, const CCoordinateManager& coordinates)
{
    ui::Rect video;
    coordinates.GetVideoRect(&video);
    return HitTestChannel(channel, x - video.left, y - video.top, coordinates.m_nCellX, coordinates.m_nCellY,
                          coordinates.m_nCellW, coordinates.m_nCellH);
}
