#include "BTCDialog.h"

#include <QPainter>

#include "BTCImageObject.h"
#include "ui/Region.h"

BTCDialog::BTCDialog(QWidget* parent, Kind kind) : ui::Dialog(parent, kind)
{
    if (kind == Kind::TopLevel)
        setWindowFlag(Qt::FramelessWindowHint, true);
}

bool BTCDialog::Initialize(const BTCImageObject* pImage, COLORREF crKey)
{
    return pImage && Initialize(pImage->GetImage(), crKey);
}

bool BTCDialog::Initialize(const QImage& image, COLORREF crKey)
{
    if (image.isNull())
        return false;
    skin_ = image.convertToFormat(QImage::Format_RGB32);
    resize(skin_.size());
    // A picture without transparent pixels leaves the window rectangular, so
    // that a window that grows (full screen) is not cut to the picture.
    const QRegion shape = ui::regionFromKey(skin_, crKey);
    if (shape == QRegion(skin_.rect()))
        clearMask();
    else
        setMask(shape);
    update();
    return true;
}

void BTCDialog::paintEvent(QPaintEvent* event)
{
    if (skin_.isNull()) {
        ui::Dialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, skin_);
}
