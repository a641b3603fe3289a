#pragma once
// The event log of the stand-in programs: a line per event appended to the
// file that an environment variable names (nothing when it names none), so
// that tests can see what a program in another process did.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

inline void AppendStandInLog(const char* variable, const std::string& line)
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
