/*
 * Plays one sound through a set of interchangeable platform buffers, so that it can overlap
 * itself. Filling and notification work on one buffer by index, Play picks one, and Stop and Reset
 * go over the whole set. Filling and playing first pass through RestoreBuffer, which regains a
 * lost buffer.
 */
#include "media/CSoundBuffer.h"

#include <chrono>
#include <random>
#include <thread>

CSoundBuffer::CSoundBuffer(std::vector<std::unique_ptr<SoundPlatformBuffer>> buffers, std::size_t size,
                           std::uint32_t flags, const SoundFormat& format)
    : m_buffers(std::move(buffers)), m_size(size), m_flags(flags), m_format(format)
{
}

CSoundBuffer::~CSoundBuffer() = default;

bool CSoundBuffer::RestoreBuffer(SoundPlatformBuffer& buffer)
{
    if (!buffer.IsLost())
        return true;
    // Blocks the caller, trying every 10 ms, for as long as the buffer reports itself lost.
    while (!buffer.Restore()) {
        if (!buffer.IsLost())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The old sound does not come back: the buffer holds only silence until FillBuffer is called
    // again.
    const std::vector<std::uint8_t> silence(buffer.Size(), Silence());
    return buffer.Write(0, silence.data(), silence.size());
}

bool CSoundBuffer::FillBuffer(const std::uint8_t* data, std::size_t offset, std::size_t size, std::size_t length,
                              int index)
{
    SoundPlatformBuffer* buffer = GetBuffer(index);
    if (!buffer || length > size || (length > 0 && !data))
        return false;
    if (!RestoreBuffer(*buffer))
        return false;
    // With size 8 and length 3, three data bytes are followed by five of silence, in one write.
    std::vector<std::uint8_t> region(size, Silence());
    std::copy(data, data + length, region.begin());
    return buffer->Write(offset, region.data(), region.size());
}

bool CSoundBuffer::Play(std::uint32_t priority, std::uint32_t flags, int volume, int frequency, int pan)
{
    (void)priority;
    if (m_buffers.empty())
        return false;
    SoundPlatformBuffer* chosen = nullptr;
    for (const auto& buffer : m_buffers)
        if (!buffer->IsPlaying()) {
            chosen = buffer.get();
            break;
        }
    if (!chosen) {
        // One generator per thread, so concurrent callers share no random state.
        static thread_local std::minstd_rand random{std::random_device{}()};
        chosen = m_buffers[random() % m_buffers.size()].get();
    }
    if (!RestoreBuffer(*chosen))
        return false;
    // Each setting is applied only if its flag was given at construction; a frequency of -1 leaves
    // the buffer's own.
    if (m_flags & kCtrlVolume)
        chosen->SetVolume(volume);
    if ((m_flags & kCtrlFrequency) && frequency != -1)
        chosen->SetFrequency(frequency);
    if (m_flags & kCtrlPan)
        chosen->SetPan(pan);
    return chosen->Play((flags & kPlayLooping) != 0);
}

void CSoundBuffer::Stop()
{
    for (const auto& buffer : m_buffers)
        buffer->Stop();
}

void CSoundBuffer::Reset()
{
    for (const auto& buffer : m_buffers)
        buffer->SetPosition(0);
}

SoundPlatformBuffer* CSoundBuffer::GetBuffer(int index) const
{
    return index >= 0 && index < Count() ? m_buffers[static_cast<std::size_t>(index)].get() : nullptr;
}

bool CSoundBuffer::SetNotificationPositions(std::span<const SoundNotifyPosition> positions, int index)
{
    SoundPlatformBuffer* buffer = GetBuffer(index);
    if (!buffer || positions.size() > 4)
        return false;
    return buffer->SetNotifications(positions);
}
