/*
 * Turns failure counts per address into waiting times. Failed creates or updates a record and sets
 * its next turn, Reserve hands out that turn and books the following one, and Succeeded drops the
 * record. These calls take m_lock, which Find and Delay need already held. The caller supplies the
 * time and does the waiting.
 */
#include "net/server/LoginThrottle.h"

#include <algorithm>

namespace harbor {
namespace {

constexpr auto kForgetAfter = std::chrono::hours(1);

} // namespace

// The limit is at least 1, so a full map has a record for Failed to erase.
LoginThrottle::LoginThrottle(int freeFailures, std::size_t maxAddresses)
    : m_freeFailures(freeFailures), m_maxAddresses(std::max<std::size_t>(maxAddresses, 1))
{
}

void LoginThrottle::SetDelays(std::uint32_t firstMs, std::uint32_t longestMs)
{
    std::lock_guard lock(m_lock);
    m_first = std::chrono::milliseconds(firstMs);
    m_longest = std::chrono::milliseconds(std::max(firstMs, longestMs));
}

LoginThrottle::Clock::duration LoginThrottle::Delay(int failures) const
{
    // With 3 free failures and the default delays, the 3rd failure gives 1 s, the 4th 2 s, and the
    // 8th 32 s, cut to 30 s.
    const int doublings = std::clamp(failures - m_freeFailures, 0, 30);
    const auto delay = std::chrono::duration_cast<Clock::duration>(m_first) * (std::int64_t{1} << doublings);
    return std::min<Clock::duration>(delay, m_longest);
}

LoginThrottle::Record* LoginThrottle::Find(std::uint32_t address, Clock::time_point now)
{
    auto found = m_records.find(address);
    if (found == m_records.end())
        return nullptr;
    // A record whose next turn is still ahead outlives the hour, or its booked turns would be
    // lost.
    if (now - found->second.lastFailure > kForgetAfter && now >= found->second.nextTurn) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

std::int64_t LoginThrottle::Reserve(std::uint32_t address, Clock::time_point now)
{
    std::lock_guard lock(m_lock);
    Record* record = Find(address, now);
    if (!record || record->failures < m_freeFailures)
        return 0;
    const Clock::time_point turn = std::max(now, record->nextTurn);
    // Refusing before the booking below keeps refused attempts from pushing the turn further away.
    if (turn - now > m_longest)
        return kRefused;
    record->nextTurn = turn + Delay(record->failures);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(turn - now).count();
    return std::max<std::int64_t>(wait, 0);
}

int LoginThrottle::Failed(std::uint32_t address, Clock::time_point now)
{
    std::lock_guard lock(m_lock);
    Record* record = Find(address, now);
    if (!record) {
        if (m_records.size() >= m_maxAddresses) {
            // Full: the address that failed longest ago goes.
            auto oldest = std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
                return a.second.lastFailure < b.second.lastFailure;
            });
            m_records.erase(oldest);
        }
        record = &m_records[address];
    }
    record->failures = std::min(record->failures + 1, 1'000'000);
    record->lastFailure = now;
    // The later time wins, so a failure never pulls back turns already booked by waiting attempts.
    if (record->failures >= m_freeFailures)
        record->nextTurn = std::max(record->nextTurn, now + Delay(record->failures));
    return record->failures;
}

void LoginThrottle::Succeeded(std::uint32_t address)
{
    std::lock_guard lock(m_lock);
    m_records.erase(address);
}

} // namespace harbor
