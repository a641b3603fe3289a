#pragma once
#include <cstdint>

#include "WmPattern.h"

class QImage;

// The watermark check of a marked snapshot, as the viewer does it itself
// (without the watermark library): the mark trailer behind the pixels, and
// the low bits of the pixels against the rule by which stills are marked.
namespace markcheck {

inline constexpr int kBlockRows = 30;
inline constexpr int kBlockColumns = 40;
// Abused blocks: row 0 is the bottom block row of the picture.
using AbusedBlocks = std::uint8_t[kBlockRows][kBlockColumns];

// Where the marks are drawn in the form.
inline constexpr int kUserMarkX = 380;
inline constexpr int kUserMarkY = 25;
inline constexpr int kExtractedX = 380;
inline constexpr int kExtractedY = 172;

// Checks trailer rows 0-29, columns 0-39, drawing each cell on `canvas`
// (when given) as four dots, black for 1 and white for 0, up to the first
// cell that is neither; then that cell makes `headerDeleted` true, the red X
// goes over the area, and the result is true (abused).
bool CheckTrailer(const WmMask& trailer, QImage* canvas, bool& headerDeleted);

// Checks the pixels (24-bit, bottom row first, rows without padding) of a
// 320 x 240 picture (every pixel) or a 640 x 480 one (every second pixel of
// every second row); other sizes are not checked. Each invalid pixel flags its
// block; each checked pixel is drawn on `canvas` (when given) at half size:
// black valid 1, yellow valid 0, red invalid. True when a pixel is invalid.
bool CheckPixels(const std::uint8_t* pixels, int width, int height, AbusedBlocks& blocks, QImage* canvas);

} // namespace markcheck
