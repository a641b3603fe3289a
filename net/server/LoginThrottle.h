#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace harbor {

// Slows down password guessing. Failed log-ins are counted per peer address;
// beyond the free ones, every further attempt of that address waits for its
// turn before it is checked. Turns of one address are spaced by a delay that
// doubles with each failure up to the longest delay, and parallel
// connections share them, so they gain nothing; an attempt whose turn is
// further off than the longest delay is refused unchecked. A correct log-in
// clears its address, an address quiet for an hour is forgotten, and other
// addresses are never slowed.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // Reserve's answer for an attempt refused unchecked.
    static constexpr std::int64_t kRefused = -1;

    explicit LoginThrottle(int freeFailures, std::size_t maxAddresses = 4096);

    void SetDelays(std::uint32_t firstMs, std::uint32_t longestMs);
    // Takes the address's next turn: the milliseconds the attempt waits
    // before it is checked (0: at once), or kRefused.
    std::int64_t Reserve(std::uint32_t address, Clock::time_point now);
    // Counts a failed attempt; returns the address's failures in a row.
    int Failed(std::uint32_t address, Clock::time_point now);
    void Succeeded(std::uint32_t address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point nextTurn{};
        Clock::time_point lastFailure{};
    };

    Clock::duration Delay(int failures) const;
    // The address's record, a forgotten one cleared; null when it has none.
    Record* Find(std::uint32_t address, Clock::time_point now);

    const int m_freeFailures;
    const std::size_t m_maxAddresses;
    std::mutex m_lock;
    std::chrono::milliseconds m_first{1'000};
    std::chrono::milliseconds m_longest{30'000};
    std::map<std::uint32_t, Record> m_records;
};

} // namespace harbor
