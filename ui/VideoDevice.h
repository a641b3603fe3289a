#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/Surface.h"

namespace ui {

class FrontBuffer;
class VideoWidget;

// The screen as a blit target, in place of the original primary surface with
// its clipper: a blit onto it lands in the video widget it is bound to, in
// that widget's coordinates. The copy is made under the widget's lock on the
// calling thread (any thread); the repaint is posted to the GUI thread.
class PrimarySurface {
public:
    ~PrimarySurface();
    PrimarySurface(const PrimarySurface&) = delete;
    PrimarySurface& operator=(const PrimarySurface&) = delete;

    // Binds the surface to `widget` (nullptr: to none; blits then do nothing).
    // Call on the GUI thread.
    void setClipWidget(VideoWidget* widget);

    // Stretches `srcRect` of `src` (whole when null) onto `dstRect` of the
    // widget (the whole widget when null).
    SurfaceStatus blt(const Rect* dstRect, Surface& src, const Rect* srcRect);

    bool isLost() const;
    SurfaceStatus restore();

private:
    friend class VideoDevice;
    PrimarySurface();

    mutable std::mutex mutex_;
    std::shared_ptr<FrontBuffer> target_;
    unsigned lossEpoch_;
    const unsigned modeEpoch_;
};

// The video device in place of the original DirectDraw object: it makes the
// surfaces. Creation failures and lost surfaces come only from VideoFaults.
class VideoDevice {
public:
    // Null when VideoFaults says the device cannot be made.
    static std::unique_ptr<VideoDevice> create();

    // Null when VideoFaults refuses this surface. Width and height at least 1;
    // a YUY2 width must be even.
    std::unique_ptr<Surface> createSurface(PixelFormat format, int width, int height,
                                           std::optional<std::uint16_t> colorKey = std::nullopt);
    std::unique_ptr<PrimarySurface> createPrimary();

private:
    VideoDevice() = default;
};

// Test hooks that make the video device fail as real hardware did. They act
// on the whole process and are safe from any thread.
namespace VideoFaults {

struct Request {
    bool primary;       // the primary surface (format and size then unused)
    PixelFormat format;
    int width;
    int height;
};

void failDeviceCreation(bool fail);
// From now on every surface for which `when` answers true fails to be made;
// an empty function lets all creations succeed again.
void failSurfaceCreation(std::function<bool(const Request&)> when);
// Every surface made so far is lost; restore() brings each back.
void loseSurfaces();
// The display mode changed: every surface made so far is lost, and restore()
// fails with WrongMode; only surfaces made afterwards work.
void changeDisplayMode();
// Back to a working device (surfaces already lost stay lost).
void reset();

} // namespace VideoFaults

} // namespace ui
