// The sound output on the sound card through ALSA.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "media/SoundCard.h"
#include "media/SoundOutput.h"

namespace sound {

namespace {
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
} // namespace

// Here, beside the sound output, so that every program that plays sound has
// it (the search and export programs link the output without the card).
void QuietAlsaErrors()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&SilentAlsaError); });
}

} // namespace sound

AlsaSoundDevice::AlsaSoundDevice(std::string device) : m_device(std::move(device)) {}

AlsaSoundDevice::~AlsaSoundDevice()
{
    m_bStop = true;
    if (m_player.joinable())
        m_player.join();
    std::lock_guard lock(m_mutex);
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
}

bool AlsaSoundDevice::Open()
{
    sound::QuietAlsaErrors();
    std::lock_guard lock(m_mutex);
    if (m_pcm)
        return true;
    snd_pcm_t* pcm = nullptr;
    // Not blocking, so that the player thread looks at its stop flag even
    // when the card takes nothing.
    if (snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    m_pcm = pcm;
    return true;
}

bool AlsaSoundDevice::SetPrimaryFormat(const SoundFormat& format)
{
    std::size_t period = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pcm || format.bits != 8 || format.channels != 1 || format.rate <= 0)
            return false;
        if (m_bConfigured)
            return format.rate == m_format.rate; // the card's format is set once
        // Soft resampling where the card lacks the rate; 100 ms of latency.
        if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               static_cast<unsigned>(format.rate), 1, 100000) < 0)
            return false;
        m_format = format;
        m_bConfigured = true;
        period = static_cast<std::size_t>(format.rate / 100 > 0 ? format.rate / 100 : 1); // 10 ms
    }
    m_player = std::thread([this, period] { Run(period); });
    return true;
}

void AlsaSoundDevice::Run(std::size_t period)
{
    std::vector<std::uint8_t> mix(period);
    std::size_t done = period; // nothing pending
    while (!m_bStop) {
        if (done == period) {
            std::lock_guard lock(m_mutex);
            MixLocked(mix.data(), period);
            done = 0;
        }
        const snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, mix.data() + done, period - done);
        if (written == -EAGAIN) {
            snd_pcm_wait(m_pcm, 50);
        } else if (written < 0) {
            // An underrun or a suspended card is recovered; a card that has
            // gone is tried again a little later.
            if (snd_pcm_recover(m_pcm, static_cast<int>(written), 1) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
}
