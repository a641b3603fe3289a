// Live fan-out of the network server: pictures per second delivered to 1, 10
// and 100 loopback viewers that each watch all 16 channels, while a recorder
// thread writes 10 KB pictures into the live-picture table, 500 a second on
// every channel (8,000 a second in all, far above the recorder's own 60), in
// groups of an intra picture and 14 inter pictures. Also the time
// LandNetwork takes to wake and join every thread with the viewers connected.
//
// Idle cost: the CPU share (of one core) and the wake-ups per second of the
// whole process while 100 viewers are logged in and no camera sends
// anything (the viewers' own threads sleep in a blocking receive).
//
// Log-in burst: 33 viewers log in at the same moment, as a viewer starting
// all its positions does; each log-in's time from connect to the image
// quality block, p50, p99 and the slowest.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/include/NetConnect.h"
#include "net/include/NetMonitor.h"
#include "net/include/NetStatus.h"
#include "net/include/NetworkMode.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "platform/Socket.h"

namespace {

constexpr std::uint32_t kPictureSize = 10 * 1024;
constexpr int kGroupLength = 15;
constexpr auto kWriterTick = std::chrono::milliseconds(2); // 500 pictures a second per channel

std::uint32_t AcceptEverything(NET_COMMAND command)
{
    return command.code == NET_COMMAND_LIVE_START ? 0xFFFF : 1;
}

// One viewer: logs in, asks for every channel, counts whole pictures.
class Viewer {
public:
    explicit Viewer(std::uint16_t port) : m_socket(platform::ConnectTcp("127.0.0.1", port)) {}

    bool Start()
    {
        NET_CONNECT_REQ request{};
        std::strcpy(request.id, "admin");
        std::strcpy(request.password, "1234");
        request.mode = NET_MODE_MONITOR;
        request.version = kNetProtocolVersion;
        NET_CONNECT_ACK answer{};
        NET_CONNECT_IMAGE_QUALITY quality{};
        const NET_MONITOR_INIT init{0xFFFF};
        if (!platform::SendAll(m_socket.Get(), &request, sizeof request) ||
            platform::RecvAll(m_socket.Get(), &answer, sizeof answer) != platform::SocketResult::Ok ||
            answer.status != KVSTATUS_SUCCESS ||
            platform::RecvAll(m_socket.Get(), &quality, sizeof quality) != platform::SocketResult::Ok ||
            !platform::SendAll(m_socket.Get(), &init, sizeof init))
            return false;
        m_thread = std::thread([this] { Read(); });
        return true;
    }

    void Stop()
    {
        platform::ShutdownSocket(m_socket.Get());
        if (m_thread.joinable())
            m_thread.join();
    }

    std::uint64_t Pictures() const { return m_pictures.load(std::memory_order_relaxed); }

private:
    void Read()
    {
        std::vector<std::uint8_t> payload(kMaxLiveIntraSize);
        for (;;) {
            NET_MONITOR_FRAME_HEADER header{};
            if (platform::RecvAll(m_socket.Get(), &header, sizeof header) != platform::SocketResult::Ok ||
                header.size > payload.size() ||
                platform::RecvAll(m_socket.Get(), payload.data(), header.size) != platform::SocketResult::Ok)
                return;
            if (header.kind == NET_FRAME_KIND_PICTURE)
                m_pictures.fetch_add(1, std::memory_order_relaxed);
        }
    }

    platform::Socket m_socket;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_pictures{0};
};

// The server on a free port over its own live table; destroyed when this
// goes. When it cannot start, the benchmark is skipped.
class BenchServer {
public:
    explicit BenchServer(benchmark::State& state) : m_table(std::make_unique<LiveTable>())
    {
        std::memset(m_resolution, 2, sizeof m_resolution);
        CHarbor* server = CHarbor::Instance();
        server->SetCallFromNet(&AcceptEverything);
        server->SetChannel(0xFFFF);
        server->SetPort(NET_MODE_MONITOR, 0);
        server->SetResolution(m_resolution);
        server->SetInterface(m_table->Get());
        m_started = server->LaunchNetwork();
        if (!m_started)
            state.SkipWithError("the server did not start");
    }
    ~BenchServer() { CHarbor::Destroy(); }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    bool Started() const { return m_started; }
    CHarbor* Server() const { return CHarbor::Instance(); }
    LiveTable& Table() { return *m_table; }

private:
    std::unique_ptr<LiveTable> m_table;
    std::uint8_t m_resolution[kChannelCount];
    bool m_started = false;
};

// Logs the viewers in one after another; a viewer that cannot log in skips
// the benchmark.
void StartViewers(benchmark::State& state, int count, std::vector<std::unique_ptr<Viewer>>& clients)
{
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Viewer>(CHarbor::Instance()->GetListeningPort()));
        if (!clients.back()->Start()) {
            state.SkipWithError("a viewer could not log in");
            return;
        }
    }
}

double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleViewers(benchmark::State& state)
{
    const int viewers = static_cast<int>(state.range(0));
    BenchServer bench(state);
    if (!bench.Started())
        return;
    CHarbor* server = bench.Server();
    std::vector<std::unique_ptr<Viewer>> clients;
    StartViewers(state, viewers, clients);
    // Let every connection reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    double cpu = 0;
    double wall = 0;
    long wakeUps = 0;
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds(after) - CpuSeconds(before);
        wakeUps += (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw);
    }
    server->LandNetwork();
    for (auto& client : clients)
        client->Stop();

    state.counters["cpu_%_of_core"] = benchmark::Counter(wall > 0 ? 100.0 * cpu / wall : 0);
    state.counters["wakeups/s"] = benchmark::Counter(wall > 0 ? static_cast<double>(wakeUps) / wall : 0);
}
BENCHMARK(BM_IdleViewers)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoginBurst(benchmark::State& state)
{
    const int burst = static_cast<int>(state.range(0));
    BenchServer bench(state);
    if (!bench.Started())
        return;
    CHarbor* server = bench.Server();
    std::vector<double> times;
    int refused = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Viewer>> clients(burst);
        std::vector<double> took(burst, -1);
        // The viewers sleep until all are there, then log in at once.
        std::latch start(burst + 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < burst; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const auto begin = std::chrono::steady_clock::now();
                clients[i] = std::make_unique<Viewer>(server->GetListeningPort());
                if (clients[i]->Start())
                    took[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            });
        start.arrive_and_wait();
        for (auto& thread : threads)
            thread.join();
        for (double t : took) {
            if (t < 0)
                ++refused;
            else
                times.push_back(t);
        }
        state.PauseTiming();
        for (auto& client : clients)
            if (client)
                client->Stop();
        clients.clear();
        // The server's threads of this burst end before the next one.
        while (server->GetClientCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    server->LandNetwork();

    std::sort(times.begin(), times.end());
    auto at = [&](double fraction) {
        if (times.empty())
            return 0.0;
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1) + 0.5);
        return times[std::min(index, times.size() - 1)];
    };
    state.counters["p50_ms"] = benchmark::Counter(at(0.5));
    state.counters["p99_ms"] = benchmark::Counter(at(0.99));
    state.counters["max_ms"] = benchmark::Counter(times.empty() ? 0 : times.back());
    state.counters["refused"] = benchmark::Counter(refused);
}
BENCHMARK(BM_LoginBurst)->Arg(33)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LiveFanOut(benchmark::State& state)
{
    const int viewers = static_cast<int>(state.range(0));
    BenchServer bench(state);
    if (!bench.Started())
        return;
    CHarbor* server = bench.Server();

    std::atomic<bool> writing{true};
    std::thread recorder([&] {
        std::vector<std::uint8_t> picture(kPictureSize, 0x5A);
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; writing.load(); ++n) {
            for (int channel = 0; channel < kChannelCount; ++channel)
                StoreLivePicture(bench.Table()[channel], picture.data(), kPictureSize, n % kGroupLength == 0 ? 0 : 1);
            next += kWriterTick;
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::unique_ptr<Viewer>> clients;
    StartViewers(state, viewers, clients);

    auto delivered = [&] {
        std::uint64_t total = 0;
        for (const auto& client : clients)
            total += client->Pictures();
        return total;
    };
    // Let every viewer reach its first complete groups before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t before = delivered();
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t pictures = delivered() - before;

    const auto landStart = std::chrono::steady_clock::now();
    server->LandNetwork();
    const double landMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - landStart).count();
    writing = false;
    recorder.join();
    for (auto& client : clients)
        client->Stop();

    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["per_viewer/s"] =
        benchmark::Counter(static_cast<double>(pictures) / viewers, benchmark::Counter::kIsRate);
    state.counters["offered/s"] = benchmark::Counter(16.0 * 1000.0 / kWriterTick.count());
    state.counters["land_ms"] = benchmark::Counter(landMs);
}
BENCHMARK(BM_LiveFanOut)->Arg(1)->Arg(10)->Arg(100)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
