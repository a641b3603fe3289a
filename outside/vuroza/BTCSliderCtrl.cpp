/*
 * Draws a slider from one picture strip and turns mouse, wheel and key input into a position
 * between two limits. That input ends in moveByOperator, which clamps, repaints and notifies;
 * SetPos and SetRange change the position without notifying. ThumbOffset maps a position to pixels
 * and positionAt maps pixels back, so the two must agree, including that a vertical slider has its
 * minimum at the bottom.
 */
#include "BTCSliderCtrl.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include "BTCImageObject.h"
#include "BTIScrollNotification.h"
#include "ui/Dc.h"

BTCSliderCtrl::BTCSliderCtrl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    tipTimer_.setSingleShot(true);
    tipTimer_.setInterval(10);
    connect(&tipTimer_, &QTimer::timeout, this, [this] {
        if (!tip_.isEmpty() && underMouse())
            QToolTip::showText(mapToGlobal(hoverPoint_), tip_, this);
    });
}

bool BTCSliderCtrl::Initialize(const BTCImageObject* pImage, int nWidth, int nHeight, int nThumb, COLORREF crKey)
{
    return pImage && Initialize(pImage->GetImage(), nWidth, nHeight, nThumb, crKey);
}

bool BTCSliderCtrl::Initialize(const QImage& image, int nWidth, int nHeight, int nThumb, COLORREF crKey)
{
    // The strip holds the track and the thumb side by side, each nWidth apart, with an optional
    // third cell for the dragged thumb. All checks come before the first change, so a refused
    // picture leaves the slider as it was.
    if (image.isNull() || nWidth < 1 || nHeight < 1 || image.height() < nHeight || image.width() < 2 * nWidth)
        return false;
    const int length = nHeight > nWidth ? nHeight : nWidth;
    // The thumb must be shorter than the track, or it would have no way to travel.
    if (nThumb < 1 || nThumb >= length)
        return false;
    const QImage keyed = ui::keyToAlpha(image, crKey);
    const bool vertical = nHeight > nWidth;
    auto thumbOf = [&](int cell) {
        return vertical ? keyed.copy(cell * nWidth, 0, nWidth, nThumb) : keyed.copy(cell * nWidth, 0, nThumb, nHeight);
    };
    track_ = keyed.copy(0, 0, nWidth, nHeight);
    thumb_ = thumbOf(1);
    thumbDragged_ = image.width() >= 3 * nWidth ? thumbOf(2) : thumb_;
    thumbLength_ = nThumb;
    resize(nWidth, nHeight);
    update();
    return true;
}

void BTCSliderCtrl::SetTipText(const QString& text)
{
    tip_ = text;
    // Qt has one tooltip for the whole application; underMouse keeps this slider from replacing
    // another widget's.
    if (QToolTip::isVisible() && underMouse())
        QToolTip::showText(mapToGlobal(hoverPoint_), tip_, this);
}

void BTCSliderCtrl::SetDelayTime(int nMilliseconds) { tipTimer_.setInterval(std::max(0, nMilliseconds)); }

void BTCSliderCtrl::SetRange(int nMin, int nMax, bool bRedraw)
{
    // Limits given in reverse are swapped, since std::clamp needs them in order.
    min_ = std::min(nMin, nMax);
    max_ = std::max(nMin, nMax);
    pos_ = std::clamp(pos_, min_, max_);
    if (bRedraw)
        update();
}

// Does not notify, so a listener may call it from its own notification without starting a loop.
void BTCSliderCtrl::SetPos(int nPos)
{
    const int p = std::clamp(nPos, min_, max_);
    if (p != pos_) {
        pos_ = p;
        update();
    }
}

// Height 110, thumb 10 and range 0 to 100 leave 100 pixels of travel; position 25 lies 25 from the
// bottom, so the offset is 75. With equal limits the thumb rests at the minimum end, which also
// avoids a division by zero.
int BTCSliderCtrl::ThumbOffset() const
{
    const int length = (IsVertical() ? height() : width()) - thumbLength_;
    if (max_ == min_ || length <= 0)
        return IsVertical() ? std::max(0, length) : 0;
    const int along = static_cast<int>((static_cast<long long>(pos_ - min_) * length) / (max_ - min_));
    return IsVertical() ? length - along : along;
}

int BTCSliderCtrl::positionAt(const QPoint& point) const
{
    const int length = (IsVertical() ? height() : width()) - thumbLength_;
    if (length <= 0 || max_ == min_)
        return min_;
    // The thumb's middle goes to the point.
    int along = (IsVertical() ? point.y() : point.x()) - thumbLength_ / 2;
    along = std::clamp(along, 0, length);
    if (IsVertical())
        along = length - along;
    const long long range = max_ - min_;
    // Adding half the divisor rounds to the nearest position. With 100 pixels of travel and range
    // 0 to 10, along = 67 gives (1340 + 100) / 200 = 7, where plain division would give 6.
    return min_ + static_cast<int>((along * range * 2 + length) / (2LL * length));
}

void BTCSliderCtrl::moveByOperator(int pos)
{
    const int p = std::clamp(pos, min_, max_);
    if (p == pos_)
        return;
    // Stored before the notification, so the listener already finds the new position in place.
    pos_ = p;
    update();
    if (notify_)
        notify_->OnScrollNotify(pos_, this);
}

void BTCSliderCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (track_.isNull())
        return;
    painter.drawImage(0, 0, track_);
    const QImage& thumb = dragging_ ? thumbDragged_ : thumb_;
    const int offset = ThumbOffset();
    painter.drawImage(IsVertical() ? QPoint(0, offset) : QPoint(offset, 0), thumb);
}

void BTCSliderCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    dragging_ = true;
    moveByOperator(positionAt(event->position().toPoint()));
    // The thumb's picture changes with dragging_ even when the position does not, and
    // moveByOperator repaints only for a new position.
    update();
}

void BTCSliderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    hoverPoint_ = event->position().toPoint();
    if (dragging_)
        moveByOperator(positionAt(hoverPoint_));
}

void BTCSliderCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    moveByOperator(positionAt(event->position().toPoint()));
    update();
}

void BTCSliderCtrl::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120, so 240 moves two steps up and anything below 120 gives
    // none.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        moveByOperator(pos_ + steps);
    event->accept();
}

void BTCSliderCtrl::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: moveByOperator(pos_ + 1); break;
    case Qt::Key_Down:
    case Qt::Key_Left: moveByOperator(pos_ - 1); break;
    case Qt::Key_Home: moveByOperator(min_); break;
    case Qt::Key_End: moveByOperator(max_); break;
    // Returns without accepting, which leaves the key's fate to the base class.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void BTCSliderCtrl::enterEvent(QEnterEvent* event)
{
    // Noted here too, because a pointer that enters and rests sends no move event before the timer
    // fires.
    hoverPoint_ = event->position().toPoint();
    tipTimer_.start();
}

void BTCSliderCtrl::leaveEvent(QEvent*)
{
    tipTimer_.stop();
    QToolTip::hideText();
}

bool BTCSliderCtrl::event(QEvent* event)
{
    // The tip shows after the kit's own delay, not Qt's.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QWidget::event(event);
}
