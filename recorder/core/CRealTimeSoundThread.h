#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/CSoundManager.h"
#include "recorder/core/ISoundBlockSource.h"

namespace platform {
class Event;
}
class CSoundBuffer;

// The live-sound monitor: a feeder thread writes the selected channel's newest
// one-second block into the half of a two-second looping output buffer that
// playing has just entered; silence where no block is there. 8-bit mono at
// 11100 samples per second, the rate at which one 11,100-byte block of the
// audio library lasts one second.
class CRealTimeSoundThread {
public:
    static constexpr int kRate = 11100;
    static constexpr std::size_t kHalfSize = 11100;
    static constexpr std::size_t kBufferSize = 2 * kHalfSize;

    // A null source plays silence; an empty maker uses the configured device.
    explicit CRealTimeSoundThread(ISoundBlockSource* source = nullptr, CSoundManager::DeviceMaker maker = {});
    virtual ~CRealTimeSoundThread();
    CRealTimeSoundThread(const CRealTimeSoundThread&) = delete;
    CRealTimeSoundThread& operator=(const CRealTimeSoundThread&) = delete;

    // TRUE: events, device, format, buffer, notifications, silence. FALSE
    // only when the notifications cannot be set. Initialize(false) releases.
    bool Initialize(bool on);
    void StartThread();
    // Clears running and waits for the feeder's end.
    void StopThread();
    void SelectChannel(std::uint8_t channel) { m_byChannel = channel; }
    // Hundredths of a decibel: above 0 is 0, below -10000 is -10000.
    void SetVolume(int volume);
    void SetPlay(bool play);
    bool IsRunning() const { return m_bRunning; }
    bool IsReady() const { return m_bReady; }
    bool IsPaused() const { return m_bPaused; }
    CSoundBuffer* OutputBuffer() const { return m_pBuffer.get(); }
    SoundDevice* OutputDevice() const { return m_pManager ? m_pManager->Device() : nullptr; }
    platform::Event* EndEvent() const { return m_pEndEvent.get(); }

    // The engine's lifecycle calls: Initialize(TRUE); StartThread;
    // SetPlay(TRUE); StopThread and Initialize(FALSE).
    virtual bool Start() { return Initialize(true); }
    virtual void StartFeed() { StartThread(); }
    virtual void Resume() { SetPlay(true); }
    virtual void Stop();

private:
    void Feed();

    ISoundBlockSource* m_pSource;
    CSoundManager::DeviceMaker m_maker;
    const SoundFormat m_format{1, kRate, 8};
    std::unique_ptr<platform::Event> m_pEndEvent;
    std::unique_ptr<platform::Event> m_pHalfEvent[2];
    std::atomic<std::uint8_t> m_byChannel{0};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bReady{true};
    int m_nHalfToFill = 0;
    std::unique_ptr<CSoundBuffer> m_pBuffer;
    std::unique_ptr<CSoundManager> m_pManager;
    std::thread m_thread;
};
