#pragma once
#include <cstdint>

#include "TimeRecords.h"

// A stopwatch over local FILETIMEs that paces playback. Results are
// milliseconds. In advancing mode every forward difference moves the start
// up to the end, so successive laps measure successive intervals.
class CEastTime {
public:
    explicit CEastTime(bool advancing) : m_advancing(advancing) {}
    virtual ~CEastTime() = default;

    void Start();
    void Reset();
    void SetStart(const SYSTEMTIME& start);

    std::int64_t GetDiff();
    std::int64_t GetBackDiff();
    std::int64_t Lap();
    std::int64_t DiffTo(const SYSTEMTIME& end);
    std::int64_t DiffToFileTime(const FILETIME& end);
    std::int64_t BackDiffToFileTime(const FILETIME& end);

    FILETIME StartTime() const { return m_start; }
    FILETIME EndTime() const { return m_end; }

private:
    FILETIME m_start{};
    FILETIME m_end{};
    bool m_advancing;
};
