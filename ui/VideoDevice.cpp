/*
 * Creates surfaces, presents them to a widget's picture, and holds the process-wide state that
 * simulates failures. VideoFaults writes that state: creation calls consult it and return null
 * when refused, while surfaces already made compare their stored epochs with the counters.
 * PrimarySurface owns no pixels; it forwards a blit to the FrontBuffer it shares with the bound
 * widget.
 */
#include "ui/VideoDevice.h"

#include <atomic>

#include "ui/BlitKernels.h"
#include "ui/VideoFaultState.h"
#include "ui/VideoWidget.h"

namespace ui {
namespace {

std::atomic<bool> g_failDevice{false};
std::atomic<unsigned> g_lossEpoch{0};
std::atomic<unsigned> g_modeEpoch{0};
std::mutex g_predicateMutex;
std::function<bool(const VideoFaults::Request&)> g_failSurface;

bool refused(const VideoFaults::Request& request)
{
    std::lock_guard lock(g_predicateMutex);
    // The function runs with the mutex held, so it must not call failSurfaceCreation() or reset()
    // itself. An empty one refuses nothing.
    return g_failSurface && g_failSurface(request);
}

} // namespace

namespace faults {
unsigned lossEpoch() { return g_lossEpoch.load(std::memory_order_acquire); }
unsigned modeEpoch() { return g_modeEpoch.load(std::memory_order_acquire); }
} // namespace faults

namespace VideoFaults {
void failDeviceCreation(bool fail) { g_failDevice.store(fail); }
void failSurfaceCreation(std::function<bool(const Request&)> when)
{
    std::lock_guard lock(g_predicateMutex);
    g_failSurface = std::move(when);
}
// A surface made at epoch 3 is lost once this makes it 4, and restore() then stores 4 in the
// surface.
void loseSurfaces() { g_lossEpoch.fetch_add(1, std::memory_order_acq_rel); }
void changeDisplayMode()
{
    // The mode goes up first, so a thread calling restore() between the two steps already gets
    // WrongMode instead of a brief success.
    g_modeEpoch.fetch_add(1, std::memory_order_acq_rel);
    g_lossEpoch.fetch_add(1, std::memory_order_acq_rel);
}
void reset()
{
    g_failDevice.store(false);
    failSurfaceCreation({});
}
} // namespace VideoFaults

// --- VideoDevice -------------------------------------------------------------

std::unique_ptr<VideoDevice> VideoDevice::create()
{
    if (g_failDevice.load())
        return nullptr;
    return std::unique_ptr<VideoDevice>(new VideoDevice());
}

std::unique_ptr<Surface> VideoDevice::createSurface(PixelFormat format, int width, int height,
                                                    std::optional<std::uint16_t> colorKey)
{
    // YUY2 stores pixels in pairs that share their colour bytes, so an odd width would leave half
    // a pair.
    if (width < 1 || height < 1 || (format == PixelFormat::Yuy2 && (width & 1)))
        return nullptr;
    if (refused({false, format, width, height}))
        return nullptr;
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    std::unique_ptr<Surface> surface(new Surface(format, width, height));
    surface->setColorKey(colorKey);
    return surface;
}

std::unique_ptr<PrimarySurface> VideoDevice::createPrimary()
{
    if (refused({true, PixelFormat::Rgb565, 0, 0}))
        return nullptr;
    return std::unique_ptr<PrimarySurface>(new PrimarySurface());
}

// --- PrimarySurface ----------------------------------------------------------

PrimarySurface::PrimarySurface() : lossEpoch_(faults::lossEpoch()), modeEpoch_(faults::modeEpoch()) {}

PrimarySurface::~PrimarySurface() = default;

void PrimarySurface::setClipWidget(VideoWidget* widget)
{
    std::shared_ptr<FrontBuffer> target = widget ? widget->frontBuffer() : nullptr;
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

bool PrimarySurface::isLost() const
{
    // lossEpoch_ is not atomic here, unlike in Surface, so the mutex guards it against a restore()
    // on another thread.
    std::lock_guard lock(mutex_);
    return modeEpoch_ != faults::modeEpoch() || lossEpoch_ != faults::lossEpoch();
}

SurfaceStatus PrimarySurface::restore()
{
    std::lock_guard lock(mutex_);
    if (modeEpoch_ != faults::modeEpoch())
        return SurfaceStatus::WrongMode;
    lossEpoch_ = faults::lossEpoch();
    return SurfaceStatus::Ok;
}

SurfaceStatus PrimarySurface::blt(const Rect* dstRect, Surface& src, const Rect* srcRect)
{
    // The shared pointer is copied under the mutex and used after it. The buffer thus outlives a
    // widget destroyed meanwhile, and a long stretch does not hold up setClipWidget() or isLost().
    std::shared_ptr<FrontBuffer> target;
    {
        std::lock_guard lock(mutex_);
        if (modeEpoch_ != faults::modeEpoch() || lossEpoch_ != faults::lossEpoch())
            return SurfaceStatus::Lost;
        target = target_;
    }
    // Being unbound counts as success; the source is then neither checked nor locked.
    if (!target)
        return SurfaceStatus::Ok;
    return target->present(dstRect, src, srcRect);
}

} // namespace ui
