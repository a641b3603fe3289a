/*
 * Draws the pictures of 16 channels into one back buffer and copies that to the window. A decoded
 * frame is converted into its channel's source surface, blitted to the channel's cell with a
 * caption, and later put on the screen by Present. Drawing holds m_surfaceLock shared, while
 * making, releasing or restoring surfaces holds it exclusively; m_cellLock, taken after it, keeps
 * Present from copying a half-drawn picture cell. InitDirectDraw must come before InitSurfaces and
 * InitSourceSurfaces, which need its device, and LoadNoPicture needs the surface that InitSurfaces
 * makes.
 */
#include "webviewer/CWebDirectDraw.h"

#include <cstdio>
#include <utility>

#include "PictureSize.h"
#include "SplitLayout.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"
#include "ui/Color.h"
#include "ui/Module.h"
#include "ui/Fonts.h"
#include "ui/ShadowText.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoWidget.h"
#include "ui/YuvConvert.h"
#include "ui/controls/CCoordinateManager.h"
#include "webviewer/GlobalData.h"
#include "webviewer/LookoutResources.h"

namespace {

constexpr std::uint32_t kBlack565 = 0x0000;
constexpr std::uint32_t kWhite565 = 0xFFFF;

// An unknown code is treated as 320 x 240, the same fallback the display threads use for their
// decoders, so surface and decoded frame agree in size.
PictureDimensions SizeOfCode(int code)
{
    return NetworkResolutionSize(code).value_or(PictureDimensions{320, 240});
}

std::string Format(const char* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// floor(v / 1000) for the sums in thousandths (-280,000 to 540,000): shifted
// positive, so that one unsigned division (a multiply) rounds down.
constexpr int FloorMilli(std::int32_t v)
{
    // 512,000 is a multiple of 1000, so taking 512 off undoes the shift exactly: -1 gives 511,999
    // / 1000 = 511, and then -1. A sum below -512,000 would wrap round in the unsigned cast.
    return static_cast<int>(static_cast<std::uint32_t>(v + 512'000) / 1000u) - 512;
}
static_assert(FloorMilli(-1) == -1 && FloorMilli(-1000) == -1 && FloorMilli(-1001) == -2 && FloorMilli(999) == 0);

// Five bits of red, six of green, five of blue: (255, 128, 8) gives 0xF800 | 0x0400 | 0x0001 =
// 0xFC01. Clamping is needed because the colour sums and the carried remainders can leave 0 to
// 255, and the extra bits would run into the neighbouring component.
inline std::uint16_t Pack565(int r, int g, int b)
{
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

} // namespace

// --- Conversions -----------------------------------------------------------------------

void ConvertToRgb565(std::uint16_t* out, int pitchPixels, const std::uint8_t* luma, const std::uint8_t* cb,
                     const std::uint8_t* cr, int chromaStride, int lumaStride, int width, int height)
{
    const auto& t = ui::yuv::detail::kTables;
    // One chroma row serves two luma rows, and one chroma sample two pixels of each. The halved
    // counts mean that an odd last row or column is not written.
    for (int pairRow = 0; pairRow < height / 2; ++pairRow) {
        const std::uint8_t* cbRow = cb + pairRow * chromaStride;
        const std::uint8_t* crRow = cr + pairRow * chromaStride;
        for (int half = 0; half < 2; ++half) {
            const int r = 2 * pairRow + half;
            const std::uint8_t* y = luma + r * lumaStride;
            std::uint16_t* row = out + static_cast<std::ptrdiff_t>(r) * pitchPixels;
            // The low three bits of each component go on to the next pixel of the row.
            int carryR = 0, carryG = 0, carryB = 0;
            for (int pair = 0; pair < width / 2; ++pair) {
                const std::int32_t toBlue = t.cbBlue[cbRow[pair]];
                const std::int32_t toGreen = t.crGreen[crRow[pair]] + t.cbGreen[cbRow[pair]];
                const std::int32_t toRed = t.crRed[crRow[pair]];
                for (int k = 0; k < 2; ++k) {
                    const std::int32_t l = t.luma[y[2 * pair + k]];
                    const int blue = FloorMilli(l + toBlue) + carryB;
                    const int green = FloorMilli(l - toGreen) + carryG;
                    const int red = FloorMilli(l + toRed) + carryR;
                    // A steady red of 100 is stored as 96 and carries 4; the next pixel is 104,
                    // stored as it is, so the pair averages 100. For a negative value the mask
                    // still gives 0 to 7.
                    carryB = blue & 7;
                    carryG = green & 7;
                    carryR = red & 7;
                    row[2 * pair + k] = Pack565(red, green, blue);
                }
            }
        }
    }
}

// --- Construction and set-up -------------------------------------------------------------

CWebDirectDraw::CWebDirectDraw(ui::VideoWidget* window, CCoordinateManager* layout, GlobalData* shared,
                               const std::string& settingsPath)
    : m_pLayout(layout), m_pShared(shared), m_pWindow(window)
{
    // Starts each channel as a 320 x 240 picture less the 2 pixels that the cells leave out, and
    // puts channel n in cell n. The two tables are inverses of each other, and SwapChannels keeps
    // them so.
    for (int channel = 0; channel < 16; ++channel) {
        m_pictureW[channel].store(318);
        m_pictureH[channel].store(238);
        m_bActive[channel].store(0);
        m_cellOf[channel].store(static_cast<std::uint8_t>(channel));
        m_channelIn[channel].store(static_cast<std::uint8_t>(channel));
    }
    m_noVideoBitmap = ui::loadBitmap(kNoVideoBitmapId, lookout::ResourceModule().get());
    // Only the mode is read here; no surface exists until the Init calls.
    m_nColorMode.store(ReadDisplayMode(settingsPath));
}

CWebDirectDraw::~CWebDirectDraw() = default;

// An empty path, an unreadable setting and a value above the known modes all end in RGB, so
// callers get a valid mode.
std::uint8_t CWebDirectDraw::ReadDisplayMode(const std::string& settingsPath)
{
    std::uint8_t mode = kDisplayModeRgb;
    if (settingsPath.empty() || !platform::ReadProfileStruct(settingsPath, "Advance", "DisplayMode", mode) ||
        mode > kDisplayModeRgb)
        return kDisplayModeRgb;
    return mode;
}

SplitGeometry CWebDirectDraw::BuildSplitGeometry()
{
    // The layout manager holds the one cell rule; a fresh one lays out the
    // 640 x 480 video area.
    const CCoordinateManager rule;
    SplitGeometry geometry{};
    for (int layout = 0; layout < kSplitLayoutCount; ++layout)
        for (int cell = 0; cell < 16; ++cell) {
            geometry.x[layout][cell] = rule.m_nCellX[layout][cell];
            geometry.y[layout][cell] = rule.m_nCellY[layout][cell];
            geometry.w[layout][cell] = rule.m_nCellW[layout][cell];
            geometry.h[layout][cell] = rule.m_nCellH[layout][cell];
        }
    return geometry;
}

const SplitGeometry& CWebDirectDraw::Geometry()
{
    // Built on first use and then only read; the language makes the initialisation of a local
    // static safe when several threads arrive together.
    static const SplitGeometry geometry = BuildSplitGeometry();
    return geometry;
}

void CWebDirectDraw::SetError(std::string text)
{
    // Display threads and the window thread can both report errors, so the text has a lock of its
    // own, which can be taken with or without the surface lock.
    std::lock_guard lock(m_errorLock);
    m_strError = std::move(text);
}

void CWebDirectDraw::ErrorBox(std::string text)
{
    SetError(text);
    platform::ShowMessage(text, "", platform::kMbOk | platform::kMbIconWarning);
}

std::string CWebDirectDraw::GetLastErrorText() const
{
    // The text is copied while the lock is held; a reference could change under the caller.
    std::lock_guard lock(m_errorLock);
    return m_strError;
}

bool CWebDirectDraw::InitDirectDraw(bool create)
{
    std::unique_lock lock(m_surfaceLock);
    if (!create) {
        // The primary surface goes before the device that made it.
        m_primary.reset();
        m_device.reset();
        return true;
    }
    m_device = ui::VideoDevice::create();
    if (!m_device) {
        SetError("Failed to create DirectDraw Object");
        return false;
    }
    m_primary = m_device->createPrimary();
    if (!m_primary) {
        ErrorBox("Failed to create primary surface.");
        return false;
    }
    // Ties the primary surface's output to the viewer window. RestoreLocked has to repeat this for
    // a new primary surface.
    m_primary->setClipWidget(m_pWindow);
    return true;
}

// Both surfaces are RGB565 in either colour mode, so the argument is unused; only the source
// surfaces follow the mode. Takes no lock itself: InitSurfaces and RestoreLocked call it with
// m_surfaceLock held exclusively.
bool CWebDirectDraw::CreateSurfaces(std::uint8_t)
{
    if (!m_device) {
        SetError("DirectDraw Object was not created.");
        return false;
    }
    m_backBuffer = m_device->createSurface(ui::PixelFormat::Rgb565, kWidth, kHeight);
    if (!m_backBuffer) {
        ErrorBox("Failed to Create BackBuffer surface.\nMaybe your graphic device doesn't support RGB565 Mode.");
        return false;
    }
    m_noVideo = m_device->createSurface(ui::PixelFormat::Rgb565, kNoVideoWidth, kNoVideoHeight);
    if (!m_noVideo) {
        ErrorBox("Failed to Create Non Selected channel surface.\nMaybe your graphic device doesn't support RGB565 "
                 "Mode.");
        return false;
    }
    return true;
}

bool CWebDirectDraw::InitSurfaces(bool create, std::uint8_t colorMode)
{
    std::unique_lock lock(m_surfaceLock);
    if (!create) {
        m_backBuffer.reset();
        m_noVideo.reset();
        return true;
    }
    return CreateSurfaces(colorMode);
}

// The caller holds m_surfaceLock exclusively. When one surface fails the loop stops: the earlier
// channels keep their new surfaces, and drawing a channel without one is reported by LockSource.
bool CWebDirectDraw::CreateSourceSurfaces(std::uint8_t colorMode)
{
    if (!m_device) {
        SetError("DirectDraw Object was not created.");
        return false;
    }
    const ui::PixelFormat format = colorMode == kDisplayModeYuv ? ui::PixelFormat::Yuy2 : ui::PixelFormat::Rgb565;
    for (int channel = 0; channel < 16; ++channel) {
        // Adds back the 2 pixels that the stored size leaves out, so that a whole decoded picture
        // fits: 318 x 238 becomes 320 x 240.
        m_source[channel] =
            m_device->createSurface(format, m_pictureW[channel].load() + 2, m_pictureH[channel].load() + 2);
        if (!m_source[channel]) {
            ErrorBox("Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support YUY2 Mode.");
            return false;
        }
    }
    return true;
}

bool CWebDirectDraw::InitSourceSurfaces(bool create, std::uint8_t colorMode)
{
    std::unique_lock lock(m_surfaceLock);
    if (!create) {
        for (auto& source : m_source)
            source.reset();
        return true;
    }
    return CreateSourceSurfaces(colorMode);
}

bool CWebDirectDraw::LoadNoPicture()
{
    SharedLock lock(m_surfaceLock);
    return LoadNoPictureLocked();
}

// The variant without a lock, for RestoreLocked, which already holds m_surfaceLock exclusively.
bool CWebDirectDraw::LoadNoPictureLocked()
{
    // Not an error worth a message: without the surface or the bitmap the picture is simply not
    // drawn.
    if (!m_noVideo || m_noVideoBitmap.isNull())
        return false;
    ui::SurfaceDc dc(*m_noVideo);
    if (!dc.ok())
        return false;
    dc.painter().drawImage(QRect(0, 0, kNoVideoWidth, kNoVideoHeight), m_noVideoBitmap);
    return true;
}

// --- Geometry and tables ----------------------------------------------------------------

bool CWebDirectDraw::CellOnPage(int cell, int layout) const
{
    const int perPage = g_nSplitPages[layout][1];
    // With 9 cells to a page, page 1 starts at cell 9 and would end at 18; the limit of 16 leaves
    // cells 9 to 15.
    const int first = m_page[layout] * perPage;
    int end = first + perPage;
    if (end > 16)
        end = 16;
    return cell >= first && cell < end;
}

ui::Rect CWebDirectDraw::CellRect(int layout, int cell) const
{
    const SplitGeometry& g = Geometry();
    return ui::Rect::fromSize(g.x[layout][cell], g.y[layout][cell], g.w[layout][cell], g.h[layout][cell]);
}

bool CWebDirectDraw::IsChannelVisible(int channel) const
{
    const int layout = m_nSplitMode.load();
    // A single-picture layout shows its picture in cell 0, whatever cell the channel has in the
    // split layouts.
    return CellOnPage(layout == SPLIT_1 ? 0 : CellOf(channel), layout);
}

// --- Drawing ---------------------------------------------------------------------------------

bool CWebDirectDraw::LockSource(int channel, ui::SurfaceLock& lock)
{
    // Fails with an error text when the surface is missing or cannot be locked. DrawPicture tells
    // the two apart by looking at the pointer again, since only an existing surface can be lost
    // and restored.
    ui::Surface* source = m_source[channel].get();
    if (!source) {
        SetError(Format("SrcSurface[%d] does not exist.", channel));
        return false;
    }
    if (source->lock(lock) == ui::SurfaceStatus::Ok)
        return true;
    SetError(Format("Failed to lock source surface of ch %d.", channel));
    lock.unlock();
    return false;
}

void CWebDirectDraw::UnlockSource(int channel, ui::SurfaceLock& lock)
{
    if (m_source[channel])
        lock.unlock();
}

bool CWebDirectDraw::CopyToSource(int channel, const ui::SurfaceLock& lock, const std::uint8_t* frame)
{
    if (!frame) {
        SetError("Wrong VideoMem pointer");
        return false;
    }
    if (!lock || !lock.bits()) {
        SetError("Wrong Surface pointer");
        return false;
    }
    const int width = PictureWidth(channel);
    const int height = PictureHeight(channel);
    // The surface's own format decides: a mode change takes effect when the
    // surfaces are made again.
    if (lock.surface()->format() == ui::PixelFormat::Yuy2) {
        PackYuy2(lock.bits(), lock.pitch(), frame, width, height);
    } else {
        // The frame holds the luma plane, then Cb and Cr at a quarter of its size. For 320 x 240,
        // Cb starts at byte 76,800 and Cr at 96,000. The pitch is in bytes and is halved because
        // the converter counts 16-bit pixels.
        const std::uint8_t* cb = frame + width * height;
        const std::uint8_t* cr = cb + width * height / 4;
        ConvertToRgb565(reinterpret_cast<std::uint16_t*>(lock.bits()), lock.pitch() / 2, frame, cb, cr, width / 2,
                        width, width, height);
    }
    return true;
}

bool CWebDirectDraw::DrawLive(int channel, const std::uint8_t* frame, int a, int b)
{
    return DrawPicture(channel, frame, a, b, false);
}

bool CWebDirectDraw::DrawPlayback(int channel, const std::uint8_t* frame, int a, int b)
{
    return DrawPicture(channel, frame, a, b, true);
}

bool CWebDirectDraw::DrawPicture(int channel, const std::uint8_t* frame, int a, int b, bool playback)
{
    if (channel < 0 || channel >= 16)
        return false;
    // Checked before the lock as well, so that draws turn back at once instead of queuing while
    // SetChannelResolution waits for the surfaces.
    if (m_bPaused.load()) {
        SetError("Display paused.");
        return false;
    }
    // Held from here to the end of the blit: the source surfaces stay.
    SharedLock lock(m_surfaceLock);
    if (!m_backBuffer) {
        SetError("Invalid pointer of back buffer.");
        return false;
    }
    // Checked again because the pause may have begun between the first test and getting the lock.
    if (m_bPaused.load()) {
        SetError("Display paused.");
        return false;
    }
    // Only a = 0 with b not 0 brings in a new frame; other values draw again what the source
    // surface already holds.
    if (a == 0 && b != 0) {
        ui::SurfaceLock memory;
        if (!LockSource(channel, memory)) {
            // Restoring is tried only when the channel has a surface and the primary one reports
            // itself lost; any other failure leaves the error text from LockSource.
            if (!m_source[channel] || !m_primary || !m_primary->isLost())
                return false;
            // Lost: restore (exclusively) and skip this picture.
            lock.unlock();
            if (RestoreSurfaces())
                SetError("DirectDraw surface is lost. but restored.");
            else
                SetError(Format("Failed to lock source surface of ch %d.", channel));
            return false;
        }
        CopyToSource(channel, memory, frame);
        UnlockSource(channel, memory);
    }
    const int layout = m_nSplitMode.load();
    // In the single layout only the selected channel reaches the screen. In the split layouts a
    // channel on another page still has its source surface filled, but nothing is blitted and the
    // result is true.
    if (layout == SPLIT_1) {
        if (playback)
            DrawCell(channel, true);
        else
            DrawSingle(channel, PictureWidth(channel), PictureHeight(channel));
    } else if (CellOnPage(CellOf(channel), layout)) {
        DrawCell(channel, playback);
    }
    return true;
}

void CWebDirectDraw::DrawSingle(int channel, int width, int height)
{
    if (channel != m_nSelected.load() || !m_source[channel])
        return;
    const ui::Rect source = ui::Rect::fromSize(0, 0, width, height);
    const ui::Rect cell = CellRect(SPLIT_1, CellOf(channel));
    // Held over blit and caption together, so that Present cannot show the cell between the two
    // and make the caption flicker.
    std::lock_guard whole(m_cellLock);
    m_backBuffer->blt(&cell, *m_source[channel], &source);
    DrawCaption(channel, Format("Ch:%02d", channel + 1), cell.left + 3, cell.top + 3);
}

void CWebDirectDraw::DrawCell(int channel, bool wholePicture)
{
    if (!m_source[channel])
        return;
    // Several channels keep sending pictures in the single layout; without this test each would
    // paint over the selected one.
    const int layout = m_nSplitMode.load();
    if (layout == SPLIT_1 && channel != m_nSelected.load())
        return;
    // Minus 2 pixels: a 320 x 240 picture fills a 318 x 238 cell unscaled.
    const ui::Rect source = wholePicture ? ui::Rect::fromSize(0, 0, PictureWidth(channel), PictureHeight(channel))
                                         : ui::Rect::fromSize(0, 0, m_pictureW[channel].load(),
                                                              m_pictureH[channel].load());
    const ui::Rect cell = CellRect(layout, CellOf(channel));
    std::lock_guard whole(m_cellLock);
    m_backBuffer->blt(&cell, *m_source[channel], &source);
    // Live pictures carry the channel number counted from 1, so channel 0 reads "Ch:01". Playback
    // pictures carry their recording time instead, and in the single layout no caption at all.
    if (!wholePicture)
        DrawCaption(channel, Format("Ch:%02d", channel + 1), cell.left + 3, cell.top + 3);
    else if (layout != SPLIT_1)
        DrawPlaybackTime(channel, cell.left + 3, cell.top + 3);
}

void CWebDirectDraw::DrawCaption(int channel, const std::string& text, int x, int y)
{
    // Through a picture: text drawn straight into an RGB565 surface leaves a
    // copy of its pixels elsewhere in the row. The picture is made again only
    // when the channel's text changes.
    CaptionPicture& caption = m_caption[channel & 15];
    // Guards the kept text and picture of this channel, which live and playback drawing share. It
    // is taken after m_cellLock, so code holding it must not ask for that one.
    std::lock_guard hold(caption.lock);
    if (caption.picture.isNull() || caption.text != text) {
        caption.text = text;
        caption.picture = ui::outlinedTextImage(ui::defaultGuiFont(), text, ui::rgb(0, 255, 0), ui::rgb(0, 0, 255));
    }
    ui::SurfaceDc dc(*m_backBuffer);
    if (dc.ok())
        dc.bitBlt(x - 1, y - 1, caption.picture.width(), caption.picture.height(), caption.picture, 0, 0);
}

void CWebDirectDraw::DrawPlaybackTime(int channel, int x, int y)
{
    if (!m_pShared)
        return;
    const SYSTEMTIME& time = m_pShared->playbackImage.time[channel];
    // Large enough for any time: four 16-bit fields of at most five digits and three colons make
    // 23 characters. The last field is milliseconds with at least two digits, so 7 prints as "07"
    // and 250 as "250".
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", time.wHour, time.wMinute, time.wSecond,
                  time.wMilliseconds);
    DrawCaption(channel, text, x, y);
}

// Gives one channel a new picture size. The display thread calls it from ShowPicture while the
// stream gate is closed, after setting up its decoder for the same code.
void CWebDirectDraw::SetChannelResolution(int channel, int code)
{
    if (channel < 0 || channel >= 16)
        return;
    platform::Trace("bResolution : %d", code);
    const PictureDimensions size = SizeOfCode(code);
    // Set before asking for the lock, so that new draws give way and the wait ends once the
    // running ones are done.
    m_bPaused.store(1);
    {
        // Waits for every draw in progress; new ones fail with "Display paused.".
        std::unique_lock lock(m_surfaceLock);
        // The 2 pixels left out here are added again by CreateSourceSurfaces: 768 x 576 is stored
        // as 766 x 574.
        m_pictureW[channel].store(size.width - 2);
        m_pictureH[channel].store(size.height - 2);
        // The surfaces of all 16 channels are made again, not just this one, so the other
        // channels' last pictures are gone until their next frame.
        for (auto& source : m_source)
            source.reset();
        CreateSourceSurfaces(m_nColorMode.load());
    }
    // Cleared even if a surface could not be made; draws of that channel then fail in LockSource
    // instead of staying paused.
    m_bPaused.store(0);
}

void CWebDirectDraw::Present()
{
    // The shared hold lets drawing go on in other threads but keeps the two surfaces from being
    // released during the copy.
    SharedLock lock(m_surfaceLock);
    if (!m_primary || !m_backBuffer)
        return;
    // Without a layout manager the picture goes to the origin. Only the position comes from the
    // layout; the size stays that of the back buffer, so the copy is not scaled.
    const ui::Rect area = m_pLayout ? m_pLayout->m_rcVideo : ui::Rect{};
    const ui::Rect target = ui::Rect::fromSize(area.left, area.top, kWidth, kHeight);
    std::lock_guard whole(m_cellLock);
    m_primary->blt(&target, *m_backBuffer, nullptr);
}

bool CWebDirectDraw::RestoreSurfaces()
{
    std::unique_lock lock(m_surfaceLock);
    return RestoreLocked();
}

// Runs with m_surfaceLock held exclusively. It first tries to restore the surfaces in place and
// makes new ones only when the status says that the display mode is another one.
bool CWebDirectDraw::RestoreLocked()
{
    if (!m_primary)
        return false;
    ui::SurfaceStatus status = m_primary->restore();
    if (status == ui::SurfaceStatus::Ok) {
        // Every surface comes back with the primary one.
        auto restore = [&status](ui::Surface* surface) {
            if (surface && surface->isLost() && status == ui::SurfaceStatus::Ok)
                status = surface->restore();
        };
        restore(m_backBuffer.get());
        restore(m_noVideo.get());
        for (auto& source : m_source)
            restore(source.get());
        if (status == ui::SurfaceStatus::Ok) {
            // Restoring gives the memory back but not its contents, so the no-video picture is
            // drawn again. The channels fill their own surfaces with the next frame.
            LoadNoPictureLocked();
            return true;
        }
    }
    // Only a wrong mode can be cured by making new surfaces; any other failure ends here and
    // leaves the surfaces as they are.
    if (status != ui::SurfaceStatus::WrongMode) {
        SetError("DirectDraw Surface has unknown error.");
        return false;
    }
    // The display mode changed: every surface is made again.
    m_primary.reset();
    m_primary = m_device->createPrimary();
    if (!m_primary) {
        ErrorBox("Failed to create primary surface.");
        return false;
    }
    m_primary->setClipWidget(m_pWindow);
    m_backBuffer.reset();
    m_noVideo.reset();
    for (auto& source : m_source)
        source.reset();
    // The mode stored now is used, so the new source surfaces may have another format than the old
    // ones; CopyToSource goes by the format of the surface.
    const std::uint8_t mode = m_nColorMode.load();
    if (!CreateSurfaces(mode) || !CreateSourceSurfaces(mode))
        return false;
    LoadNoPictureLocked();
    return true;
}

// --- Layout and selection -----------------------------------------------------------------

void CWebDirectDraw::SetSplitMode(int layout)
{
    if (!IsValidSplitLayout(layout))
        return;
    // Remembers the layout that was in use, for RestoreSplitMode to return to.
    if (layout == SPLIT_1)
        m_nSavedSplitMode.store(m_nSplitMode.load());
    // Stored before the redraw, which reads the layout from this member.
    m_nSplitMode.store(layout);
    Redraw(true);
}

void CWebDirectDraw::RestoreSplitMode()
{
    m_nSplitMode.store(m_nSavedSplitMode.load());
    Redraw(true);
}

void CWebDirectDraw::Redraw(bool clear)
{
    // Returns without waiting while the surfaces change size, so the caller is not held up;
    // nothing is drawn later in its place.
    if (m_bPaused.load())
        return;
    SharedLock lock(m_surfaceLock);
    RedrawLocked(clear);
}

void CWebDirectDraw::RedrawLocked(bool clear)
{
    if (!m_backBuffer)
        return;
    // Clearing also removes pictures and frames of the previous layout. Cells of active channels
    // stay black until their next picture arrives, since only inactive ones are filled below.
    if (clear)
        m_backBuffer->fill(nullptr, kBlack565);
    const int layout = m_nSplitMode.load();
    const int selected = m_nSelected.load();
    if (layout == SPLIT_1) {
        if (!m_bActive[selected].load())
            StretchNoVideo(selected);
    } else {
        for (int cell = 0; cell < 16; ++cell) {
            if (!CellOnPage(cell, layout))
                continue;
            // The loop goes by cell and looks up the channel in it, so swapped channels appear in
            // their new places.
            const int channel = ChannelIn(cell);
            if (!m_bActive[channel].load())
                StretchNoVideo(channel);
        }
    }
    // Drawn last, because the frame lies one pixel outside its cell, where the picture of a
    // neighbouring cell could cover it.
    if (IsChannelVisible(selected))
        FrameCell(selected, kWhite565);
}

// Stretches the no-video picture over the channel's cell. Takes no lock; the caller holds
// m_surfaceLock so that both surfaces stay.
void CWebDirectDraw::StretchNoVideo(int channel)
{
    if (!m_backBuffer || !m_noVideo)
        return;
    const int layout = m_nSplitMode.load();
    const ui::Rect cell = CellRect(layout, layout == SPLIT_1 ? 0 : CellOf(channel));
    m_backBuffer->blt(&cell, *m_noVideo, nullptr);
}

void CWebDirectDraw::DrawNoPicture(int channel)
{
    if (channel < 0 || channel >= 16)
        return;
    SharedLock lock(m_surfaceLock);
    StretchNoVideo(channel);
}

void CWebDirectDraw::FrameCell(int channel, std::uint32_t pixel)
{
    if (!m_backBuffer)
        return;
    const int layout = m_nSplitMode.load();
    const ui::Rect cell = CellRect(layout, layout == SPLIT_1 ? 0 : CellOf(channel));
    // A one-pixel frame round the cell, from (x - 1, y - 1) to (x + w + 1, y + h + 1).
    const ui::Rect outer{cell.left - 1, cell.top - 1, cell.right + 1, cell.bottom + 1};
    const ui::Rect sides[4] = {{outer.left, outer.top, outer.right, outer.top + 1},
                               {outer.left, outer.bottom - 1, outer.right, outer.bottom},
                               {outer.left, outer.top, outer.left + 1, outer.bottom},
                               {outer.right - 1, outer.top, outer.right, outer.bottom}};
    // Cells at the edge have part of their frame outside the buffer. For a 318 x 238 cell at (0,
    // 0) the top and left strips lie at -1 and vanish; the right strip at x = 318 and the bottom
    // one at y = 238 remain.
    for (const ui::Rect& side : sides) {
        const ui::Rect clipped = side.intersected({0, 0, kWidth, kHeight});
        if (!clipped.isEmpty())
            m_backBuffer->fill(&clipped, pixel);
    }
}

void CWebDirectDraw::SetSelectedChannel(int channel)
{
    if (channel < 0 || channel >= 16 || channel == m_nSelected.load())
        return;
    SharedLock lock(m_surfaceLock);
    // Black first, then white: in the single layout both calls frame the same cell, and the other
    // order would erase the new frame.
    FrameCell(m_nSelected.load(), kBlack565);
    FrameCell(channel, kWhite565);
    m_nSelected.store(static_cast<std::uint8_t>(channel));
}

void CWebDirectDraw::SwapChannels(int a, int b)
{
    if (a == b || a < 0 || a >= 16 || b < 0 || b >= 16)
        return;
    SharedLock lock(m_surfaceLock);
    // Done while the tables still hold the old places. The cell of b, framed white here, is the
    // one that a occupies after the swap.
    FrameCell(a, kBlack565);
    FrameCell(b, kWhite565);
    // Both cells are read before anything is stored. With channel 2 in cell 2 and channel 5 in
    // cell 5, channel 2 gets cell 5, channel 5 gets cell 2, and the reverse table follows.
    const std::uint8_t cellA = m_cellOf[a].load();
    const std::uint8_t cellB = m_cellOf[b].load();
    m_cellOf[a].store(cellB);
    m_cellOf[b].store(cellA);
    m_channelIn[cellA].store(static_cast<std::uint8_t>(b));
    m_channelIn[cellB].store(static_cast<std::uint8_t>(a));
    // An inactive channel gets no frames that would paint its new cell, so the no-video picture is
    // put there now; an active one paints over it with its next picture.
    if (!m_bActive[a].load())
        StretchNoVideo(a);
    if (!m_bActive[b].load())
        StretchNoVideo(b);
}

bool CWebDirectDraw::ChannelAtPoint(int* channel, int x, int y)
{
    if (!channel) {
        SetError("Wrong channel pointer.");
        return false;
    }
    // The point comes relative to the window, while the cells are counted from the corner of the
    // video area.
    if (m_pLayout) {
        x -= m_pLayout->m_rcVideo.left;
        y -= m_pLayout->m_rcVideo.top;
    }
    const int layout = m_nSplitMode.load();
    // With a layout manager its current cells are tested rather than the fixed geometry. Both ends
    // are inclusive: a cell at 0 that is 318 wide takes x from 0 to 317.
    auto inside = [&](int cell) {
        if (!m_pLayout)
            return CellRect(layout, cell).contains(x, y);
        const int left = m_pLayout->m_nCellX[layout][cell];
        const int top = m_pLayout->m_nCellY[layout][cell];
        return x >= left && x <= left + m_pLayout->m_nCellW[layout][cell] - 1 && y >= top &&
               y <= top + m_pLayout->m_nCellH[layout][cell] - 1;
    };
    if (layout != SPLIT_1) {
        for (int cell = 0; cell < 16; ++cell)
            if (CellOnPage(cell, layout) && inside(cell)) {
                *channel = ChannelIn(cell);
                return true;
            }
    } else if (inside(0)) {
        *channel = m_nSelected.load();
        return true;
    }
    // On a miss the caller's channel variable is left unchanged.
    SetError("Not matched any channels");
    return false;
}

void CWebDirectDraw::SetChannelActive(bool active, int cell)
{
    if (cell < 0 || cell >= 16)
        return;
    // The argument is a cell, but the flag is kept by channel and so moves along when channels are
    // swapped. Nothing is drawn here; the next redraw takes the flag into account.
    m_bActive[ChannelIn(cell)].store(active ? 1 : 0);
}
