#pragma once
// The motion results of every channel, one grid per process: each recording
// encoder writes its own channel's row, and any encoder moves a cell out for
// the display (GetMDBlock).
#include "motion/MdBlockGrid.h"

namespace pressa {

using MdResults = MdResultGrid;
MdResults& MotionResults();

} // namespace pressa
