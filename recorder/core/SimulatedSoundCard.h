#pragma once
// A sound card for tests and for machines without one: the microphone hears
// a steady tone, paced by the process clock (platform::CurrentClock), and the
// mixer records every value written to it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TimeRecords.h"
#include "media/SoundCard.h"

namespace sound {

class SimulatedSoundCard : public ISoundCard, public std::enable_shared_from_this<SimulatedSoundCard> {
public:
    struct Options {
        bool present = true;        // false: no sound card at all
        bool mixer = true;          // false: no mixer device
        bool microphoneLine = true; // false: the speakers have no microphone line
        bool muxSelector = true;    // the wave-in selector is a multiplexer
    };
    struct Write {
        std::uint32_t controlType;
        std::vector<std::uint32_t> values;
    };

    SimulatedSoundCard() : SimulatedSoundCard(Options{}) {}
    explicit SimulatedSoundCard(Options options) : m_options(options) {}

    // The tone's sample number `index` (440 Hz, 8-bit unsigned).
    static std::uint8_t ToneSample(std::uint64_t index);

    std::unique_ptr<ISoundCaptureStream> OpenCapture() override;
    bool HasMixer() override { return m_options.present && m_options.mixer; }
    std::unique_ptr<ISoundMixer> OpenMixer() override;

    // What the mixers wrote, in order.
    std::vector<Write> Writes() const;
    std::vector<std::uint32_t> SelectorValues() const;
    // The clock's local time when a capture stream last started.
    FILETIME CaptureStartedAt() const;

private:
    friend class SimulatedStream;
    friend class SimulatedMixer;

    const Options m_options;
    mutable std::mutex m_mutex;
    std::vector<Write> m_writes;
    std::vector<std::uint32_t> m_selector{0, 0, 1}; // line in, microphone, CD: the line is chosen
    FILETIME m_startedAt{};
};

} // namespace sound
