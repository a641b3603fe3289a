#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "Channels.h"
#include "net/include/NetConnect.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Copies a text into a fixed field: as much as fits with its terminator, the
// rest of the field zero.
inline void CopyTextField(char* to, std::size_t room, const char* from)
{
    std::memset(to, 0, room);
    if (from)
        std::memcpy(to, from, ::strnlen(from, room - 1));
}

// One connected live or playback stream client: the value of the server's
// client table, keyed by its socket.
class CNetClientConnection {
public:
    CNetClientConnection()
    {
        for (auto& channel : m_channels)
            channel = -1;
    }

    // The wanted channels become the set bits of `mask`, in ascending order.
    void SetChannels(std::uint32_t mask)
    {
        m_mask = mask & 0xFFFF;
        m_total = 0;
        for (auto& channel : m_channels)
            channel = -1;
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (m_mask & (1u << channel))
                m_channels[m_total++] = channel;
    }
    std::uint32_t GetTotal() const { return m_total; }
    std::int32_t GetChannel(std::uint32_t index) const { return index < m_total ? m_channels[index] : -1; }
    std::uint32_t GetMask() const { return m_mask; }

    void SetSocket(SOCKET socket) { m_socket = socket; }
    SOCKET GetSocket() const { return m_socket; }

    void SetPeer(const sockaddr_in& peer, const char* addressText)
    {
        m_peer = peer;
        CopyTextField(m_address, sizeof m_address, addressText);
    }
    const sockaddr_in& GetPeer() const { return m_peer; }
    const char* GetAddress() const { return m_address; }

    void SetUserId(const char* id) { CopyTextField(m_userId, sizeof m_userId, id); }
    const char* GetUserId() const { return m_userId; }

private:
    std::int32_t m_channels[kChannelCount];
    std::uint32_t m_total = 0;
    std::uint32_t m_mask = 0;
    SOCKET m_socket = INVALID_SOCKET;
    sockaddr_in m_peer{};
    char m_address[16] = {};
    char m_userId[kNetTextSize] = {};
};
