/*
 * Keeps the picture a widget shows and lets other threads write it while the GUI thread paints.
 * present() stretches a surface into the picture and queues a repaint; paintEvent() later draws it
 * under the same mutex. The widget attaches itself on construction, resizes the picture with
 * itself, and detaches on destruction, after which the buffer may live on with its other owners.
 */
#include "ui/VideoWidget.h"

#include <QMetaObject>
#include <QPainter>

#include "ui/BlitKernels.h"

namespace ui {

SurfaceStatus FrontBuffer::present(const Rect* dstRect, Surface& src, const Rect* srcRect)
{
    const Rect s = srcRect ? *srcRect : Rect{0, 0, src.width(), src.height()};
    if (s.isEmpty() || s.left < 0 || s.top < 0 || s.right > src.width() || s.bottom > src.height())
        return SurfaceStatus::InvalidRect;
    // The source is taken before mutex_, so waiting for a busy surface does not block painting.
    const SurfaceStatus held = src.acquire();
    if (held != SurfaceStatus::Ok)
        return held;
    SurfaceStatus result = SurfaceStatus::Ok;
    {
        std::lock_guard lock(mutex_);
        if (src.isLost()) {
            // Failures set result instead of returning, so the release at the end is always
            // reached.
            result = SurfaceStatus::Lost;
        } else if (!image_.isNull()) {
            const Rect d = dstRect ? *dstRect : Rect{0, 0, image_.width(), image_.height()};
            if (d.isEmpty()) {
                result = SurfaceStatus::InvalidRect;
            } else {
                const blit::View to{image_.bits(), static_cast<int>(image_.bytesPerLine()), image_.width(),
                                    image_.height(), PixelFormat::Rgb565};
                const blit::View from{src.data(), src.pitch(), src.width(), src.height(), src.format()};
                result = blit::stretch(to, d, from, s, std::nullopt);
                ++presents_;
            }
        }
        // One repaint is queued at a time: three presentations before the GUI thread gets round to
        // it cause a single update showing the latest picture.
        if (result == SurfaceStatus::Ok && widget_ && !repaintPosted_) {
            repaintPosted_ = true;
            // The widget cannot go away while we hold the lock (its destructor
            // takes it); a call still queued when it does is dropped by Qt.
            QWidget* widget = widget_;
            QMetaObject::invokeMethod(
                widget,
                [this, widget] {
                    {
                        std::lock_guard relock(mutex_);
                        // Cleared before update(), so a presentation arriving from here on queues
                        // its own repaint.
                        repaintPosted_ = false;
                    }
                    widget->update();
                },
                Qt::QueuedConnection);
        }
    }
    src.release();
    return result;
}

QImage FrontBuffer::snapshot() const
{
    std::lock_guard lock(mutex_);
    return image_.copy();
}

long FrontBuffer::presentCount() const
{
    std::lock_guard lock(mutex_);
    return presents_;
}

void FrontBuffer::resize(const QSize& size)
{
    std::lock_guard lock(mutex_);
    // An unchanged size keeps the picture; any other size starts again in black, as a new QImage
    // has undefined contents.
    if (image_.size() == size)
        return;
    image_ = QImage(size, QImage::Format_RGB16);
    image_.fill(Qt::black);
}

void FrontBuffer::detach()
{
    // Waits for a presentation in progress; later ones find no widget and queue nothing.
    std::lock_guard lock(mutex_);
    widget_ = nullptr;
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent), buffer_(std::make_shared<FrontBuffer>())
{
    // The picture covers the whole widget, so Qt need not erase the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    {
        std::lock_guard lock(buffer_->mutex_);
        buffer_->widget_ = this;
    }
    buffer_->resize(size());
}

VideoWidget::~VideoWidget() { buffer_->detach(); }

void VideoWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::lock_guard lock(buffer_->mutex_);
    painter.drawImage(0, 0, buffer_->image_);
}

void VideoWidget::resizeEvent(QResizeEvent* event)
{
    buffer_->resize(size());
    QWidget::resizeEvent(event);
}

} // namespace ui
