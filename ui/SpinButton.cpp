/*
 * Steps an integer with two arrow buttons and keeps it in step with a line edit. A click calls
 * step, which reads the position through pos, writes the clamped result through setPos and then
 * emits stepped.
 */
#include "ui/SpinButton.h"

#include <algorithm>

#include <QLineEdit>
#include <QToolButton>

namespace ui {

SpinButton::SpinButton(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setAutoRepeat(true);
    down_->setAutoRepeat(true);
    // Clicking an arrow leaves the keyboard focus where it was, for example in the edit.
    up_->setFocusPolicy(Qt::NoFocus);
    down_->setFocusPolicy(Qt::NoFocus);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void SpinButton::setBuddy(QLineEdit* buddy) { buddy_ = buddy; }

void SpinButton::setRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
}

void SpinButton::setPos(int position)
{
    // The range may be reversed, while std::clamp needs its bounds in order.
    const int lo = std::min(lower_, upper_), hi = std::max(lower_, upper_);
    value_ = std::clamp(position, lo, hi);
    if (buddy_)
        buddy_->setText(QString::number(value_));
}

int SpinButton::pos(bool* ok) const
{
    if (!buddy_) {
        if (ok)
            *ok = true;
        return value_;
    }
    bool parsed = false;
    const int v = buddy_->text().trimmed().toInt(&parsed);
    const int lo = std::min(lower_, upper_), hi = std::max(lower_, upper_);
    const bool inRange = parsed && v >= lo && v <= hi;
    if (ok)
        *ok = inRange;
    // Text that is no number or is out of range gives the last position set.
    return inRange ? v : value_;
}

void SpinButton::step(int delta)
{
    // A reversed range steps the other way, as the original's did.
    const int direction = lower_ <= upper_ ? delta : -delta;
    setPos(pos() + direction);
    Q_EMIT stepped(value_);
}

void SpinButton::resizeEvent(QResizeEvent*)
{
    const int h = height() / 2;
    // For an odd height the lower button takes the spare pixel: 21 splits into 10 and 11.
    up_->setGeometry(0, 0, width(), h);
    down_->setGeometry(0, h, width(), height() - h);
}

} // namespace ui
