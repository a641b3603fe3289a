/*
 * Finds one control on the sound card's mixer and writes a mute or volume value to it. Open looks
 * up the destination line, the source line and then the control, and sizes m_details to fit; SetOn
 * and SetVolumeLevel choose the value, and ApplyValue sends it. A failure in Open goes through
 * Fail, which closes the mixer and clears m_bUsable; nothing here sets that flag again, so a later
 * successful Open does not revive the object.
 */
#include "recorder/core/CMixer.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// Level 5 is the control's top, not 5 steps of 13094.
constexpr std::array<std::uint32_t, 6> kVolumeLevels = {0, 13094, 26188, 39282, 52376, 65472};

std::string Format(const char* format, const char* a, const char* b = "", const char* c = "")
{
    char text[512];
    // snprintf ignores arguments the format does not use, so one helper serves one to three names.
    // Longer text is cut at 511 characters.
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

CMixer::CMixer() : CMixer(sound::MakeAlsaSoundCard()) {}

CMixer::CMixer(std::shared_ptr<sound::ISoundCard> card) : m_card(std::move(card)) {}

CMixer::~CMixer()
{
    Open(false, 0, 0, 0);
}

bool CMixer::Open(ControlType type)
{
    return Open(true, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                type == kMute ? MIXERCONTROL_CONTROLTYPE_MUTE : MIXERCONTROL_CONTROLTYPE_VOLUME);
}

bool CMixer::Fail(std::string text)
{
    m_strLastError = std::move(text);
    m_bUsable = false;
    m_mixer.reset();
    m_details.clear();
    return false;
}

bool CMixer::Open(bool on, std::uint32_t destinationType, std::uint32_t sourceType, std::uint32_t controlType)
{
    if (!on) {
        m_mixer.reset();
        m_details.clear();
        return true;
    }
    if (!m_card || !m_card->HasMixer())
        return Fail("No mixer device present");
    // The old mixer is released before the new one is opened, so this object does not hold two at
    // once.
    m_mixer.reset();
    m_mixer = m_card->OpenMixer();
    if (!m_mixer)
        return Fail("Could not open mixer device");

    const auto destination = m_mixer->FindLine(destinationType, kNoSourceLine);
    if (!destination)
        return Fail(Format("Warning: the destination line \n%s\nwas not found.", MixerLineTypeName(destinationType)));
    auto line = destination;
    if (sourceType != kNoSourceLine) {
        line = m_mixer->FindLine(destinationType, sourceType);
        if (!line)
            return Fail(Format("Warning: the source line \n%s\n not found.\n\n(Associated to Destination line \n%s)",
                               MixerLineTypeName(sourceType), MixerLineTypeName(destinationType)));
    }
    if (line->controlCount == 0)
        return Fail(Format("No controls available for this audio line: %s", line->name.c_str()));
    const auto control = m_mixer->FindControl(destinationType, sourceType, controlType);
    if (!control)
        return Fail(Format("Could not find specified mixer control. Associated Windows control will be "
                           "disabled.\nControl type: %s,\n\nDest line type: %s,\nSrc  line type: %s\n",
                           MixerControlTypeName(controlType), MixerLineTypeName(destinationType),
                           MixerLineTypeName(sourceType)));
    if (control->units == sound::ControlUnits::Other)
        return Fail("Control uses unknown units.");

    m_dwDestination = destinationType;
    m_dwSource = sourceType;
    m_control = *control;
    // A uniform control takes one value for the whole line. Otherwise a stereo line with one item
    // needs 2 * 1 = 2 values; a count of zero is taken as 1 so the list is not empty.
    const int channels = control->uniform ? 1 : (line->channels > 0 ? line->channels : 1);
    m_details.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(control->items > 0 ? control->items : 1),
                     m_dwValue);
    return true;
}

void CMixer::SetOn(bool on)
{
    m_bOn = on;
    m_dwValue = on ? 0u : 1u;
}

bool CMixer::SetVolumeLevel(int level)
{
    if (!m_bUsable)
        return false;
    if (level >= 0 && level < static_cast<int>(kVolumeLevels.size()))
        m_dwValue = kVolumeLevels[static_cast<std::size_t>(level)];
    return ApplyValue();
}

bool CMixer::ApplyValue()
{
    // With nothing open this reports success, unlike SetVolumeLevel, which returns false for an
    // unusable mixer.
    if (!m_bUsable || !m_mixer)
        return true;
    for (auto& value : m_details)
        value = m_dwValue;
    // A failed write keeps its text but leaves the mixer open and m_bUsable as it was, so the next
    // call tries again.
    if (!m_mixer->SetControl(m_dwDestination, m_dwSource, m_control.type, m_details)) {
        m_strLastError = "mixerSetControlDetails error.";
        return false;
    }
    return true;
}
