#pragma once
#include <cstdint>

#include "Channels.h"

// The log-in handshake that opens every connection. All records are
// little-endian memory images, packed, written back to back.

inline constexpr int kNetTextSize = 64;

// NET_CONNECT_REQ, 136 bytes, client to server, first record of a connection.
//   0   char[64] id        user id, NUL-terminated within the field
//   64  char[64] password  in plain text (the wire format leaves no choice), NUL-terminated
//   128 int32    mode      NETWORK_MODE of this connection
//   132 int32    version   3003
#pragma pack(push, 1)
struct NET_CONNECT_REQ {
    char id[kNetTextSize];
    char password[kNetTextSize];
    std::int32_t mode;
    std::int32_t version;
};
#pragma pack(pop)
static_assert(sizeof(NET_CONNECT_REQ) == 136);

// NET_CONNECT_ACK, 8 bytes, server to client, the answer to NET_CONNECT_REQ.
//   0 uint32 status    KVSTATUS (network family or success)
//   4 uint32 channels  mask of the channels offered to network clients, sent with every status
#pragma pack(push, 1)
struct NET_CONNECT_ACK {
    std::uint32_t status;
    std::uint32_t channels;
};
#pragma pack(pop)
static_assert(sizeof(NET_CONNECT_ACK) == 8);

// NET_CONNECT_IMAGE_QUALITY, 64 bytes, server to client, only on a live stream
// after a successful log-in.
//   0 uint32[16] quality  per channel: frame rate << 16 | quality
#pragma pack(push, 1)
struct NET_CONNECT_IMAGE_QUALITY {
    std::uint32_t quality[kChannelCount];
};
#pragma pack(pop)
static_assert(sizeof(NET_CONNECT_IMAGE_QUALITY) == 64);

// A channel's word before the recorder sets any: frame rate 0, quality 10.
inline constexpr std::uint32_t kDefaultImageQuality = 10;

constexpr std::uint32_t MakeImageQuality(std::uint32_t frameRate, std::uint32_t quality)
{
    return (frameRate << 16) | (quality & 0xFFFF);
}
