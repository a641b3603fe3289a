#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "TimeRecords.h"
#include "net/client/THREADINFO.h"
#include "net/include/NetMonitor.h"
#include "net/include/NetSearch.h"

// The web viewer's receive buffers, handed to the stream client with
// CTether::SetDataInteface: one record for the live positions, one for the
// playback (indexed by the viewer's local channel). The stream client writes
// a picture straight into a buffer and then signals the viewer, which reads
// the fields of that position only after the signal. In-process only.
inline constexpr int kImageBufferCount = 30;

// Room of every buffer: live pictures go up to the server's largest live
// picture (an intra picture), playback pictures up to the room the store
// lends the encoder for one picture.
inline constexpr std::uint32_t kLiveImageRoom = kMaxLiveIntraSize;         // 204,800
inline constexpr std::uint32_t kPlaybackImageRoom = kMaxPlaybackPictureSize; // 614,400

// Live pictures alternate between buffers 0 and 1 of their position.
inline constexpr int kLiveBufferCount = 2;

struct IMAGE {
    std::uint8_t* buffer[kTetherPositionCount][kImageBufferCount] = {};
    std::uint32_t size[kTetherPositionCount][kImageBufferCount] = {};
    // The buffer filled last. Live: written by the stream client. Playback:
    // chosen by the viewer, and the client fills that buffer.
    std::atomic<std::int32_t> filled[kTetherPositionCount] = {};
    // Payload kind of the last live picture: NET_FRAME_KIND_PICTURE or
    // NET_FRAME_KIND_CHANNEL_NAME.
    std::uint32_t kind[kTetherPositionCount] = {};
    // Time of the last playback picture.
    SYSTEMTIME time[kTetherPositionCount] = {};
    // Network resolution code of the last picture.
    std::uint8_t resolution[kTetherPositionCount] = {};
};

// Owns the buffers of one IMAGE: `count` buffers of `room` bytes for every
// position, as the viewer allocates them.
class ImageBuffers {
public:
    ImageBuffers(std::uint32_t room, int count)
    {
        for (int position = 0; position < kTetherPositionCount; ++position)
            for (int i = 0; i < count && i < kImageBufferCount; ++i) {
                m_buffers[position][i] = std::make_unique<std::uint8_t[]>(room);
                m_image.buffer[position][i] = m_buffers[position][i].get();
            }
    }
    ImageBuffers(const ImageBuffers&) = delete;
    ImageBuffers& operator=(const ImageBuffers&) = delete;

    IMAGE* Get() { return &m_image; }
    IMAGE& operator*() { return m_image; }
    IMAGE* operator->() { return &m_image; }

private:
    IMAGE m_image;
    std::unique_ptr<std::uint8_t[]> m_buffers[kTetherPositionCount][kImageBufferCount];
};
