// Live streaming: a live connection's thread sends the pictures of its wanted
// channels from the recorder's live-picture table, one channel per turn.
#include <algorithm>
#include <cstring>
#include <vector>

#include "net/include/NetMonitor.h"
#include "net/server/CHarbor.h"
#include "net/server/HarborInternal.h"

std::uint32_t CHarbor::WaitLivePicture(SOCKET socket, int channel, LiveCursor& cursor, std::uint8_t* out,
                                       LiveWatch& watch, bool& ended)
{
    // Registered before the table is read: a picture stored after the read
    // wakes this wait (LiveDispatchThread).
    watch.channels.store(1u << channel);
    const harbor::Deadline deadline(m_liveWaitMs.load());
    for (;;) {
        if (SIMAGE* table = m_liveTable.load()) {
            if (const std::uint32_t size = ReadLivePicture(table[channel], cursor, out))
                return size;
        }
        const std::uint32_t left = deadline.Left();
        if (left == 0)
            return 0;
        const platform::SocketWake outcome = platform::WaitHangUpOrWake(socket, watch.waker, left);
        if (outcome == platform::SocketWake::HungUp || !m_running.load()) {
            ended = true;
            return 0;
        }
        if (outcome == platform::SocketWake::TimedOut)
            return 0;
    }
}

void CHarbor::MonitorThread(StartRecord& start)
{
    const SOCKET socket = start.socket;
    NET_MONITOR_INIT init;
    if (Recv(socket, &init, sizeof init) != KVSTATUS_SUCCESS)
        return;
    // Channels are bits 0 to 15; anything above names no channel.
    const std::uint32_t wanted = init.wanted & 0xFFFF;

    // The recorder answers with the channels this user may watch.
    const std::uint32_t allowed =
        CallToMain(NET_COMMAND{NET_COMMAND_LIVE_START, static_cast<std::int32_t>(wanted), 0, 0, start.id, start.password});
    const NET_COMMAND end{NET_COMMAND_LIVE_END, static_cast<std::int32_t>(wanted), 0, 0, start.id, start.password};
    if (allowed == 0) {
        EraseClient(socket);
        CallToMain(end);
        return;
    }

    // Our own copy of the channel list: the table entry can be erased at any
    // moment (BanishUser).
    CNetClientConnection channels;
    channels.SetChannels(m_activeChannels.load() & wanted & allowed);
    SetClientChannels(socket, channels.GetMask());

    const std::uint32_t count = channels.GetTotal();
    // Each channel keeps its own place, so every channel's pictures go out in
    // coding order from an intra picture on, whatever the others do.
    LiveCursor cursors[kChannelCount];
    // Seen as out of date, so that the first picture of the stream is
    // preceded by a channel name.
    std::uint32_t namesSeen = m_namesGeneration.load() - 1;
    std::vector<std::uint8_t> buffer(sizeof(NET_MONITOR_FRAME_HEADER) + kMaxLiveIntraSize);
    std::uint8_t* payload = buffer.data() + sizeof(NET_MONITOR_FRAME_HEADER);

    LiveWatch watch;
    {
        std::lock_guard lock(m_liveWatchLock);
        m_liveWatches.push_back(&watch);
    }
    std::uint32_t turn = 0;
    while (m_running.load() && count > 0) {
        const int channel = channels.GetChannel(turn);
        bool ended = false;
        std::uint32_t size = WaitLivePicture(socket, channel, cursors[channel], payload, watch, ended);
        if (ended)
            break;
        if (size > 0) {
            std::uint32_t kind = NET_FRAME_KIND_PICTURE;
            const std::uint32_t names = m_namesGeneration.load();
            if (names != namesSeen) {
                namesSeen = names;
                const std::string name = ChannelName(channel);
                if (!name.empty()) {
                    // The picture stays where it is and goes out at the
                    // channel's next turn.
                    std::memcpy(payload, name.data(), name.size());
                    size = static_cast<std::uint32_t>(name.size());
                    kind = NET_FRAME_KIND_CHANNEL_NAME;
                }
            }
            if (kind == NET_FRAME_KIND_PICTURE)
                AdvanceLiveCursor(cursors[channel]);

            const std::uint8_t* codes = m_resolution.load();
            const std::uint16_t resolution = codes ? codes[channel] : 0;
            const NET_MONITOR_FRAME_HEADER header{channel, size, resolution, resolution, kind};
            std::memcpy(buffer.data(), &header, sizeof header);
            if (Send(socket, buffer.data(), sizeof header + size) != KVSTATUS_SUCCESS)
                break;
        }
        turn = (turn + 1) % count;
    }
    {
        std::lock_guard lock(m_liveWatchLock);
        std::erase(m_liveWatches, &watch);
    }

    // A viewer that did not take its bytes in time (or left) is dropped:
    // its place in the table is free from here on.
    EraseClient(socket);
    CallToMain(end);
}
