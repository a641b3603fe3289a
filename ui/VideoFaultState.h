#pragma once
// Internal to the layer: the state behind VideoFaults.

namespace ui::faults {

// Raised by VideoFaults::loseSurfaces and changeDisplayMode; a surface made
// under earlier values is lost.
unsigned lossEpoch();
unsigned modeEpoch();

} // namespace ui::faults
