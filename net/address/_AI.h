#pragma once
#include <cstddef>
#include <cstdint>

// _AI, the adapter table: the machine's network adapters as the recorder
// shows them and stores them in its settings file as the value "NICInfo",
// so the layout is fixed. Entries beyond the count and the bytes without
// value are 0.
//   0   uint8[8][4] address  per adapter its first IPv4 address, the four numbers in dotted order
//   32  uint8[8][8] mac      per adapter its hardware address (the first 6 bytes used)
//   96  uint8       count    adapters listed, 1 to 8
//   97  uint8[3]    (no value)
//   100 uint32[8]   dhcp     per adapter 1 when it takes its address from DHCP, else 0
inline constexpr int kMaxAdapters = 8;

#pragma pack(push, 1)
struct _AI {
    std::uint8_t address[kMaxAdapters][4];
    std::uint8_t mac[kMaxAdapters][8];
    std::uint8_t count;
    std::uint8_t reserved[3];
    std::uint32_t dhcp[kMaxAdapters];
};
#pragma pack(pop)
static_assert(sizeof(_AI) == 132);
static_assert(offsetof(_AI, mac) == 32);
static_assert(offsetof(_AI, count) == 96);
static_assert(offsetof(_AI, dhcp) == 100);
