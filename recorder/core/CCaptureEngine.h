#pragma once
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

    int m_nWidth[kChannelCount] = {};
    int m_nHeight[kChannelCount] = {};

protected:
    bool m_bRunning = false;
};
