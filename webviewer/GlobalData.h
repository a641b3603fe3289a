#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/client/CTether.h"
#include "net/client/IMAGE.h"
#include "net/client/THREADINFO.h"
#include "net/include/NetConnect.h"
#include "platform/Event.h"

class CDisplayThread;
class CDisplayFinalThread;

// Live positions that show pictures; position 16 is the log-in probe.
inline constexpr int kViewerPositionCount = 16;
inline constexpr int kProbePosition = kOfferedChannelsPosition;

// The web viewer's shared state: where the stream client, the 16 display
// threads and the panel meet. A picture of position n travels from the
// client's socket into one of the position's two live buffers; the client
// sets frame event n and waits for success event n, which display thread n
// sets once it has decoded and drawn the picture. The stream gate holds
// every live stream before its next picture while a display thread changes
// its picture size.
//
// Each object owns its events and buffers (two viewers never signal each
// other); the events carry their traditional names as labels only. The
// stream client is made first; the destructor ends it (joining its threads)
// before anything it writes into or waits on goes away.
class GlobalData {
public:
    GlobalData();
    virtual ~GlobalData();
    GlobalData(const GlobalData&) = delete;
    GlobalData& operator=(const GlobalData&) = delete;

    // Null when the object cannot be built whole (nothing is left behind);
    // the panel then reports "Failed to create GlobalData object.".
    static std::unique_ptr<GlobalData> Create();

    // The stream client, constructed before every other field.
private:
    std::unique_ptr<CTether> m_tether;

public:
    CTether& Tether() { return *m_tether; }

    // Picture tables: live buffers 0 and 1 of every position; the playback
    // table stays idle (the viewer starts no playback).
    ImageBuffers liveImage{kLiveImageRoom, kLiveBufferCount};
    IMAGE playbackImage;
    // The panel's display threads (16) and final thread, set by the panel.
    CDisplayThread** displayThreads = nullptr;
    CDisplayFinalThread* finalThread = nullptr;
    THREADINFO liveInfo;
    THREADINFO playbackInfo;
    // Request slot n for position n, slot 16 for the probe.
    std::unique_ptr<NET_CONNECT_REQ> requestSlots[kTetherPositionCount];
    NET_CONNECT_REQ* requests[kTetherPositionCount] = {};
    // "NetDisplayEvent%d" (0 to 16): a new picture of the position is in the live table.
    std::unique_ptr<platform::Event> frameEvents[kTetherPositionCount];
    // "NetworkCBlockEvent": the live streams receive while it is set.
    std::unique_ptr<platform::Event> streamGate;
    // "NetDisplaySuccessEvent%d" (0 to 15): display thread n dealt with the picture.
    std::unique_ptr<platform::Event> successEvents[kViewerPositionCount];
    // The probe's (position 16): never set, as the probe asks for no pictures.
    std::unique_ptr<platform::Event> probeSuccessEvent;
    // "NetSearchDisplayEvent%d" and "NetSearchCompDisplayEvent": playback
    // counterparts, neither set nor waited for in the viewer.
    std::unique_ptr<platform::Event> playbackFrameEvents[kViewerPositionCount];
    std::unique_ptr<platform::Event> playbackGate;
    // Event pointer arrays as the stream client takes them (17 entries).
    platform::Event* frameEventList[kTetherPositionCount] = {};
    platform::Event* successEventList[kTetherPositionCount] = {};
    platform::Event* playbackFrameEventList[kTetherPositionCount] = {};

    // The channel each position asks for, handed to the client with
    // CTether::SetChannelData.
    std::int32_t wantedChannels[kTetherPositionCount] = {};
    // Position n while its live connection is wanted, -1 otherwise. Written
    // by the window thread and the client's status callbacks.
    std::atomic<std::int32_t> connectedPositions[kViewerPositionCount];
    // Handed to the client with CTether::SetScreenChannel (kept, never read).
    std::int32_t screenTable[kViewerPositionCount][kViewerPositionCount];
    // Element 0 is 0; elements 1 to 16 are the display markers of positions 0 to 15.
    std::atomic<std::int32_t> channelTable[kTetherPositionCount];
    // The position that camera and image-quality commands go to.
    std::atomic<std::uint8_t> selectedPosition{0};

    // The traditional names of the events (labels for traces and tests).
    static std::string FrameEventName(int position);
    static std::string SuccessEventName(int position);
    static constexpr const char* kStreamGateName = "NetworkCBlockEvent";
    static constexpr const char* kPlaybackGateName = "NetSearchCompDisplayEvent";
};
