#include "store/CEastTime.h"

#include <cstdint>

#include "platform/LocalTime.h"
#include "platform/Sinks.h"

namespace {

// Times come from record files and peers. A FILETIME with the top bit set is
// no valid time (past year 30827) and counts as 0, like an invalid SYSTEMTIME;
// every valid one fits an int64, so no difference of two can overflow.
std::int64_t Ticks(FILETIME ft)
{
    const std::uint64_t ticks = FileTimeTicks(ft);
    return ticks > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(ticks);
}

FILETIME FromSystemTime(const SYSTEMTIME& st)
{
    // An invalid time (from a peer or a file) counts as 0, like an unset one.
    return platform::ToFileTime(st).value_or(FILETIME{});
}

} // namespace

void CEastTime::Start()
{
    m_start = platform::LocalFileTime();
}

void CEastTime::Reset()
{
    m_start = FILETIME{};
    m_end = FILETIME{};
}

void CEastTime::SetStart(const SYSTEMTIME& start)
{
    m_start = FromSystemTime(start);
}

std::int64_t CEastTime::GetDiff()
{
    const std::int64_t d = Ticks(m_end) - Ticks(m_start);
    if (d < 0)
        return 0;
    if (m_advancing)
        m_start = m_end;
    return d / static_cast<std::int64_t>(kTicksPerMillisecond);
}

std::int64_t CEastTime::GetBackDiff()
{
    // A picture with no time is due at once, as it is going forward (where
    // its distance is negative); measured from time 0 it would never be due
    // and backward play would stop at it.
    if (Ticks(m_end) == 0)
        return 0;
    const std::int64_t d = Ticks(m_start) - Ticks(m_end);
    if (d < 0) {
        platform::TraceText("\nCEastTime GetBackDiff minus !!!!");
        return 0;
    }
    return d / static_cast<std::int64_t>(kTicksPerMillisecond);
}

std::int64_t CEastTime::Lap()
{
    m_end = platform::LocalFileTime();
    return GetDiff();
}

std::int64_t CEastTime::DiffTo(const SYSTEMTIME& end)
{
    m_end = FromSystemTime(end);
    return GetDiff();
}

std::int64_t CEastTime::DiffToFileTime(const FILETIME& end)
{
    m_end = end;
    return GetDiff();
}

std::int64_t CEastTime::BackDiffToFileTime(const FILETIME& end)
{
    m_end = end;
    return GetBackDiff();
}
