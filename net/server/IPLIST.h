#pragma once
#include <cstdint>

#include "net/include/NetConnect.h"

inline constexpr int kIpListSize = 100;

// The list of connected live and playback stream clients that the recorder's
// network information dialog shows, filled by CHarbor::GetIpList. In-process
// only; four arrays in this order.
struct IPLIST {
    std::uint8_t valid[kIpListSize];          // 1 for an entry in use
    char address[kIpListSize][16];            // the peer's dotted address
    char id[kIpListSize][kNetTextSize];       // the user id
    std::int32_t socket[kIpListSize];         // the connection, the key for BanishUser
};
