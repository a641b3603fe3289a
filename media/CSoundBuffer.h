#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/SoundOutput.h"

// A set of identical output buffers of the sound device (at least one).
class CSoundBuffer {
public:
    // Capability flags.
    static constexpr std::uint32_t kCtrlFrequency = 0x20;
    static constexpr std::uint32_t kCtrlPan = 0x40;
    static constexpr std::uint32_t kCtrlVolume = 0x80;
    static constexpr std::uint32_t kCtrlPositionNotify = 0x100;
    static constexpr std::uint32_t kGlobalFocus = 0x8000;
    static constexpr std::uint32_t kLocDefer = 0x40000;
    // Play flags.
    static constexpr std::uint32_t kPlayLooping = 0x1;

    CSoundBuffer(std::vector<std::unique_ptr<SoundPlatformBuffer>> buffers, std::size_t size, std::uint32_t flags,
                 const SoundFormat& format);
    virtual ~CSoundBuffer();
    CSoundBuffer(const CSoundBuffer&) = delete;
    CSoundBuffer& operator=(const CSoundBuffer&) = delete;

    // Writes `length` bytes of `data` at `offset` and silence over the rest of
    // `size` bytes (all of it for a length of 0). A length above size fails.
    bool FillBuffer(const std::uint8_t* data, std::size_t offset, std::size_t size, std::size_t length, int index);
    // Plays the first buffer not playing (a random one when all play).
    bool Play(std::uint32_t priority, std::uint32_t flags, int volume, int frequency, int pan);
    void Stop();
    void Reset();
    SoundPlatformBuffer* GetBuffer(int index) const;
    // 0 to 4 positions on buffer `index`.
    bool SetNotificationPositions(std::span<const SoundNotifyPosition> positions, int index = 0);

    int Count() const { return static_cast<int>(m_buffers.size()); }
    std::size_t Size() const { return m_size; }

private:
    bool RestoreBuffer(SoundPlatformBuffer& buffer);
    std::uint8_t Silence() const { return m_format.bits == 8 ? 0x80 : 0; }

    std::vector<std::unique_ptr<SoundPlatformBuffer>> m_buffers;
    std::size_t m_size;
    std::uint32_t m_flags;
    SoundFormat m_format;
};
