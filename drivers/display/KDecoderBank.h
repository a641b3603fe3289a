#pragma once
#include <cstdint>

#include "outside/kernel/Ke.h"

class KCaptureControl;
class KGpioBus;
class KI2cMaster;
class KSplitController;

// The display board's sixteen video decoders on the capture chip's I2C bus.
// They answer at two addresses only (0x4A for channels 0-7, 0x48 for 8-15):
// GPIO pins 9 to 11 select the pair. Every access holds the bank's fast
// mutex from select to release; callers run at PASSIVE_LEVEL.
class KDecoderBank {
public:
    static constexpr int kChannels = 16;
    static constexpr std::uint8_t kAddressLow = 0x4A;
    static constexpr std::uint8_t kAddressHigh = 0x48;
    static constexpr int kInitialRegisters = 96;
    static constexpr std::uint8_t kStatus = 0x1F;
    static constexpr std::uint8_t kNoVideo = 0x40;
    static constexpr std::uint8_t kGainControl = 0x03;
    static constexpr std::uint8_t kGainHold = 0x08;

    // Pulses the split controller's bus reset, then initialises decoders 0 to 15.
    KDecoderBank(KCaptureControl& capture, KSplitController& split);
    KDecoderBank(const KDecoderBank&) = delete;
    KDecoderBank& operator=(const KDecoderBank&) = delete;

    // A channel outside 0 to 15 selects no address (writes are skipped and
    // reads give 0), but pins 9 to 11 still take channel & 7.
    void Select(int channel);
    void Release();
    void WriteSelected(std::uint8_t reg, std::uint8_t value);
    std::uint8_t ReadSelected(std::uint8_t reg);

    void Reinitialise(int channel);
    // The standard registers of the selected decoder for the video format.
    void SetStandard(int videoFormat);
    std::uint16_t VideoLossMask();
    void SetGainHold(int channel, bool on);

    // Registers 0x00 to 0x5F at (re)initialisation.
    static const std::uint8_t* InitialTable();

private:
    KI2cMaster& m_i2c;
    KGpioBus& m_gpio;
    kmodel::FAST_MUTEX m_mutex;
    std::uint8_t m_address = 0; // 0: none
};

// The display board's video encoder (I2C address 0x88): its start-up tables
// are written once at construction, with pins 9 to 11 at 0.
class KTvEncoder {
public:
    static constexpr std::uint8_t kAddress = 0x88;
    explicit KTvEncoder(KCaptureControl& capture);
    KTvEncoder(const KTvEncoder&) = delete;
    KTvEncoder& operator=(const KTvEncoder&) = delete;
};
