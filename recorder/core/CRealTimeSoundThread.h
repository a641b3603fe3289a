#pragma once

// The live-sound monitor. Here it answers the engine's lifecycle calls; the
// sound output comes with the sound.
class CRealTimeSoundThread {
public:
    CRealTimeSoundThread() = default;
    virtual ~CRealTimeSoundThread() { Stop(); }

    virtual bool Start()
    {
        m_bRunning = true;
        return true;
    }
    virtual void StartFeed() {}
    virtual void Resume() {}
    // Hundredths of a decibel, -10000 to 0.
    virtual void SetVolume(int volume) { m_nVolume = volume; }
    virtual void Stop() { m_bRunning = false; }
    bool IsRunning() const { return m_bRunning; }
    int GetVolume() const { return m_nVolume; }

protected:
    bool m_bRunning = false;
    int m_nVolume = 0;
};
