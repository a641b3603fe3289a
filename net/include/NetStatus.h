#pragma once
#include "KvStatus.h"

// The network family of KVSTATUS: the first word of every NET_CONNECT_ACK, and
// the results of the connection steps on both sides. Success is the shared
// KVSTATUS_SUCCESS (0x10000000).
inline constexpr KVSTATUS KVSTATUS_NET_SOCKET_FAILED = 0xE0000000;     // a send or receive failed; the connection is dropped
inline constexpr KVSTATUS KVSTATUS_NET_VERSION_MISMATCH = 0xE0000002;  // the request's version is not 3003
inline constexpr KVSTATUS KVSTATUS_NET_INVALID_PASSWORD = 0xE0000003;  // the recorder refused the user id and password
inline constexpr KVSTATUS KVSTATUS_NET_INVALID_MODE = 0xE0000004;      // the request's mode is not a NETWORK_MODE
inline constexpr KVSTATUS KVSTATUS_NET_THREAD_FAILED = 0xE0000005;     // the connection's thread did not start (never sent)
inline constexpr KVSTATUS KVSTATUS_NET_ACCESS_DENIED = 0xE0000006;     // the recorder refused the peer's address, or the server is full
inline constexpr KVSTATUS KVSTATUS_NET_PLAYBACK_BUSY = 0xE0000008;     // another client is playing back
