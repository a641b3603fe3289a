/*
 * Simulates a sound card: a capture stream that yields a steady tone at the pace of the clock, and
 * a mixer with fixed lines that records what is written to it. Streams and mixers share one
 * SimulatedSoundCard, whose mutex guards the start time, the writes, the selector values and the
 * streams' positions. Read gives samples only after Start.
 */
#include "recorder/core/SimulatedSoundCard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "platform/Clock.h"

namespace sound {

// One second is 11025 samples and holds 440 whole waves, so wrapping the index there joins without
// a jump and keeps the phase small. Values stay within 28 to 228 around 128, the value at index 0.
std::uint8_t SimulatedSoundCard::ToneSample(std::uint64_t index)
{
    const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(index % 11025) / 11025.0;
    return static_cast<std::uint8_t>(128 + std::lround(100.0 * std::sin(phase)));
}

// Delivers the samples that the clock's time since Start accounts for.
class SimulatedStream : public ISoundCaptureStream {
public:
    explicit SimulatedStream(std::shared_ptr<SimulatedSoundCard> card) : m_card(std::move(card)) {}

    bool Start() override
    {
        auto& clock = platform::CurrentClock();
        std::lock_guard lock(m_card->m_mutex);
        m_card->m_startedAt = clock.LocalNow();
        // The start time and the delivered count are reset together, or a restarted stream would
        // compare due with the old run's count.
        m_startMs = clock.MonotonicMs();
        m_delivered = 0;
        m_running = true;
        return true;
    }
    void Stop() override
    {
        std::lock_guard lock(m_card->m_mutex);
        m_running = false;
    }
    long Read(std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override
    {
        // The timeout runs on the steady clock while the samples follow the platform clock, so
        // Read still ends if the latter stands still.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                // Held for one look at a time and free during the sleep, so Stop can get in; a
                // stopped stream returns 0 at the deadline.
                std::lock_guard lock(m_card->m_mutex);
                if (m_running) {
                    // Counted from Start, not from the last Read, so rounding never adds up: 10 ms
                    // gives 110 samples, 40 ms gives 441, not 440.
                    const std::uint64_t due = (platform::CurrentClock().MonotonicMs() - m_startMs) * 11025 / 1000;
                    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(due - m_delivered, size));
                    if (count > 0) {
                        for (std::size_t i = 0; i < count; ++i)
                            data[i] = SimulatedSoundCard::ToneSample(m_delivered + i);
                        m_delivered += count;
                        return static_cast<long>(count);
                    }
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::shared_ptr<SimulatedSoundCard> m_card;
    bool m_running = false;
    std::uint64_t m_startMs = 0;
    std::uint64_t m_delivered = 0;
};

class SimulatedMixer : public ISoundMixer {
public:
    explicit SimulatedMixer(std::shared_ptr<SimulatedSoundCard> card) : m_card(std::move(card)) {}

    std::optional<MixerLine> FindLine(std::uint32_t destination, std::uint32_t source) override
    {
        if (destination != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS && destination != MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            return std::nullopt;
        if (source == kNoSourceLine)
            return MixerLine{destination == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "Speakers" : "Recording", 2, 1};
        if (source == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE && m_card->m_options.microphoneLine)
            return MixerLine{"Microphone", 1, 2};
        return std::nullopt;
    }
    std::optional<MixerControl> FindControl(std::uint32_t destination, std::uint32_t source,
                                            std::uint32_t controlType) override
    {
        // A control exists only on a line that FindLine knows, so without a microphone line its
        // mute and volume are missing too.
        if (!FindLine(destination, source))
            return std::nullopt;
        if (controlType == MIXERCONTROL_CONTROLTYPE_MUTE)
            return MixerControl{controlType, true, 0, ControlUnits::Boolean};
        if (controlType == MIXERCONTROL_CONTROLTYPE_VOLUME)
            return MixerControl{controlType, true, 0, ControlUnits::Unsigned};
        return std::nullopt;
    }
    bool SetControl(std::uint32_t, std::uint32_t, std::uint32_t controlType,
                    std::span<const std::uint32_t> values) override
    {
        std::lock_guard lock(m_card->m_mutex);
        m_card->m_writes.push_back({controlType, {values.begin(), values.end()}});
        return true;
    }
    std::optional<SourceSelector> RecordingSelector() override
    {
        SourceSelector selector;
        selector.multiplexer = m_card->m_options.muxSelector;
        // Without a microphone line its item stays in the list with type 0, so the other items
        // keep their positions.
        selector.items = {{MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line In"},
                          {m_card->m_options.microphoneLine ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE : 0u, "Microphone"},
                          {0x1005, "CD Audio"}};
        return selector;
    }
    bool ReadSelector(std::vector<std::uint32_t>& values) override
    {
        std::lock_guard lock(m_card->m_mutex);
        values = m_card->m_selector;
        return true;
    }
    bool WriteSelector(std::span<const std::uint32_t> values) override
    {
        std::lock_guard lock(m_card->m_mutex);
        m_card->m_selector.assign(values.begin(), values.end());
        return true;
    }

private:
    std::shared_ptr<SimulatedSoundCard> m_card;
};

std::unique_ptr<ISoundCaptureStream> SimulatedSoundCard::OpenCapture()
{
    if (!m_options.present)
        return nullptr;
    // shared_from_this needs the card to be held by a shared_ptr already; the stream's copy then
    // keeps the card alive.
    return std::make_unique<SimulatedStream>(shared_from_this());
}

std::unique_ptr<ISoundMixer> SimulatedSoundCard::OpenMixer()
{
    if (!HasMixer())
        return nullptr;
    return std::make_unique<SimulatedMixer>(shared_from_this());
}

std::vector<SimulatedSoundCard::Write> SimulatedSoundCard::Writes() const
{
    // The list is copied under the lock, so later writes do not change what the caller holds.
    std::lock_guard lock(m_mutex);
    return m_writes;
}

std::vector<std::uint32_t> SimulatedSoundCard::SelectorValues() const
{
    std::lock_guard lock(m_mutex);
    return m_selector;
}

FILETIME SimulatedSoundCard::CaptureStartedAt() const
{
    std::lock_guard lock(m_mutex);
    return m_startedAt;
}

} // namespace sound
