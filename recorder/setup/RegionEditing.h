#pragma once
// Editing a channel's motion regions with the mouse on a 320 x 240 preview,
// as the Event page and the quick setting dialog do: a box dragged out with
// the left button, a box removed by a right click inside it, and the whole
// picture as the one box.
#include <mutex>

#include <QPoint>
#include <QRect>

#include "recorder/core/CDisplayEngine.h"

class QMouseEvent;
namespace ui {
class Dc;
}

enum class RegionDrawn { Click, Full, Added, NotKept };

// The box between `start` and `end` (in the preview's owner, whose top-left
// preview pixel is `origin`) into the first free slot. A movement of at
// most one pixel each way is a Click and a full set of ten takes nothing
// (Full); a picture without a motion cell map (resolution code other than
// 2 or 4), or a set whose slots are all taken, keeps no box (NotKept).
RegionDrawn AddRegionBox(MD_REGION& region, QPoint start, QPoint end, QPoint origin, int resolutionCode);

// Removes the first enabled box that holds `p` (preview pixels; right and
// bottom exclusive). True when no box is left (the count is then 0).
bool RemoveRegionBoxAt(MD_REGION& region, QPoint p);

// The whole 320 x 240 picture as the only box.
void SetWholePictureRegion(MD_REGION& region);

// The mouse and preview side of a region editor: the owner's mouse events
// handed to its button handlers, the drag and the point kept inside the
// drag's confinement, and the copy of the regions and the left-drag band that
// the preview worker draws. The owner (a window) forwards its mouse events.
class RegionEditor {
public:
    // What the preview draws: the regions and the left-drag band (in region space).
    struct PreviewState {
        int channel = 0;
        MD_REGION region = {};
        bool band = false;
        int left = 0, top = 0, width = 0, height = 0;
    };
    // One preview picture through the display engine: the channel's picture,
    // its enabled boxes, the band. Any thread.
    static void DrawPreviewPicture(CDisplayEngine* display, const PreviewState& state, ui::Dc& dc);

protected:
    virtual ~RegionEditor() = default;

    // The owner's mouse events to the handlers below: presses and releases
    // of either button, moves with one button held; a double click is not
    // taken as a press.
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void MouseDoubleClick(QMouseEvent* event);
    virtual void LeftDown(QPoint p) = 0;
    virtual void RightDown(QPoint p) = 0;
    virtual void Move(QPoint p) = 0;
    virtual void LeftUp(QPoint p) = 0;
    virtual void RightUp(QPoint p) = 0;
    virtual void LeftDoubleClick(QPoint p) = 0;
    virtual void RightDoubleClick(QPoint p) = 0;

    // The point kept inside the drag's confinement (none: as it is).
    QPoint Confined(QPoint p) const;
    // The preview's copy: the channel's regions and, while the left button
    // drags, the band from `start` to `end` (owner pixels; the preview's
    // top-left pixel at `origin`).
    void PublishPreview(int channel, const MD_REGION& region, QPoint start, QPoint end, QPoint origin);
    // Draws the preview's copy (the preview worker's thread).
    void DrawPublishedPreview(CDisplayEngine* display, ui::Dc& dc) const;

    enum class Drag { None, Left, Right };
    Drag m_drag = Drag::None;
    QRect m_confine;

private:
    mutable std::mutex m_previewLock;
    PreviewState m_previewState;
};
