#pragma once
#include <cstdint>

// One control of the sound card's mixer (the microphone's mute or volume in
// the speakers). Here it keeps its value; the mixer device comes with the
// sound.
class CMixer {
public:
    enum ControlType { kMute, kVolume };

    CMixer() = default;
    virtual ~CMixer() = default;

    // The control of `type` on the speakers' microphone line.
    virtual bool Open(ControlType type)
    {
        m_type = type;
        m_bOpen = true;
        return true;
    }
    void SetOn(bool on) { m_bOn = on; }
    bool IsOn() const { return m_bOn; }
    virtual void ApplyValue() {}

protected:
    ControlType m_type = kMute;
    bool m_bOpen = false;
    bool m_bOn = true;
};
