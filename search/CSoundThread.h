#pragma once
#include <atomic>
#include <thread>

#include "platform/Event.h"

class CDvrPManager;

// The playback panel's sound feeder: a thread that waits for either half of
// the panel's streaming sound buffer to have been played and refills it. It
// starts paused in effect (the panel pauses it until sound plays) and answers
// a pause request at its next turn.
class CSoundThread {
public:
    explicit CSoundThread(CDvrPManager* panel);
    ~CSoundThread();
    CSoundThread(const CSoundThread&) = delete;
    CSoundThread& operator=(const CSoundThread&) = delete;

    // Starts the thread; false when it runs already or could not start.
    bool Start();
    bool IsRunning() const { return m_bRun.load(); }
    // On: asks the thread to pause and waits (in 100 ms steps) until it says
    // it has; off: lets it go on. Both forget the earlier acknowledgement.
    void SetPause(bool pause);
    bool IsPaused() const { return m_bPauseAck.load(); }
    // The running thread's handle (for a measurement of its CPU time).
    std::thread::native_handle_type NativeHandle() { return m_thread.native_handle(); }
    // Ends the thread and waits for it; on the window thread the window's
    // events are processed while it waits.
    void Stop();

private:
    void Run();

    CDvrPManager* m_pPanel;
    platform::Event m_ended{platform::ResetMode::Manual};
    std::thread m_thread;
    std::atomic<bool> m_bRun{false};
    std::atomic<bool> m_bPauseRequest{false};
    std::atomic<bool> m_bPauseAck{false};
};
