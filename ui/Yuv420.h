#pragma once
#include <cstdint>

namespace ui::yuv {

// The rows of a decoded 4:2:0 picture of even width and height: the luma
// plane, then the Cb and Cr planes of half width and height; picture row r
// takes its chroma from chroma row r / 2.
struct Yuv420Rows {
    const std::uint8_t* frame;
    int width;
    int height;

    const std::uint8_t* luma(int r) const { return frame + r * width; }
    const std::uint8_t* cb(int r) const { return frame + width * height + (r / 2) * (width / 2); }
    const std::uint8_t* cr(int r) const { return cb(r) + (width / 2) * (height / 2); }
};

// A decoded 4:2:0 picture (luma plane, then the Cb and Cr planes of half
// width and height) packed into YUY2 rows: each output row `pitch` bytes
// after the previous one, four bytes Y0 Cb Y1 Cr per pixel pair, the chroma
// of row r from chroma row r / 2. Width and height even.
void PackYuy2(std::uint8_t* out, int pitch, const std::uint8_t* frame, int width, int height);

} // namespace ui::yuv
