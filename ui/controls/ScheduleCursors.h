#pragma once
#include <vector>

#include "ui/ResourceModule.h"

// The recorder's own cursors of the schedule grid, as cursor resources
// (ui/Cursors.h) for the recorder's resource table: 360 a pencil that paints
// the schedule, 359 an eraser that clears it, 32 x 32 each.
namespace schedule_cursors {

inline constexpr int kEraseCursor = 359;
inline constexpr int kPaintCursor = 360;

// The two resources (type ui::kResourceCursor); the bytes live as long as
// the process.
const std::vector<ui::ResourceEntry>& Entries();

} // namespace schedule_cursors
