#pragma once
#include <cstdint>

#include "TimeRecords.h"

// Records of remote search and playback. On the playback control connection
// every request is a uint32 SEARCH_FUNCTION code followed by that code's
// record; codes 1, 3, 5 and 7 get exactly one answer, whose first word is the
// code plus one, before the next request is read.

enum SEARCH_FUNCTION : std::uint32_t {
    SEARCH_FUNCTION_INIT = 0,       // SVR_NET_SEARCH_INIT follows (read, ignored); no answer
    SEARCH_FUNCTION_MONTH = 1,      // SVR_NET_SEARCH_MONTH_REQ follows; NET_SEARCH_MONTH_ACK
    SEARCH_FUNCTION_DATE = 3,       // SVR_NET_SEARCH_DATE_REQ follows; NET_SEARCH_DATE_ACK
    SEARCH_FUNCTION_HOUR = 5,       // SVR_NET_SEARCH_HOUR_REQ follows; NET_SEARCH_HOUR_ACK
    SEARCH_FUNCTION_CONTROL = 7,    // SVR_NET_SEARCH_CONTROL_REQ follows; NET_SEARCH_CONTROL_ACK
    SEARCH_FUNCTION_KEEP_ALIVE = 9, // nothing follows; no answer
};

// Types of SVR_NET_SEARCH_CONTROL_REQ. Any other type is answered and does nothing.
enum SEARCH_CONTROL_TYPE : std::int32_t {
    SEARCH_CONTROL_PLAY = 0,
    SEARCH_CONTROL_PAUSE = 1,
    SEARCH_CONTROL_PLAY_2 = 2,
    SEARCH_CONTROL_PLAY_3 = 3,
    SEARCH_CONTROL_STEP_4 = 4, // one picture, then paused again
    SEARCH_CONTROL_STEP_5 = 5,
    SEARCH_CONTROL_MOVE = 6,   // every playback channel to the request's FILETIME
    SEARCH_CONTROL_DELAY = 7,  // an int32 follows the record: milliseconds before each picture
};

// SVR_NET_SEARCH_INIT, 4 bytes: first record of a playback control connection,
// and the record of code 0. The server reads and ignores it.
//   0 uint32 channels
#pragma pack(push, 1)
struct SVR_NET_SEARCH_INIT {
    std::uint32_t channels;
};
#pragma pack(pop)
static_assert(sizeof(SVR_NET_SEARCH_INIT) == 4);

// SVR_NET_SEARCH_MONTH_REQ, 8 bytes.
//   0 int32 year   four digits
//   4 int32 month  1-12
#pragma pack(push, 1)
struct SVR_NET_SEARCH_MONTH_REQ {
    std::int32_t year;
    std::int32_t month;
};
#pragma pack(pop)
static_assert(sizeof(SVR_NET_SEARCH_MONTH_REQ) == 8);

// SVR_NET_SEARCH_DATE_REQ, 4 bytes.
//   0 int32 day  day of month 1-31 (low 16 bits used)
#pragma pack(push, 1)
struct SVR_NET_SEARCH_DATE_REQ {
    std::int32_t day;
};
#pragma pack(pop)
static_assert(sizeof(SVR_NET_SEARCH_DATE_REQ) == 4);

// SVR_NET_SEARCH_HOUR_REQ, 4 bytes.
//   0 int32 hour  0-23 (low 16 bits used)
#pragma pack(push, 1)
struct SVR_NET_SEARCH_HOUR_REQ {
    std::int32_t hour;
};
#pragma pack(pop)
static_assert(sizeof(SVR_NET_SEARCH_HOUR_REQ) == 4);

// SVR_NET_SEARCH_CONTROL_REQ, 12 bytes; for type 7 an int32 delay follows.
//   0 int32    type  SEARCH_CONTROL_TYPE
//   4 FILETIME time  local time, unaligned; the target of a move
#pragma pack(push, 1)
struct SVR_NET_SEARCH_CONTROL_REQ {
    std::int32_t type;
    FILETIME time;
};
#pragma pack(pop)
static_assert(sizeof(SVR_NET_SEARCH_CONTROL_REQ) == 12);

// Answer types: the request code plus one.
inline constexpr std::uint32_t NET_SEARCH_MONTH_ANSWER = 2;
inline constexpr std::uint32_t NET_SEARCH_DATE_ANSWER = 4;
inline constexpr std::uint32_t NET_SEARCH_HOUR_ANSWER = 6;
inline constexpr std::uint32_t NET_SEARCH_CONTROL_ANSWER = 8;

// NET_SEARCH_MONTH_ACK, 8 bytes (the shape of NET_CONNECT_ACK).
//   0 uint32 type  2
//   4 uint32 days  bit d-1 set when day d of the month has recordings
#pragma pack(push, 1)
struct NET_SEARCH_MONTH_ACK {
    std::uint32_t type;
    std::uint32_t days;
};
#pragma pack(pop)
static_assert(sizeof(NET_SEARCH_MONTH_ACK) == 8);

// NET_SEARCH_DATE_ACK, 28 bytes.
//   0 uint32    type   4
//   4 uint8[24] hours  entry h nonzero when hour h has recordings on a playback channel
#pragma pack(push, 1)
struct NET_SEARCH_DATE_ACK {
    std::uint32_t type;
    std::uint8_t hours[24];
};
#pragma pack(pop)
static_assert(sizeof(NET_SEARCH_DATE_ACK) == 28);

// NET_SEARCH_HOUR_ACK, 3,604 bytes.
//   0 uint32      type     6
//   4 uint8[3600] seconds  entry m*60+s nonzero when that second has recordings on a playback channel
#pragma pack(push, 1)
struct NET_SEARCH_HOUR_ACK {
    std::uint32_t type;
    std::uint8_t seconds[3600];
};
#pragma pack(pop)
static_assert(sizeof(NET_SEARCH_HOUR_ACK) == 3604);

// NET_SEARCH_CONTROL_ACK, 8 bytes (the shape of NET_CONNECT_ACK).
//   0 uint32 type   8
//   4 uint32 value  without value (0)
#pragma pack(push, 1)
struct NET_SEARCH_CONTROL_ACK {
    std::uint32_t type;
    std::uint32_t value;
};
#pragma pack(pop)
static_assert(sizeof(NET_SEARCH_CONTROL_ACK) == 8);

// NET_SEARCH_FRAME_HEADER, 64 bytes, server to client ahead of every playback picture.
//   0  int32      channel
//   4  uint32     size        picture bytes that follow
//   8  uint16     resolution  2 for a 320-wide recording, 4 for 640 wide, 5 for any other
//   10 uint8[6]   (no value, 0)
//   16 SYSTEMTIME time        of the picture
//   32 uint8[32]  (no value, 0)
#pragma pack(push, 1)
struct NET_SEARCH_FRAME_HEADER {
    std::int32_t channel;
    std::uint32_t size;
    std::uint16_t resolution;
    std::uint8_t reserved1[6];
    SYSTEMTIME time;
    std::uint8_t reserved2[32];
};
#pragma pack(pop)
static_assert(sizeof(NET_SEARCH_FRAME_HEADER) == 64);

// Largest playback picture: the room the store lends the encoder for one picture.
inline constexpr std::uint32_t kMaxPlaybackPictureSize = 614'400;
