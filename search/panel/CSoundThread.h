#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Event.h"

class CDvrPManager;

// The playback panel's sound feeder: a thread that waits for either half of
// the panel's streaming sound buffer to have been played and refills it. It
// starts paused in effect (the panel pauses it until sound plays) and answers
// a pause request as soon as it is not refilling: a request also ends its
// wait for the next notification.
class CSoundThread {
public:
    explicit CSoundThread(CDvrPManager* panel);
    ~CSoundThread();
    CSoundThread(const CSoundThread&) = delete;
    CSoundThread& operator=(const CSoundThread&) = delete;

    // Starts the thread; false when it runs already or could not start.
    bool Start();
    bool IsRunning() const { return m_bRun.load(); }
    // On: asks the thread to pause and waits until it says it has (or ends);
    // off: lets it go on. Both forget the earlier acknowledgement.
    void SetPause(bool pause);
    bool IsPaused() const { return m_bPauseAck.load(); }
    // The running thread's handle (for a measurement of its CPU time).
    std::thread::native_handle_type NativeHandle() { return m_thread.native_handle(); }
    // Ends the thread and waits for it; on the window thread the window's
    // events are processed while it waits.
    void Stop();

private:
    void Run();
    // Wakes the threads waiting on the pause handshake after a flag changed.
    void NotifyPause();

    CDvrPManager* m_pPanel;
    platform::Event m_ended{platform::ResetMode::Manual};
    // Set on a pause request or a stop: ends the wait for a notification.
    platform::Event m_wake{platform::ResetMode::Auto};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
    std::thread m_thread;
    std::atomic<bool> m_bRun{false};
    std::atomic<bool> m_bPauseRequest{false};
    std::atomic<bool> m_bPauseAck{false};
};
