// Hand-off latency between two threads through a pair of auto-reset events:
// the path a captured frame takes from the capture thread to the encode thread.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/Event.h"

namespace {

void BM_EventPingPong(benchmark::State& state)
{
    platform::Event ping(platform::ResetMode::Auto), pong(platform::ResetMode::Auto);
    std::atomic<bool> running{true};
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            if (!running)
                return;
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait();
    }
    running = false;
    ping.Set();
    partner.join();
    // Each iteration is two hand-offs; the counter prints seconds per hand-off.
    state.counters["handoff"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_EventSetWaitSameThread(benchmark::State& state)
{
    platform::Event event(platform::ResetMode::Auto);
    for (auto _ : state) {
        event.Set();
        benchmark::DoNotOptimize(event.Wait(0));
    }
}
BENCHMARK(BM_EventSetWaitSameThread);

} // namespace
