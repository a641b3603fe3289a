#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "store/CEastTime.h"
#include "store/COrb.h"

// The records the local and the network playback managers keep per channel
// and per second of the built hour. The search and export programs read them
// directly, so the field order and widths are part of the managers' interface.

inline constexpr int kPlaybackChannels = 16;
inline constexpr int kPlaybackSeconds = 3600;

// Speed codes of PLAYER::speed as pacing reads them.
inline constexpr std::int32_t PLAY_SPEED_STOP = 0;
inline constexpr std::int32_t PLAY_SPEED_FORWARD = 1;
inline constexpr std::int32_t PLAY_SPEED_FAST = 2;        // 16 times the real time
inline constexpr std::int32_t PLAY_SPEED_QUICK = 4;       // 4 times
inline constexpr std::int32_t PLAY_SPEED_BACK = 8;        // backward, 4 times
inline constexpr std::int32_t PLAY_SPEED_BACK_FAST = 12;  // backward, the rest of the file at each step

// One channel's player. The display and sound threads of the calling
// programs read orb_no, image_start and image_end while the window thread
// plays and stops the channel, so the fields that move are atomic.
struct PLAYER {
    std::unique_ptr<CEastTime> stopwatch; // lap = real time played since Play
    std::unique_ptr<CEastTime> play_time; // start = the play time (pacing's origin); end = last picture examined
    std::atomic<std::int32_t> speed{0};
    std::atomic<std::uint32_t> orb_no{0}; // the open (or wanted) file's place in the hour list
    std::unique_ptr<COrb> orb;            // null when no mapping address was handed out
    std::atomic<std::int32_t> image_start{0};
    std::atomic<std::int32_t> image_end{0};
    std::atomic<std::uint32_t> playing{0};
    std::atomic<std::uint32_t> caption_changed{0}; // read by the window thread (IsCaptionChanged)
    std::uint32_t caption_no = 0;
    std::atomic<std::uint32_t> wm_changed{0};
    std::uint32_t wm_no = 0;
    std::atomic<std::uint32_t> file_open{0};
};

// One second of the built hour.
//    0 u32 valid: non-zero when the second has video
//    4 u32 orb_no: the hour-list place of the file holding it
//    8 u32 frames: pictures in the second (export tables only)
//   12 u32 intra: last intra picture at or before the second's last picture
struct SECOND_CELL {
    std::uint32_t valid;
    std::uint32_t orb_no;
    std::uint32_t frames;
    std::uint32_t intra;
};
static_assert(sizeof(SECOND_CELL) == 16);

// The sound of one second of the built hour; every byte is 0xFF before a
// build, so an unfilled cell reads -1 in its numbers.
//    0 u32 valid (1 when filled)   4 u32 orb_no   8 u32 audio: first entry of the second
//   12 char[256] path of the file (export tables only; at most 128 characters)
#pragma pack(push, 1)
struct SOUND_CELL {
    std::uint32_t valid;
    std::uint32_t orb_no;
    std::uint32_t audio;
    char path[256];
};
#pragma pack(pop)
static_assert(sizeof(SOUND_CELL) == 268);
