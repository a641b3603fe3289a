/*
 * Keeps a fixed set of motion boxes, edits it from mouse points, and draws it over a channel's
 * picture. The free functions change only the region passed to them, while RegionEditor sorts
 * mouse events by button and hands the points to its derived class. An edit reaches the preview
 * only once PublishPreview has copied it under the lock; the drawing thread then takes its own
 * copy. Stored boxes are in preview pixels, whereas mouse points are in the owner's pixels until
 * the origin is subtracted.
 */
#include "recorder/setup/RegionEditing.h"

#include <algorithm>
#include <cstdlib>

#include <QMouseEvent>

namespace {
constexpr int kCode320x240 = 2;
constexpr int kCode640x480 = 4;
} // namespace

RegionDrawn AddRegionBox(MD_REGION& region, QPoint start, QPoint end, QPoint origin, int resolutionCode)
{
    // Tested first, so a plain click is reported as Click even when the set is full.
    if (std::abs(end.x() - start.x()) <= 1 && std::abs(end.y() - start.y()) <= 1)
        return RegionDrawn::Click;
    if (region.count >= kMdRegionSlots)
        return RegionDrawn::Full;
    if (resolutionCode != kCode320x240 && resolutionCode != kCode640x480)
        return RegionDrawn::NotKept;
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        if (region.enabled[slot])
            continue;
        region.enabled[slot] = 1;
        // Sorting the corners lets the drag run in any direction. From (110,80) to (60,50) with
        // origin (10,20), the box is left 50, top 30, right 100, bottom 60.
        region.rect[slot] = {std::min(start.x(), end.x()) - origin.x(), std::min(start.y(), end.y()) - origin.y(),
                             std::max(start.x(), end.x()) - origin.x(), std::max(start.y(), end.y()) - origin.y()};
        ++region.count;
        return RegionDrawn::Added;
    }
    return RegionDrawn::NotKept;
}

bool RemoveRegionBoxAt(MD_REGION& region, QPoint p)
{
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        const auto& r = region.rect[slot];
        // Boxes may overlap; the lowest slot wins and one click removes one box. Slots are not
        // moved up, so the gap is reused by the next AddRegionBox.
        if (!region.enabled[slot] || p.x() < r.left || p.x() >= r.right || p.y() < r.top || p.y() >= r.bottom)
            continue;
        --region.count;
        region.enabled[slot] = 0;
        region.rect[slot] = {0, 0, 0, 0};
        break;
    }
    // The answer concerns what is left, not whether something was removed: a miss on an empty set
    // also returns true.
    if (region.count > 0)
        return false;
    region.count = 0;
    return true;
}

void SetWholePictureRegion(MD_REGION& region)
{
    // Clears every slot first, so no earlier box stays enabled beside the whole picture.
    region = {};
    region.count = 1;
    region.enabled[0] = 1;
    region.rect[0] = {0, 0, 319, 239};
}

void RegionEditor::DrawPreviewPicture(CDisplayEngine* display, const PreviewState& state, ui::Dc& dc)
{
    if (!display)
        return;
    display->DrawChannelToDC(state.channel, 0, 0, 319, 239, dc);
    for (int slot = 0; slot < kMdRegionSlots; ++slot) {
        if (!state.region.enabled[slot])
            continue;
        const auto& r = state.region.rect[slot];
        // Left and right are both part of the drawn box, so 50 to 100 is 51 pixels wide.
        display->DrawMotionBox(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dc, state.channel);
    }
    if (state.band)
        display->DrawMotionBox(state.left, state.top, state.width, state.height, dc, state.channel);
}

void RegionEditor::MousePress(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        LeftDown(p);
    else if (event->button() == Qt::RightButton)
        RightDown(p);
}

void RegionEditor::MouseMove(QMouseEvent* event)
{
    const Qt::MouseButtons buttons = event->buttons();
    // Compares the whole set of held buttons, so a move with both buttons down, or with none, is
    // dropped.
    if (buttons == Qt::LeftButton || buttons == Qt::RightButton)
        Move(event->position().toPoint());
}

void RegionEditor::MouseRelease(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        LeftUp(p);
    else if (event->button() == Qt::RightButton)
        RightUp(p);
}

// Qt sends press, release, double click, release, so LeftUp or RightUp still follows the handler
// called here.
void RegionEditor::MouseDoubleClick(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        LeftDoubleClick(p);
    else if (event->button() == Qt::RightButton)
        RightDoubleClick(p);
}

QPoint RegionEditor::Confined(QPoint p) const
{
    if (m_confine.isNull())
        return p;
    // QRect's right and bottom are the last pixels inside, so the point can reach the edge itself.
    // The rectangle must be null or at least one pixel each way, since std::clamp needs its low
    // bound not above its high one.
    return {std::clamp(p.x(), m_confine.left(), m_confine.right()),
            std::clamp(p.y(), m_confine.top(), m_confine.bottom())};
}

void RegionEditor::PublishPreview(int channel, const MD_REGION& region, QPoint start, QPoint end, QPoint origin)
{
    std::lock_guard lock(m_previewLock);
    m_previewState.channel = channel;
    m_previewState.region = region;
    // The band follows m_drag, so set m_drag before publishing, and publish again after the drag
    // ends or the old band stays in the preview.
    m_previewState.band = m_drag == Drag::Left;
    if (m_previewState.band) {
        m_previewState.left = std::min(start.x(), end.x()) - origin.x();
        m_previewState.top = std::min(start.y(), end.y()) - origin.y();
        m_previewState.width = std::abs(end.x() - start.x()) + 1;
        m_previewState.height = std::abs(end.y() - start.y()) + 1;
    }
}

void RegionEditor::DrawPublishedPreview(CDisplayEngine* display, ui::Dc& dc) const
{
    PreviewState state;
    {
        // The lock is held only for the copy, so slow drawing doesn't hold up PublishPreview on
        // the other thread.
        std::lock_guard lock(m_previewLock);
        state = m_previewState;
    }
    DrawPreviewPicture(display, state, dc);
}
