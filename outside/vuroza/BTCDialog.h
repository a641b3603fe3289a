#pragma once
#include <QImage>
#include <QRegion>

#include "ui/Color.h"
#include "ui/Dialog.h"

class BTCImageObject;

// The kit's skinned dialog: a window without frame or title whose background
// is a picture, with the pixels of the picture's transparent colour cut out
// of its shape. A window of its own is shaped by per-pixel transparency (the
// cut-out pixels are fully transparent and take no clicks), which every
// platform draws, also those without window masks; a child window inside
// another one is shaped by a mask. Windows that paint themselves (the
// surveillance window, the playback panel) derive from it and draw over the
// picture or instead of it.
class BTCDialog : public ui::Dialog {
    Q_OBJECT
public:
    explicit BTCDialog(QWidget* parent = nullptr, Kind kind = Kind::TopLevel);

    // Makes `pImage` the skin picture: the window takes its size and shows it
    // as its background; when the picture has pixels of `crKey`, only the
    // others remain of the window's shape. False (and no change) for a
    // missing picture.
    bool Initialize(const BTCImageObject* pImage, COLORREF crKey);
    bool Initialize(const QImage& image, COLORREF crKey);
    const QImage& GetSkinImage() const { return skin_; }
    // The pixels that show and take clicks; empty when the window is whole.
    const QRegion& GetShape() const { return shape_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool translucent_ = false;
    QImage skin_;  // the picture as loaded
    QImage shown_; // what is drawn: the picture with its cut-out pixels transparent
    QRegion shape_;
};
