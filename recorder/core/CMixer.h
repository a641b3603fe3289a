#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/SoundCard.h"

// One control of the sound card's mixer: the microphone's mute or volume as
// heard through the speakers. After any failure the object is no longer
// usable and setting and applying do nothing.
class CMixer {
public:
    enum ControlType { kMute, kVolume };

    // The machine's sound card.
    CMixer();
    explicit CMixer(std::shared_ptr<sound::ISoundCard> card);
    virtual ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // The control of `type` on the speakers' microphone line.
    virtual bool Open(ControlType type);
    // `on` false closes the mixer. Failure texts go to LastError().
    bool Open(bool on, std::uint32_t destinationType, std::uint32_t sourceType, std::uint32_t controlType);

    // TRUE: sound on (value 0); FALSE: muted (value 1). Written by ApplyValue.
    void SetOn(bool on);
    bool IsOn() const { return m_bOn; }
    // Levels 0 to 5 set and apply a volume; any other level applies the
    // current value. FALSE at once when the mixer is not usable.
    bool SetVolumeLevel(int level);
    virtual bool ApplyValue();

    bool IsUsable() const { return m_bUsable; }
    const std::string& LastError() const { return m_strLastError; }

private:
    bool Fail(std::string text);

    std::shared_ptr<sound::ISoundCard> m_card;
    std::unique_ptr<sound::ISoundMixer> m_mixer;
    std::uint32_t m_dwDestination = 0;
    std::uint32_t m_dwSource = 0;
    sound::MixerControl m_control;
    std::vector<std::uint32_t> m_details; // one value per channel, all the same
    std::uint32_t m_dwValue = 0;
    bool m_bOn = true;
    bool m_bUsable = true;
    std::string m_strLastError;
};
