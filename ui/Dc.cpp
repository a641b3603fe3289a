/*
 * Draws on a QImage through a QPainter while keeping its own colours, background mode, pen, font
 * and current point, which the drawing calls read. The setters for text colour, background and
 * font return the previous value, so a caller can put it back. Drawing needs a begin first, and
 * end must come before the image goes away. Text calls set the painter's pen themselves, while
 * lines and image copies wrap their painter changes in save and restore.
 */
#include "ui/Dc.h"

#include <QFontMetrics>

#include "ui/Fonts.h"

namespace ui {

Dc::Dc(QImage& target) { begin(target); }

Dc::~Dc() { end(); }

void Dc::begin(QImage& target)
{
    // Only the address is kept, so the image must outlive the drawing. The font goes back to the
    // default here; colours, pen and current point carry over.
    target_ = &target;
    painter_.begin(&target);
    font_ = defaultGuiFont();
    painter_.setFont(font_);
}

void Dc::end()
{
    if (painter_.isActive())
        painter_.end();
}

COLORREF Dc::setTextColor(COLORREF color)
{
    const COLORREF old = textColor_;
    textColor_ = color;
    return old;
}

COLORREF Dc::setBkColor(COLORREF color)
{
    const COLORREF old = bkColor_;
    bkColor_ = color;
    return old;
}

BkMode Dc::setBkMode(BkMode mode)
{
    const BkMode old = bkMode_;
    bkMode_ = mode;
    return old;
}

QFont Dc::selectFont(const QFont& font)
{
    QFont old = font_;
    font_ = font;
    // Measuring uses font_ and drawing uses the painter's font, so both must change together or
    // text would not match its measured size.
    painter_.setFont(font_);
    return old;
}

void Dc::setPen(COLORREF color, int width)
{
    penColor_ = color;
    penWidth_ = width < 1 ? 1 : width;
}

void Dc::moveTo(int x, int y)
{
    curX_ = x;
    curY_ = y;
}

void Dc::lineTo(int x, int y)
{
    if (penWidth_ == 1) {
        // A one-pixel line from the current point up to, not including, (x, y).
        const int dx = x - curX_, dy = y - curY_;
        // One point per step along the longer axis. A line to the current point has zero steps, so
        // nothing is drawn and the divisions below are never reached.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        const QRgb c = toQRgb(penColor_);
        painter_.save();
        painter_.setPen(QColor::fromRgb(c));
        for (int i = 0; i < steps; ++i) {
            // Rounds to the nearest pixel, halves away from zero, so opposite directions mirror
            // each other. For dx 4 and dy 2 the y offsets are 0, 1, 1, 2.
            const int px = curX_ + static_cast<int>((static_cast<long long>(dx) * i * 2 + (dx >= 0 ? steps : -steps)) / (2LL * steps));
            const int py = curY_ + static_cast<int>((static_cast<long long>(dy) * i * 2 + (dy >= 0 ? steps : -steps)) / (2LL * steps));
            painter_.drawPoint(px, py);
        }
        painter_.restore();
    } else {
        QPen pen(toQColor(penColor_), penWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter_.save();
        painter_.setPen(pen);
        painter_.drawLine(curX_, curY_, x, y);
        painter_.restore();
    }
    // The end becomes the next start, so chained thin lines draw each shared corner once, with the
    // following segment.
    curX_ = x;
    curY_ = y;
}

void Dc::fillRect(const Rect& rect, COLORREF color)
{
    if (!rect.isEmpty())
        painter_.fillRect(rect.toQRect(), toQColor(color));
}

void Dc::frameRect(const Rect& r, COLORREF color)
{
    if (r.isEmpty())
        return;
    // Right and bottom are exclusive, hence the - 1: a frame of 0, 0, 10, 5 paints rows 0 and 4
    // and columns 0 and 9.
    fillRect({r.left, r.top, r.right, r.top + 1}, color);
    fillRect({r.left, r.bottom - 1, r.right, r.bottom}, color);
    fillRect({r.left, r.top, r.left + 1, r.bottom}, color);
    fillRect({r.right - 1, r.top, r.right, r.bottom}, color);
}

void Dc::setPixel(int x, int y, COLORREF color) { fillRect({x, y, x + 1, y + 1}, color); }

COLORREF Dc::pixel(int x, int y) const
{
    // The result for a point outside cannot be mistaken for a colour, since fromQColor leaves the
    // top byte zero.
    if (!target_ || !target_->rect().contains(x, y))
        return 0xFFFFFFFF;
    return fromQColor(target_->pixelColor(x, y));
}

QSize Dc::textExtent(const QString& text) const
{
    const QFontMetrics m(font_);
    return {m.horizontalAdvance(text), m.height()};
}

void Dc::textOut(int x, int y, const QString& text)
{
    const QFontMetrics m(font_);
    if (bkMode_ == BkMode::Opaque)
        painter_.fillRect(QRect(x, y, m.horizontalAdvance(text), m.height()), toQColor(bkColor_));
    painter_.setPen(toQColor(textColor_));
    // Qt places text by its baseline; adding the ascent makes y the top of the line, level with
    // the background filled above.
    painter_.drawText(x, y + m.ascent(), text);
}

int Dc::drawText(const QString& text, const Rect& rect, unsigned format)
{
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    QString shown = text;
    // Single line wins over word break: "A\r\nB" is shown as "A B" and is not wrapped.
    if (format & DT_SINGLELINE)
        shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    else if (format & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if (format & DT_NOCLIP)
        flags |= Qt::TextDontClip;
    const QRect box = rect.toQRect();
    const QRect used = painter_.boundingRect(box, flags, shown);
    // The background covers only the measured text, cut to the box unless clipping is off. The
    // height returned below is the uncut one.
    if (bkMode_ == BkMode::Opaque)
        painter_.fillRect(used.intersected((format & DT_NOCLIP) ? used : box), toQColor(bkColor_));
    painter_.setPen(toQColor(textColor_));
    painter_.drawText(box, flags, shown);
    return used.height();
}

void Dc::bitBlt(int x, int y, int w, int h, const QImage& source, int sx, int sy, Rop rop)
{
    // The bitwise modes are used just for these two target formats; with others the drawing is
    // chosen as for a copy.
    const bool bitwise = rop != Rop::Copy && (target_->format() == QImage::Format_RGB32 ||
                                              target_->format() == QImage::Format_ARGB32_Premultiplied);
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    if (bitwise) {
        mode = rop == Rop::And ? QPainter::RasterOp_SourceAndDestination
             : rop == Rop::Or  ? QPainter::RasterOp_SourceOrDestination
                               : QPainter::RasterOp_SourceXorDestination;
    } else if (!source.hasAlphaChannel()) {
        // A source without alpha replaces the pixels outright; one with alpha is blended, so its
        // transparent parts leave the target showing.
        mode = QPainter::CompositionMode_Source;
    }
    painter_.save();
    painter_.setCompositionMode(mode);
    painter_.drawImage(QRect(x, y, w, h), source, QRect(sx, sy, w, h));
    painter_.restore();
}

void Dc::stretchBlt(int x, int y, int w, int h, const QImage& source, int sx, int sy, int sw, int sh)
{
    painter_.save();
    painter_.setCompositionMode(source.hasAlphaChannel() ? QPainter::CompositionMode_SourceOver
                                                         : QPainter::CompositionMode_Source);
    // Without smoothing, scaled pixels keep exact source colours instead of blends with their
    // neighbours.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.drawImage(QRect(x, y, w, h), source, QRect(sx, sy, sw, sh));
    painter_.restore();
}

MemoryDc::MemoryDc(int width, int height, QImage::Format format) : image_(width, height, format)
{
    image_.fill(Qt::black);
    begin(image_);
}

// The image is destroyed before the base class's destructor runs, so the painter has to be ended
// here already.
MemoryDc::~MemoryDc() { end(); }

QImage keyToAlpha(const QImage& image, COLORREF key)
{
    // Unpremultiplied pixels hold the plain colour, so the key compares exactly, whatever the
    // alpha. Writing through scanLine detaches shared data and leaves the caller's image
    // unchanged.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb k = toQRgb(key) & 0x00FFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] & 0x00FFFFFF) == k)
                row[x] = 0;
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace ui
