#pragma once
// A program's test hook log: a line per event appended to the file that an
// environment variable names (nothing when it names none), so that a test can
// see what a program in another process did.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tools {

inline void AppendTestHookLine(const char* variable, const std::string& line)
{
    static std::mutex mutex;
    const char* path = std::getenv(variable);
    if (!path || !*path)
        return;
    std::lock_guard lock(mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

} // namespace tools
