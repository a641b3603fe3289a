// Records per second the logging library writes, from one thread and from 16
// threads at once (every record one 300-byte append under the logger's lock).
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "outside/logger/Logger.h"
#include "platform/testing/TestSupport.h"

namespace {

void BM_LoggerRecords(benchmark::State& state)
{
    static const platform::testing::TempFolder temp("logger-bench");
    static const std::string folder = temp / "log/";
    if (state.thread_index() == 0)
        CLogger::Instance()->SetLogFolderForTesting(folder);
    const auto channel = static_cast<std::uint32_t>(state.thread_index() % 16);
    std::uint32_t n = 0;
    for (auto _ : state)
        CLogger::Instance()->Log(0x20000000, "CMasterORBManager", channel, 1, "Record %u of channel %u", n++, channel);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Keep the disk from filling over many runs.
        CLogger::Destroy();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}
BENCHMARK(BM_LoggerRecords)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
