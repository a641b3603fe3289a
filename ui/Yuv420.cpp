#include "ui/Yuv420.h"

#include <cstddef>

namespace ui::yuv {

void PackYuy2(std::uint8_t* out, int pitch, const std::uint8_t* frame, int width, int height)
{
    const std::uint8_t* cbPlane = frame + width * height;
    const std::uint8_t* crPlane = cbPlane + (width / 2) * (height / 2);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* luma = frame + r * width;
        const std::uint8_t* cb = cbPlane + (r / 2) * (width / 2);
        const std::uint8_t* cr = crPlane + (r / 2) * (width / 2);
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
