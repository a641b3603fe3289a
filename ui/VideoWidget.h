#pragma once
#include <memory>
#include <mutex>

#include <QImage>
#include <QWidget>

#include "ui/Rect.h"
#include "ui/Surface.h"

namespace ui {

// What a video widget shows: an RGB565 picture of the widget's size, written
// by any thread under its lock and painted by the GUI thread. Shared between
// the widget and the primary surfaces bound to it, so that a presentation
// racing the widget's destruction finds no widget and stops there.
class FrontBuffer {
public:
    // Stretches `srcRect` of `src` (whole when null) onto `dstRect` of the
    // picture (whole when null) and posts one repaint to the widget.
    SurfaceStatus present(const Rect* dstRect, Surface& src, const Rect* srcRect);

    // A copy of the picture as it stands (RGB565).
    QImage snapshot() const;
    // How many presentations reached the picture.
    long presentCount() const;

private:
    friend class VideoWidget;
    void resize(const QSize& size);
    void detach();

    mutable std::mutex mutex_;
    QImage image_;
    QWidget* widget_ = nullptr;
    bool repaintPosted_ = false;
    long presents_ = 0;
};

// The widget on which the live view appears, in place of the window that the
// original bound to its primary surface with a clipper.
class VideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    std::shared_ptr<FrontBuffer> frontBuffer() const { return buffer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<FrontBuffer> buffer_;
};

} // namespace ui
