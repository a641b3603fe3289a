#pragma once
// Editing a channel's motion regions with the mouse on a 320 x 240 preview,
// as the Event page and the quick setting dialog do: a box dragged out with
// the left button, a box removed by a right click inside it, and the whole
// picture as the one box.
#include <QPoint>

#include "recorder/core/CDisplayEngine.h"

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
