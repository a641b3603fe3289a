/*
 * Turns a picture into a window's size, background and shape. Initialize derives the visible
 * region and the copy to draw from the picture, and painting and mouse handling later rely on
 * both. An empty region means a whole window, so each of them tests for that first.
 */
#include "BTCDialog.h"

#include <QMouseEvent>
#include <QPainter>

#include "BTCImageObject.h"
#include "ui/Dc.h"
#include "ui/Region.h"

BTCDialog::BTCDialog(QWidget* parent, Kind kind) : ui::Dialog(parent, kind), translucent_(kind == Kind::TopLevel)
{
    if (translucent_) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        setAttribute(Qt::WA_TranslucentBackground, true);
    }
}

bool BTCDialog::Initialize(const BTCImageObject* pImage, COLORREF crKey)
{
    return pImage && Initialize(pImage->GetImage(), crKey);
}

bool BTCDialog::Initialize(const QImage& image, COLORREF crKey)
{
    if (image.isNull())
        return false;
    // This format carries no alpha, so crKey alone decides which pixels are cut out.
    skin_ = image.convertToFormat(QImage::Format_RGB32);
    resize(skin_.size());
    // A picture without transparent pixels leaves the window rectangular, so
    // that a window that grows (full screen) is not cut to the picture.
    shape_ = ui::regionFromKey(skin_, crKey);
    if (shape_ == QRegion(skin_.rect()))
        shape_ = QRegion();
    shown_ = shape_.isEmpty() ? skin_ : ui::keyToAlpha(skin_, crKey);
    // Also removes the mask that an earlier picture may have left.
    if (translucent_ || shape_.isEmpty())
        clearMask();
    else
        setMask(shape_);
    update();
    return true;
}

void BTCDialog::paintEvent(QPaintEvent* event)
{
    if (skin_.isNull()) {
        if (translucent_) {
            // The painter ends with this block, before the base class can open its own on the same
            // widget.
            QPainter painter(this);
            painter.fillRect(rect(), palette().window());
        }
        ui::Dialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    if (translucent_ && shape_.isEmpty())
        painter.fillRect(rect(), palette().window()); // a whole window grown past its picture
    painter.drawImage(0, 0, shown_);
}

bool BTCDialog::event(QEvent* event)
{
    // A click on a cut-out pixel goes nowhere.
    if (translucent_ && !shape_.isEmpty()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // The picture is drawn at (0, 0), so window positions can be tested against the shape
            // directly.
            if (!shape_.contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                return true;
            break;
        default: break;
        }
    }
    return ui::Dialog::event(event);
}
