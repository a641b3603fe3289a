/*
 * Builds and tears down the per-position state that the display side shares with the network
 * client. The constructor creates events and requests under owning pointers, lists their raw
 * pointers in parallel tables and gives the maps and image slots their starting values. Create
 * turns a failed construction into a null result, and the destructor ends the client before the
 * memory it uses goes.
 */
#include "webviewer/GlobalData.h"

#include <system_error>
#include <new>

namespace {
std::unique_ptr<platform::Event> NewEvent()
{
    // Manual reset, created cleared.
    return std::make_unique<platform::Event>(platform::ResetMode::Manual, false);
}
} // namespace

GlobalData::GlobalData() : m_tether(std::make_unique<CTether>())
{
    for (int slot = 0; slot < kTetherPositionCount; ++slot) {
        requestSlots[slot] = std::make_unique<NET_CONNECT_REQ>();
        // The table borrows the request owned by requestSlots, so replacing an owner later means
        // refreshing this entry too, or it dangles.
        requests[slot] = requestSlots[slot].get();
    }
    streamGate = NewEvent();
    playbackGate = NewEvent();
    for (int position = 0; position < kViewerPositionCount; ++position) {
        frameEvents[position] = NewEvent();
        successEvents[position] = NewEvent();
        playbackFrameEvents[position] = NewEvent();
        frameEventList[position] = frameEvents[position].get();
        successEventList[position] = successEvents[position].get();
        playbackFrameEventList[position] = playbackFrameEvents[position].get();
        connectedPositions[position].store(-1);
        liveInfo.channelMap[position] = -1;
        playbackInfo.channelMap[position] = -1;
        for (auto& cell : screenTable[position])
            cell = -1;
        liveImage->filled[position].store(0);
        liveImage->resolution[position] = 2;
        playbackImage.filled[position].store(0);
        playbackImage.resolution[position] = 2;
    }
    // The loop above stops short of the probe position, so its events and live image state are set
    // here; it gets no playback event.
    frameEvents[kProbePosition] = NewEvent();
    frameEventList[kProbePosition] = frameEvents[kProbePosition].get();
    // The probe receives no pictures; the client still wants an event to wait on.
    probeSuccessEvent = NewEvent();
    successEventList[kProbePosition] = probeSuccessEvent.get();
    liveImage->filled[kProbePosition].store(0);
    liveImage->resolution[kProbePosition] = 2;
    // No position has been connected yet.
    channelTable[0].store(0);
    // Starts at 1 because position 0 alone begins with channel 0 instead of -1.
    for (int position = 1; position < kTetherPositionCount; ++position)
        channelTable[position].store(-1);
}

GlobalData::~GlobalData()
{
    // The client's threads write into the buffers and wait on the events:
    // they end (and are joined) before either goes.
    m_tether.reset();
}

std::unique_ptr<GlobalData> GlobalData::Create()
{
    // Only allocation and system errors become null; another exception type would still reach the
    // caller.
    try {
        return std::make_unique<GlobalData>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

std::string GlobalData::FrameEventName(int position) { return "NetDisplayEvent" + std::to_string(position); }

std::string GlobalData::SuccessEventName(int position)
{
    return "NetDisplaySuccessEvent" + std::to_string(position);
}
