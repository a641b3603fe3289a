#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Sinks.h"

// The store's log records: their codes, and the one way its components
// format a text before they hand it to the logger.
namespace vault {

inline constexpr std::uint32_t kEventCode = 0x20000000;
inline constexpr std::uint32_t kErrorCode = 0x20000001;
inline constexpr std::uint32_t kNoChannel = 0xFFFFFFFF; // a record of no channel

// A record held back instead of written (see LogHold).
struct HeldRecord {
    std::uint32_t eventCode;
    const char* module; // the components' names are literals
    std::uint32_t channel;
    int flag;
    std::string text;
};

// The records of this thread go here while a LogHold holds them.
inline thread_local std::vector<HeldRecord>* t_heldRecords = nullptr;

// Formats `format` with `args`, cut to `capacity` - 1 characters, and writes
// the text as one record of `module`.
inline void LogFormatted(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                         std::size_t capacity, const char* format, va_list args)
{
    std::vector<char> text(capacity > 0 ? capacity : 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    if (t_heldRecords != nullptr) {
        t_heldRecords->push_back({eventCode, module, channel, flag, text.data()});
        return;
    }
    platform::LogRecord(eventCode, module, channel, flag, text.data());
}

// Holds back the store records this thread writes while it lives, when
// asked to: a start tried again after a failure logs only when it ends
// otherwise than the failure before it (the caller decides and calls
// Discard), so a channel that retries every second does not repeat the
// same records every second. Written, in order, at the end unless discarded.
class LogHold {
public:
    explicit LogHold(bool hold)
    {
        if (hold && t_heldRecords == nullptr) {
            m_outer = true;
            t_heldRecords = &m_records;
        }
    }
    ~LogHold()
    {
        if (!m_outer)
            return;
        t_heldRecords = nullptr;
        for (const HeldRecord& record : m_records)
            platform::LogRecord(record.eventCode, record.module, record.channel, record.flag, record.text.c_str());
    }
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    void Discard() { m_records.clear(); }

private:
    std::vector<HeldRecord> m_records;
    bool m_outer = false;
};

} // namespace vault
