#include "ui/BlitKernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/YuvConvert.h"

namespace ui::blit {
namespace {

// Source coordinate of each destination pixel of a span of `dstLength`
// pixels taken from a span of `srcLength` pixels starting at `srcStart`; only
// the destination pixels first .. last - 1 are computed.
void mapSpan(std::vector<int>& out, int srcStart, int srcLength, int dstLength, int first, int last)
{
    out.resize(static_cast<std::size_t>(last - first));
    const long long num = srcLength, den = 2LL * dstLength;
    for (int i = first; i < last; ++i)
        out[static_cast<std::size_t>(i - first)] = srcStart + static_cast<int>(((2LL * i + 1) * num) / den);
}

// Each pixel by the display surfaces' exact conversion (the integer sums of
// yuv::toRgb565), in blocks: the pixels' bytes are gathered first, then the
// block is converted in a loop the compiler turns into vector code (AVX2
// where the processor has it).
constexpr int kBlock = 64;
struct Block {
    alignas(32) std::int32_t y[kBlock];
    alignas(32) std::int32_t cb[kBlock];
    alignas(32) std::int32_t cr[kBlock];
};

[[gnu::always_inline]] inline void convertBlock(std::uint16_t* out, const Block& in, int n)
{
    for (int k = 0; k < n; ++k) {
        // 1164 (Y - 16), 1596 (Cr - 128), 813 (Cr - 128), 391 (Cb - 128), 2018 (Cb - 128).
        const std::int32_t l = 1164 * in.y[k] - 18624;
        const std::int32_t r = std::clamp(l + 1596 * in.cr[k] - 204288, 0, 255999);
        const std::int32_t g = std::clamp(l - (813 * in.cr[k] - 104064) - (391 * in.cb[k] - 50048), 0, 255999);
        const std::int32_t b = std::clamp(l + 2018 * in.cb[k] - 258304, 0, 255999);
        out[k] = static_cast<std::uint16_t>((static_cast<std::uint32_t>(r) / 8000 << 11) |
                                            (static_cast<std::uint32_t>(g) / 4000 << 5) |
                                            (static_cast<std::uint32_t>(b) / 8000));
    }
}

__attribute__((target("avx2"))) void convertBlockAvx2(std::uint16_t* out, const Block& in, int n)
{
    convertBlock(out, in, n);
}

void convertBlockPlain(std::uint16_t* out, const Block& in, int n)
{
    convertBlock(out, in, n);
}

void yuy2ToRgb565Row(std::uint16_t* out, const std::uint8_t* row, const int* cols, int count)
{
    static const auto convert = __builtin_cpu_supports("avx2") ? convertBlockAvx2 : convertBlockPlain;
    Block block;
    for (int first = 0; first < count; first += kBlock) {
        const int n = std::min(kBlock, count - first);
        for (int k = 0; k < n; ++k) {
            const int sx = cols[first + k];
            const std::uint8_t* pair = row + ((sx >> 1) << 2);
            block.y[k] = row[sx << 1];
            block.cb[k] = pair[1];
            block.cr[k] = pair[3];
        }
        convert(out + first, block, n);
    }
}

void rgb565Row(std::uint16_t* out, const std::uint16_t* row, const int* cols, int count,
               std::optional<std::uint16_t> key)
{
    if (key) {
        const std::uint16_t k = *key;
        for (int i = 0; i < count; ++i) {
            const std::uint16_t p = row[cols[i]];
            if (p != k)
                out[i] = p;
        }
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = row[cols[i]];
    }
}

// YUY2 to YUY2: each destination pixel takes its source pixel's luma; an even
// destination pixel (the first of its pair) sets the pair's chroma from its
// source pixel's pair.
void yuy2Row(std::uint8_t* out, int firstX, const std::uint8_t* row, const int* cols, int count)
{
    for (int i = 0; i < count; ++i) {
        const int x = firstX + i;
        const int sx = cols[i];
        out[x << 1] = row[sx << 1];
        if ((x & 1) == 0) {
            const std::uint8_t* pair = row + ((sx >> 1) << 2);
            std::uint8_t* dpair = out + (x << 1);
            dpair[1] = pair[1];
            dpair[3] = pair[3];
        }
    }
}

} // namespace

SurfaceStatus stretch(const View& dst, const Rect& d, const View& src, const Rect& s,
                      std::optional<std::uint16_t> key)
{
    const Rect visible = d.intersected(Rect{0, 0, dst.width, dst.height});
    if (visible.isEmpty())
        return SurfaceStatus::Ok;
    const bool yuvIn = src.format == PixelFormat::Yuy2;
    const bool yuvOut = dst.format == PixelFormat::Yuy2;
    if (!yuvIn && yuvOut)
        return SurfaceStatus::Unsupported;

    std::vector<int> cols, rows;
    mapSpan(cols, s.left, s.width(), d.width(), visible.left - d.left, visible.right - d.left);
    mapSpan(rows, s.top, s.height(), d.height(), visible.top - d.top, visible.bottom - d.top);
    const int count = visible.width();
    // Then the columns map one to one: cols[i] == cols[0] + i.
    const bool sameWidth = s.width() == d.width();

    // A copy of the source rows when source and destination share memory, so
    // that no pixel is read after it was written.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* srcBits = src.bits;
    if (src.bits == dst.bits) {
        copy.assign(src.bits, src.bits + static_cast<std::size_t>(src.pitch) * src.height);
        srcBits = copy.data();
    }

    int previousRow = -1;
    std::uint8_t* previousOut = nullptr;
    for (int j = 0; j < visible.height(); ++j) {
        const int sy = rows[static_cast<std::size_t>(j)];
        std::uint8_t* outRow = dst.bits + static_cast<std::ptrdiff_t>(visible.top + j) * dst.pitch;
        const std::uint8_t* inRow = srcBits + static_cast<std::ptrdiff_t>(sy) * src.pitch;
        const int bytesPerPixel = 2;
        if (sy == previousRow && !key && !yuvOut) {
            // Enlarging repeats source rows: repeat the finished row.
            std::memcpy(outRow + visible.left * bytesPerPixel, previousOut + visible.left * bytesPerPixel,
                        static_cast<std::size_t>(count) * bytesPerPixel);
            continue;
        }
        if (sameWidth && !key && !yuvIn && !yuvOut)
            // One source pixel for each destination pixel, in order: the row's span as it is.
            std::memcpy(outRow + visible.left * bytesPerPixel, inRow + cols.front() * bytesPerPixel,
                        static_cast<std::size_t>(count) * bytesPerPixel);
        else if (yuvOut)
            yuy2Row(outRow, visible.left, inRow, cols.data(), count);
        else if (yuvIn)
            yuy2ToRgb565Row(reinterpret_cast<std::uint16_t*>(outRow) + visible.left, inRow, cols.data(), count);
        else
            rgb565Row(reinterpret_cast<std::uint16_t*>(outRow) + visible.left,
                      reinterpret_cast<const std::uint16_t*>(inRow), cols.data(), count, key);
        previousRow = sy;
        previousOut = outRow;
    }
    return SurfaceStatus::Ok;
}

void fill(const View& dst, const Rect& d, std::uint32_t pixel)
{
    const Rect visible = d.intersected(Rect{0, 0, dst.width, dst.height});
    if (visible.isEmpty())
        return;
    for (int y = visible.top; y < visible.bottom; ++y) {
        std::uint8_t* row = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch;
        if (dst.format == PixelFormat::Rgb565) {
            std::fill_n(reinterpret_cast<std::uint16_t*>(row) + visible.left, visible.width(),
                        static_cast<std::uint16_t>(pixel));
        } else {
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 8),
                                           static_cast<std::uint8_t>(pixel >> 16),
                                           static_cast<std::uint8_t>(pixel >> 24)};
            for (int x = visible.left; x < visible.right; ++x) {
                // Byte 2x is the pixel's luma; the pair's chroma sits at 4(x/2) + 1 and + 3.
                row[x << 1] = (x & 1) ? bytes[2] : bytes[0];
                row[((x >> 1) << 2) + 1] = bytes[1];
                row[((x >> 1) << 2) + 3] = bytes[3];
            }
        }
    }
}

} // namespace ui::blit
