#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Channels.h"

namespace platform {
class Event;
}
class CDeviceLayer;
class CDisplayEngine;
class CPosixEncodeThread;
class CVornManager;

// Waits for an event while the caller's thread keeps doing its own work
// (the window thread processes its events); called between short waits.
using MessagePump = std::function<void()>;

// One channel's capture thread: it takes the channel's newest frame from the
// device layer, has the display engine draw it, hands it to the channel's
// encode thread and wakes that thread, keeps the per-second counts, the
// network manager's video-present flag and the channel lamp.
//
// The frame handed to the encode thread stays held on the board (never
// refilled) until the encode thread has coded it or given it up: TakeFrame
// passes the hold on, ReleaseFrame ends it. A newer frame replaces one the
// encode thread has not taken yet, and the older hold ends.
class CCaptureThread {
public:
    CCaptureThread(int channel, CVornManager& owner);
    ~CCaptureThread();
    CCaptureThread(const CCaptureThread&) = delete;
    CCaptureThread& operator=(const CCaptureThread&) = delete;

    bool Start();
    void SetFreeze(bool freeze) { m_bFreeze = freeze; }
    // A null thread is ignored.
    void SetEncodeThread(CPosixEncodeThread* thread);
    bool IsRunning() const { return m_bRun.load(); }
    // Clears the run flag only.
    void RequestStop() { m_bRun = false; }
    // Clears the run flag and waits until the loop has ended.
    void Stop(const MessagePump& pump = {});

    // The encode thread's side of the hand-off: the newest frame with a
    // signal that it has not taken yet (null: none), held for it.
    std::uint8_t* TakeFrame();
    void ReleaseFrame(std::uint8_t* frame);
    // Ends the hold of a frame nobody took (after both threads stopped).
    void DropPendingFrame();

    int GetChannel() const { return m_nChannel; }

private:
    void Run();
    void SetLamp(int image);

    const int m_nChannel;
    CVornManager& m_owner;
    CDisplayEngine* m_pDisplay;
    CDeviceLayer* m_pDevice;
    CPosixEncodeThread* m_pEncodeThread = nullptr;
    std::atomic<bool> m_bRun{false};
    std::atomic<bool> m_bFreeze{false};
    std::atomic<std::uint8_t*> m_pPending{nullptr};
    std::shared_ptr<platform::Event> m_pStopped;
    std::thread m_thread;
    int m_nLamp = -1; // the lamp image last shown (capture thread's)
};

// The capture engine: one capture thread and one encode thread per channel
// and the display thread, which presents the display engine's back buffer
// at most every 30 ms or, with the display board, follows its frames.
class CCaptureEngine {
public:
    explicit CCaptureEngine(CVornManager& owner);
    virtual ~CCaptureEngine();
    CCaptureEngine(const CCaptureEngine&) = delete;
    CCaptureEngine& operator=(const CCaptureEngine&) = delete;

    // FALSE stops and deletes every thread object. TRUE does the same, then
    // makes the 32 thread objects (FALSE with the last error when one cannot
    // be made).
    bool CreateThreads(bool create);
    // Redraws the split screen (without the display board), starts every
    // channel's capture and encode thread, then the display thread.
    virtual bool Start();
    // Stops and joins every thread; `pump` runs between the short waits.
    void StopAll(const MessagePump& pump = {});
    virtual void Stop() { StopAll(m_pump); }
    bool IsRunning() const { return m_bStarted.load(); }
    void SetFreeze(bool freeze, bool suspendDisplay);
    // Frozen capture threads keep the last pictures on screen (the search
    // hand-over pauses the display this way).
    bool IsFrozen() const { return m_bFrozen.load(); }
    bool IsDisplayThreadRunning() const { return m_bDisplayRunning.load(); }
    // What StopAll runs while it waits, when the window's thread stops the
    // engine through Stop.
    void SetMessagePump(MessagePump pump) { m_pump = std::move(pump); }

    // The size a channel's encode thread records at (before Start).
    void SetChannelSize(int channel, int width, int height);
    CPosixEncodeThread* GetEncodeThread(int channel) const;
    CCaptureThread* GetCaptureThread(int channel) const;
    const std::string& GetLastErrorText() const { return m_strLastError; }
    // Presentations of the back buffer so far (display thread's).
    std::uint64_t GetPresentCount() const { return m_nPresents.load(); }

private:
    void DisplayLoop();

    CVornManager& m_owner;
    CDisplayEngine* m_pDisplay;
    CDeviceLayer* m_pDevice;
    std::string m_strLastError = "No Error";
    std::unique_ptr<CCaptureThread> m_pCapture[kChannelCount];
    std::unique_ptr<CPosixEncodeThread> m_pEncode[kChannelCount];
    std::shared_ptr<platform::Event> m_pDisplayStopped;
    std::thread m_displayThread;
    std::atomic<bool> m_bDisplayRunning{false};
    std::atomic<bool> m_bDisplaySuspended{false};
    std::atomic<bool> m_bFrozen{false};
    std::atomic<bool> m_bStarted{false};
    std::atomic<std::uint64_t> m_nPresents{0};
    MessagePump m_pump;
};

// Names the calling thread "<role><channel>" ("capture03"), or the role alone
// for a channel below 0, as the process's thread list shows it.
void NameThread(const char* role, int channel);

// Waits for `event`, running `pump` between waits of at most 10 ms.
void WaitPumping(platform::Event& event, const MessagePump& pump);
