/*
 * Paints a title band and the derived class's frames, and lets the band drag the window. The hit
 * test decides whether a press starts a drag; m_drag then carries it through moves until release.
 */
#include "recorder/setup/SkinnedDialog.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "ui/Dc.h"
#include "ui/Fonts.h"

namespace {
// COLORREF holds blue in the high byte and red in the low one, so this is blue, not red.
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kWhite = 0xFFFFFF;
} // namespace

int SkinnedDialog::OnNcHitTest(QPoint global) const
{
    const QPoint p = mapFromGlobal(global);
    if (p.x() >= 0 && p.x() <= kBandWidth && p.y() >= 0 && p.y() <= kBandHeight && Movable())
        return kHitCaption;
    return kHitClient;
}

void SkinnedDialog::paintEvent(QPaintEvent*)
{
    QImage picture(size(), QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        // The inner block ends the Dc before the finished picture is copied to the window in one
        // step.
        ui::Dc dc(picture);
        dc.fillRect({0, 0, kBandWidth, kBandHeight}, kBlue);
        dc.setTextColor(kWhite);
        dc.setBkMode(ui::BkMode::Transparent);
        dc.selectFont(ui::makeFont("Tahoma", 0, 700));
        dc.drawText(Title(), {10, 0, kBandWidth, kBandHeight}, ui::DT_VCENTER | ui::DT_SINGLELINE);
        DrawFrames(dc);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

void SkinnedDialog::mousePressEvent(QMouseEvent* event)
{
    if (!m_drag.press(*this, *event, OnNcHitTest(event->globalPosition().toPoint()) == kHitCaption))
        ui::Dialog::mousePressEvent(event);
}

void SkinnedDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.move(*this, *event))
        ui::Dialog::mouseMoveEvent(event);
}

void SkinnedDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Runs for any button's release, so no drag outlasts it.
    m_drag.release();
    ui::Dialog::mouseReleaseEvent(event);
}
