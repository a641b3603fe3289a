#pragma once
#include <cstdint>

// Channels are numbered 0 to 15; every per-channel table has 16 entries and a
// set of channels is a 16-bit mask (bit n = channel n).
inline constexpr int kChannelCount = 16;

using ChannelMask = std::uint16_t;

constexpr bool IsValidChannel(long channel) { return channel >= 0 && channel < kChannelCount; }
constexpr ChannelMask ChannelBit(int channel) { return static_cast<ChannelMask>(1u << channel); }
