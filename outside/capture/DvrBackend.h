#pragma once
#include <chrono>
#include <cstdint>

// Where a delivered picture came from.
struct DvrFrameInfo {
    std::uint64_t sequence = 0; // 1 for the channel's first frame since Start
    std::chrono::steady_clock::time_point captureTime{};
    int width = 0;
    int height = 0;
};

// A back end of the capture board's library: what `CDvrDriver` forwards its
// calls to when one is set (the simulated board serves them otherwise).
// The calls and results are `CDvrDriver`'s own.
class IDvrBackend {
public:
    virtual ~IDvrBackend() = default;
    virtual int Open(int* chips) = 0;
    virtual int Close() = 0;
    virtual int SetIoMode(std::uint16_t typeDI, std::uint16_t typeDO) = 0;
    virtual int SetCaptureParameter(std::uint32_t inputType, std::uint32_t pixelFormat,
                                    const std::uint32_t* resolution) = 0;
    virtual int SetChannel(const std::uint32_t* channels) = 0;
    virtual int SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int LockAndGetImage(int channel, std::uint8_t** frame) = 0;
    virtual std::uint32_t IsValid(int channel) = 0;
    virtual int UnlockImage(int channel) = 0;
    virtual int HoldImage(int channel, const std::uint8_t* frame) = 0;
    virtual int ReleaseImage(int channel, const std::uint8_t* frame) = 0;
    virtual DvrFrameInfo FrameInfoOf(int channel, const std::uint8_t* frame) const = 0;
    virtual int HeldImages() const = 0;
    virtual int SetTvOutput(int channel) = 0;
    virtual int LockAndWaitIo(std::uint16_t* word) = 0;
    virtual int SetIoData(std::uint16_t word) = 0;
    virtual int EnableWatchDog() = 0;
    virtual int DisableWatchDog() = 0;
    virtual int PulseWatchDog() = 0;
    virtual int GetVersion(char* buffer) = 0;

    // For checks: the record of the buffer a channel's lock holds (empty
    // without a lock), and the pictures written into a held buffer (stays 0).
    virtual DvrFrameInfo LockedFrame(int channel) const = 0;
    virtual std::uint64_t HeldBufferWrites() const = 0;
    // How long LockAndGetImage waits for a picture.
    virtual void SetLockTimeout(std::chrono::milliseconds timeout) = 0;
};
