/*
 * Holds the one output device and makes sets of buffers on it. Initialize must succeed before the
 * primary format can be set or a buffer made.
 */
#include "media/CSoundManager.h"

#include <vector>

#include "media/CSoundBuffer.h"

CSoundManager::CSoundManager(DeviceMaker maker) : m_maker(std::move(maker))
{
    if (!m_maker)
        m_maker = MakeConfiguredSoundDevice;
}

CSoundManager::~CSoundManager() = default;

bool CSoundManager::Initialize(void* window, int cooperativeLevel)
{
    (void)window;
    (void)cooperativeLevel;
    // The old device goes before the new one is made, so a failure below leaves none held.
    m_device.reset();
    auto device = m_maker();
    if (!device || !device->Open())
        return false;
    m_device = std::move(device);
    return true;
}

bool CSoundManager::SetPrimaryBufferFormat(int channels, int rate, int bits)
{
    if (!m_device || !m_device->SetPrimaryFormat(SoundFormat{channels, rate, bits}))
        return false;
    m_channels = channels;
    m_rate = rate;
    m_bits = bits;
    return true;
}

std::unique_ptr<CSoundBuffer> CSoundManager::CreateBuffer(std::size_t size, std::uint32_t flags, int count,
                                                          const SoundFormat* format)
{
    if (!m_device || count <= 0 || !format || size == 0)
        return nullptr;
    std::vector<std::unique_ptr<SoundPlatformBuffer>> buffers;
    for (int i = 0; i < count; ++i) {
        auto buffer = m_device->CreateBuffer(size, *format);
        // Returning here destroys the buffers made so far: the caller gets a full set or nothing.
        if (!buffer)
            return nullptr;
        buffers.push_back(std::move(buffer));
    }
    // The set receives the primary format, not `format`, and takes its silence byte from those
    // bits.
    return std::make_unique<CSoundBuffer>(std::move(buffers), size, flags,
                                          SoundFormat{m_channels, m_rate, m_bits});
}
