#pragma once
#include <atomic>
#include <cstdint>

#include "Channels.h"

// The web viewer's connection record, handed to the stream client with
// CTether::SetThreadInfo: one for the live positions and one for the
// playback. In-process only.
//
// Live positions 0 to 15 show channels; position 16 only logs in to learn
// which channels the recorder offers.
inline constexpr int kTetherPositionCount = 17;
inline constexpr int kOfferedChannelsPosition = 16;
inline constexpr int kTetherHostNameSize = 255;

// Playback threads in the per-position fields of the playback record.
inline constexpr int kPlaybackStreamSlot = 0;
inline constexpr int kPlaybackControlSlot = 1;

struct THREADINFO {
    // The thread serving each position (live) or each playback connection
    // (slots above), written by the stream client: its native handle and its
    // system thread id. For display; the client owns and joins its threads.
    std::atomic<std::uint64_t> threadHandle[kTetherPositionCount] = {};
    std::atomic<std::int32_t> threadId[kTetherPositionCount] = {};
    // The recorder's host per position (the playback uses slot 0), set by the
    // viewer before it starts the position; NUL-terminated within the field.
    char hostName[kTetherPositionCount][kTetherHostNameSize] = {};
    // Live: 1 while the position runs. Set when the position is started,
    // cleared by CTether::LandingConnect and by the position's threads when
    // its connection ends.
    std::atomic<std::uint8_t> active[kTetherPositionCount] = {};
    // Playback: the stream's and the control connection's running flags.
    std::atomic<std::uint8_t> searchActive{0};
    std::atomic<std::uint8_t> searchControlActive{0};
    // Playback: the viewer's local channel for each recorder channel.
    std::int32_t channelMap[kChannelCount] = {};
    // Live: the position being started (written by CTether::FlightingConnect).
    std::atomic<std::int32_t> startingPosition{0};
    // Playback: the channels asked for, sent when both playback connections log in.
    std::atomic<std::uint32_t> channelMask{0};
};
