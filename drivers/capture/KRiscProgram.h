#pragma once
#include <cstdint>

// Builds the DMA programs of one program buffer: one program for a field
// (capture kind 0) or the even lines of a frame into the even lines (kind 2),
// two programs for a frame from both fields (kind 1: even lines, then odd
// lines from SecondOffset()).
class KRiscProgram {
public:
    static constexpr std::uint32_t SYNC = 0x80000000;
    static constexpr std::uint32_t WRITE = 0x10000000;
    static constexpr std::uint32_t WRITE123 = 0x90000000;
    static constexpr std::uint32_t WRITE1S23 = 0xB0000000;
    static constexpr std::uint32_t JUMP = 0x70000000;
    static constexpr std::uint32_t SOL = 0x08000000;
    static constexpr std::uint32_t EOL = 0x04000000;
    static constexpr std::uint32_t IRQ = 0x01000000;
    static constexpr std::uint32_t STATUS_RESET = 0x00F00000;
    static constexpr std::uint32_t RESYNC = 0x00008000;
    static constexpr std::uint32_t FM1 = 0x6;
    static constexpr std::uint32_t FM3 = 0xE;
    static constexpr std::uint32_t kScratchOffset = 614'400; // the spare line of a frame buffer

    // `program` is the buffer's kernel address, `programBus` and `frameBus`
    // the bus addresses of program and frame buffer. Returns the bytes written.
    std::uint32_t Build(std::uint32_t* program, std::uint32_t programBus, std::uint32_t frameBus,
                        std::uint32_t pixelFormat, int captureKind, std::uint32_t width, std::uint32_t height);
    std::uint32_t SecondOffset() const { return m_secondOffset; }
    static std::uint32_t BytesPerPixel(std::uint32_t pixelFormat);

private:
    std::uint32_t m_secondOffset = 0;
};
