/*
 * Interleaves the separate planes of a 4:2:0 picture into packed rows, with Yuv420Rows locating
 * the three source rows for each output row.
 */
#include "ui/Yuv420.h"

#include <cstddef>

namespace ui::yuv {

void PackYuy2(std::uint8_t* out, int pitch, const std::uint8_t* frame, int width, int height)
{
    const Yuv420Rows rows{frame, width, height};
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* luma = rows.luma(r);
        const std::uint8_t* cb = rows.cb(r);
        const std::uint8_t* cr = rows.cr(r);
        // Widening r first keeps the row offset from being multiplied out in int.
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(r) * pitch;
        for (int pair = 0; pair < width / 2; ++pair) {
            row[4 * pair] = luma[2 * pair];
            row[4 * pair + 1] = cb[pair];
            row[4 * pair + 2] = luma[2 * pair + 1];
            row[4 * pair + 3] = cr[pair];
        }
    }
}

} // namespace ui::yuv
