#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallLog.h"
#include "DvrBackend.h"

// Ospreycap: our stand-in for the 16-camera capture board and its library.
// It produces moving test pictures on every captured channel at the video
// rate (30 per second NTSC, 25 PAL), in planar 4:2:0 with the planes in the
// order Y, Cb, Cr (FOURCC_YV12). Every call answers 0 for success.
//
// Each channel has three buffers. LockAndGetImage hands out the newest one
// and the board never writes into a buffer while it is held: it writes into
// the oldest free buffer, and skips the channel's frame when none is free.
//
// Test hooks: the chip count and the status Open reports, a motion area and
// the loss of signal per channel, the sensor bits, a still mode (every
// picture identical, for screenshot comparisons) and a recording mode that
// logs every call as text for sequence checks.
class CDvrDriver {
public:
    static constexpr int kChannels = 16;
    static constexpr int kBuffersPerChannel = 3;
    static constexpr std::size_t kVersionBytes = 48;
    static constexpr const char* kVersion = "1,0,1,0";

    using FrameInfo = DvrFrameInfo;

    // Reads the setting that chooses the back end.
    CDvrDriver();
    ~CDvrDriver();
    CDvrDriver(const CDvrDriver&) = delete;
    CDvrDriver& operator=(const CDvrDriver&) = delete;

    // The board's library calls.
    int Open(int* chips);
    int Close();
    int SetIoMode(std::uint16_t typeDI, std::uint16_t typeDO);
    // inputType 0 NTSC, 1 PAL; pixelFormat 1 (planar 4:2:0); one capture
    // resolution code per channel (include/PictureSize.h). Non-zero for an
    // unknown code, leaving the earlier parameters.
    int SetCaptureParameter(std::uint32_t inputType, std::uint32_t pixelFormat, const std::uint32_t* resolution);
    // Per channel: the channel number + 1 to capture it, 0 to leave it off.
    int SetChannel(const std::uint32_t* channels);
    int SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness);
    int Start();
    int Stop();
    // Blocks until the channel's next frame, at most the lock time-out; then
    // holds the newest buffer until UnlockImage (or the next lock). Non-zero
    // at once on a stopped or closed board, non-zero after the time-out.
    int LockAndGetImage(int channel, std::uint8_t** frame);
    // Nonzero while the camera gives a signal.
    std::uint32_t IsValid(int channel);
    int UnlockImage(int channel);
    // Keeps the buffer of a frame that LockAndGetImage handed out from being
    // refilled after its unlock, until ReleaseImage; holds count. Non-zero
    // for a frame that is not one of the channel's buffers.
    int HoldImage(int channel, const std::uint8_t* frame);
    int ReleaseImage(int channel, const std::uint8_t* frame);
    // The capture record of a channel's buffer (for latency checks); empty
    // for an address that is not one of its buffers.
    FrameInfo FrameInfoOf(int channel, const std::uint8_t* frame) const;
    // Buffers held through HoldImage now, over all channels.
    int HeldImages() const;
    int SetTvOutput(int channel);
    // Waits for the sensor word: at once when it changed since the last
    // call, else at the next 100 ms tick.
    int LockAndWaitIo(std::uint16_t* word);
    int SetIoData(std::uint16_t word);
    int EnableWatchDog();
    int DisableWatchDog();
    int PulseWatchDog();
    // "a,b,c,d" into a buffer of kVersionBytes.
    int GetVersion(char* buffer);

    // Settings and hooks of the stand-in.
    // The setting that chooses the back end: LocalMachine key kSettingsKey,
    // value "Backend" 0 (the simulated board, also when absent) or 1 (the
    // capture driver, with "Chips" chips, 8 when absent). The driver's back
    // end comes from the factory its library installs; without one the
    // simulated board serves, with "Chips" chips when present (else 4).
    static constexpr const char* kSettingsKey = "SOFTWARE\\Ospreycap";
    using BackendFactory = std::unique_ptr<IDvrBackend> (*)(int chips);
    static void SetDriverBackendFactory(BackendFactory factory);
    // A back end that serves every call of the library from now on, instead
    // of the simulated board (null: the simulated board again). Set it
    // while the board is closed.
    void SetBackend(std::unique_ptr<IDvrBackend> backend);
    void SetChipCount(int chips);
    void SetOpenStatus(int status);
    void SetLockTimeout(std::chrono::milliseconds timeout);
    void SetMotion(int channel, bool on);
    void SetSignal(int channel, bool on);
    void SetSensorBits(std::uint16_t word);
    void SetStill(bool still);
    void SetRecording(bool on) { m_log.SetRecording(on); }
    std::vector<std::string> Calls() const { return m_log.Calls(); }
    void ClearCalls() { m_log.Clear(); }

    // What the board holds, for checks.
    FrameInfo LockedFrame(int channel) const;
    std::uint16_t Relays() const;
    int TvOutChannel() const;
    bool WatchDogEnabled() const;
    int WatchDogPulses() const;
    bool IsOpen() const;
    bool IsStarted() const;
    // Writes that hit a held buffer; stays 0 unless the board is broken.
    std::uint64_t HeldBufferWrites() const;
    // Frames skipped because no buffer of the channel was free.
    std::uint64_t SkippedFrames() const;

private:
    // What a picture shows besides its counter and time, read under the lock.
    struct Look {
        int brightness, contrast, saturation;
        bool signal, motion, still;
        bool operator==(const Look&) const = default;
    };
    // What a buffer holds now, so that the next picture in it repaints only
    // what moved (the producer's own, like the bytes while it fills them).
    struct Painted {
        bool valid = false;
        int width = 0, height = 0;
        Look look{};
        int barX = 0;
    };
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> bytes; // room for the largest picture, from the first Start
        FrameInfo info;
        Painted painted;
        int holds = 0; // HoldImage without ReleaseImage
    };
    struct Channel {
        std::array<Buffer, kBuffersPerChannel> buffers;
        int newest = -1;
        int held = -1;
        std::uint64_t delivered = 0; // sequence of the last frame handed out
        std::uint64_t produced = 0;
        bool captured = false;
        bool signal = true;
        bool motion = false;
        int resolution = 2;
        int brightness = 0, contrast = 255, hue = 0, saturation = 255, sharpness = 0;
        std::condition_variable frameReady;
    };

    void Log(std::string call) { m_log.Add(std::move(call)); }
    // Formats the call only while recording: the frame calls come 480 times
    // a second.
    template <typename... Args>
    void LogCall(const char* name, Args... args)
    {
        if (m_log.IsRecording())
            m_log.Add(CallLog::Text(name, args...));
    }
    void Produce();
    void Fill(int channel, Buffer& buffer, const FrameInfo& info, const Look& look);
    void StopThread();
    int BufferOf(const Channel& channel, const std::uint8_t* frame) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_ioChanged;
    std::condition_variable m_wake;
    std::array<Channel, kChannels> m_channels;
    std::thread m_thread;
    bool m_open = false;
    bool m_started = false;
    bool m_still = false;
    int m_chips = 4;
    int m_openStatus = 0;
    std::uint32_t m_inputType = 0;
    std::chrono::milliseconds m_lockTimeout{500};
    std::uint16_t m_sensor = 0;
    std::uint16_t m_sensorSeen = 0;
    std::uint16_t m_relays = 0;
    std::uint16_t m_typeDI = 0, m_typeDO = 0;
    int m_tvOut = 0;
    bool m_watchDog = false;
    int m_watchDogPulses = 0;
    std::uint64_t m_heldWrites = 0;
    std::uint64_t m_skipped = 0;
    CallLog m_log;
    std::unique_ptr<IDvrBackend> m_backend;
};
