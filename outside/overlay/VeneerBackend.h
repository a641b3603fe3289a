#pragma once
#include <atomic>
#include <cstdint>

namespace platform {
class Event;
}

// A back end of the overlay board's library: what `CVeneerStub` forwards
// its calls to when one is set (the simulated board serves them otherwise).
// The calls and results are `CVeneerStub`'s own.
class IVeneerBackend {
public:
    virtual ~IVeneerBackend() = default;
    virtual int Open(platform::Event** captureEvent) = 0;
    virtual int Close() = 0;
    virtual int SetCaptureParameter(int videoFormat, int colorSpace, int resolution, int pitch) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Lock(std::uint8_t** frame) = 0;
    virtual const std::atomic<std::uint32_t>* FrameIndex() const = 0;
    // The motion mask of the last field (bit n: channel n).
    virtual int UpdateMotionStatus(std::uint16_t* mask) = 0;
    virtual int SetColor(int channel, int brightness, int contrast, int hue, int saturation) = 0;
    virtual int BtSetColor(int brightness, int contrast, int hue, int chroma) = 0;
    virtual int GetColorControl(int channel, int* mode, int* second, int* gain) = 0;
    virtual int SetColorControl(int channel, int mode, int second, int gain, int autoGain) = 0;
    virtual int SetEdge(int edge, int detail) = 0;
    virtual int SetBackColor(int red, int green, int blue) = 0;
    virtual int SetBorderColor(int red, int green, int blue) = 0;
    virtual int EnableBorder(int on) = 0;
    virtual int SetSharpness(int sharpness) = 0;
    virtual int Reset() = 0;
    virtual int SetSplitMode(int splitMode) = 0;
    virtual int SetScreen(int page) = 0;
    virtual int EnableMotionDetection(int channel, int on) = 0;
    virtual int ShowMotionColor(int channel, int on) = 0;
    virtual int EnableMotionFilter(int on) = 0;
    virtual int SetSelectedColor(int first, int second) = 0;
    virtual int SetMotionColor(int first, int second) = 0;
    virtual int SetMotionVelocity(int a, int b, int c, int d) = 0;
    virtual int SetMotionWindow(int channel, const std::uint16_t* window12) = 0;
    virtual int SetMotionSensitivity(int channel, int a, int b, int level, int c) = 0;
    virtual int GetVersion(char* buffer) = 0;
};
