#pragma once

// One channel's camera tour. Here it answers the engine's lifecycle calls; the
// tour itself comes with the tours.
class CScenarioThread {
public:
    explicit CScenarioThread(int channel) : m_nChannel(channel) {}
    virtual ~CScenarioThread() { Stop(); }

    // The thread, created suspended; FALSE when it cannot be created.
    virtual bool CreateSuspended() { return true; }
    virtual void Resume() { m_bRunning = true; }
    // Ends the tour and joins its thread.
    virtual void Stop() { m_bRunning = false; }
    bool IsRunning() const { return m_bRunning; }
    int Channel() const { return m_nChannel; }

protected:
    int m_nChannel;
    bool m_bRunning = false;
};
