#pragma once
#include <chrono>
#include <functional>

// The window thread's waits for the panel's worker threads (the decode, the
// presentation and the sound thread) to end.
namespace searchpanel {

// How long the window waits for a worker that was told to end or to pause.
inline constexpr std::chrono::milliseconds kWorkerWaitLimit{10000};

// Waits until `done` holds or `limit` has passed (false then). On the window
// thread its events are handled meanwhile; a worker calls WakeWaiters()
// after it changed what `done` looks at, so the wait wakes on that change
// and on the limit only.
bool AwaitWorker(const std::function<bool()>& done, std::chrono::milliseconds limit = kWorkerWaitLimit);

// Logs a wait of `module` for its worker that ran into the limit.
void LogWorkerWaitLimit(const char* module, const char* what);

// Wakes the waits of AwaitWorker to look at their condition again.
void WakeWaiters();

} // namespace searchpanel
