#pragma once
#include <cstdint>

#include "drivers/framework/KMemory.h"

// The display device's frame-buffer set: the capture program and two frame
// buffers of pitch x height bytes, common buffers of the device's DMA
// adapter, each frame buffer mapped into the calling process.
//
// The capture program (32-bit words) with B the first frame buffer's bus
// address, w the width and h the height:
//   SYNC RESYNC; SYNC FM1; WRITE SOL EOL 2w, B + line x pitch for the even
//   lines; SYNC VRO with IRQ; SYNC FM1; the same for the odd lines; SYNC VRE
//   with IRQ; JUMP back to the second SYNC.
// Only the first buffer is written; every field ends with an interrupt.
class KFrameBuffers {
public:
    static constexpr std::uint32_t kProgramBytes = 16'384;
    static constexpr std::uint32_t kMaxPitch = 4'096;

    explicit KFrameBuffers(KDmaAdapter& adapter) : m_adapter(adapter) {}
    ~KFrameBuffers() { ReleaseBuffers(); }
    KFrameBuffers(const KFrameBuffers&) = delete;
    KFrameBuffers& operator=(const KFrameBuffers&) = delete;

    // Releases earlier buffers, allocates and maps new ones and builds the
    // program. A pitch below 2 x width or above 4,096 bytes, a program that
    // would not fit, or a failed allocation or mapping leaves the set not set
    // up.
    void SetupBuffers(int colorFormat, int videoFormat, int width, int height, int pitch);
    void ReleaseBuffers();
    bool SetUp() const { return m_setUp; }
    // The caller's address of the first frame buffer (selector non-zero) or
    // of the second; 0 when not set up.
    std::uint32_t UserAddress(int selector) const;

    std::uint32_t ProgramAddress() const { return m_program.LogicalAddress(); }
    const std::uint32_t* Program() const { return static_cast<const std::uint32_t*>(m_program.KernelAddress()); }
    std::uint32_t ProgramWords() const { return m_programWords; }
    const std::uint8_t* Buffer(int index) const;
    std::uint32_t BufferBytes() const { return m_frame[0].Length(); }
    std::uint32_t BufferAddress(int index) const { return m_frame[index ? 1 : 0].LogicalAddress(); }

private:
    void BuildProgram();

    KDmaAdapter& m_adapter;
    int m_colorFormat = 0;
    int m_videoFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_pitch = 0;
    KCommonBuffer m_program;
    KCommonBuffer m_frame[2];
    std::uint32_t m_programWords = 0;
    bool m_setUp = false;
};
