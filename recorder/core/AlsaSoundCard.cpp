// The sound card through ALSA: the "default" capture device, and its simple
// mixer. The microphone element's playback switch and volume are the mute and
// volume controls; the capture source (an enumerated selector, else the
// elements' capture switches) is the recording source selector.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "media/SoundCard.h"

namespace sound {
namespace {

constexpr char kDevice[] = "default";

// Owns the PCM handle it is given and closes it at the end. One mutex covers start, stop and read,
// and Read keeps it while it waits for samples, so a Stop from the owner's thread can be held up
// for about one read timeout.
class AlsaStream : public ISoundCaptureStream {
public:
    explicit AlsaStream(snd_pcm_t* pcm) : m_pcm(pcm) {}
    ~AlsaStream() override { snd_pcm_close(m_pcm); }

    // Start and Stop come from the owner's thread while the worker reads.
    bool Start() override
    {
        std::lock_guard lock(m_mutex);
        // Prepare is needed before every start, since a drop leaves the PCM in a state from which
        // it cannot start. The explicit start lets samples gather before the first read.
        if (snd_pcm_prepare(m_pcm) < 0 || snd_pcm_start(m_pcm) < 0)
            return false;
        m_started = true;
        return true;
    }
    void Stop() override
    {
        std::lock_guard lock(m_mutex);
        // A drop ends capture at once and throws away samples not yet read; a stream that was
        // never started is left alone.
        if (m_started)
            snd_pcm_drop(m_pcm);
        m_started = false;
    }
    // Returns the number of bytes read, 0 when there is nothing to hand over yet, or -1 when the
    // stream could not be restarted after an error.
    long Read(std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override
    {
        std::unique_lock lock(m_mutex);
        if (!m_started) {
            // The lock is given up before the sleep so that Start can get in; the sleep itself
            // keeps a polling caller from spinning on a stopped stream.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return 0;
        }
        if (snd_pcm_wait(m_pcm, static_cast<int>(timeoutMs)) <= 0)
            return 0;
        // ALSA counts in frames, not bytes. OpenCapture asks for one channel of 8-bit samples, so
        // a frame is one byte and `size` serves as both; another format would need a conversion
        // here and in the return value.
        snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, data, size);
        // The handle is non-blocking, so this means only that no frame is ready.
        if (got == -EAGAIN)
            return 0;
        // Recovery leaves the PCM prepared but not running, hence the second start. If both work,
        // this read reports 0 and the next one goes on with new samples.
        if (got < 0) {
            // An overrun loses samples but not the stream.
            if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) < 0 || snd_pcm_start(m_pcm) < 0)
                return -1;
            return 0;
        }
        return static_cast<long>(got);
    }

private:
    std::mutex m_mutex;
    snd_pcm_t* m_pcm;
    // Guarded by m_mutex; true from a successful Start until Stop.
    bool m_started = false;
};

// Case-sensitive search anywhere in the name: "Mic" and "Front Mic" match, "mic" does not.
bool IsMicrophoneName(const char* name)
{
    return std::strstr(name, "Mic") != nullptr;
}

// Owns the mixer handle; the element pointers it keeps belong to that handle. RecordingSelector
// must run before ReadSelector or WriteSelector, because it decides whether m_mux or m_sources is
// in use and so what each value index refers to.
class AlsaMixer : public ISoundMixer {
public:
    explicit AlsaMixer(snd_mixer_t* handle) : m_handle(handle) {}
    ~AlsaMixer() override { snd_mixer_close(m_handle); }

    std::optional<MixerLine> FindLine(std::uint32_t destination, std::uint32_t source) override
    {
        snd_mixer_elem_t* elem = Element(destination, source);
        if (elem == nullptr)
            return std::nullopt;
        MixerLine line;
        line.name = snd_mixer_selem_get_name(elem);
        const bool capture = destination == MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        // Anything that is not mono is reported as two channels, even an element with more.
        line.channels = (capture ? snd_mixer_selem_is_capture_mono(elem) : snd_mixer_selem_is_playback_mono(elem)) ? 1 : 2;
        // Each query answers 0 or 1, so the sum is the number of controls present, 0 to 2.
        line.controlCount = capture ? snd_mixer_selem_has_capture_switch(elem) + snd_mixer_selem_has_capture_volume(elem)
                                    : snd_mixer_selem_has_playback_switch(elem) + snd_mixer_selem_has_playback_volume(elem);
        return line;
    }
    std::optional<MixerControl> FindControl(std::uint32_t destination, std::uint32_t source,
                                            std::uint32_t controlType) override
    {
        snd_mixer_elem_t* elem = Element(destination, source);
        // Only speaker lines offer controls here; a wave-in line can be found by FindLine but
        // yields none.
        if (elem == nullptr || destination != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
            return std::nullopt;
        if (controlType == MIXERCONTROL_CONTROLTYPE_MUTE && snd_mixer_selem_has_playback_switch(elem))
            return MixerControl{controlType, snd_mixer_selem_has_playback_switch_joined(elem) != 0, 0,
                                ControlUnits::Boolean};
        if (controlType == MIXERCONTROL_CONTROLTYPE_VOLUME && snd_mixer_selem_has_playback_volume(elem))
            return MixerControl{controlType, snd_mixer_selem_has_playback_volume_joined(elem) != 0, 0,
                                ControlUnits::Unsigned};
        return std::nullopt;
    }
    // Only the first value is used, and it is applied to all channels of the element.
    bool SetControl(std::uint32_t destination, std::uint32_t source, std::uint32_t controlType,
                    std::span<const std::uint32_t> values) override
    {
        snd_mixer_elem_t* elem = Element(destination, source);
        if (elem == nullptr || values.empty())
            return false;
        // ALSA's switch is on when sound passes, the reverse of mute: mute 1 writes 0, mute 0
        // writes 1.
        if (controlType == MIXERCONTROL_CONTROLTYPE_MUTE)
            return snd_mixer_selem_set_playback_switch_all(elem, values[0] != 0 ? 0 : 1) == 0;
        if (controlType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
            long low = 0;
            long high = 0;
            if (snd_mixer_selem_get_playback_volume_range(elem, &low, &high) < 0)
                return false;
            // Maps 0..65535 onto the element's own range, rounding down and capping larger values.
            // With a range of 0 to 31, 32768 gives 15 and 65535 gives 31. The product is formed in
            // long long because it can exceed a 32-bit long.
            const long value = low + static_cast<long>((static_cast<long long>(high - low) * std::min(values[0], 65535u)) / 65535);
            return snd_mixer_selem_set_playback_volume_all(elem, value) == 0;
        }
        return false;
    }
    // The first enumerated capture element wins and its entries become the items; otherwise each
    // element with a capture switch is one item. Item order is the index order of the values in
    // ReadSelector and WriteSelector.
    std::optional<SourceSelector> RecordingSelector() override
    {
        m_sources.clear();
        m_mux = nullptr;
        SourceSelector selector;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(m_handle); elem; elem = snd_mixer_elem_next(elem)) {
            if (snd_mixer_selem_is_enum_capture(elem)) {
                m_mux = elem;
                selector.multiplexer = true;
                // A negative count is an error code and is treated as no items.
                const int count = std::max(snd_mixer_selem_get_enum_items(elem), 0);
                for (int i = 0; i < count; ++i) {
                    char name[64] = {};
                    snd_mixer_selem_get_enum_item_name(elem, static_cast<unsigned>(i), sizeof name, name);
                    selector.items.push_back({IsMicrophoneName(name) ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE : 0u, name});
                }
                return selector;
            }
        }
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(m_handle); elem; elem = snd_mixer_elem_next(elem)) {
            if (!snd_mixer_selem_has_capture_switch(elem))
                continue;
            const char* name = snd_mixer_selem_get_name(elem);
            m_sources.push_back(elem);
            selector.items.push_back({IsMicrophoneName(name) ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE : 0u, name});
        }
        if (selector.items.empty())
            return std::nullopt;
        return selector;
    }
    // Gives one 0 or 1 per item. With an enumerated selector at most one is set: entry 1 of 3
    // reads as 0, 1, 0. The front left channel stands for the whole element.
    bool ReadSelector(std::vector<std::uint32_t>& values) override
    {
        values.clear();
        if (m_mux != nullptr) {
            unsigned item = 0;
            if (snd_mixer_selem_get_enum_item(m_mux, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0)
                return false;
            values.assign(static_cast<std::size_t>(std::max(snd_mixer_selem_get_enum_items(m_mux), 0)), 0);
            // An entry number outside the list leaves all values 0.
            if (item < values.size())
                values[item] = 1;
            return true;
        }
        for (snd_mixer_elem_t* elem : m_sources) {
            // Starts at 0 so that a switch that cannot be read counts as off.
            int on = 0;
            snd_mixer_selem_get_capture_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &on);
            values.push_back(on != 0 ? 1 : 0);
        }
        return true;
    }
    bool WriteSelector(std::span<const std::uint32_t> values) override
    {
        if (m_mux != nullptr) {
            // An enumerated selector holds one entry at a time, so the first value equal to 1
            // picks it: 0, 0, 1 selects entry 2. With no 1 there is nothing to select and the call
            // fails.
            const auto chosen = std::find(values.begin(), values.end(), 1u);
            if (chosen == values.end())
                return false;
            return snd_mixer_selem_set_enum_item(m_mux, SND_MIXER_SCHN_FRONT_LEFT,
                                                 static_cast<unsigned>(chosen - values.begin())) == 0;
        }
        bool ok = true;
        // The switch is set before `ok` is tested, so one failure does not keep later sources from
        // being written. Sources beyond the end of `values` stay as they are.
        for (std::size_t i = 0; i < values.size() && i < m_sources.size(); ++i)
            ok = snd_mixer_selem_set_capture_switch_all(m_sources[i], values[i] != 0 ? 1 : 0) == 0 && ok;
        return ok;
    }

private:
    // Speakers: the master playback element, or the microphone's playback
    // element as its source. Wave-in: the first element that captures.
    snd_mixer_elem_t* Element(std::uint32_t destination, std::uint32_t source)
    {
        // The fallback: the first element that fits, used when no element bears the exact name
        // looked for.
        snd_mixer_elem_t* found = nullptr;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(m_handle); elem; elem = snd_mixer_elem_next(elem)) {
            if (!snd_mixer_selem_is_active(elem))
                continue;
            const char* name = snd_mixer_selem_get_name(elem);
            if (destination == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
                if (source == kNoSourceLine && snd_mixer_selem_has_capture_switch(elem) + snd_mixer_selem_has_capture_volume(elem) > 0)
                    return elem;
                continue;
            }
            if (destination != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
                return nullptr;
            const bool playback = snd_mixer_selem_has_playback_volume(elem) || snd_mixer_selem_has_playback_switch(elem);
            if (!playback)
                continue;
            if (source == kNoSourceLine) {
                // An exact "Master" wins even after another playback element has been noted as the
                // fallback.
                if (std::strcmp(name, "Master") == 0)
                    return elem;
                if (found == nullptr)
                    found = elem;
            } else if (source == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE && IsMicrophoneName(name)) {
                // Likewise "Mic" is preferred to a name such as "Front Mic" that comes earlier.
                if (std::strcmp(name, "Mic") == 0)
                    return elem;
                if (found == nullptr)
                    found = elem;
            }
        }
        return found;
    }

    snd_mixer_t* m_handle;
    // The enumerated selector, or null when m_sources holds the switch elements instead.
    snd_mixer_elem_t* m_mux = nullptr;
    std::vector<snd_mixer_elem_t*> m_sources;
};

class AlsaSoundCard : public ISoundCard {
public:
    std::unique_ptr<ISoundCaptureStream> OpenCapture() override
    {
        snd_pcm_t* pcm = nullptr;
        // Non-blocking mode makes a busy device fail here rather than hold up the caller, and
        // makes reads return -EAGAIN.
        if (snd_pcm_open(&pcm, kDevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
            return nullptr;
        // Unsigned 8-bit mono at 11025 Hz, with ALSA's resampling allowed for cards that lack this
        // rate, and a latency of 500000 microseconds, half a second.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 11025, 1, 500000) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return std::make_unique<AlsaStream>(pcm);
    }
    bool HasMixer() override
    {
        // Starting from -1 asks for the first card; the number stays -1 when there is none. This
        // tells that a card exists, not that its mixer opens.
        int card = -1;
        return snd_card_next(&card) == 0 && card >= 0;
    }
    std::unique_ptr<ISoundMixer> OpenMixer() override
    {
        snd_mixer_t* handle = nullptr;
        if (snd_mixer_open(&handle, 0) < 0)
            return nullptr;
        // The order matters: a card is attached, the simple element class registered, and only
        // then can the elements be loaded. Until an AlsaMixer takes the handle, a failure has to
        // close it here.
        if (snd_mixer_attach(handle, kDevice) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
            snd_mixer_load(handle) < 0) {
            snd_mixer_close(handle);
            return nullptr;
        }
        return std::make_unique<AlsaMixer>(handle);
    }
};

} // namespace

std::shared_ptr<ISoundCard> MakeAlsaSoundCard()
{
    QuietAlsaErrors();
    return std::make_shared<AlsaSoundCard>();
}

} // namespace sound
