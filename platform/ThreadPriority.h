#pragma once

namespace platform {

// Scheduling priority of a thread, as the recorder's threads ask for it:
// capture threads run above normal, the display thread time-critical. On
// Linux the levels are the thread's nice value (0, -5, -10, -15), still
// under the ordinary time-sharing scheduler, so no thread can starve the
// machine.
enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// Sets the calling thread's priority. False when the system refuses it (a
// raised priority needs the right to lower nice values); the thread then
// keeps running at the priority it had.
bool SetCurrentThreadPriority(ThreadPriority priority);

// The nice value a priority gives.
int NiceValueOf(ThreadPriority priority);

} // namespace platform
