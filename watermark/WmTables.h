#pragma once
#include "WmPattern.h"

// The library's own tables. Each is a view of the built-in pattern, stored in
// rows of 48 cells: the 300-cell table (15 x 20, one cell per macroblock of a
// 320x240 picture), the 1200-cell table (30 x 40, one cell per 8x8 block of a
// 320x240 picture or per macroblock of a 640x480 one) and the tables for
// pictures of 1200 and 1350 macroblocks. Sharing the pattern keeps the
// encoder's marks and the checker's verdict in step.
namespace wm_tables {

inline const WmMask& Table300() { return kBuiltInWmPattern; }
inline const WmMask& Table1200() { return kBuiltInWmPattern; }
inline const WmMask& Table1200Macroblocks() { return kBuiltInWmPattern; }
inline const WmMask& Table1350Macroblocks() { return kBuiltInWmPattern; }

} // namespace wm_tables
