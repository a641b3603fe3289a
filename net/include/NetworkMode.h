#pragma once
#include <cstdint>

// The kind of a connection, carried as an int32 in NET_CONNECT_REQ. A client
// opens one TCP connection per kind, all to the one listening port.
enum NETWORK_MODE : std::int32_t {
    NET_MODE_MONITOR = 0,         // live stream: image quality block, wanted channels, live frames
    NET_MODE_MONITOR_CONTROL = 1, // camera, quality and text commands from the client
    NET_MODE_SEARCH = 2,          // playback stream: wanted channels, playback frames
    NET_MODE_SEARCH_CONTROL = 3,  // playback queries and playback control
    NET_MODE_FILE_TRANSFER = 4,   // accepted and then left without any exchange
};

inline constexpr int kNetworkModeCount = 5;

constexpr bool IsValidNetworkMode(std::int32_t mode) { return mode >= NET_MODE_MONITOR && mode <= NET_MODE_FILE_TRANSFER; }

// The protocol version both sides send and expect.
inline constexpr std::int32_t kNetProtocolVersion = 3003;

// The listening port until the recorder's setting "NetworkPort" replaces it.
inline constexpr std::uint32_t kDefaultNetworkPort = 20408;
