#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Channels.h"

class IEngineTimers;

// The recording frame budget shared among the channels: the total frames per
// second of all channels is split in proportion to each channel's requested
// rate, and TestFrame paces each channel's stored (and analysed) pictures
// evenly within each second on the platform's monotonic clock. One object per
// process; the engine owns it from the start of recording to the end of its
// teardown (encode threads only use it).
class CFrameRateAllocator {
public:
    // The one-second reset timer's id on the window's timers.
    static constexpr int kResetTimerId = 0x1F00;
    static constexpr std::uint32_t kResetPeriodMs = 1000;

    static CFrameRateAllocator* Instance();
    static void DestroyInstance();

    // Requested frames per second per channel (0: not captured), written by
    // the window and the pages before they call Allocate.
    std::atomic<int> m_nRequestRate[kChannelCount] = {};

    // Stores the total (frames per second for all channels) and allocates.
    // The clock thread sets the total while the window thread allocates after
    // a page's Apply: each allocation is worked out and stored whole, from one
    // total and one set of requests.
    void SetTotal(int total);
    int GetTotal() const { return m_total.load(std::memory_order_relaxed); }
    // Each channel's allowed rate: its request when the total covers the sum
    // of the requests, else the request times total / sum, truncated.
    void Allocate();
    int GetAllowedRate(int channel) const;

    // Resets the second and starts the one-second reset timer on `timers`
    // (the window thread's). Stop kills the timer.
    void Start(IEngineTimers& timers);
    void Stop();

    // True when the channel may store one more picture now; counts it. The
    // first picture of every second passes, also at an allowed rate of 0.
    bool TestFrame(int channel);

    // The timer's work: every channel's count to 0 and its second from now.
    void ResetSecond();

private:
    CFrameRateAllocator() = default;
    void AllocateLocked();

    struct alignas(64) Pace {
        std::mutex lock;
        std::uint64_t secondStartMs = 0;
        std::uint32_t admitted = 0;
    };

    std::mutex m_allocateLock;
    std::atomic<int> m_total{120};
    std::atomic<int> m_allowed[kChannelCount] = {};
    Pace m_pace[kChannelCount];
    std::mutex m_timerLock;
    IEngineTimers* m_timers = nullptr;
};
