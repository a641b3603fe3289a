/*
 * Writes the test trace: callers hand in a line, and it is appended to the file named by the
 * environment, or dropped when none is named.
 */
#include "search/shell/SifterTestHook.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ui/SignalRoute.h"

namespace sifter_hook {

namespace {

std::mutex g_mutex;

const char* HookFile()
{
    const char* path = std::getenv("SENTRY_SIFTER_TEST_HOOK");
    return path && *path ? path : nullptr;
}

} // namespace

bool Enabled() { return HookFile() != nullptr; }

void Note(std::string_view line)
{
    const char* path = HookFile();
    if (!path)
        return;
    // The lock keeps lines from different threads whole. The file is opened and closed for each
    // line, so a reader sees it at once.
    std::lock_guard lock(g_mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

int MessageLog::Show(std::string_view text, std::string_view, unsigned)
{
    Note("message " + std::string(text));
    return platform::kIdOk;
}

void WatchViewModeSignal(QObject* parent, std::function<void()> onViewMode)
{
    ui::routeSignals(parent, {SIGUSR1}, [onViewMode = std::move(onViewMode)](int) { onViewMode(); });
}

} // namespace sifter_hook
