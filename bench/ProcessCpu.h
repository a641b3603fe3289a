#pragma once
// CPU time for the benchmarks: of another process (the benchmarks that run
// programs), of this process, and of the calling thread.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// The CPU seconds (user and system) process `pid` has used, from /proc; -1
// when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU seconds of one of the clocks below.
inline double CpuClockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU seconds this process has used (all threads).
inline double OwnCpuSeconds()
{
    return CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The CPU seconds the calling thread has used.
inline double ThreadCpuSeconds()
{
    return CpuClockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// User and system CPU seconds apart, of this process (RUSAGE_SELF) or of the
// calling thread (RUSAGE_THREAD).
struct CpuSplit {
    double user = 0;
    double system = 0;
};

inline CpuSplit CpuSplitOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}
