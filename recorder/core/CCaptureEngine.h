#pragma once
#include <atomic>
#include <cstdint>

#include "Channels.h"

// The capture engine: one capture thread and one encode thread per channel.
// Here it keeps what the engine's start tells it; the threads come with the
// capture.
class CCaptureEngine {
public:
    CCaptureEngine() = default;
    virtual ~CCaptureEngine() { Stop(); }

    // The size each channel's encode thread records at.
    void SetChannelSize(int channel, int width, int height)
    {
        if (IsValidChannel(channel)) {
            m_nWidth[channel] = width;
            m_nHeight[channel] = height;
        }
    }
    virtual bool Start()
    {
        m_bRunning = true;
        return true;
    }
    virtual void Stop() { m_bRunning = false; }
    bool IsRunning() const { return m_bRunning; }
    // Frozen capture threads keep the last pictures on screen (the search
    // hand-over pauses the display this way).
    void SetFreeze(bool freeze) { m_bFreeze = freeze; }
    bool IsFrozen() const { return m_bFreeze; }

    int m_nWidth[kChannelCount] = {};
    int m_nHeight[kChannelCount] = {};

protected:
    bool m_bRunning = false;
    std::atomic<bool> m_bFreeze{false};
};
