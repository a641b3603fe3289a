#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Turns one packed 4:2:2 frame (YUY2: Y0 Cb Y1 Cr for each pair of pixels)
// into a bottom-up picture of three bytes per pixel in the order of a 24-bit
// bitmap file: blue, green, red. The conversion is ITU-R BT.601, computed in
// double precision (ui::yuv::toRgb):
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// each clamped to 0..255 and truncated (black gives 0, white 254).
class CYuvConverter {
public:
    // The width should be even; an odd width's last pixel has no Cr byte of
    // its own and takes Cr 128 (no red or green shift).
    CYuvConverter(int width, int height);
    ~CYuvConverter();
    CYuvConverter(const CYuvConverter&) = delete;
    CYuvConverter& operator=(const CYuvConverter&) = delete;

    // Copies width x height x 2 bytes of `source` first (it may be reused at
    // once) and returns the picture, which the next conversion overwrites.
    // Null for a null source.
    const std::uint8_t* Convert(const std::uint8_t* source);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    std::size_t GetSourceSize() const { return m_source.size(); }
    std::size_t GetOutputSize() const { return m_output.size(); }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_source;
    std::vector<std::uint8_t> m_output;
};
