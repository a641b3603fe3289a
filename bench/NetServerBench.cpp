// Live fan-out of the network server: pictures per second delivered to 1, 10
// and 100 loopback viewers that each watch all 16 channels, while a recorder
// thread writes 10 KB pictures into the live-picture table, 500 a second on
// every channel (8,000 a second in all, far above the recorder's own 60), in
// groups of an intra picture and 14 inter pictures. Also the time
// LandNetwork takes to wake and join every thread with the viewers connected.
#include <atomic>
#include <chrono>
#include <cstring>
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

void BM_LiveFanOut(benchmark::State& state)
{
    const int viewers = static_cast<int>(state.range(0));
    auto table = std::make_unique<LiveTable>();
    std::uint8_t resolution[kChannelCount];
    std::memset(resolution, 2, sizeof resolution);

    CHarbor* server = CHarbor::Instance();
    server->SetCallFromNet(&AcceptEverything);
    server->SetChannel(0xFFFF);
    server->SetPort(NET_MODE_MONITOR, 0);
    server->SetResolution(resolution);
    server->SetInterface(table->Get());
    if (!server->LaunchNetwork()) {
        state.SkipWithError("the server did not start");
        CHarbor::Destroy();
        return;
    }

    std::atomic<bool> writing{true};
    std::thread recorder([&] {
        std::vector<std::uint8_t> picture(kPictureSize, 0x5A);
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; writing.load(); ++n) {
            for (int channel = 0; channel < kChannelCount; ++channel)
                StoreLivePicture((*table)[channel], picture.data(), kPictureSize, n % kGroupLength == 0 ? 0 : 1);
            next += kWriterTick;
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::unique_ptr<Viewer>> clients;
    for (int i = 0; i < viewers; ++i) {
        clients.push_back(std::make_unique<Viewer>(server->GetListeningPort()));
        if (!clients.back()->Start()) {
            state.SkipWithError("a viewer could not log in");
            break;
        }
    }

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
    CHarbor::Destroy();

    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["per_viewer/s"] =
        benchmark::Counter(static_cast<double>(pictures) / viewers, benchmark::Counter::kIsRate);
    state.counters["offered/s"] = benchmark::Counter(16.0 * 1000.0 / kWriterTick.count());
    state.counters["land_ms"] = benchmark::Counter(landMs);
}
BENCHMARK(BM_LiveFanOut)->Arg(1)->Arg(10)->Arg(100)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
