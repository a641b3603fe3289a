/*
 * Writes the word lists that the capture chip runs to move one picture into a frame buffer. Each
 * program opens with a sync pair, sends three lines to scratch space, writes one block per picture
 * row and closes with an interrupting sync. The lambdas share the write cursor `w`, so the order
 * of calls is the order in memory. Frame kind 1 puts a second program directly behind the first.
 */
#include "drivers/capture/KRiscProgram.h"

// Planar format 1 also yields 2, but planar rows are sized by width alone, so the value goes
// unused there.
std::uint32_t KRiscProgram::BytesPerPixel(std::uint32_t pixelFormat)
{
    // RGB32 is programmed at the four bytes the chip delivers.
    return pixelFormat == 3 ? 4 : pixelFormat == 4 ? 3 : 2;
}

std::uint32_t KRiscProgram::Build(std::uint32_t* program, std::uint32_t programBus, std::uint32_t frameBus,
                                  std::uint32_t pixelFormat, int captureKind, std::uint32_t width, std::uint32_t height)
{
    const bool planar = pixelFormat == 1;
    const std::uint32_t fifo = planar ? FM3 : FM1;
    const std::uint32_t lineBytes = width * BytesPerPixel(pixelFormat);
    const std::uint32_t pixels = width * height;
    // A field can use its own first rows as scratch because its real lines overwrite them later.
    // The other kinds need space elsewhere, or the second program would spoil rows already
    // captured.
    const std::uint32_t scratch = frameBus + (captureKind == 0 ? 0 : kScratchOffset);
    std::uint32_t* w = program;

    auto planarLine = [&](std::uint32_t luma, std::uint32_t cb, std::uint32_t cr, bool chroma) {
        *w++ = (chroma ? WRITE123 : WRITE1S23) | SOL | EOL | width;
        *w++ = (width / 2) | (width / 2) << 16;
        *w++ = luma;
        if (chroma) {
            *w++ = cb;
            *w++ = cr;
        }
    };
    // Takes eight words per row. 640 pixels at 2 bytes are 1280 bytes, split into four writes of
    // 320; the row's byte count must divide by four.
    auto packedLine = [&](std::uint32_t target) {
        const std::uint32_t quarter = lineBytes / 4;
        for (std::uint32_t k = 0; k < 4; ++k) {
            *w++ = WRITE | (k == 0 ? SOL : 0) | (k == 3 ? EOL : 0) | quarter;
            *w++ = target + k * quarter;
        }
    };
    auto line = [&](std::uint32_t y, bool chroma) {
        if (!planar) {
            packedLine(frameBus + y * lineBytes);
            return;
        }
        const std::uint32_t half = width / 2;
        // For 320 x 240, Cb starts at 76,800, Cr at 96,000 and the chroma scratch at 115,200.
        std::uint32_t cb = frameBus + pixels + (y / 2) * half;
        std::uint32_t cr = frameBus + pixels * 5 / 4 + (y / 2) * half;
        if (captureKind == 0 && (y & 1)) // odd lines of a field: chroma to the scratch area
            cb = cr = frameBus + pixels * 3 / 2;
        planarLine(frameBus + y * width, cb, cr, chroma);
    };
    auto program1 = [&](std::uint32_t first, std::uint32_t step, bool chroma) {
        *w++ = SYNC | STATUS_RESET | fifo;
        *w++ = 0;
        for (int i = 0; i < 3; ++i) {
            if (planar)
                planarLine(scratch, scratch + width, scratch + width, true);
            else
                packedLine(scratch);
        }
        for (std::uint32_t y = first; y < height; y += step)
            line(y, chroma);
        *w++ = SYNC | IRQ | STATUS_RESET | RESYNC | fifo;
        *w++ = 0;
        // The jump target must be a bus address, since the chip fetches it, not the CPU.
        const auto secondSync = std::uint32_t(programBus + (w - program) * 4);
        *w++ = SYNC | RESYNC | fifo;
        *w++ = 0;
        *w++ = 0xF0000000;
        *w++ = 0xF0000000;
        if (!(planar && captureKind == 0)) {
            *w++ = JUMP;
            *w++ = secondSync;
        }
    };
    m_secondOffset = 0;
    switch (captureKind) {
    case 1:
        program1(0, 2, true);
        m_secondOffset = std::uint32_t((w - program) * 4);
        // The even lines have already filled both chroma planes, so these rows shrink to three
        // words.
        program1(1, 2, false);
        break;
    case 2:
        program1(0, 2, true);
        break;
    default:
        program1(0, 1, true);
        break;
    }
    return std::uint32_t((w - program) * 4);
}
