// The recorder's main road: the simulated board's 16 cameras captured, coded by
// the real encoder and stored by the real store through the capture engine's
// capture and encode threads, every channel on manual recording at 30 a second.
//
// Figures (one run of SENTRY_CAPTURE_BENCH_SECONDS, 60 by default, after a
// 3-second start that is not counted):
//   BM_Recording/2 (320 x 240), BM_Recording/4 (640 x 480)
//     pictures_per_s          pictures stored per second, all channels
//                             (target 480 with 4 cores or more)
//     recording_cpu_percent   CPU of the capture, encode and display threads,
//                             in percent of one core (target under 20)
//     encoder_cpu_percent     of which the recording encoders' Compress
//     board_cpu_percent       the board stand-in's own thread, apart
//     latency_p50_ms, latency_p99_ms
//                             board capture time to the picture coded into
//                             its record file (target p99 under 50 ms)
//   BM_SendNetworkFrame/4, /16
//     pictures per second into the live-picture table with 4 or 16 watched
//     channels (one writer thread per channel, pictures of 8 KB with an
//     intra picture every 15).
// EncoderBench gives the encoder alone for comparison.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProcessCpu.h"
#include "EngineBenchSupport.h"
#include "ControlPTZ.h"
#include "codec/CKV263Encoder.h"
#include "outside/capture/CDvrDriver.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/EngineFactory.h"
#include "recorder/core/SettingsFile.h"
#include "store/CMasterORBManager.h"

#include <unistd.h>

namespace {

// CPU seconds of the process's threads by name (user and system time).
std::map<std::string, double> ThreadCpuByName()
{
    std::map<std::string, double> cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        // Fields after the name: state is field 3; utime and stime are 14 and 15.
        std::vector<std::string> fields;
        std::size_t pos = close + 2;
        while (pos < stat.size() && fields.size() < 13) {
            const auto next = stat.find(' ', pos);
            fields.push_back(stat.substr(pos, next - pos));
            pos = next == std::string::npos ? stat.size() : next + 1;
        }
        if (fields.size() < 13)
            continue;
        cpu[name] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    }
    return cpu;
}

double Sum(const std::map<std::string, double>& cpu, const char* prefix)
{
    double sum = 0;
    for (const auto& [name, seconds] : cpu)
        if (name.rfind(prefix, 0) == 0)
            sum += seconds;
    return sum;
}

// What the timed encoders share: coding time and capture-to-store latencies.
struct Timing {
    std::atomic<CDvrDriver*> board{nullptr};
    std::atomic<bool> counting{false};
    std::mutex mutex;
    double codingSeconds = 0;
    std::vector<double> latencies;
};

// A recording encoder that measures its coding and, from the board's record
// of the frame, the time from capture to the coded picture.
class TimedEncoder : public CKV263Encoder {
public:
    TimedEncoder(int channel, Timing& timing) : m_channel(channel), m_timing(timing) {}
    int Compress(std::uint8_t* pictureType, int forceIntra, std::uint8_t* output, std::uint32_t* size,
                 const std::uint8_t* frame, std::uint32_t frameSize, std::uint32_t quant) override
    {
        const double cpu0 = ThreadCpuSeconds();
        const int result = CKV263Encoder::Compress(pictureType, forceIntra, output, size, frame, frameSize, quant);
        const double cpu = ThreadCpuSeconds() - cpu0;
        if (!m_timing.counting)
            return result;
        CDvrDriver* board = m_timing.board.load();
        const auto captured = board ? board->FrameInfoOf(m_channel, frame).captureTime
                                    : std::chrono::steady_clock::time_point{};
        const double latency =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - captured).count();
        std::lock_guard lock(m_timing.mutex);
        m_timing.codingSeconds += cpu;
        if (result && captured.time_since_epoch().count() != 0)
            m_timing.latencies.push_back(latency);
        return result;
    }

private:
    int m_channel;
    Timing& m_timing;
};

class BenchFactory : public EngineFactory {
public:
    explicit BenchFactory(Timing& timing) : m_timing(timing) {}
    std::unique_ptr<CKV263Encoder> MakeEncoder(int channel) override
    {
        return std::make_unique<TimedEncoder>(channel, m_timing);
    }

private:
    Timing& m_timing;
};

int BenchSeconds()
{
    const char* text = std::getenv("SENTRY_CAPTURE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return std::max(seconds, 5);
}

void BM_Recording(benchmark::State& state)
{
    const auto code = static_cast<std::uint8_t>(state.range(0));
    const int seconds = BenchSeconds();
    for (auto _ : state) {
        BenchInstall install("capture-bench");

        const std::string settings = platform::SettingsFilePath();
        std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
        std::uint32_t channels[kChannelCount];
        std::uint8_t resolution[kChannelCount], modes[kChannelCount];
        std::int32_t fps[kChannelCount];
        for (int ch = 0; ch < kChannelCount; ++ch) {
            channels[ch] = 1;
            resolution[ch] = code;
            modes[ch] = 0x01;
            fps[ch] = 30;
        }
        platform::WriteProfileStruct(settings, "System", "ConfigVersion", kConfigVersion);
        platform::WriteProfileStruct(settings, "Driver", "Channel", channels);
        platform::WriteProfileStruct(settings, "Driver", "Resolution", resolution);
        platform::WriteProfileStruct(settings, "RECORD", "RECORD MODE", modes);
        platform::WriteProfileStruct(settings, "Store", "Store FPS", fps);

        Timing timing;
        BenchFactory factory(timing);
        NoTimers timers;
        auto engine = std::make_unique<CVornManager>(EngineHost{&timers, nullptr, nullptr, nullptr, nullptr, &factory});
        if (!engine->Initialize(true)) {
            state.SkipWithError(engine->GetLastErrorText().c_str());
            break;
        }
        CDvrDriver* board = engine->GetDeviceLayer()->CaptureBoard();
        timing.board = board;
        engine->StartRecording();
        std::atomic<bool> resetting{true};
        std::thread reset([&] {
            while (resetting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                CFrameRateAllocator::Instance()->ResetSecond();
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));

        // Counted from here: the per-second recorded counts of every channel.
        CDisplayEngine* display = engine->GetDisplayEngine();
        const auto cpu0 = ThreadCpuByName();
        timing.counting = true;
        const auto t0 = std::chrono::steady_clock::now();
        double recorded = 0;
        for (int s = 0; s < seconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (int ch = 0; ch < kChannelCount; ++ch)
                recorded += display->m_byRecordFps[ch].load();
        }
        timing.counting = false;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto cpu1 = ThreadCpuByName();
        resetting = false;
        reset.join();
        engine->GetCaptureEngine()->StopAll();
        engine.reset();

        std::map<std::string, double> cpu;
        for (const auto& [name, value] : cpu1)
            cpu[name] = value - (cpu0.count(name) ? cpu0.at(name) : 0.0);
        const double recording = Sum(cpu, "capture") + Sum(cpu, "encode") + Sum(cpu, "display");
        std::sort(timing.latencies.begin(), timing.latencies.end());
        const auto& l = timing.latencies;
        state.counters["pictures_per_s"] = recorded / static_cast<double>(seconds);
        state.counters["recording_cpu_percent"] = 100.0 * recording / elapsed;
        state.counters["encoder_cpu_percent"] = 100.0 * timing.codingSeconds / elapsed;
        state.counters["board_cpu_percent"] = 100.0 * Sum(cpu, "board") / elapsed;
        state.counters["latency_p50_ms"] = l.empty() ? 0 : l[l.size() / 2];
        state.counters["latency_p99_ms"] = l.empty() ? 0 : l[l.size() * 99 / 100];
        state.counters["seconds"] = seconds;
        state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    }
}
BENCHMARK(BM_Recording)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Writers of the live-picture table, one per watched channel, as fast as they
// can: groups of one intra and 14 inter pictures of 8 KB.
void BM_SendNetworkFrame(benchmark::State& state)
{
    const int watched = static_cast<int>(state.range(0));
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    CNetManager net;
    if (!net.Create(&store, &ptz, &users)) {
        state.SkipWithError(net.GetLastErrorText().c_str());
        return;
    }
    std::vector<std::uint8_t> picture(8192, 0x33);
    std::atomic<long> sent{0};
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::vector<std::thread> writers;
        for (int ch = 0; ch < watched; ++ch)
            writers.emplace_back([&, ch] {
                long count = 0;
                for (int i = 0; running; ++i) {
                    net.SendNetworkFrame(ch, picture.data(), static_cast<std::uint32_t>(picture.size()),
                                         i % 15 == 0 ? 0 : 1);
                    ++count;
                }
                sent += count;
            });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        running = false;
        for (auto& writer : writers)
            writer.join();
    }
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(sent.load()), benchmark::Counter::kIsRate);
    net.End();
}
BENCHMARK(BM_SendNetworkFrame)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
