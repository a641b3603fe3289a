#pragma once
#include <cstdint>

namespace ui::yuv {

// A decoded 4:2:0 picture (luma plane, then the Cb and Cr planes of half
// width and height) packed into YUY2 rows: each output row `pitch` bytes
// after the previous one, four bytes Y0 Cb Y1 Cr per pixel pair, the chroma
// of row r from chroma row r / 2. Width and height even.
void PackYuy2(std::uint8_t* out, int pitch, const std::uint8_t* frame, int width, int height);

} // namespace ui::yuv
