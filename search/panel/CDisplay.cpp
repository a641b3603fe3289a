/*
 * Composes channel pictures, no-video pictures, frames and text in one back buffer, which Present
 * copies to the primary surface. A frame is converted into a source surface and stretched from
 * there into the cell that layout and page give it. InitDirectDraw has to come before InitSurfaces
 * and InitSourceSurfaces, because the device creates their surfaces. Drawing holds m_surfaceMutex
 * shared, while creating or releasing surfaces holds it exclusively; m_bPaused turns picture
 * drawing away during a format change. Zoom rectangles, the font and the error text have mutexes
 * of their own.
 */
#include "search/panel/CDisplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QResizeEvent>

#include "PictureSize.h"
#include "SplitCells.h"
#include "platform/Profile.h"
#include "search/panel/PlaybackConvert.h"
#include "ui/Fonts.h"
#include "ui/Module.h"
#include "ui/ShadowText.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoDevice.h"
#include "ui/Yuv420.h"
#include "ui/controls/CCoordinateManager.h"

namespace {

constexpr const char* kSection = "Display";
constexpr COLORREF kBlack = 0x000000;
// The part of the no-video picture a quad cell shows 1:1.
constexpr ui::Rect kNoVideoPart{0, 0, CDisplay::kStillWidth - 2, CDisplay::kStillHeight - 2};

// Channels and cells share the range 0 to 15, so DrawImageToCell checks its cell number with this
// too.
bool ValidChannel(int channel) { return channel >= 0 && channel < 16; }

} // namespace

CDisplay::CDisplay(QWidget* window, CCoordinateManager* layout, std::uint8_t centred)
    : m_pWindow(window), m_pLayout(layout), m_bCentred(centred),
      m_font(ui::makeFont(m_szCaptionFont, m_nCaptionFontSize))
{
    // Each channel starts as a still-sized picture in the cell of its own number. The two tables
    // are therefore inverse to each other from the start, and SwapChannels keeps them so.
    for (int i = 0; i < 16; ++i) {
        m_nSrcWidth[i].store(kStillWidth - 2);
        m_nSrcHeight[i].store(kStillHeight - 2);
        m_byChannelCell[i].store(static_cast<std::uint8_t>(i));
        m_byCellChannel[i].store(static_cast<std::uint8_t>(i));
    }
    // Sets the cell rectangles and the display size for mode 0, so that both are usable before
    // LoadConfig or SetChannelFormat runs.
    BuildCells(0);
}

CDisplay::~CDisplay()
{
    // Surfaces go before the device that created them: the channel sources, then the working
    // surfaces, then the primary and the device.
    InitSourceSurfaces(0);
    InitSurfaces(0);
    InitDirectDraw(0);
}

// --- Life cycle ------------------------------------------------------------------------

void CDisplay::SetLastError(std::string text)
{
    std::lock_guard lock(m_errorMutex);
    m_strError = std::move(text);
}

std::string CDisplay::GetLastError() const
{
    // The copy is made under the mutex, since another thread may be replacing the text.
    std::lock_guard lock(m_errorMutex);
    return m_strError;
}

void CDisplay::DestroyVideoWidget()
{
    // The primary gives up its clip widget first, so that it is not left with a deleted one.
    if (m_pPrimary)
        m_pPrimary->setClipWidget(nullptr);
    delete m_pVideoWidget.data();
    m_pVideoWidget = nullptr;
}

// Returns 1 on success and 0 with the error text set. If only the primary fails, the device stays
// in place. Passing 0 releases widget, primary and device in that order. A widget that already
// exists is kept on a further call, and without a panel window none is made.
int CDisplay::InitDirectDraw(int on)
{
    ExclusiveLock lock(m_surfaceMutex);
    if (!on) {
        DestroyVideoWidget();
        m_pPrimary.reset();
        m_pDevice.reset();
        return 1;
    }
    m_pDevice = ui::VideoDevice::create();
    if (!m_pDevice) {
        SetLastError("Failed to create DirectDraw Object");
        return 0;
    }
    m_pPrimary = m_pDevice->createPrimary();
    if (!m_pPrimary) {
        SetLastError("Failed to create primary surface.");
        return 0;
    }
    if (m_pWindow && !m_pVideoWidget) {
        // Over the video area of the panel; the panel keeps the mouse.
        m_pVideoWidget = new ui::VideoWidget(m_pWindow);
        m_pVideoWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
        UpdateVideoRect();
        m_pVideoWidget->show();
    }
    m_pPrimary->setClipWidget(m_pVideoWidget);
    return 1;
}

void CDisplay::UpdateVideoRect()
{
    if (!m_pVideoWidget)
        return;
    // The whole display size is the fallback; the layout's rectangle replaces it only if there is
    // a layout that reports a non-empty one.
    ui::Rect video = ui::Rect::fromSize(0, 0, m_nWidth, m_nHeight);
    if (m_pLayout) {
        ui::Rect rc;
        if (m_pLayout->GetVideoRect(&rc) && !rc.isEmpty())
            video = rc;
    }
    const QSize before = m_pVideoWidget->size();
    m_pVideoWidget->setGeometry(video.toQRect());
    if (!m_pVideoWidget->isVisible() && m_pVideoWidget->size() != before) {
        // A hidden widget gets its resize event only when it is shown or
        // rendered, and the picture it shows would start empty then: the
        // presentations until that moment would be lost.
        QResizeEvent event(m_pVideoWidget->size(), before);
        // sendEvent delivers the event before it returns, so the widget has handled its new size
        // when the caller goes on. A posted event would wait for the event loop.
        QCoreApplication::sendEvent(m_pVideoWidget, &event);
    }
}

// Needs m_pDevice, which the callers check first. A failure gives null and records the text passed
// in, so callers only have to test the pointer.
std::unique_ptr<ui::Surface> CDisplay::Make(ui::PixelFormat format, int width, int height, bool keyed,
                                            const char* failure)
{
    auto surface = m_pDevice->createSurface(format, width, height,
                                            keyed ? std::optional<std::uint16_t>(ui::kColorKey565) : std::nullopt);
    if (!surface)
        SetLastError(failure);
    return surface;
}

// The first surface that can't be made ends the setup with 0 and leaves the earlier ones in place.
// The back buffer takes the size set by the last BuildCells call, so the display mode has to be
// chosen before this runs.
int CDisplay::InitSurfaces(int on)
{
    ExclusiveLock lock(m_surfaceMutex);
    if (!on) {
        m_pStill.reset();
        m_pNoVideo.reset();
        m_pBackBuffer.reset();
        return 1;
    }
    if (!m_pDevice) {
        SetLastError("DirectDraw Object was not created.");
        return 0;
    }
    m_pBackBuffer = Make(ui::PixelFormat::Rgb565, m_nWidth, m_nHeight, true,
                         "Failed to Create BackBuffer surface.\nMaybe your graphic device doesn't support RGB565 Mode.");
    if (!m_pBackBuffer)
        return 0;
    m_pBackBuffer->fill(nullptr, 0);
    m_pNoVideo = Make(ui::PixelFormat::Rgb565, kStillWidth, kStillHeight, false,
                      "Failed to Create Non Selected channel surface.\nMaybe your graphic device doesn't support "
                      "RGB565 Mode.");
    if (!m_pNoVideo)
        return 0;
    // A picture file in the install folder takes precedence over the built-in bitmap. If neither
    // loads, the surface keeps the black of the fill below.
    QImage picture = ui::loadBitmapFile(m_strInstallFolder + kNoVideoFile);
    if (picture.isNull())
        picture = ui::loadBitmap(kNoVideoBitmapId);
    m_pNoVideo->fill(nullptr, 0);
    if (!picture.isNull()) {
        ui::SurfaceDc dc(*m_pNoVideo);
        if (dc.ok())
            dc.bitBlt(0, 0, kStillWidth, kStillHeight, picture, 0, 0);
    }
    // Uses the same format choice as the channel sources, so that CopyChannelImage blits between
    // surfaces of one format.
    m_pStill = Make(IsRgbMode() ? ui::PixelFormat::Rgb565 : ui::PixelFormat::Yuy2, kStillWidth, kStillHeight, false,
                    "Failed to Create Capture Screen for 1 Image");
    return m_pStill ? 1 : 0;
}

int CDisplay::InitSourceSurfaces(int on)
{
    ExclusiveLock lock(m_surfaceMutex);
    // The old surfaces go in either case. If creation then fails part way, the remaining channels
    // stay null, which is why the drawing methods test a source before using it.
    for (auto& source : m_pSource)
        source.reset();
    if (!on)
        return 1;
    if (!m_pDevice) {
        SetLastError("DirectDraw Object was not created.");
        return 0;
    }
    // The format also decides the fill value below. 0x80108010 is, from the low byte up, 10 80 10
    // 80: in YUY2 order luma 16 with both chroma values 128, which is black. Zero bytes would come
    // out green there, while in RGB565 zero is black.
    const auto format = IsRgbMode() ? ui::PixelFormat::Rgb565 : ui::PixelFormat::Yuy2;
    for (int channel = 0; channel < 16; ++channel) {
        m_pSource[channel] = Make(format, PictureWidth(channel), PictureHeight(channel), false,
                                  "Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support "
                                  "YUY2 Mode.");
        if (!m_pSource[channel])
            return 0;
        // Black until the first picture.
        m_pSource[channel]->fill(nullptr, format == ui::PixelFormat::Yuy2 ? 0x80108010u : 0u);
    }
    return 1;
}

int CDisplay::InitOverlay()
{
    // Overlay output stays off: the flag is cleared and 0 is returned whatever the device offers.
    m_bOverlay = 0;
    return 0;
}

// Reads the settings into locals and takes the exclusive lock only to store them, so that file
// access doesn't hold up drawing. An entry that can't be read gets its own default, and the result
// is 1 even if the file doesn't load.
int CDisplay::LoadConfig(const std::string& settingsFile)
{
    platform::ProfileFile file(settingsFile);
    const bool loaded = file.Load();
    // The type of the fallback fixes the type that is read, hence the casts to std::int32_t in
    // some calls.
    auto read = [&](const char* key, auto fallback) {
        auto value = fallback;
        return loaded && file.GetStruct(kSection, key, value) ? value : fallback;
    };
    std::int32_t mode = read("Channel Mode", static_cast<std::int32_t>(kDefaultSplitMode));
    // A layout the program does not have falls back to the default.
    if (!IsValidSplitLayout(mode))
        mode = kDefaultSplitMode;
    const COLORREF selectLine = read("Color SelectLine", kDefaultSelectLine);
    const COLORREF normal = read("Color Normal", kDefaultNormal);
    const COLORREF normalOut = read("Color Normal Out", kDefaultNormalOut);
    std::uint8_t caption[16] = {};
    if (!loaded || !file.GetStruct(kSection, "Search Caption", caption)) {
        std::fill(std::begin(caption), std::end(caption), 0);
        caption[0] = kDefaultCaptionFlags;
    }
    char face[50] = {};
    if (!loaded || !file.GetStruct(kSection, "Caption Font", face) || face[0] == '\0')
        std::strcpy(face, "Tahoma");
    // The stored bytes may fill all 50 places without a terminator, so the last one is forced to
    // zero before the array is used as a string.
    face[sizeof face - 1] = '\0';
    const std::int32_t size = read("Caption Font Size", static_cast<std::int32_t>(kDefaultFontSize));

    // The drawing threads read the colours and flags: changed while none draws.
    ExclusiveLock lock(m_surfaceMutex);
    m_crSelectLine = selectLine;
    m_crNormal = normal;
    m_crNormalOut = normalOut;
    std::copy(std::begin(caption), std::end(caption), m_byCaption);
    std::memcpy(m_szCaptionFont, face, sizeof face);
    m_nCaptionFontSize = size;
    {
        std::lock_guard fontLock(m_fontMutex);
        m_font = ui::makeFont(m_szCaptionFont, m_nCaptionFontSize);
    }
    m_nSplitMode.store(mode);
    // If a stored single view were remembered as it is, RestoreSplitMode would lead back to that
    // same view, so the default split takes its place.
    m_nPrevSplitMode.store(mode == SPLIT_1 ? kDefaultSplitMode : mode);
    // This returns to display mode 0, so another mode has to be set through SetChannelFormat
    // afterwards.
    BuildCells(0);
    return 1;
}

std::uint8_t CDisplay::GetCaptionFlags() const
{
    // LoadConfig rewrites the flags under the exclusive lock.
    SharedLock lock(m_surfaceMutex);
    return m_byCaption[0];
}

void CDisplay::PictureSizeOf(int resolution, int* width, int* height)
{
    // Codes outside CR_384x288 to CR_768x576 count as 320x240, so an unknown resolution still
    // gives a usable size.
    const auto size = resolution >= CR_384x288 && resolution <= CR_768x576 ? CaptureResolutionSize(resolution)
                                                                           : CaptureResolutionSize(CR_320x240);
    *width = size->width;
    *height = size->height;
}

// An unknown display mode becomes mode 0. Rectangles are worked out for every layout and slot at
// once, so a layout change only selects another row of m_rcCell. Outside the constructor, callers
// hold the exclusive lock, because drawing threads read the rectangles and the size.
void CDisplay::BuildCells(int displayMode)
{
    m_nDisplayMode = displayMode >= 0 && displayMode < kDisplayModeCount ? displayMode : 0;
    m_nWidth = kDisplayWidths[m_nDisplayMode];
    m_nHeight = kDisplayHeights[m_nDisplayMode];
    for (int layout = 0; layout < kSplitLayoutCount; ++layout)
        for (int slot = 0; slot < 16; ++slot) {
            const SplitCell c = SplitCellOf(layout, slot, m_nWidth, m_nHeight);
            m_rcCell[layout][slot] = ui::Rect::fromSize(c.x, c.y, c.w, c.h);
        }
}

// m_bPaused stays set across both locked phases: between them the recorded sizes are new while the
// source surfaces still have the old ones. Returns 0 if a source surface can't be made; drawing is
// resumed even then.
int CDisplay::SetChannelFormat(const std::int32_t flags[16], const std::int32_t resolution[16], int displayMode)
{
    m_bPaused.store(1);
    int result = 1;
    {
        // Waits until every drawing in progress has ended.
        ExclusiveLock lock(m_surfaceMutex);
        BuildCells(displayMode);
        for (int channel = 0; channel < 16; ++channel) {
            m_nChannelFlags[channel] = flags[channel];
            m_nResolution[channel] = resolution[channel];
            int width = 0, height = 0;
            PictureSizeOf(resolution[channel], &width, &height);
            if (width != PictureWidth(channel) || height != PictureHeight(channel)) {
                // A zoom rectangle of the old size may lie outside the new picture.
                std::lock_guard zoom(m_zoomMutex);
                m_Zoom[channel] = {};
            }
            // The area shown without zoom is two pixels short in each direction, so a 320x240
            // picture is shown from 318x238.
            m_nSrcWidth[channel].store(width - 2);
            m_nSrcHeight[channel].store(height - 2);
        }
        // No channel has a picture in the new format yet, so all of them count as no-video until
        // SetPictureFlag says otherwise.
        SetPictureFlags(0);
    }
    // Runs after the block above has released the lock, because InitSourceSurfaces takes it
    // exclusively itself. Without a device only the sizes are recorded.
    if (m_pDevice)
        result = InitSourceSurfaces(1);
    m_bPaused.store(0);
    return result;
}

// --- Layout and selection ----------------------------------------------------------------

void CDisplay::PageCells(int* first, int* end) const
{
    // The result is a half-open range of cells. In the single view it holds just the selected
    // channel's cell. Otherwise it follows from the page: with 9 cells a page, page 1 gives 9 up
    // to 16, because the end of 18 is cut to the 16 cells there are.
    const int layout = m_nSplitMode.load();
    if (layout == SPLIT_1) {
        *first = CellOfChannel(m_bySelChannel.load());
        *end = *first + 1;
        return;
    }
    const int perPage = g_nSplitPages[layout][1];
    const int page = GetPage();
    *first = page * perPage;
    *end = std::min(16, (page + 1) * perPage);
}

bool CDisplay::IsCellOnPage(int cell) const
{
    int first = 0, end = 0;
    PageCells(&first, &end);
    return cell >= first && cell < end;
}

int CDisplay::GetPage() const
{
    const int layout = m_nSplitMode.load();
    // The 16-cell layout shows everything at once, so its stored page number is not consulted.
    return layout == SPLIT_16 ? 0 : m_byPage[layout].load();
}

void CDisplay::SetSplitMode(int layout)
{
    if (!IsValidSplitLayout(layout))
        return;
    const int current = m_nSplitMode.load();
    // The layout to return to is recorded only on the way into the single view. Asking for the
    // single view twice therefore doesn't overwrite it.
    if (layout == SPLIT_1 && current != SPLIT_1)
        m_nPrevSplitMode.store(current);
    m_nSplitMode.store(layout);
    RedrawScreen(1);
}

void CDisplay::RestoreSplitMode()
{
    m_nSplitMode.store(m_nPrevSplitMode.load());
    RedrawScreen(1);
}

// Wraps around at the end: in the single view channel 15 is followed by 0, and in a layout of 4
// pages page 3 is followed by 0. Each layout keeps its own page number, so switching layouts
// doesn't lose the place.
void CDisplay::NextPage()
{
    const int layout = m_nSplitMode.load();
    if (layout == SPLIT_16)
        return;
    if (layout == SPLIT_1) {
        SelectChannel((m_bySelChannel.load() + 1) % 16);
    } else {
        const int pages = g_nSplitPages[layout][0];
        m_byPage[layout].store(static_cast<std::uint8_t>((m_byPage[layout].load() + 1) % pages));
    }
    RedrawScreen(1);
}

// Callers hold m_surfaceMutex and have checked m_pBackBuffer. The single view has no frame, and a
// cell on another page is left out, since its rectangle would fall on a cell that is now showing
// something else.
void CDisplay::FrameCell(int cell, COLORREF color)
{
    if (m_nSplitMode.load() == SPLIT_1 || !IsCellOnPage(cell))
        return;
    const ui::Rect r = m_rcCell[m_nSplitMode.load()][cell];
    ui::SurfaceDc dc(*m_pBackBuffer);
    // Grown by one pixel on each side, so that the line runs around the picture and not over its
    // edge: a cell from 10,10 to 100,80 gives 9,9 to 101,81.
    if (dc.ok())
        dc.frameRect(ui::Rect{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, color);
}

// The selection changes even if there is no back buffer to draw on yet. Only the two frames are
// repainted here; in the single view nothing is, so a caller such as NextPage has to redraw.
void CDisplay::SelectChannel(int channel)
{
    if (!ValidChannel(channel) || channel == m_bySelChannel.load())
        return;
    const int old = m_bySelChannel.exchange(static_cast<std::uint8_t>(channel));
    SharedLock lock(m_surfaceMutex);
    if (!m_pBackBuffer)
        return;
    FrameCell(CellOfChannel(old), kBlack);
    FrameCell(CellOfChannel(channel), m_crSelectLine);
}

int CDisplay::IsSelectedOnPage() const
{
    // In the single view the page is the selected channel's own cell, so the answer is 1 there.
    return IsCellOnPage(CellOfChannel(m_bySelChannel.load())) ? 1 : 0;
}

int CDisplay::IsChannelShown(int channel) const
{
    if (!ValidChannel(channel))
        return 0;
    if (m_nSplitMode.load() == SPLIT_1)
        return channel == m_bySelChannel.load() ? 1 : 0;
    return IsCellOnPage(CellOfChannel(channel)) ? 1 : 0;
}

// A nonzero flag keeps the no-video picture off a channel's cell and makes RefreshLocked blit its
// source surface. The drawing methods read the flags but don't set them, so whoever delivers a
// frame has to.
void CDisplay::SetPictureFlags(int value)
{
    for (auto& flag : m_nPictureFlag)
        flag.store(value);
}

void CDisplay::SetPictureFlag(int channel, int value)
{
    if (ValidChannel(channel))
        m_nPictureFlag[channel].store(value);
}

int CDisplay::GetPictureFlag(int channel) const
{
    return ValidChannel(channel) ? m_nPictureFlag[channel].load() : 0;
}

int CDisplay::CellOfChannel(int channel) const
{
    // The mask keeps the index inside the table, so 16 reads entry 0. A caller that must tell bad
    // numbers apart has to check with ValidChannel first.
    return m_byChannelCell[channel & 15].load();
}

int CDisplay::ChannelOfCell(int cell) const
{
    return m_byCellChannel[cell & 15].load();
}

ui::Rect CDisplay::CellRect(int cell) const
{
    return m_rcCell[m_nSplitMode.load()][cell & 15];
}

void CDisplay::SwapChannels(int a, int b)
{
    if (!ValidChannel(a) || !ValidChannel(b) || a == b)
        return;
    SharedLock lock(m_surfaceMutex);
    // Both cells are read before the tables change. With channel 2 in cell 2 and channel 5 in cell
    // 5, the stores below put channel 2 into cell 5 and channel 5 into cell 2 in both tables,
    // which keeps them inverse to each other.
    const int cellA = CellOfChannel(a), cellB = CellOfChannel(b);
    if (m_pBackBuffer) {
        FrameCell(cellA, kBlack);
        // The select colour goes to the cell that channel a moves into, which fits when a is the
        // selected channel.
        FrameCell(cellB, m_crSelectLine);
    }
    m_byChannelCell[a].store(static_cast<std::uint8_t>(cellB));
    m_byChannelCell[b].store(static_cast<std::uint8_t>(cellA));
    m_byCellChannel[cellB].store(static_cast<std::uint8_t>(a));
    m_byCellChannel[cellA].store(static_cast<std::uint8_t>(b));
    if (!m_pBackBuffer || !m_pNoVideo || m_nSplitMode.load() == SPLIT_1)
        return;
    // Only channels without a picture are painted at once. The others appear in their new cells
    // with the next frame or refresh.
    for (int channel : {a, b}) {
        const int cell = CellOfChannel(channel);
        if (!m_nPictureFlag[channel].load() && IsCellOnPage(cell))
            DrawNoVideoAt(m_rcCell[m_nSplitMode.load()][cell]);
    }
}

// Takes window coordinates and returns the cell in them too. The cells are relative to the video
// area, so its origin is subtracted for the test and added back to the result. With a layout
// manager its on-screen cells are used, otherwise the back buffer's. On a miss the outputs stay
// untouched.
bool CDisplay::HitCell(int x, int y, int* channel, ui::Rect* cell)
{
    const int layout = m_nSplitMode.load();
    int originX = 0, originY = 0;
    auto cellAt = [&](int slot) {
        if (m_pLayout)
            return ui::Rect::fromSize(m_pLayout->m_nCellX[layout][slot], m_pLayout->m_nCellY[layout][slot],
                                      m_pLayout->m_nCellW[layout][slot], m_pLayout->m_nCellH[layout][slot]);
        return m_rcCell[layout][slot];
    };
    if (m_pLayout) {
        originX = m_pLayout->m_rcVideo.left;
        originY = m_pLayout->m_rcVideo.top;
    }
    const int px = x - originX, py = y - originY;
    int first = 0, end = 0;
    PageCells(&first, &end);
    for (int slot = first; slot < end; ++slot) {
        // In the single view the range holds the selected channel's cell number, but the picture
        // occupies slot 0 of that layout.
        const ui::Rect r = cellAt(layout == SPLIT_1 ? 0 : slot);
        if (px >= r.left && px <= r.right - 1 && py >= r.top && py <= r.bottom - 1) {
            *channel = layout == SPLIT_1 ? m_bySelChannel.load() : ChannelOfCell(slot);
            *cell = r.translated(originX, originY);
            return true;
        }
    }
    return false;
}

int CDisplay::HitTest(int x, int y, int* channel)
{
    if (!channel) {
        SetLastError("Wrong channel pointer.");
        return 0;
    }
    ui::Rect cell;
    if (HitCell(x, y, channel, &cell))
        return 1;
    SetLastError("Not matched any channels");
    return 0;
}

// --- Drawing ---------------------------------------------------------------------------

bool CDisplay::ConvertInto(ui::Surface& surface, const std::uint8_t* frame, int width, int height)
{
    // The surface has the channel's picture size (SetChannelFormat makes it
    // again whenever that size changes).
    if (surface.width() != width || surface.height() != height)
        return false;
    ui::SurfaceLock lock;
    if (surface.lock(lock) != ui::SurfaceStatus::Ok)
        return false;
    // The RGB converter counts its stride in 16-bit pixels, hence half the pitch in bytes;
    // PackYuy2 takes the pitch as it is.
    if (surface.format() == ui::PixelFormat::Rgb565)
        playback::Yuv420ToRgb565(reinterpret_cast<std::uint16_t*>(lock.bits()), lock.pitch() / 2, frame, width,
                                 height);
    else
        ui::yuv::PackYuy2(lock.bits(), lock.pitch(), frame, width, height);
    return true;
}

ui::Rect CDisplay::SourceRect(int channel) const
{
    // Blits come here with m_surfaceMutex already held, so code that holds m_zoomMutex must not go
    // on to ask for the surface lock.
    std::lock_guard zoom(m_zoomMutex);
    if (m_Zoom[channel].nLevel > 0)
        return m_Zoom[channel].rcZoom;
    return {0, 0, m_nSrcWidth[channel].load(), m_nSrcHeight[channel].load()};
}

void CDisplay::BlitSurfaceToCell(ui::Surface& source, const ui::Rect& sourceRect, int cell)
{
    const ui::Rect target = m_rcCell[m_nSplitMode.load()][cell & 15];
    m_pBackBuffer->blt(&target, source, &sourceRect);
}

void CDisplay::BlitToCell(int channel, int cell)
{
    if (m_pSource[channel])
        BlitSurfaceToCell(*m_pSource[channel], SourceRect(channel), cell);
}

void CDisplay::DrawCentred(int channel)
{
    if (!m_pSource[channel])
        return;
    // Kind 3 covers the whole back buffer, so only the smaller kinds need their surroundings
    // blacked out first. The kind indexes the two tables below unchecked and has to be 0 to 3.
    const int kind = m_nZoomKind.load();
    if (kind != 3)
        m_pBackBuffer->fill(nullptr, 0);
    static constexpr int kNumerator[kZoomKindCount] = {1, 2, 5, 1};
    static constexpr int kDenominator[kZoomKindCount] = {2, 3, 6, 1};
    // For a 640x480 display, kind 1 gives 426x320, and the target starts at 320 - 213 = 107 and
    // 240 - 160 = 80. Multiplying before dividing keeps the rounding loss under one pixel.
    const int w = m_nWidth * kNumerator[kind] / kDenominator[kind];
    const int h = m_nHeight * kNumerator[kind] / kDenominator[kind];
    const ui::Rect target = ui::Rect::fromSize(m_nWidth / 2 - w / 2, m_nHeight / 2 - h / 2, w, h);
    ui::Rect source{0, 0, PictureWidth(channel), PictureHeight(channel)};
    {
        std::lock_guard zoom(m_zoomMutex);
        if (m_Zoom[channel].nLevel > 0)
            source = m_Zoom[channel].rcZoom;
    }
    m_pBackBuffer->blt(&target, *m_pSource[channel], &source);
}

void CDisplay::DrawNoVideoAt(const ui::Rect& cell)
{
    if (m_pNoVideo)
        m_pBackBuffer->blt(&cell, *m_pNoVideo, &kNoVideoPart);
}

// The caller passes in the lock and so keeps the surfaces in place until its drawing is done. The
// first test saves waiting for the lock during a format change. The one after the lock also
// catches the gap in SetChannelFormat in which the sources still have the old size.
bool CDisplay::BeginDrawing(SharedLock& lock)
{
    if (m_bPaused.load()) {
        SetLastError("Display paused.");
        return false;
    }
    lock = SharedLock(m_surfaceMutex);
    if (!m_pBackBuffer) {
        SetLastError("Invalid pointer of back buffer.");
        return false;
    }
    // Paused while this thread waited for the lock.
    if (m_bPaused.load()) {
        SetLastError("Display paused.");
        return false;
    }
    return true;
}

// The frame is converted even if the channel isn't on the page, so that a later RefreshImages can
// show it. The result is 1 in that case too; 0 means bad arguments, a pause or no back buffer.
// Nothing reaches the screen before Present.
int CDisplay::DrawChannelImage(int channel, const std::uint8_t* frame)
{
    if (!ValidChannel(channel) || !frame)
        return 0;
    SharedLock lock;
    if (!BeginDrawing(lock))
        return 0;
    // A lock that fails skips the conversion; the blit still happens.
    if (m_pSource[channel])
        ConvertInto(*m_pSource[channel], frame, PictureWidth(channel), PictureHeight(channel));
    if (m_nSplitMode.load() != SPLIT_1) {
        const int cell = CellOfChannel(channel);
        if (IsCellOnPage(cell))
            BlitToCell(channel, cell);
    } else if (channel == m_bySelChannel.load()) {
        DrawCentred(channel);
    }
    return 1;
}

int CDisplay::DrawImageToCell(int channel, const std::uint8_t* frame, int cell)
{
    if (!ValidChannel(channel) || !ValidChannel(cell) || !frame)
        return 0;
    SharedLock lock;
    if (!BeginDrawing(lock))
        return 0;
    // The source surface is picked by cell number, not by channel, so this overwrites the stored
    // picture of the channel with that number.
    ui::Surface* source = m_pSource[cell].get();
    if (!source)
        return 0;
    // The cell's surface has the size of the cell's own channel: a picture of
    // another size is not converted into it.
    ConvertInto(*source, frame, PictureWidth(channel), PictureHeight(channel));
    // If the sizes differ, the blit still runs and shows what the surface held before. Zoom is not
    // applied here.
    BlitSurfaceToCell(*source, ui::Rect{0, 0, source->width() - 2, source->height() - 2}, cell);
    return 1;
}

void CDisplay::DrawNoVideo(int channel)
{
    if (!ValidChannel(channel) || m_bPaused.load())
        return;
    SharedLock lock(m_surfaceMutex);
    if (!m_pBackBuffer || m_nPictureFlag[channel].load())
        return;
    const int layout = m_nSplitMode.load();
    if (layout != SPLIT_1) {
        const int cell = CellOfChannel(channel);
        if (IsCellOnPage(cell))
            DrawNoVideoAt(m_rcCell[layout][cell]);
    } else if (channel == m_bySelChannel.load()) {
        DrawNoVideoAt(m_rcCell[SPLIT_1][0]);
    }
}

// Puts the no-video picture into the channel's source surface, without touching the back buffer.
// An RGB565 source takes it by a stretching blit; a YUY2 source needs the detour below, because
// m_pNoVideo is RGB565 in both modes.
void CDisplay::ResetChannelImage(int channel)
{
    if (!ValidChannel(channel))
        return;
    SharedLock lock(m_surfaceMutex);
    ui::Surface* source = m_pSource[channel].get();
    if (!source || !m_pNoVideo)
        return;
    if (source->format() == ui::PixelFormat::Rgb565) {
        source->blt(nullptr, *m_pNoVideo, nullptr);
        return;
    }
    // YUY2: stretched by nearest pixel as the blits stretch, then converted.
    const int w = source->width(), h = source->height();
    std::vector<std::uint16_t> stretched(static_cast<std::size_t>(w) * h);
    {
        ui::SurfaceLock picture;
        if (m_pNoVideo->lock(picture) != ui::SurfaceStatus::Ok)
            return;
        for (int y = 0; y < h; ++y) {
            // Samples at the centre of each target row. For 240 rows stretched to 480, row 0 gives
            // 240 / 960 = 0 and row 479 gives 959 * 240 / 960 = 239, so the index stays inside the
            // picture.
            const int sy = (2 * y + 1) * kStillHeight / (2 * h);
            const auto* row = reinterpret_cast<const std::uint16_t*>(picture.bits() + sy * picture.pitch());
            for (int x = 0; x < w; ++x)
                stretched[static_cast<std::size_t>(y) * w + x] = row[(2 * x + 1) * kStillWidth / (2 * w)];
        }
    }
    // 4:2:0 needs one luma byte per pixel and two chroma bytes per four pixels, which makes 3/2
    // bytes a pixel.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3 / 2);
    playback::Rgb565ToYuv420(frame.data(), stretched.data(), w, w, h);
    ConvertInto(*source, frame.data(), w, h);
}

// Paints only what needs no frame: the no-video cells and the select frame. A channel with a
// picture stays black after a clear until its next frame or a refresh. The caller holds the lock
// and has checked m_pBackBuffer.
void CDisplay::RedrawLocked(bool clear)
{
    if (clear)
        m_pBackBuffer->fill(nullptr, 0);
    const int layout = m_nSplitMode.load();
    const int selected = m_bySelChannel.load();
    if (layout == SPLIT_1) {
        if (!m_nPictureFlag[selected].load())
            DrawNoVideoAt(m_rcCell[SPLIT_1][0]);
        return;
    }
    int first = 0, end = 0;
    PageCells(&first, &end);
    // The last page of a layout whose pages run past the 16 channels.
    const int perPage = g_nSplitPages[layout][1];
    // With 9 cells a page, page 1 holds cells 9 to 15, so end - first is 7 and positions 7 and 8
    // are filled.
    for (int position = end - first; position < perPage; ++position)
        DrawNoVideoAt(m_rcCell[layout][position]);
    for (int cell = first; cell < end; ++cell)
        if (!m_nPictureFlag[ChannelOfCell(cell)].load())
            DrawNoVideoAt(m_rcCell[layout][cell]);
    // Drawn last, because the clear above has wiped the earlier frame.
    FrameCell(CellOfChannel(selected), m_crSelectLine);
}

void CDisplay::RedrawScreen(int clear)
{
    if (m_bPaused.load())
        return;
    SharedLock lock(m_surfaceMutex);
    if (m_pBackBuffer)
        RedrawLocked(clear != 0);
}

// Unlike RedrawLocked, this also brings back the pictures, from the source surfaces. The clear
// applies only to the single view, where a smaller or missing picture would leave old pixels
// around it. In a split nothing is cleared, so the select frame survives.
void CDisplay::RefreshLocked(bool cleared)
{
    const int layout = m_nSplitMode.load();
    if (layout == SPLIT_1) {
        if (cleared)
            m_pBackBuffer->fill(nullptr, 0);
        const int selected = m_bySelChannel.load();
        if (m_nPictureFlag[selected].load())
            DrawCentred(selected);
        else
            DrawNoVideoAt(m_rcCell[SPLIT_1][0]);
        return;
    }
    int first = 0, end = 0;
    PageCells(&first, &end);
    for (int cell = first; cell < end; ++cell) {
        const int channel = ChannelOfCell(cell);
        if (m_nPictureFlag[channel].load())
            BlitToCell(channel, cell);
        else
            DrawNoVideoAt(m_rcCell[layout][cell]);
    }
}

void CDisplay::RefreshImages()
{
    if (m_bPaused.load())
        return;
    SharedLock lock(m_surfaceMutex);
    if (m_pBackBuffer)
        RefreshLocked(false);
}

void CDisplay::RefreshImagesCleared()
{
    if (m_bPaused.load())
        return;
    SharedLock lock(m_surfaceMutex);
    if (m_pBackBuffer)
        RefreshLocked(true);
}

// False for a bad channel or one that isn't shown, so text never lands on a cell that belongs to
// another page.
bool CDisplay::TextCell(int channel, ui::Rect* cell) const
{
    if (!ValidChannel(channel) || !IsChannelShown(channel))
        return false;
    const int layout = m_nSplitMode.load();
    *cell = m_rcCell[layout][layout == SPLIT_1 ? 0 : CellOfChannel(channel)];
    return true;
}

void CDisplay::ShadowText(int x, int y, const char* text, COLORREF color, COLORREF shadow)
{
    QFont font;
    {
        // The font is copied under its mutex and the text is rendered after release, so that
        // drawing threads don't wait for each other's rendering.
        std::lock_guard fontLock(m_fontMutex);
        font = m_font;
    }
    const QImage picture = ui::shadowTextImage(font, text, color, shadow);
    ui::SurfaceDc dc(*m_pBackBuffer);
    if (dc.ok())
        dc.bitBlt(x, y, picture.width(), picture.height(), picture, 0, 0);
}

void CDisplay::DrawChannelNumber(int channel, const char* text, int audio)
{
    if (!text)
        return;
    // The text methods don't look at m_bPaused; the shared lock alone keeps the buffer and the
    // cells in place.
    SharedLock lock(m_surfaceMutex);
    ui::Rect c;
    if (!m_pBackBuffer || !TextCell(channel, &c))
        return;
    ShadowText(c.left + 3, c.top + 3, text, m_crNormal, m_crNormalOut);
    if (audio)
        ShadowText(c.left + 93, c.top + 3, "AUD", kAudioText, kAudioShadow);
}

void CDisplay::DrawCaptionText(int channel, const char* text)
{
    if (!text)
        return;
    SharedLock lock(m_surfaceMutex);
    ui::Rect c;
    if (m_pBackBuffer && TextCell(channel, &c))
        ShadowText(c.left + 3, c.top + 20, text, m_crNormal, m_crNormalOut);
}

void CDisplay::DrawTimeText(int channel, const char* text)
{
    if (!text)
        return;
    SharedLock lock(m_surfaceMutex);
    ui::Rect c;
    if (m_pBackBuffer && TextCell(channel, &c))
        ShadowText(c.left + 3, c.bottom - 20, text, kTimeText, kTimeShadow);
}

void CDisplay::DrawWatermarkLabel(int channel, int intact)
{
    SharedLock lock(m_surfaceMutex);
    ui::Rect c;
    // TextCell has to come before the flag test, because it turns away channel numbers outside the
    // table. The flag must be exactly 1 here; other nonzero values get no label.
    if (!m_pBackBuffer || !TextCell(channel, &c) || m_nPictureFlag[channel].load() != 1)
        return;
    if (intact)
        ShadowText(c.right - 30, c.top + 3, "WM", kWmIntactText, kWmIntactShadow);
    else
        ShadowText(c.right - 30, c.top + 3, "WM", kWmAlteredText, kWmAlteredShadow);
}

void CDisplay::Present()
{
    // The drawing methods stop at the back buffer; this blit shows their result, so call it after
    // a round of drawing.
    SharedLock lock(m_surfaceMutex);
    if (m_pPrimary && m_pBackBuffer)
        m_pPrimary->blt(nullptr, *m_pBackBuffer, nullptr);
}

// --- Zoom ------------------------------------------------------------------------------

ZOOM_INFO CDisplay::GetZoom(int channel) const
{
    // Returns a copy, so the caller can read the record without holding the mutex.
    std::lock_guard zoom(m_zoomMutex);
    return m_Zoom[channel & 15];
}

void CDisplay::ClearZoom(int channel, int all)
{
    std::lock_guard zoom(m_zoomMutex);
    if (all) {
        for (auto& record : m_Zoom)
            record = {};
    } else if (ValidChannel(channel)) {
        m_Zoom[channel] = {};
    }
}

// Returns the channel under the point, or -1. Its zoom is cleared, so the next Zoom call starts
// from the whole picture.
int CDisplay::BeginZoom(int x, int y)
{
    int channel = 0;
    ui::Rect cell;
    if (!HitCell(x, y, &channel, &cell)) {
        SetLastError("Not matched any channels");
        return -1;
    }
    ClearZoom(channel, 0);
    return channel;
}

// Moves one level in or out around the point and returns 1. It returns 0 and leaves the record
// alone if no usable cell is hit, the level is at its limit or the point falls outside the
// picture. An empty cell is refused because the cell size is a divisor below.
int CDisplay::Zoom(int x, int y, int in)
{
    int channel = 0;
    ui::Rect cell;
    if (!HitCell(x, y, &channel, &cell) || cell.isEmpty()) {
        SetLastError("Not matched any channels");
        return 0;
    }
    const int width = PictureWidth(channel), height = PictureHeight(channel);
    std::lock_guard zoom(m_zoomMutex);
    ZOOM_INFO& record = m_Zoom[channel];
    if ((in && record.nLevel >= kMaxZoomLevel) || (!in && record.nLevel < 1))
        return 0;
    // The point in picture pixels.
    const double ox = x - cell.left, oy = y - cell.top;
    int px = 0, py = 0;
    // When already zoomed, the point is looked up inside the current zoom rectangle. With left 4,
    // width 312 and a cell 156 wide, an offset of 50 gives floor(4 + 100 - 0.5) = 103.
    if (record.nLevel > 0) {
        px = static_cast<int>(std::floor(record.rcZoom.left + record.rcZoom.width() * ox / cell.width() - 0.5));
        py = static_cast<int>(std::floor(record.rcZoom.top + record.rcZoom.height() * oy / cell.height() - 0.5));
    } else {
        px = static_cast<int>(std::floor(width * ox / cell.width()));
        py = static_cast<int>(std::floor(height * oy / cell.height()));
    }
    if (px < 0 || px >= width || py < 0 || py >= height)
        return 0;
    const int level = record.nLevel + (in ? 1 : -1);
    // Each level takes off 8 by 6 pixels, which keeps a 4:3 picture at 4:3: 320x240 becomes
    // 312x234 at level 1 and 304x228 at level 2. Back at level 0 the rectangle is the whole
    // picture, and SourceRect no longer uses it.
    const int w = width - 8 * level, h = height - 6 * level;
    if (w < 1 || h < 1)
        return 0;
    // Centres on the point as far as the picture allows. At level 1 in 320 pixels, a point at 300
    // wants 300 - 156 = 144 and is held at 320 - 312 = 8.
    const int left = std::clamp(px - w / 2, 0, width - w);
    const int top = std::clamp(py - h / 2, 0, height - h);
    record.nLevel = level;
    record.nLastX = px;
    record.nLastY = py;
    record.rcZoom = ui::Rect::fromSize(left, top, w, h);
    return 1;
}

// Shifts the rectangle by dx, dy in picture pixels and keeps its size. Returns 0 if no cell is hit
// or the channel isn't zoomed, and 1 even if the edge allows no movement.
int CDisplay::PanZoom(int x, int y, int dx, int dy)
{
    int channel = 0;
    ui::Rect cell;
    if (!HitCell(x, y, &channel, &cell))
        return 0;
    const int width = PictureWidth(channel), height = PictureHeight(channel);
    std::lock_guard zoom(m_zoomMutex);
    ZOOM_INFO& record = m_Zoom[channel];
    if (record.nLevel <= 0)
        return 0;
    const int w = record.rcZoom.width(), h = record.rcZoom.height();
    // From left 4 with width 312 in a 320 picture, a dx of 10 ends at 8. The upper bound can't go
    // negative, because SetChannelFormat drops the zoom when the picture size changes; std::clamp
    // needs its bounds in order.
    const int left = std::clamp(record.rcZoom.left + dx, 0, width - w);
    const int top = std::clamp(record.rcZoom.top + dy, 0, height - h);
    record.rcZoom = ui::Rect::fromSize(left, top, w, h);
    return 1;
}

// Writes the channel's picture as YUY2 in still size, whichever format the surfaces have. The
// output must hold kRowBytes * kStillHeight bytes, two per pixel, and has no padding between rows.
int CDisplay::CopyChannelImage(int channel, std::uint8_t* output)
{
    if (!ValidChannel(channel) || !output)
        return 0;
    SharedLock lock(m_surfaceMutex);
    ui::Surface* source = m_pSource[channel].get();
    if (!source || !m_pStill)
        return 0;
    // The unzoomed area is used, so a zoom on the screen doesn't affect the copy.
    const ui::Rect part{0, 0, m_nSrcWidth[channel].load(), m_nSrcHeight[channel].load()};
    const ui::SurfaceStatus status = m_pStill->blt(nullptr, *source, &part);
    if (status != ui::SurfaceStatus::Ok) {
        SetLastError(ui::statusText(status));
        return 0;
    }
    ui::SurfaceLock still;
    if (m_pStill->lock(still) != ui::SurfaceStatus::Ok)
        return 0;
    constexpr int kRowBytes = kStillWidth * 2;
    if (m_pStill->format() == ui::PixelFormat::Yuy2) {
        // Row by row, because the surface's pitch may be larger than kRowBytes.
        for (int row = 0; row < kStillHeight; ++row)
            std::memcpy(output + row * kRowBytes, still.bits() + row * still.pitch(), kRowBytes);
        return 1;
    }
    // RGB565 has no direct way to YUY2 here, so it goes through a 4:2:0 frame that PackYuy2 can
    // read.
    std::vector<std::uint8_t> frame(kStillWidth * kStillHeight * 3 / 2); // 115,200 bytes
    playback::Rgb565ToYuv420(frame.data(), reinterpret_cast<const std::uint16_t*>(still.bits()), still.pitch() / 2,
                             kStillWidth, kStillHeight);
    ui::yuv::PackYuy2(output, kRowBytes, frame.data(), kStillWidth, kStillHeight);
    return 1;
}
