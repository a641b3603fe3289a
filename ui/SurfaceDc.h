#pragma once
#include <QImage>

#include "ui/Dc.h"
#include "ui/Surface.h"

namespace ui {

// A drawing context on an RGB565 surface, in place of the original surface
// device context: it holds the surface (other threads' locks and blits wait)
// until it is destroyed, and draws straight into the surface's pixels. Any
// thread may make one for its own use; the capture threads draw their
// captions this way. Check ok() first: a lost surface, a YUY2 surface or one
// this thread already holds gives no context.
class SurfaceDc : public Dc {
public:
    explicit SurfaceDc(Surface& surface);
    ~SurfaceDc() override;

    bool ok() const { return status_ == SurfaceStatus::Ok; }
    SurfaceStatus status() const { return status_; }

private:
    Surface& surface_;
    SurfaceStatus status_;
    QImage view_;
    QImage unused_;
};

// A copy of an RGB565 surface's pixels as a picture (RGB16), for reading a
// surface into a window or a test. Null when the surface cannot be read.
QImage surfaceImage(Surface& surface);

} // namespace ui
