#pragma once
#include <QPoint>
#include <QString>

#include "ui/CaptionDrag.h"
#include "ui/Dialog.h"

namespace ui {
class Dc;
}

// The movable skinned dialog of the set-up and the network information: an
// 800-pixel blue title band with the title in white bold Tahoma, the frames
// of its contents below, and a drag by the band while the dialog may move.
// GUI thread.
class SkinnedDialog : public ui::Dialog {
public:
    // Hit-test answers.
    static constexpr int kHitClient = 1;
    static constexpr int kHitCaption = 2;
    static constexpr int kBandWidth = 800;
    static constexpr int kBandHeight = 20;

    // Caption over the title band while the dialog may move, else client.
    int OnNcHitTest(QPoint global) const;

protected:
    using ui::Dialog::Dialog;

    // True while the band drags the dialog.
    virtual bool Movable() const = 0;
    // The band's title.
    virtual QString Title() const { return windowTitle(); }
    // The frames under the band.
    virtual void DrawFrames(ui::Dc& dc) const = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ui::CaptionDrag m_drag;
};
