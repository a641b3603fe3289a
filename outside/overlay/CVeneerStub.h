#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallLog.h"
#include "VeneerBackend.h"

#include "platform/Event.h"

// VeneerStub: our stand-in for the overlay (display) board's library. While
// capturing it composes, at the video rate, a 720 x 480 (PAL 720 x 576)
// RGB565 picture of the current split mode and page from one plain colour
// per channel into a ring of its own, publishes the board's frame index (0
// and 1 in turn, the display's two board surfaces) and signals the capture
// event. Every call is logged as text for sequence checks; calls
// answer 0 (OVRSTATUS) for success, Lock answers 1 when it gives a frame.
class CVeneerStub {
public:
    static constexpr int kChannels = 16;
    static constexpr int kFrameBuffers = 4;
    static constexpr int kWidth = 720;
    static constexpr std::size_t kVersionBytes = 48;
    static constexpr const char* kVersion = "1,0,2,0";

    CVeneerStub();
    ~CVeneerStub();
    CVeneerStub(const CVeneerStub&) = delete;
    CVeneerStub& operator=(const CVeneerStub&) = delete;

    int Open(platform::Event** captureEvent);
    int Close();
    // videoFormat 9 NTSC, 10 PAL; colour space 2 (RGB565).
    int SetCaptureParameter(int videoFormat, int colorSpace, int resolution, int pitch);
    int Start();
    int Stop();
    // The composed buffer of the current index; 1 when there is one.
    int Lock(std::uint8_t** frame);
    // The board's current composed-frame index: 0 or 1.
    const std::atomic<std::uint32_t>* FrameIndex() const
    {
        return m_backend ? m_backend->FrameIndex() : &m_frameIndex;
    }
    // Takes the board's motion mask of the last field (MotionMask()).
    int UpdateMotionStatus();
    // Bit n: motion in channel n, as the last UpdateMotionStatus took it.
    std::uint16_t MotionMask() const;
    int SetColor(int channel, int brightness, int contrast, int hue, int saturation);
    int BtSetColor(int brightness, int contrast, int hue, int chroma);
    // mode, second value, gain; with automatic gain on the board reports its own gain.
    int GetColorControl(int channel, int* mode, int* second, int* gain);
    int SetColorControl(int channel, int mode, int second, int gain, int autoGain);
    int SetEdge(int edge, int detail);
    int SetBackColor(int red, int green, int blue);
    int SetBorderColor(int red, int green, int blue);
    int EnableBorder(int on);
    int SetSharpness(int sharpness);
    int Reset();
    // SPLIT_MODE 7 to 0: 1, 4, 6, 8, 9, 10, 13, 16 cells.
    int SetSplitMode(int splitMode);
    int SetScreen(int page);
    int EnableMotionDetection(int channel, int on);
    int ShowMotionColor(int channel, int on);
    int EnableMotionFilter(int on);
    int SetSelectedColor(int first, int second);
    int SetMotionColor(int first, int second);
    int SetMotionVelocity(int a, int b, int c, int d);
    int SetMotionWindow(int channel, const std::uint16_t* window12);
    int SetMotionSensitivity(int channel, int a, int b, int level, int c);
    int GetVersion(char* buffer);

    // Settings and hooks of the stand-in.
    // The setting that chooses the back end: LocalMachine key kSettingsKey,
    // value "Backend" 0 (the simulated board, also when absent) or 1 (the
    // display driver). The driver's back end comes from the factory its
    // library installs; without one the simulated board serves.
    static constexpr const char* kSettingsKey = "SOFTWARE\\VeneerStub";
    using BackendFactory = std::unique_ptr<IVeneerBackend> (*)();
    static void SetDriverBackendFactory(BackendFactory factory);
    // A back end that serves every call from now on instead of the simulated
    // board (null: the simulated board again). Set it while closed.
    void SetBackend(std::unique_ptr<IVeneerBackend> backend);
    // The back end that serves the calls; null: the simulated board.
    IVeneerBackend* Backend() const { return m_backend.get(); }
    void SetOpenStatus(int status);
    void SetNullEvent(bool null);
    // The gain the board reports while automatic gain is on.
    void SetAutomaticGain(int gain);
    void SetRecording(bool on) { m_log.SetRecording(on); }
    std::vector<std::string> Calls() const { return m_log.Calls(); }
    void ClearCalls() { m_log.Clear(); }
    int Height() const;
    // The RGB565 colour a channel's cells are filled with.
    static std::uint16_t ChannelColour(int channel);
    bool IsOpen() const;
    bool IsStarted() const;

private:
    struct ColorControl {
        int mode = 40, second = 0, gain = 128, autoGain = 0;
    };
    void Log(std::string call) { m_log.Add(std::move(call)); }
    void Compose();
    void StopThread();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::unique_ptr<platform::Event> m_event;
    std::array<std::vector<std::uint16_t>, kFrameBuffers> m_frames;
    std::uint32_t m_composed = 0; // the newest buffer of the ring
    std::atomic<std::uint32_t> m_frameIndex{0};
    std::array<ColorControl, kChannels> m_control;
    bool m_open = false;
    bool m_started = false;
    bool m_nullEvent = false;
    int m_openStatus = 0;
    int m_videoFormat = 9;
    int m_splitMode = 7;
    int m_page = 0;
    int m_automaticGain = 100;
    std::uint16_t m_motionMask = 0;
    std::unique_ptr<IVeneerBackend> m_backend;
    CallLog m_log;
};
