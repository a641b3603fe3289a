#pragma once
#include <functional>
#include <initializer_list>

class QObject;

// POSIX signals turned into calls on the GUI thread: the handler only writes
// the signal's number to a pipe that the GUI thread's event loop watches.
// `onSignal` runs once per signal received, with its number. `parent` owns
// the watcher; a signal routed again goes to the newest route. Call on the
// GUI thread, before the event loop runs.
namespace ui {

void routeSignals(QObject* parent, std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal);

} // namespace ui
