/*
 * Allocates the capture buffers and writes the program that makes the chip fill the first of them
 * field by field. SetupBuffers releases the old set, checks the geometry, allocates and maps, then
 * calls BuildProgram, which needs the bus addresses of the new buffers. m_setUp turns true only at
 * the end, so a refused or failed setup leaves an empty set.
 */
#include "drivers/display/KFrameBuffers.h"

#include "outside/kernel/Status.h"

namespace {
constexpr std::uint32_t kSyncResync = 0x80008000;
constexpr std::uint32_t kSyncFm1 = 0x80008006;
constexpr std::uint32_t kSyncVroIrq = 0x8100800C;
constexpr std::uint32_t kSyncVreIrq = 0x81008004;
constexpr std::uint32_t kWriteLine = 0x1C000000; // WRITE with SOL and EOL
constexpr std::uint32_t kJump = 0x70000000;
// Words around the lines: five two-word SYNCs and JUMPs.
constexpr std::uint32_t kFixedWords = 12;
} // namespace

void KFrameBuffers::SetupBuffers(int colorFormat, int videoFormat, int width, int height, int pitch)
{
    m_colorFormat = colorFormat;
    m_videoFormat = videoFormat;
    m_width = width;
    m_height = height;
    m_pitch = pitch;
    ReleaseBuffers();
    // A short pitch would write lines past the end of the first buffer.
    if (width <= 0 || height <= 0 || pitch < 2 * width || pitch > int(kMaxPitch))
        return;
    // The program holds 16,384 / 4 = 4,096 words, and each line takes two, so the greatest height
    // accepted is 2,042.
    if (kFixedWords + 2 * std::uint32_t(height) > kProgramBytes / 4)
        return;
    // The limits above keep this product in range: at most 4,096 x 2,042 = 8,364,032 bytes.
    const auto bytes = std::uint32_t(pitch) * std::uint32_t(height);
    bool ok = m_program.Allocate(m_adapter, kProgramBytes) == kmodel::STATUS_SUCCESS;
    for (KCommonBuffer& frame : m_frame) {
        // Once one step fails, ok short-circuits the remaining ones, and the release below undoes
        // whatever succeeded.
        ok = ok && frame.Allocate(m_adapter, bytes) == kmodel::STATUS_SUCCESS;
        ok = ok && frame.MapToUser() == kmodel::STATUS_SUCCESS;
    }
    if (!ok) {
        ReleaseBuffers();
        return;
    }
    BuildProgram();
    m_setUp = true;
}

void KFrameBuffers::ReleaseBuffers()
{
    m_program.Free();
    for (KCommonBuffer& frame : m_frame) {
        // The user mapping goes first, while the memory behind it still exists.
        frame.UnmapFromUser();
        frame.Free();
    }
    m_programWords = 0;
    m_setUp = false;
}

std::uint32_t KFrameBuffers::UserAddress(int selector) const
{
    if (!m_setUp)
        return 0;
    return std::uint32_t(reinterpret_cast<std::uintptr_t>(m_frame[selector ? 0 : 1].UserAddress()));
}

const std::uint8_t* KFrameBuffers::Buffer(int index) const
{
    return static_cast<const std::uint8_t*>(m_frame[index ? 1 : 0].KernelAddress());
}

void KFrameBuffers::BuildProgram()
{
    auto* words = static_cast<std::uint32_t*>(m_program.KernelAddress());
    const std::uint32_t base = m_frame[0].LogicalAddress();
    const std::uint32_t lineWord = kWriteLine | std::uint32_t(2 * m_width);
    std::uint32_t n = 0;
    auto emit = [&](std::uint32_t a, std::uint32_t b) {
        words[n++] = a;
        words[n++] = b;
    };
    emit(kSyncResync, 0);
    emit(kSyncFm1, 0);
    for (int line = 0; line < m_height; line += 2)
        emit(lineWord, base + std::uint32_t(line) * std::uint32_t(m_pitch));
    emit(kSyncVroIrq, 0);
    emit(kSyncFm1, 0);
    for (int line = 1; line < m_height; line += 2)
        emit(lineWord, base + std::uint32_t(line) * std::uint32_t(m_pitch));
    emit(kSyncVreIrq, 0);
    // Eight bytes skip the first two-word pair, so RESYNC runs once and the loop restarts at FM1.
    emit(kJump, m_program.LogicalAddress() + 8);
    m_programWords = n;
}
