#pragma once
#include <atomic>
#include <cstdint>

#include "drivers/framework/KObjects.h"
#include "outside/kernel/Ke.h"

class KDecoderBank;
class KSplitController;

// The presence watch: every 200 ms while capture runs it reads every
// decoder's lock status, shows the cells of channels without video as empty,
// and, while a caller is attached, publishes the video-loss mask and
// re-initialises the decoders whose video came back (their gain runs free
// for one period, then is held). The display device owns it and runs
// Routine in its system thread.
class KPresenceWatch {
public:
    static constexpr std::int64_t kPeriod = 200 * 10'000; // 100-ns ticks

    KPresenceWatch();
    KPresenceWatch(const KPresenceWatch&) = delete;
    KPresenceWatch& operator=(const KPresenceWatch&) = delete;

    // The objects it works on; either may be absent.
    void SetObjects(KDecoderBank* decoders, KSplitController* split);
    void SetEnable(bool on) { m_enable = on; }
    // The attached caller's video-loss mask, or null.
    void AttachStatus(std::uint16_t* videoLoss) { m_videoLoss = videoLoss; }
    // Wakes the thread, which ends without another pass.
    void RequestStop();

    // The thread's routine; the context is the watch.
    static void Routine(void* context);
    // One pass after the wait; false when the watch had nothing to do.
    bool Pass();
    KSystemThread& Thread() { return m_thread; }
    std::uint16_t Reinitialised() const { return m_reinitialised; }

private:
    std::atomic<KDecoderBank*> m_decoders{nullptr};
    std::atomic<KSplitController*> m_split{nullptr};
    std::atomic<bool> m_enable{false};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint16_t*> m_videoLoss{nullptr};
    kmodel::KEVENT m_wake;
    std::atomic<std::uint16_t> m_reinitialised{0};
    KSystemThread m_thread;
};
