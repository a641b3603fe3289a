/*
 * Decides whether a snapshot was altered, from its trailer cells and from the low bits of its
 * pixels, and draws what it finds straight into the canvas image. The two checks are independent
 * and keep no state; the caller supplies and resets the flags.
 */
#include "tools/markviewer/MarkCheck.h"

#include <QImage>

namespace markcheck {

namespace {
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kRed = 0xFFFF0000;

// Ignores a null canvas and points outside it, so the checks need no tests of their own. The cast
// needs a canvas of 32 bits per pixel.
void Dot(QImage* canvas, int x, int y, QRgb colour)
{
    if (canvas && x >= 0 && y >= 0 && x < canvas->width() && y < canvas->height())
        reinterpret_cast<QRgb*>(canvas->scanLine(y))[x] = colour;
}

// The red X over the user mark area: two bands 20 pixels wide, 120 rows.
void DrawRedX(QImage* canvas)
{
    // One band moves right and the other left by a pixel per row: row 10 covers x 400-419 and
    // 500-519.
    for (int k = 0; k < 120; ++k) {
        for (int w = 0; w < 20; ++w) {
            Dot(canvas, 390 + k + w, kUserMarkY + k, kRed);
            Dot(canvas, 510 - k + w, kUserMarkY + k, kRed);
        }
    }
}
} // namespace

bool CheckTrailer(const WmMask& trailer, QImage* canvas, bool& headerDeleted)
{
    for (int r = 0; r < kBlockRows; ++r) {
        for (int c = 0; c < kBlockColumns; ++c) {
            const std::int32_t cell = trailer[r][c];
            if (cell != 0 && cell != 1) {
                headerDeleted = true;
                DrawRedX(canvas);
                return true;
            }
            const QRgb colour = cell == 1 ? kBlack : kWhite;
            // Dots two pixels apart leave room for the grid lines: cell row 1, column 2 gets x 388
            // and 390, y 29 and 31.
            for (int dy = 0; dy <= 2; dy += 2)
                for (int dx = 0; dx <= 2; dx += 2)
                    Dot(canvas, kUserMarkX + 4 * c + dx, kUserMarkY + 4 * r + dy, colour);
        }
    }
    return false;
}

bool CheckPixels(const std::uint8_t* pixels, int width, int height, AbusedBlocks& blocks, QImage* canvas)
{
    int step;
    int blockSize;
    if (width == 320 && height == 240) {
        // Both sizes give 40 x 30 blocks: 320 / 8 and 240 / 8, or 640 / 16 and 480 / 16.
        step = 1;
        blockSize = 8;
    } else if (width == 640 && height == 480) {
        step = 2;
        blockSize = 16;
    } else {
        return false;
    }
    const int rowBytes = width * 3;
    bool abused = false;
    for (int i = 0; i < height; i += step) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(i) * rowBytes;
        for (int j = 0; j < width; j += step) {
            const std::uint8_t* p = row + j * 3;
            const unsigned b = p[0] & 1u, g = p[1] & 1u, r = p[2] & 1u;
            bool valid;
            if (j == 0) {
                // The first pixel of a row ties blue and red to green: both must be its opposite.
                valid = b != g && r != g;
            } else {
                const std::uint8_t* left = p - 3;
                // Further on, blue and red must each flip from the pixel directly to the left,
                // also when step is 2. Green is not tested here, it only picks the colour drawn.
                valid = b != (left[0] & 1u) && r != (left[2] & 1u);
            }
            if (canvas) {
                const QRgb colour = !valid ? kRed : (g ? kBlack : kYellow);
                if (step == 1)
                    Dot(canvas, kExtractedX + j / 2, kExtractedY + (239 - i) / 2, colour);
                else
                    Dot(canvas, kExtractedX + j / 4, kExtractedY + (239 - i / 2) / 2, colour);
            }
            if (!valid) {
                // The scan goes on after a bad pixel so that all affected blocks get flagged.
                abused = true;
                blocks[i / blockSize][j / blockSize] = 1;
            }
        }
    }
    return abused;
}

} // namespace markcheck
