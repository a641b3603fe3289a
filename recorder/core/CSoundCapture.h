#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/SoundCard.h"

// Records the sound card's microphone as 8-bit unsigned mono PCM at 11025 Hz
// in one-second blocks that begin at whole seconds of the clock. A worker
// thread fills a 16-second ring; the consumer (the device layer's recording
// path) takes the newest block with GetBlock. A block the consumer does not
// take is dropped when the next one is ready, so the consumer never gets a
// block older than one second.
class CSoundCapture {
public:
    static constexpr std::uint32_t kSamplesPerSecond = 11025;
    static constexpr std::uint32_t kNotifySize = 11025; // bytes of one block
    static constexpr std::uint32_t kNotifyCount = 16;
    static constexpr std::uint32_t kBufferSize = kNotifySize * kNotifyCount;

    using SleepFn = std::function<void(std::uint32_t ms)>;

    // The machine's sound card.
    CSoundCapture();
    // `sleep` waits before the capture starts (tests move a fake clock).
    explicit CSoundCapture(std::shared_ptr<sound::ISoundCard> card, SleepFn sleep = {});
    virtual ~CSoundCapture();
    CSoundCapture(const CSoundCapture&) = delete;
    CSoundCapture& operator=(const CSoundCapture&) = delete;

    // Mode 1 also makes the microphone the recording source (a card without
    // a mixer is no error). FALSE without a sound card.
    bool Open(int mode);
    // Waits for the next whole second of the clock, then starts capturing.
    bool Start();
    void Stop();
    bool Close();

    // TRUE and the newest block when one is ready. The block stays valid
    // until ReleaseBlock, at most fifteen seconds.
    bool GetBlock(const std::uint8_t** data, std::uint32_t* length);
    void ReleaseBlock();

    // Blocks completed since Open (taken or dropped).
    std::uint64_t BlocksCaptured() const { return m_blocksCaptured.load(); }

private:
    void ChooseMicrophone();
    void NotifyThread();

    std::shared_ptr<sound::ISoundCard> m_card;
    SleepFn m_sleep;
    std::unique_ptr<sound::ISoundCaptureStream> m_stream;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_dwNextCaptureOffset = 0;

    std::mutex m_mutex; // guards the ready flag and the locked block
    bool m_bBlockReady = false;
    const std::uint8_t* m_pLockedBlock = nullptr;
    std::uint32_t m_dwLockedLength = 0;

    std::atomic<bool> m_bRunning{false};
    std::atomic<std::uint64_t> m_blocksCaptured{0};
    std::thread m_thread;
};
