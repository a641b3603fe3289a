#pragma once
#include <functional>
#include <string>
#include <string_view>

class QObject;

#include "platform/Sinks.h"

// The program's test hook, on only when the environment variable
// SENTRY_SIFTER_TEST_HOOK names a file. Then the program
// - appends a line to that file for each step of its window that a test
//   looks for ("start 6", "ready hidden", "place 100 50 800 600", "shown",
//   "hidden", "load today", "from search", "end 0", ...);
// - shows its message boxes as lines "message <text>" there instead of on
//   the screen (answering OK);
// - takes SIGUSR1 as the panel's "View Mode" button.
namespace sifter_hook {

bool Enabled();
// Appends `line` to the hook's file (nothing when the hook is off).
void Note(std::string_view line);

// The message sink of the hook.
class MessageLog : public platform::MessageSink {
public:
    int Show(std::string_view text, std::string_view caption, unsigned style) override;
};

// Calls `onViewMode` on the GUI thread when SIGUSR1 arrives (`parent` owns
// the watcher).
void WatchViewModeSignal(QObject* parent, std::function<void()> onViewMode);

} // namespace sifter_hook
