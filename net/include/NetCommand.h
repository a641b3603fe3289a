#pragma once
#include <cstdint>

// NET_COMMAND: what the network server hands to the recorder's callback, by
// value, in the recorder's own process (never on the wire, so the native
// layout). The callback answers a uint32: nonzero accepts, zero refuses. The
// texts are the server's copies, valid only during the call.
//
// | code | issued                                        | a                  | b       | c     | id      | text             | answer                                  |
// | 0    | a live stream received its wanted mask         | wanted (bits 0-15) | -       | -     | user id | password         | channels the user may watch; 0 refuses  |
// | 1    | a live stream ends (also after a refused start)| wanted (bits 0-15) | -       | -     | user id | password         | ignored                                 |
// | 2    | a playback stream received its wanted mask     | wanted (bits 0-15) | -       | -     | user id | password         | channels the user may play back; 0 refuses |
// | 3    | a playback stream ends                         | wanted (bits 0-15) | -       | -     | user id | password         | ignored                                 |
// | 4    | a control record other than a text arrived     | channel            | command | value | user id | -                | ignored (the recorder checks the right) |
// | 5    | every NET_CONNECT_REQ                          | -                  | -       | -     | user id | password         | 0: KVSTATUS_NET_INVALID_PASSWORD        |
// | 6    | after a successful log-in of any kind          | the socket         | -       | -     | user id | dotted peer address | 0: KVSTATUS_NET_ACCESS_DENIED        |
//
// A dash is 0 or a null text. Codes 0 and 2 answer with a channel mask so that
// the server serves only the channels the user may see; any nonzero answer
// still means "accepted".
enum NET_COMMAND_CODE : std::uint8_t {
    NET_COMMAND_LIVE_START = 0,
    NET_COMMAND_LIVE_END = 1,
    NET_COMMAND_PLAYBACK_START = 2,
    NET_COMMAND_PLAYBACK_END = 3,
    NET_COMMAND_CONTROL = 4,
    NET_COMMAND_LOGIN = 5,
    NET_COMMAND_ADDRESS = 6,
};

struct NET_COMMAND {
    std::uint8_t code;
    std::int32_t a;
    std::int32_t b;
    std::int32_t c;
    const char* id;
    const char* text;
};

using NET_CALLBACK = std::uint32_t (*)(NET_COMMAND command);
