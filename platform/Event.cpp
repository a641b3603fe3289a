#include "platform/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <string>

namespace platform {
namespace detail {

// One waiting thread. Events claim it under their own lock, then its lock
// (always in that order); the first claim wins and records the event's index.
struct WaitBlock {
    std::mutex mutex;
    std::condition_variable wake;
    int fired = kWaitTimeout;
    bool closed = false; // no further claims: the waiter has given up or been served
};

} // namespace detail

Event::Event(ResetMode mode, bool initiallySet) : m_mode(mode), m_set(initiallySet) {}

Event::~Event() = default;

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

int Event::WaiterCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiters.size());
}

void Event::Set() { Signal(false); }

void Event::Pulse() { Signal(true); }

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

void Event::Signal(bool pulse)
{
    std::lock_guard lock(m_mutex);
    bool consumed = false;
    auto waiter = m_waiters.begin();
    while (waiter != m_waiters.end()) {
        detail::WaitBlock& block = *waiter->block;
        bool claimed = false;
        {
            std::lock_guard blockLock(block.mutex);
            if (!block.closed) {
                block.fired = waiter->index;
                block.closed = true;
                claimed = true;
            }
        }
        // A closed block is about to unregister itself; dropping it here is harmless.
        waiter = m_waiters.erase(waiter);
        if (claimed) {
            block.wake.notify_one();
            if (m_mode == ResetMode::Auto) {
                consumed = true;
                break;
            }
        }
    }
    m_set = !pulse && !consumed;
}

// Takes the signal for a waiter that found the event set; the caller holds m_mutex.
bool Event::TryTakeLocked()
{
    if (!m_set)
        return false;
    if (m_mode == ResetMode::Auto)
        m_set = false;
    return true;
}

void Event::Unregister(detail::WaitBlock* block)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_waiters, [block](const Waiter& w) { return w.block == block; });
}

bool Event::Wait(std::uint32_t timeoutMs)
{
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitAny(std::span<Event* const> events, std::uint32_t timeoutMs)
{
    detail::WaitBlock block;
    std::size_t registered = 0;
    int result = kWaitTimeout;

    for (; registered < events.size(); ++registered) {
        Event& event = *events[registered];
        std::lock_guard lock(event.m_mutex);
        std::lock_guard blockLock(block.mutex);
        if (block.closed)
            break; // an event registered earlier has fired already
        if (event.TryTakeLocked()) {
            block.fired = static_cast<int>(registered);
            block.closed = true;
            break;
        }
        event.m_waiters.push_back({&block, static_cast<int>(registered)});
    }

    {
        std::unique_lock blockLock(block.mutex);
        if (!block.closed && timeoutMs != 0) {
            if (timeoutMs == kInfinite) {
                block.wake.wait(blockLock, [&] { return block.closed; });
            } else {
                block.wake.wait_for(blockLock, std::chrono::milliseconds(timeoutMs), [&] { return block.closed; });
            }
        }
        block.closed = true;
        result = block.fired;
    }

    for (std::size_t i = 0; i < registered; ++i)
        events[i]->Unregister(&block);
    return result;
}

std::shared_ptr<Event> OpenNamedEvent(std::string_view name, ResetMode mode, bool initiallySet, bool* existed)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Event>, std::less<>> named;

    std::lock_guard lock(mutex);
    auto found = named.find(name);
    if (found != named.end()) {
        if (auto event = found->second.lock()) {
            if (existed)
                *existed = true;
            return event;
        }
    }
    auto event = std::make_shared<Event>(mode, initiallySet);
    named.insert_or_assign(std::string(name), event);
    if (existed)
        *existed = false;
    return event;
}

} // namespace platform
