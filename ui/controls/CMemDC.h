#pragma once
#include <QImage>
#include <QPainter>
#include <QRect>

#include "ui/Dc.h"

// Off-screen drawing that reaches its target in one step when the object
// goes: the controls draw a whole picture into it and nothing half-drawn is
// ever seen.
//
// CMemDC starts with what the target already shows under its rectangle, so
// that transparent drawing keeps the background: with a picture as target
// its pixels are copied first; with a widget's painter (whose pixels cannot
// be read back) it starts transparent and is laid over the target, which
// shows the same. Its origin is the rectangle's top-left corner.
class CMemDC : public ui::Dc {
public:
    CMemDC(QImage& target, const QRect& rect);
    CMemDC(QPainter& target, const QRect& rect);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QImage& image() { return m_image; }

private:
    QImage* m_targetImage = nullptr;
    QPainter* m_targetPainter = nullptr;
    QRect m_rect;
    QImage m_image;
};

// The LED display's and the progress bar's context: its users paint every
// pixel, so it starts undefined (black here) and is copied plainly. Drawing
// uses the target's coordinates (the window origin is the rectangle's
// top-left corner); an empty rectangle means the whole target.
class CLedMemDC : public ui::Dc {
public:
    CLedMemDC(QPainter& target, const QRect& rect);
    ~CLedMemDC() override;
    CLedMemDC(const CLedMemDC&) = delete;
    CLedMemDC& operator=(const CLedMemDC&) = delete;

    const QRect& rect() const { return m_rect; }

private:
    QPainter* m_target;
    QRect m_rect;
    QImage m_image;
};
