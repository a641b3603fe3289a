// Live positions: a stream connection that hands pictures to the viewer one
// at a time, and a control connection that carries the position's commands.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "net/client/CTether.h"
#include "net/client/TetherInternal.h"
#include "platform/Sinks.h"

// Runs a live position on two threads that share the position's LivePosition record and its active
// flag. The stream thread logs in, starts the control thread with its own copy of the request,
// then receives pictures into alternating buffers and waits for the viewer to take each one. The
// control thread sends queued commands, or an empty record when the keep-alive period passes
// quietly. Once both are logged in, the end of either clears the flag, shuts down the other's
// socket and sets the event the other may be waiting on.
void CTether::MonitorThread(int position, NET_CONNECT_REQ request, std::string host)
{
    ThreadCount counted(m_runningThreads);
    LivePosition& pos = *m_positions[position];
    RunningAs running(pos.streamThread);
    THREADINFO* info = m_liveInfo.load();
    IMAGE* image = m_liveImage.load();
    platform::Event& frameReady = *m_frameReady.load()[position];
    platform::Event& frameConsumed = *m_frameConsumed.load()[position];
    platform::Event& gate = *m_gate.load();
    info->threadId[position].store(static_cast<std::int32_t>(::gettid()));
    const auto active = [this, position] { return LiveActive(position); };

    if (!ConnectServer(pos.streamSocket, host)) {
        tether::Wipe(request);
        Notify(kTetherLive, TETHER_STATUS_NO_CONNECTION, position, 0);
        info->active[position].store(0);
        frameReady.Reset();
        return;
    }
    const int fd = pos.streamSocket.Get();
    const bool loggedIn = CheckConnectInfo(fd, request, NET_MODE_MONITOR, position);
    if (!loggedIn) {
        tether::Wipe(request);
        info->active[position].store(0);
        Notify(kTetherLive, TETHER_STATUS_ENDED, position, 0);
        pos.streamSocket.Close();
        return;
    }

    {
        // The lock covers the assignment of pos.control as well as the flag; the new thread takes
        // the same lock before it reads its queue. A disconnect left from an earlier start is
        // cleared here.
        std::lock_guard lock(pos.lock);
        pos.disconnect = false;
        if (position < kChannelCount) {
            m_runningThreads.fetch_add(1);
            try {
                pos.control = std::thread(&CTether::MonitorControlThread, this, position, request, host);
            } catch (const std::system_error&) {
                // The position streams on without commands.
                m_runningThreads.fetch_sub(1);
                platform::Trace("\nTether : the control thread of position %d cannot start.", position);
            }
        }
    }
    // std::thread copied the request for the control thread, so wiping this copy does not touch
    // the one still needed there.
    tether::Wipe(request);

    NET_CONNECT_IMAGE_QUALITY quality{};
    // A failed read only skips the callbacks; the picture loop does its own reads and ends when
    // they fail.
    if (platform::RecvAll(fd, &quality, sizeof quality) == platform::SocketResult::Ok) {
        int qualities[kChannelCount];
        int frameRates[kChannelCount];
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // Each word holds the quality in its low half and the frame rate in its high half:
            // 0x0005000E gives quality 14 and rate 5.
            qualities[channel] = static_cast<int>(quality.quality[channel] & 0xFFFF);
            frameRates[channel] = static_cast<int>(quality.quality[channel] >> 16);
        }
        TetherValuesCallback onQuality;
        TetherValuesCallback onFrameRate;
        {
            // The callbacks are copied under the lock and called outside it, so a callback may
            // take the lock itself.
            std::lock_guard lock(m_callbackLock);
            onQuality = m_qualityCallback;
            onFrameRate = m_frameRateCallback;
        }
        // The viewer sets no frame-rate callback: a missing one is skipped.
        try {
            if (onQuality)
                onQuality(qualities);
            if (onFrameRate)
                onFrameRate(frameRates);
        } catch (...) {
        }
    }

    // With 0 marked as filled, the first picture goes into buffer 1.
    image->filled[position].store(0);
    gate.Set();
    while (active()) {
        if (!WaitWhile(gate, platform::kInfinite, active))
            break;
        if (!RecvMonitorFrame(fd, position))
            break;
        // Only the viewer's answer to this picture counts: one left set from
        // an earlier picture or an earlier start would let the next picture
        // into the buffers while the viewer still reads.
        frameConsumed.Reset();
        frameReady.Set();
        // One picture at a time: the next goes into the other buffer only
        // after the viewer has taken this one.
        if (!WaitWhile(frameConsumed, platform::kInfinite, active))
            break;
        frameConsumed.Reset();
    }

    frameReady.Reset();
    Notify(kTetherLive, TETHER_STATUS_ENDED, position, 0);
    pos.streamSocket.Close();
    info->active[position].store(0);
    {
        std::lock_guard lock(pos.lock);
        pos.disconnect = false;
    }
    if (position < kChannelCount) {
        // The control connection ends with its stream.
        pos.controlSocket.Shutdown();
        // The control thread may be asleep on its event rather than in a socket call, so both are
        // woken, after the active flag is down.
        m_controlEvents[position]->Set();
    }
}

// Receives one header and its picture into the buffer not marked as filled. False ends the stream,
// since the rest of the bytes could no longer be matched to headers.
bool CTether::RecvMonitorFrame(int fd, int position)
{
    NET_MONITOR_FRAME_HEADER header{};
    if (platform::RecvAll(fd, &header, sizeof header) != platform::SocketResult::Ok)
        return false;
    // The size is checked before anything is written, because the body is received straight into a
    // buffer. The channel is only validated; storage goes by position.
    if (!IsValidChannel(header.channel) || header.size > kLiveImageRoom) {
        platform::TraceText("\nERROR : Incorrect MONITOR_FRAME_HEADER value.");
        return false;
    }
    IMAGE& image = *m_liveImage.load();
    const int index = image.filled[position].load() == 0 ? 1 : 0;
    std::uint8_t* buffer = image.buffer[position][index];
    if (!buffer)
        return false;
    // Resolution and kind have one slot per position, not one per buffer. The wait for
    // frameConsumed in MonitorThread keeps them unchanged while the viewer reads.
    image.resolution[position] = static_cast<std::uint8_t>(header.resolution2 & 0xFF);
    image.size[position][index] = header.size;
    image.kind[position] = header.kind;
    if (header.size > 0 && platform::RecvAll(fd, buffer, header.size) != platform::SocketResult::Ok)
        return false;
    // The index moves only once the whole picture is in; a broken receive leaves the previous
    // buffer marked.
    image.filled[position].store(index);
    return true;
}

void CTether::MonitorControlThread(int position, NET_CONNECT_REQ request, std::string host)
{
    ThreadCount counted(m_runningThreads);
    LivePosition& pos = *m_positions[position];
    RunningAs running(pos.controlThread);
    THREADINFO* info = m_liveInfo.load();
    platform::Event& gate = *m_gate.load();
    platform::Event& event = *m_controlEvents[position];
    const auto active = [this, position] { return LiveActive(position); };

    const bool connected = ConnectServer(pos.controlSocket, host);
    const bool loggedIn = connected && CheckConnectInfo(pos.controlSocket.Get(), request, NET_MODE_MONITOR_CONTROL, position);
    tether::Wipe(request);
    // Without a control login the stream is left running: the active flag is not touched on this
    // path.
    if (!loggedIn) {
        pos.controlSocket.Close();
        return;
    }
    const int fd = pos.controlSocket.Get();

    std::vector<std::uint8_t> record(sizeof(NET_MONITOR_CONTROL) + kNetControlTextSize);
    bool disconnected = false;
    while (active()) {
        const bool signalled = WaitWhile(event, m_keepAliveMs.load(), active);
        // Reset comes before the queue is taken, so a command queued in between sets the event
        // again instead of being forgotten.
        event.Reset();
        std::deque<PendingControl> work;
        bool disconnect = false;
        {
            std::lock_guard lock(pos.lock);
            disconnect = pos.disconnect;
            if (!disconnect)
                work.swap(pos.pending);
        }
        if (disconnect) {
            // The viewer closes the position: the control connection goes at
            // once and the stream follows.
            pos.controlSocket.Close();
            info->active[position].store(0);
            pos.streamSocket.Shutdown();
            gate.Set();
            disconnected = true;
            break;
        }
        // The wait also ends unsignalled when the position stops; that must not be taken for a
        // quiet period.
        if (!active())
            break;
        if (!signalled) {
            // Quiet for the whole keep-alive period: tell the server we live.
            work.push_back(PendingControl{});
        }
        bool failed = false;
        for (const PendingControl& pending : work) {
            std::memcpy(record.data(), &pending.control, sizeof pending.control);
            std::size_t length = sizeof pending.control;
            // The text field goes out at its full fixed size, whatever the text's length.
            if (pending.hasText) {
                std::memcpy(record.data() + length, pending.text, sizeof pending.text);
                length += sizeof pending.text;
            }
            if (!platform::SendAll(fd, record.data(), length)) {
                failed = true;
                break;
            }
        }
        if (failed)
            break;
    }

    // The disconnect branch has done all this already; the other ways out of the loop do it here.
    if (!disconnected) {
        pos.controlSocket.Close();
        info->active[position].store(0);
        pos.streamSocket.Shutdown();
        gate.Set();
    }
}
