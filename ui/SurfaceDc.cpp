/*
 * Opens a drawing context directly on a surface's pixels, or copies them out as a picture. The
 * context keeps the surface from construction to destruction, and status_ records whether there is
 * a hold to give back.
 */
#include "ui/SurfaceDc.h"

namespace ui {

SurfaceDc::SurfaceDc(Surface& surface) : surface_(surface), status_(SurfaceStatus::Ok)
{
    if (surface.format() != PixelFormat::Rgb565) {
        status_ = SurfaceStatus::Unsupported;
    } else {
        status_ = surface.acquire();
        // acquire() does not look at loss, so it is tested here, and the hold is returned at once
        // because the destructor releases only after Ok.
        if (status_ == SurfaceStatus::Ok && surface.isLost()) {
            surface.release();
            status_ = SurfaceStatus::Lost;
        }
    }
    if (status_ == SurfaceStatus::Ok) {
        // This image wraps the surface's memory without copying it, so drawing needs no
        // write-back.
        view_ = QImage(surface.data(), surface.width(), surface.height(), surface.pitch(), QImage::Format_RGB16);
        begin(view_);
    } else {
        // Drawing calls on a failed context land in a small scratch picture.
        unused_ = QImage(1, 1, QImage::Format_RGB16);
        begin(unused_);
    }
}

SurfaceDc::~SurfaceDc()
{
    // Drawing ends before the release, while this thread still owns the pixels.
    end();
    if (status_ == SurfaceStatus::Ok)
        surface_.release();
}

QImage surfaceImage(Surface& surface)
{
    if (surface.format() != PixelFormat::Rgb565)
        return {};
    SurfaceLock lock;
    if (surface.lock(lock) != SurfaceStatus::Ok)
        return {};
    // The deep copy is needed because the wrapping image does not own its memory and the lock ends
    // on return.
    return QImage(lock.bits(), surface.width(), surface.height(), lock.pitch(), QImage::Format_RGB16).copy();
}

} // namespace ui
