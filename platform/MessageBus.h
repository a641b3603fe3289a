#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Registered window messages. Within one process a broadcast calls every
// listener of an id synchronously, on the broadcasting thread, in the order
// they were added. Between the processes of one user, the "sent" and "posted"
// forms below carry a message to every other process that accepts it, where
// it reaches that process's listeners just as a broadcast there would.
using MessageId = std::uint32_t;
using MessageListener = std::function<long(std::uintptr_t wParam, std::intptr_t lParam)>;

// The same name (compared without regard to case) always gives the same id,
// from 0xC000 up to 0xFFFF, in every process: the id is worked out from the
// name, so two processes agree without asking each other. 0 for an empty name
// or one longer than kMaxMessageNameLength.
MessageId RegisterMessage(std::string_view name);
inline constexpr std::size_t kMaxMessageNameLength = 255;

// Returns a token for RemoveMessageListener. A listener may remove itself or
// others while it runs; one removed during a broadcast is not called after.
std::uint64_t AddMessageListener(MessageId id, MessageListener listener);
void RemoveMessageListener(std::uint64_t token);

// Calls the listeners of `id` in this process; returns how many were called.
int BroadcastMessage(MessageId id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

// --- Across processes -------------------------------------------------------
//
// Every process that accepts messages from others keeps a socket in the bus
// folder, RuntimeFolder() + "bus/". A sender reaches each of them; only
// processes of the same user are heard (the peer's credentials are checked
// on both ends), and a socket left by a process that died is removed by the
// next sender that finds it. Each receiving process handles the messages on
// one thread of its own, one after another in the order each sender sent
// them, so a posted message that follows two sent ones arrives after both.

// Lets other processes deliver `id` to this process's listeners (on the
// bus's receiving thread). Opens this process's socket when it is not open
// yet. Messages of names that were not accepted are dropped, so an id that
// must stay inside the process (a store failure) cannot be raised from
// outside. False when the socket cannot be opened (no runtime folder).
bool AcceptMessageFromOtherProcesses(MessageId id);

// Closes this process's socket and joins its thread; waits for a message
// being handled. Accepted ids are forgotten. Safe when nothing is open.
void CloseMessageBus();

inline constexpr std::chrono::milliseconds kDefaultSendTimeout{5000};

// "Sent": calls this process's listeners, then hands the message to every
// other process on the bus and waits until each has handled it or the
// deadline `timeout` (for all of them together) has passed; a process that
// dies or does not answer in time is left behind. Returns the number of
// listeners called here plus those the answering processes reported.
int SendMessageToAll(MessageId id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                     std::chrono::milliseconds timeout = kDefaultSendTimeout);

// "Posted": calls this process's listeners, then queues the message with
// every other process on the bus without waiting for it to be handled.
// Returns how many other processes took it.
int PostMessageToAll(MessageId id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

} // namespace platform
