#pragma once
#include <functional>

class QObject;

// SIGTERM and SIGINT turned into a call on the GUI thread: the handler only
// writes to a pipe, which the GUI thread's event loop watches. `onSignal` runs
// once per signal received. `parent` owns the watcher. Call once, on the GUI
// thread, before the event loop runs.
void RouteExitSignals(QObject* parent, std::function<void()> onSignal);
