#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr int kWaitTimeout = -1;

enum class ResetMode { Manual, Auto };

namespace detail {
struct WaitBlock;
}

// A waitable event with the semantics the recorder's threads hand off with:
// a manual-reset event stays set until reset and wakes every waiter; an
// auto-reset event wakes one waiter and resets itself. A waiter woken by Set
// stays woken even if another thread resets the event at once.
class Event {
public:
    explicit Event(ResetMode mode, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Wakes the present waiters (all of them, or one for an auto-reset event)
    // and leaves the event reset.
    void Pulse();
    bool IsSet() const;
    ResetMode Mode() const { return m_mode; }
    // The number of threads blocked on the event now (for tests and diagnostics).
    int WaiterCount() const;

    // True when the event was signalled, false on time-out (milliseconds;
    // kInfinite waits for ever, 0 only polls).
    bool Wait(std::uint32_t timeoutMs = kInfinite);

private:
    friend int WaitAny(std::span<Event* const>, std::uint32_t);
    void Signal(bool pulse);
    bool TryTakeLocked();
    void Unregister(detail::WaitBlock* block);

    const ResetMode m_mode;
    mutable std::mutex m_mutex;
    bool m_set;
    struct Waiter {
        detail::WaitBlock* block;
        int index;
    };
    std::vector<Waiter> m_waiters;
};

// Waits until one of the events is signalled and returns its index (the
// lowest index when several already are), or kWaitTimeout. An auto-reset
// event is consumed only when it is the one returned.
int WaitAny(std::span<Event* const> events, std::uint32_t timeoutMs = kInfinite);
inline int WaitAny(std::initializer_list<Event*> events, std::uint32_t timeoutMs = kInfinite)
{
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

// Creates the event of that name in this process, or opens the existing one
// (whose mode and state then stay as they are). `existed` tells which.
std::shared_ptr<Event> OpenNamedEvent(std::string_view name, ResetMode mode, bool initiallySet,
                                      bool* existed = nullptr);

} // namespace platform
