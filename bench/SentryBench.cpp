// The whole recorder: the real program Sentry, offscreen, on the simulated
// board with 16 cameras at 320 x 240, in a temporary installation made by the
// install step, for SENTRY_BENCH_SECONDS seconds of recording (60 by default),
// then ended by SIGTERM. Pin it with taskset to measure it on fewer cores.
//
// Figures:
//   pictures/s     pictures recorded a second over all channels, between the
//                  first and the last picture (480 asked)
//   core_percent   the program's CPU time over wall time while it records
//                  (10 s after its start to its end signal), in percent of one
//                  core (target under 35)
// The budget trace (the recording budget and when it changed) is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/testing/TestSupport.h"
#include "store/OrbFormat.h"

namespace {

namespace fs = std::filesystem;

// The CPU seconds a process has used (user and system), from /proc.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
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

// Pictures and the span of their times over every record file under `store`.
struct Recorded {
    std::uint64_t pictures = 0;
    std::uint64_t firstTicks = ~0ull, lastTicks = 0;
};
Recorded ReadRecorded(const std::string& store)
{
    Recorded recorded;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(store, error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ORB")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        auto header = std::make_unique<ORB_FILE_HEADER>();
        if (!in.read(reinterpret_cast<char*>(header.get()), sizeof(ORB_FILE_HEADER)))
            continue;
        const std::uint32_t inUse = header->videoIndex.entriesInUse; // packed: read by value
        const std::uint32_t count = std::min(inUse, ORB_MAX_VIDEO);
        recorded.pictures += count;
        if (count > 0) {
            const FILETIME first = header->videoEntries[0].time, last = header->videoEntries[count - 1].time;
            recorded.firstTicks = std::min(recorded.firstTicks, FileTimeTicks(first));
            recorded.lastTicks = std::max(recorded.lastTicks, FileTimeTicks(last));
        }
    }
    return recorded;
}

void BM_WholeRecorder(benchmark::State& state)
{
    const char* env = std::getenv("SENTRY_BENCH_SECONDS");
    const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
    for (auto _ : state) {
        platform::testing::TempFolder folder("sentry-bench");
        platform::testing::TempFolder runtime("sentry-bench-run");
        platform::testing::ScopedEnv registry("SENTRY_REGISTRY", (folder / "registry.ini").c_str());
        platform::testing::ScopedEnv run("XDG_RUNTIME_DIR", runtime.path().c_str());
        platform::testing::ScopedEnv trace("SENTRY_TRACE", "1");
        platform::testing::ScopedEnv display("DISPLAY", nullptr);
        platform::testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        platform::testing::ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);
        platform::ChildProcess step;
        if (!step.Start("/bin/bash", {INSTALL_SCRIPT, folder.path(), BUILD_FOLDER}) ||
            !step.Wait(std::chrono::seconds(60)) || step.ExitStatus() != 0) {
            state.SkipWithError("the install step failed");
            return;
        }
        const std::string output = folder / "output.txt";
        platform::ChildProcess sentry;
        if (!sentry.Start("/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", SENTRY_PROGRAM, output})) {
            state.SkipWithError("Sentry did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10)); // the start
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = ProcessCpuSeconds(sentry.Id());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = ProcessCpuSeconds(sentry.Id()) - cpuBegin;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        sentry.Terminate();
        if (!sentry.Wait(std::chrono::seconds(60))) {
            state.SkipWithError("Sentry did not end");
            return;
        }
        const Recorded recorded = ReadRecorded(folder / "store");
        const double span = recorded.lastTicks > recorded.firstTicks
                                ? double(recorded.lastTicks - recorded.firstTicks) / double(kTicksPerSecond)
                                : 0;
        state.counters["pictures/s"] = span > 0 ? double(recorded.pictures) / span : 0;
        state.counters["core_percent"] = wall > 0 ? cpu / wall * 100 : 0;
        state.counters["seconds"] = span;
        std::printf("Budget trace:\n");
        std::istringstream lines(platform::testing::ReadWholeFile(output));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Recording budget", 0) == 0)
                std::printf("  %s\n", line.c_str());
        cpu_set_t usable;
        CPU_ZERO(&usable);
        ::sched_getaffinity(0, sizeof(usable), &usable);
        std::printf("Cores: %ld online, %d usable by the program\n", ::sysconf(_SC_NPROCESSORS_ONLN),
                    CPU_COUNT(&usable));
    }
}
BENCHMARK(BM_WholeRecorder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
