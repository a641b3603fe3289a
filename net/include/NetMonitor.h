#pragma once
#include <cstdint>

// Records of the live stream and of the monitor control connection.

// NET_MONITOR_INIT, 4 bytes, client to server: the mask of the wanted channels.
// Sent once on a live stream and once on a playback stream, right after a
// success answer (on a live stream it crosses the image quality block).
//   0 uint32 wanted
#pragma pack(push, 1)
struct NET_MONITOR_INIT {
    std::uint32_t wanted;
};
#pragma pack(pop)
static_assert(sizeof(NET_MONITOR_INIT) == 4);

// Payload kinds of a live frame header.
inline constexpr std::uint32_t NET_FRAME_KIND_PICTURE = 0x100;      // one coded picture
inline constexpr std::uint32_t NET_FRAME_KIND_CHANNEL_NAME = 0x500; // the channel's name, without terminator

// NET_MONITOR_FRAME_HEADER, 16 bytes, server to client, ahead of every live payload.
//   0  int32  channel      0-15
//   4  uint32 size         payload bytes that follow the header
//   8  uint16 resolution   network resolution code of the channel
//   10 uint16 resolution2  the same code again (the one the client reads, low byte)
//   12 uint32 kind         NET_FRAME_KIND_PICTURE or NET_FRAME_KIND_CHANNEL_NAME
#pragma pack(push, 1)
struct NET_MONITOR_FRAME_HEADER {
    std::int32_t channel;
    std::uint32_t size;
    std::uint16_t resolution;
    std::uint16_t resolution2;
    std::uint32_t kind;
};
#pragma pack(pop)
static_assert(sizeof(NET_MONITOR_FRAME_HEADER) == 16);

// Largest live payloads: an intra picture lives in a slot of 204,800 bytes,
// an inter picture in one of 153,600; a name has at most 254 characters.
inline constexpr std::uint32_t kMaxLiveIntraSize = 204'800;
inline constexpr std::uint32_t kMaxLiveInterSize = 153'600;
inline constexpr std::uint32_t kMaxChannelNameLength = 254;

// Commands of NET_MONITOR_CONTROL besides the shared camera command numbers
// (1 to 19, 40 to 42).
inline constexpr std::int32_t NET_CONTROL_KEEP_ALIVE = 0;             // channel 0, value 0
inline constexpr std::int32_t NET_CONTROL_TEXT = 20;                  // 255 bytes of text follow the record
inline constexpr std::int32_t NET_CONTROL_QUALITY_ALL = 100;          // value: quality 5 to 14
inline constexpr std::int32_t NET_CONTROL_QUALITY_CHANNEL = 101;      // value: quality 5 to 14
inline constexpr std::int32_t NET_CONTROL_FRAME_RATE_ALL = 110;       // value: frame rate 5 or 10
inline constexpr std::int32_t NET_CONTROL_FRAME_RATE_CHANNEL = 111;   // value: frame rate 5 or 10

inline constexpr int kNetControlTextSize = 255;

// NET_MONITOR_CONTROL, 12 bytes, client to server on a monitor control
// connection; command 20 is followed by exactly 255 bytes of text.
//   0 int32 channel  the channel the command is for
//   4 int32 value    meaning per command (a camera command's duration in 20 ms units)
//   8 int32 command
#pragma pack(push, 1)
struct NET_MONITOR_CONTROL {
    std::int32_t channel;
    std::int32_t value;
    std::int32_t command;
};
#pragma pack(pop)
static_assert(sizeof(NET_MONITOR_CONTROL) == 12);
