/*
 * Converts one packed frame at a time, using two buffers sized once in the constructor.
 */
#include "ui/controls/CYuvConverter.h"

#include <algorithm>
#include <cstring>

#include "ui/YuvConvert.h"

// Negative sizes become 0, which leaves both buffers empty. The buffer sizes read m_width and
// m_height, so those must stay declared before the vectors.
CYuvConverter::CYuvConverter(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)),
      m_source(static_cast<std::size_t>(m_width) * m_height * 2),
      m_output(static_cast<std::size_t>(m_width) * m_height * 3)
{
}

CYuvConverter::~CYuvConverter() = default;

const std::uint8_t* CYuvConverter::Convert(const std::uint8_t* source)
{
    if (!source)
        return nullptr;
    if (m_source.empty())
        return m_output.data();
    std::memcpy(m_source.data(), source, m_source.size());
    const std::size_t inRow = static_cast<std::size_t>(m_width) * 2;
    // Output rows are packed, without a bitmap file's padding to four bytes: width 3 gives 9.
    const std::size_t outRow = static_cast<std::size_t>(m_width) * 3;
    for (int r = 0; r < m_height; ++r) {
        const std::uint8_t* in = m_source.data() + r * inRow;
        // Bottom-up: the first source row is the last output row.
        std::uint8_t* out = m_output.data() + (m_height - 1 - r) * outRow;
        for (int x = 0; x < m_width; ++x) {
            // Pixels 2 and 3 form pair 1: their Y bytes are 4 and 6, and they share Cb 5 and Cr 7.
            const int pair = x / 2;
            const int y = in[2 * x];
            const int cb = in[4 * pair + 1];
            const int cr = 4 * pair + 3 < static_cast<int>(inRow) ? in[4 * pair + 3] : 128;
            const ui::yuv::Rgb rgb = ui::yuv::toRgb(y, cb, cr);
            out[3 * x] = static_cast<std::uint8_t>(rgb.b);
            out[3 * x + 1] = static_cast<std::uint8_t>(rgb.g);
            out[3 * x + 2] = static_cast<std::uint8_t>(rgb.r);
        }
    }
    return m_output.data();
}
