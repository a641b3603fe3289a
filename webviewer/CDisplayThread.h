#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "outside/decoder/CKV263Decoder.h"
#include "platform/Event.h"

class CWebDirectDraw;
class GlobalData;

// What the display threads need of the viewer panel.
class IDisplayPanel {
public:
    virtual ~IDisplayPanel() = default;
    virtual CWebDirectDraw* GetDisplayEngine() = 0;
    virtual GlobalData* GetGlobalData() = 0;
    // False once the panel has lost its host browser: the threads leave.
    virtual bool HasBrowser() = 0;
};

inline constexpr int kDisplayLive = 0;
inline constexpr int kDisplayPlayback = 1;

// One position's display thread: waits for the position's picture in the
// shared state, decodes it with its own decoder and hands the frame to the
// display engine; then sets the position's success event, whatever came of
// the picture, so that the stream client receives the next one.
//
// Stop clears the run flag and wakes the thread (frame and mode event); Join
// waits for it. The panel joins every display thread before it releases the
// display engine; the destructor stops and joins.
class CDisplayThread {
public:
    // Output frames hold the largest picture, 768 x 576 in 4:2:0.
    static constexpr std::uint32_t kOutputFrameSize = 768 * 576 * 3 / 2; // 663,552
    // A playback wait re-checks the run flag this often.
    static constexpr std::uint32_t kPlaybackWaitMs = 30'000;

    CDisplayThread(IDisplayPanel* panel, int kind);
    virtual ~CDisplayThread();
    CDisplayThread(const CDisplayThread&) = delete;
    CDisplayThread& operator=(const CDisplayThread&) = delete;

    // Starts the thread body (channel, run flag and frame event set first).
    bool Start();
    void Stop();
    void Join();
    bool IsRunning() const { return m_bRun.load() != 0; }
    bool IsStopped() const { return m_bStopped.load() != 0; }
    // Sets the live (0) or playback (1) decoder up for a network resolution
    // code, each code 2 to 7 at its own size, others as 2; Setup's result.
    int SetupDecoder(int kind, int code);
    // Held clear by the panel while it changes the colour mode.
    platform::Event& ModeEvent() { return m_modeEvent; }
    // The network resolution code the live pictures were last set up for.
    int LiveResolutionCode() const { return m_nShownLiveCode.load(); }
    const std::string& ModeEventName() const { return m_modeEventName; }

    std::int32_t m_nChannel = 0;
    std::atomic<std::uint8_t> m_bRun{1};
    platform::Event* m_hFrameEvent = nullptr;

private:
    void Run();
    void RunLive();
    void RunPlayback();
    // One picture: true when it was decoded.
    bool ShowPicture(int kind, const std::uint8_t* data, std::uint32_t size, std::uint8_t code);

    const std::uint8_t m_nKind;
    std::atomic<std::uint8_t> m_bStopped{1};
    CKV263Decoder m_liveDecoder;
    CKV263Decoder m_playbackDecoder;
    std::uint8_t m_nLiveCode = 2;
    std::uint8_t m_nPlaybackCode = 2;
    std::atomic<std::uint8_t> m_nShownLiveCode{2};
    platform::Event m_modeEvent{platform::ResetMode::Manual, true};
    std::string m_modeEventName;
    IDisplayPanel* m_pPanel;
    CWebDirectDraw* m_pEngine;
    GlobalData* m_pData;
    std::unique_ptr<std::uint8_t[]> m_liveFrame;
    std::unique_ptr<std::uint8_t[]> m_playbackFrame;
    std::thread m_thread;
};

// Copies the back buffer to the screen, then sleeps 28 ms, until stopped.
class CDisplayFinalThread {
public:
    static constexpr std::uint32_t kPresentPeriodMs = 28;

    explicit CDisplayFinalThread(IDisplayPanel* panel);
    virtual ~CDisplayFinalThread();
    CDisplayFinalThread(const CDisplayFinalThread&) = delete;
    CDisplayFinalThread& operator=(const CDisplayFinalThread&) = delete;

    bool Start();
    // Clears the run flag and waits for the thread to end, serving the
    // calling thread's window events meanwhile (the thread may be waiting on
    // the window thread).
    void Stop();
    bool IsStopped() const { return m_bStopped.load() != 0; }

private:
    void Run();

    std::atomic<std::uint8_t> m_bRun{1};
    std::atomic<std::uint8_t> m_bStopped{1};
    platform::Event m_wake{platform::ResetMode::Manual};
    IDisplayPanel* m_pPanel;
    CWebDirectDraw* m_pEngine;
    std::thread m_thread;
};
