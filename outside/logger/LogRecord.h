#pragma once
#include <cstddef>
#include <cstdint>

#include "TimeRecords.h"

// The log files: "Log00.txt" to "Log06.txt" in the install folder's "log"
// folder, one per day of the week (00 Sunday to 06 Saturday). Each file is a
// plain sequence of LOG_RECORDs, little-endian, without a header; a trailing
// piece shorter than a record is no record.

inline constexpr int kLogFileCount = 7;
inline constexpr char kLogFileNameFormat[] = "Log%02d.txt";

// One log record, 300 bytes, no padding.
//   offset   0  u32       dwEventCode   top four bits: 0x1 system, 0x2 core, 0x3 network
//   offset   4  FILETIME  ftTime        local time of the event
//   offset  12  i32       nFlag         0 ordinary; other values only for the detailed view
//   offset  16  char[20]  szModule      class name, zero-ended when shorter than 20
//   offset  36  u32       dwThreadId    the writer's thread
//   offset  40  i32       nChannel      0 to 15, or -1 for none
//   offset  44  char[256] szText        the message, zero-ended (at most 255 characters)
#pragma pack(push, 1)
struct LOG_RECORD {
    std::uint32_t dwEventCode;
    FILETIME ftTime;
    std::int32_t nFlag;
    char szModule[20];
    std::uint32_t dwThreadId;
    std::int32_t nChannel;
    char szText[256];
};
#pragma pack(pop)
static_assert(sizeof(LOG_RECORD) == 300);
static_assert(offsetof(LOG_RECORD, ftTime) == 4);
static_assert(offsetof(LOG_RECORD, nFlag) == 12);
static_assert(offsetof(LOG_RECORD, szModule) == 16);
static_assert(offsetof(LOG_RECORD, dwThreadId) == 36);
static_assert(offsetof(LOG_RECORD, nChannel) == 40);
static_assert(offsetof(LOG_RECORD, szText) == 44);
