#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Registered window messages within one process: a name gets one id for the
// life of the process, and a broadcast calls every listener of that id
// synchronously, on the broadcasting thread, in the order they were added.
using MessageId = std::uint32_t;
using MessageListener = std::function<long(std::uintptr_t wParam, std::intptr_t lParam)>;

// The same name (compared without regard to case) always gives the same id,
// from 0xC000 up; 0 for an empty name.
MessageId RegisterMessage(std::string_view name);

// Returns a token for RemoveMessageListener. A listener may remove itself or
// others while it runs; one removed during a broadcast is not called after.
std::uint64_t AddMessageListener(MessageId id, MessageListener listener);
void RemoveMessageListener(std::uint64_t token);

// Calls the listeners of `id`; returns how many were called.
int BroadcastMessage(MessageId id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

} // namespace platform
