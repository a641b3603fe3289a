#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/Rect.h"

namespace ui {

// In-memory video surfaces in place of the original DirectDraw surfaces: an
// RGB565 picture (the back buffer, captions, previews) or a YUY2 picture (a
// channel's source picture, the snapshot screens). Every operation on one
// surface is serialised by the surface itself, as the original serialised
// surface operations: a lock, a blit or a drawing context waits until the
// surface is free. Blits are done when the call returns.
enum class PixelFormat { Rgb565, Yuy2 };

enum class SurfaceStatus {
    Ok,
    Lost,        // the surface was lost; restore() it (or make it again after WrongMode)
    WrongMode,   // restore() failed: the surface belongs to an earlier display mode
    Busy,        // this thread already holds the surface (a lock or a drawing context)
    InvalidRect, // a rectangle is empty or lies outside its surface
    Unsupported, // no conversion between these formats
};
const char* statusText(SurfaceStatus status);

// Blit flag: source pixels equal to the source surface's colour key are not copied.
inline constexpr unsigned kBltKeySrc = 0x1;

class Surface;

// Exclusive access to a surface's pixels while it lives (or until unlock()).
// Rows are pitch() bytes apart; a YUY2 row holds width / 2 groups of
// Y0 Cb Y1 Cr bytes, an RGB565 row width 16-bit pixels.
class SurfaceLock {
public:
    SurfaceLock() = default;
    SurfaceLock(SurfaceLock&& other) noexcept;
    SurfaceLock& operator=(SurfaceLock&& other) noexcept;
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    ~SurfaceLock();

    explicit operator bool() const { return surface_ != nullptr; }
    std::uint8_t* bits() const { return bits_; }
    int pitch() const { return pitch_; }
    Surface* surface() const { return surface_; }
    void unlock();

private:
    friend class Surface;
    Surface* surface_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    int pitch_ = 0;
};

class Surface {
public:
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }

    // Source colour key, a pixel value of this surface's format (for RGB565
    // use toRgb565 of the colour, e.g. kColorKey565 for magenta).
    std::optional<std::uint16_t> colorKey() const;
    void setColorKey(std::optional<std::uint16_t> key);

    // Locks the whole surface, waiting while another thread uses it. Fails
    // with Lost while the surface is lost, Busy when this thread holds it.
    SurfaceStatus lock(SurfaceLock& out);

    // Copies `srcRect` of `src` (whole surface when null) onto `dstRect` of this
    // surface (whole surface when null), stretching by nearest pixel: the
    // destination pixel i of a span takes source pixel (2i + 1) w / (2 W) of it.
    // YUY2 is converted to RGB565 during the stretch (exact BT.601, see
    // YuvConvert.h); YUY2 to YUY2 and RGB565 to RGB565 are plain stretches.
    // The source rectangle must lie inside the source; the destination is
    // clipped to this surface. With kBltKeySrc, RGB565 source pixels equal to
    // the source's colour key are skipped.
    SurfaceStatus blt(const Rect* dstRect, Surface& src, const Rect* srcRect, unsigned flags = 0);

    // Fills `dstRect` (whole surface when null, clipped to the surface) with a
    // pixel value of this surface's format: a 16-bit RGB565 value, or for YUY2
    // the four bytes Y0 Cb Y1 Cr of a pixel pair with Y0 in the lowest byte.
    SurfaceStatus fill(const Rect* dstRect, std::uint32_t pixel);

    // Lost surfaces (see VideoFaults): a lost surface refuses locks and blits
    // until restored; after a display-mode change it cannot be restored and
    // must be made again. The pixels of a restored surface are kept.
    bool isLost() const;
    SurfaceStatus restore();

    // Used by the drawing context and the video widget: take and give back
    // the surface without the lost check, and read the pixels under the lock.
    SurfaceStatus acquire();
    void release();
    std::uint8_t* data() { return bits_.get(); }
    const std::uint8_t* data() const { return bits_.get(); }

private:
    friend class VideoDevice;
    friend class PrimarySurface;
    Surface(PixelFormat format, int width, int height);

    const PixelFormat format_;
    const int width_;
    const int height_;
    const int pitch_;
    std::unique_ptr<std::uint8_t[]> bits_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<int> keyValue_{-1};
    std::atomic<unsigned> lossEpoch_;
    const unsigned modeEpoch_;
};

} // namespace ui
