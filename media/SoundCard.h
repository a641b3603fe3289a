#pragma once
// The PC's own sound card as the recorder uses it: one capture stream (the
// microphone, 8-bit unsigned mono at 11025 Hz) and the mixer's controls. One
// ALSA implementation and one simulated card for tests stand behind it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Mixer line and control types, with the values and names the sound layer has
// always used for them.
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
// Stands for "no source line": the control sits on the destination line itself.
inline constexpr std::uint32_t kNoSourceLine = 0x100B;
inline constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;
inline constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;

// "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE", "No source line" or
// "---- UNKNOWN LINE TYPE ----".
const char* MixerLineTypeName(std::uint32_t lineType);
// "MIXERCONTROL_CONTROLTYPE_MUTE" or "---- UNKNOWN CONTROL TYPE ----".
const char* MixerControlTypeName(std::uint32_t controlType);

namespace sound {

enum class ControlUnits { Boolean, Signed, Unsigned, Decibels, Percent, Other };

struct MixerLine {
    std::string name;
    int channels = 1;
    int controlCount = 0;
};

struct MixerControl {
    std::uint32_t type = 0;
    bool uniform = true;
    int items = 0; // 0 for a control with one value per channel
    ControlUnits units = ControlUnits::Unsigned;
};

// The wave-in line's source selector: a mixer (several sources at once) or a
// multiplexer (one source).
struct SourceSelector {
    bool multiplexer = false;
    struct Item {
        std::uint32_t lineType = 0;
        std::string name;
    };
    std::vector<Item> items;
};

// One open mixer device. Used from one thread.
class ISoundMixer {
public:
    virtual ~ISoundMixer() = default;
    // The line `source` on the destination `destination` (the destination
    // itself for kNoSourceLine); nullopt when it is not there.
    virtual std::optional<MixerLine> FindLine(std::uint32_t destination, std::uint32_t source) = 0;
    virtual std::optional<MixerControl> FindControl(std::uint32_t destination, std::uint32_t source,
                                                    std::uint32_t controlType) = 0;
    // Writes one value per channel (or one for a uniform control). Mute: 1 is
    // muted. Volume: 0 to 65535. False when the device refuses.
    virtual bool SetControl(std::uint32_t destination, std::uint32_t source, std::uint32_t controlType,
                            std::span<const std::uint32_t> values) = 0;
    // The recording source selector; nullopt when the card has none.
    virtual std::optional<SourceSelector> RecordingSelector() = 0;
    virtual bool ReadSelector(std::vector<std::uint32_t>& values) = 0;
    virtual bool WriteSelector(std::span<const std::uint32_t> values) = 0;
};

// The microphone stream: 8-bit unsigned mono at 11025 Hz.
class ISoundCaptureStream {
public:
    virtual ~ISoundCaptureStream() = default;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Waits up to `timeoutMs` for samples and copies up to `size` of them;
    // the count copied (0 on a time-out or before Start), -1 on a device error.
    virtual long Read(std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) = 0;
};

class ISoundCard {
public:
    virtual ~ISoundCard() = default;
    // Null without a sound card.
    virtual std::unique_ptr<ISoundCaptureStream> OpenCapture() = 0;
    // False when the machine has no mixer device at all.
    virtual bool HasMixer() = 0;
    // Null when the mixer device cannot be opened.
    virtual std::unique_ptr<ISoundMixer> OpenMixer() = 0;
};

// The machine's sound card through ALSA ("default" device).
std::shared_ptr<ISoundCard> MakeAlsaSoundCard();

// Keeps ALSA's own error prints off stderr (on a machine without a sound card
// every open prints several lines); the callers report failures themselves.
void QuietAlsaErrors();

} // namespace sound
