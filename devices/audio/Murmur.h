#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "Cochlea.h"
#include "platform/Event.h"

// Results of the audio library.
enum AUDIO_STATUS : int {
    AUDIO_OPENED = 0,
    AUDIO_DEVICE_NOT_FOUND = 1,  // a device was not found or did not open
    AUDIO_NO_MEMORY = 2,
    AUDIO_PARAMETERS_SET = 10,
    AUDIO_VOLUME_SET = 20,
    AUDIO_VOLUME_OUT_OF_RANGE = 21,
    AUDIO_BLOCK_DELIVERED = 30,
    AUDIO_NO_NEW_BLOCK = 31,     // no new block since the last call
    AUDIO_EVENT_ABANDONED = 32,
    AUDIO_WAIT_FAILED = 33,      // waiting failed or the device is not open
    AUDIO_INVALID = 100,         // device count, device index or rate code not valid
};

// 1 = 8-bit samples; any other value = 16-bit samples.
enum SAMPLE_DEPTH : int {
    SAMPLE_DEPTH_8BIT = 1,
    SAMPLE_DEPTH_16BIT = 2,
};

enum SAMPLING_RATE : int {
    SAMPLING_RATE_8000 = 0,
    SAMPLING_RATE_11025 = 1,
    SAMPLING_RATE_22050 = 2,
    SAMPLING_RATE_44100 = 3,
};

// Captures sound from up to eight inputs of the capture board through the
// audio driver and hands out the newest block of each, decimated to the
// requested rate: to a live reader and to a recording reader, each of which
// sees every block once. The two readers run on their own threads.
class CMurmur {
public:
    static constexpr std::size_t kOutputBufferSize = 1044225;
    static constexpr std::size_t kVersionTextSize = 50;

    CMurmur();
    ~CMurmur();
    CMurmur(const CMurmur&) = delete;
    CMurmur& operator=(const CMurmur&) = delete;

    AUDIO_STATUS Open(unsigned long* count);
    AUDIO_STATUS SetParameters(SAMPLE_DEPTH depth, SAMPLING_RATE rate, unsigned long* actualRate);
    AUDIO_STATUS SetVolume(unsigned long device, unsigned long level);
    void Start();
    void Stop();
    // The newest block of a device as signed samples; the buffer stays the
    // caller's until Unlock.
    AUDIO_STATUS LockAndGetSound(unsigned long device, unsigned char** buffer, unsigned long* length);
    AUDIO_STATUS LockAndGetSoundForRecording(unsigned long device, unsigned char** buffer, unsigned long* length);
    void Unlock(unsigned long device);
    void UnlockForRecording(unsigned long device);
    // Copies the driver's version text into the caller's 50-byte buffer, or
    // leaves it as it is when the driver has none.
    void GetVersion(char* text);
    void Close();

private:
    struct Reader {
        std::unique_ptr<platform::Event> event;
        std::vector<std::uint8_t> buffer;
    };
    struct DeviceSlot {
        std::unique_ptr<cochlea::Device> handle;
        cochlea::BlockAddresses blocks{};
        Reader live;
        Reader recording;
    };

    bool Request(int device, std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                 std::size_t outputSize);
    bool SendValue(int device, std::uint32_t code, std::uint32_t value);
    // Start or stop capture, with the cleared request record, on every device slot.
    void SendCaptureControl(std::uint32_t code);
    void CloseDevices();
    AUDIO_STATUS Lock(unsigned long device, bool recording, unsigned char** buffer, unsigned long* length);
    void Release(unsigned long device, bool recording);

    // Open, Close and SetParameters change what the readers use; they hold
    // this exclusively, the readers share it.
    mutable std::shared_mutex m_mutex;
    std::array<DeviceSlot, cochlea::kMaxDevices> m_devices;
    // Sent with start, stop and the newest-block request; never filled in.
    const cochlea::RequestRecord m_request{};
    std::uint8_t m_deviceCount = 0;
    std::int32_t m_linesPerBlock = 100;
    std::int32_t m_samplesPerLine = 1792;
    std::int32_t m_sampleDepth = SAMPLE_DEPTH_8BIT;
    int m_shift = 0;
    std::uint32_t m_divider = 15;
};
