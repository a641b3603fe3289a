#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "outside/logger/StoreLog.h"

// The store's log records: their codes, and the one way its components
// format a text before they hand it to the logger.
namespace vault {

inline constexpr std::uint32_t kEventCode = 0x20000000;
inline constexpr std::uint32_t kErrorCode = 0x20000001;
inline constexpr std::uint32_t kNoChannel = 0xFFFFFFFF; // a record of no channel

// Formats `format` with `args`, cut to `capacity` - 1 characters, and writes
// the text as one record of `module`.
inline void LogFormatted(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                         std::size_t capacity, const char* format, va_list args)
{
    std::vector<char> text(capacity > 0 ? capacity : 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    StoreLog(eventCode, module, channel, flag, text.data());
}

} // namespace vault
