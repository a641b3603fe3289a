/*
 * Splits a frame budget over the channels and admits pictures against each channel's share.
 * Allocation writes m_allowed under m_allocateLock, while TestFrame reads it as an atomic, so
 * encode threads do not wait for an allocation. Each channel's count and second start have their
 * own lock, shared by TestFrame and ResetSecond. DestroyInstance stops the timer before it frees
 * the object, because the timer's callback holds a pointer to it.
 */
#include "recorder/core/CFrameRateAllocator.h"

#include <algorithm>

#include "platform/Clock.h"
#include "recorder/core/EngineHost.h"

namespace {

std::mutex g_instanceLock;
CFrameRateAllocator* g_instance = nullptr;

} // namespace

CFrameRateAllocator* CFrameRateAllocator::Instance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CFrameRateAllocator();
    return g_instance;
}

void CFrameRateAllocator::DestroyInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (g_instance)
        g_instance->Stop();
    delete g_instance;
    g_instance = nullptr;
}

void CFrameRateAllocator::SetTotal(int total)
{
    std::lock_guard lock(m_allocateLock);
    m_total.store(total, std::memory_order_relaxed);
    AllocateLocked();
}

void CFrameRateAllocator::Allocate()
{
    std::lock_guard lock(m_allocateLock);
    AllocateLocked();
}

void CFrameRateAllocator::AllocateLocked()
{
    long long sum = 0;
    for (const auto& rate : m_nRequestRate)
        sum += rate.load(std::memory_order_relaxed);
    const int total = GetTotal();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int requested = m_nRequestRate[channel].load(std::memory_order_relaxed);
        int allowed = 0;
        if (sum > 0) {
            // A total of 120 against requests summing to 240 gives 0.5, so a request of 15 becomes
            // 7, cut from 7.5.
            const double ratio = static_cast<double>(total) / static_cast<double>(sum);
            allowed = ratio >= 1.0 ? requested : static_cast<int>(requested * ratio);
        }
        m_allowed[channel].store(allowed, std::memory_order_relaxed);
    }
}

int CFrameRateAllocator::GetAllowedRate(int channel) const
{
    return IsValidChannel(channel) ? m_allowed[channel].load(std::memory_order_relaxed) : 0;
}

void CFrameRateAllocator::Start(IEngineTimers& timers)
{
    ResetSecond();
    std::lock_guard lock(m_timerLock);
    m_timers = &timers;
    timers.SetTimer(kResetTimerId, kResetPeriodMs, [this] { ResetSecond(); });
}

void CFrameRateAllocator::Stop()
{
    std::lock_guard lock(m_timerLock);
    if (m_timers)
        m_timers->KillTimer(kResetTimerId);
    m_timers = nullptr;
}

bool CFrameRateAllocator::TestFrame(int channel)
{
    if (!IsValidChannel(channel))
        return false;
    const std::uint64_t allowed = static_cast<std::uint64_t>(
        std::max(0, m_allowed[channel].load(std::memory_order_relaxed)));
    const std::uint64_t now = platform::CurrentClock().MonotonicMs();
    Pace& pace = m_pace[channel];
    std::lock_guard lock(pace.lock);
    // The clock is read before the lock, so a reset may move secondStartMs past now; the unsigned
    // difference would then wrap to a huge value.
    const std::uint64_t elapsed = now >= pace.secondStartMs ? now - pace.secondStartMs : 0;
    // At an allowed rate of 10 with one picture admitted, 10 * elapsed / 1000 reaches 1 after 100
    // ms, and only then does the second picture pass.
    if (allowed * elapsed / kResetPeriodMs < pace.admitted)
        return false;
    ++pace.admitted;
    return true;
}

void CFrameRateAllocator::ResetSecond()
{
    const std::uint64_t now = platform::CurrentClock().MonotonicMs();
    for (Pace& pace : m_pace) {
        std::lock_guard lock(pace.lock);
        pace.admitted = 0;
        pace.secondStartMs = now;
    }
}
