#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/SoundOutput.h"

class CSoundBuffer;

// The sound output device and its primary format.
class CSoundManager {
public:
    using DeviceMaker = std::function<std::unique_ptr<SoundDevice>()>;

    // Empty maker: the device the setting names (MakeConfiguredSoundDevice).
    explicit CSoundManager(DeviceMaker maker = {});
    virtual ~CSoundManager();
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // Releases a device held and opens the default output device. The window
    // and cooperative level are kept for the platform that needs them.
    bool Initialize(void* window, int cooperativeLevel);
    bool SetPrimaryBufferFormat(int channels, int rate, int bits);
    // `count` buffers of `size` bytes; null when the count is 0, the format
    // missing, the size 0 or the device refuses.
    std::unique_ptr<CSoundBuffer> CreateBuffer(std::size_t size, std::uint32_t flags, int count,
                                               const SoundFormat* format);

    SoundDevice* Device() const { return m_device.get(); }

private:
    DeviceMaker m_maker;
    std::unique_ptr<SoundDevice> m_device;
    int m_channels = 0;
    int m_rate = 0;
    int m_bits = 0;
};
