// The store's write path under the recorder's load: 16 encode threads, each
// writing 10 KB pictures through the real storage manager into a temporary
// store (acquire the write pointer, copy the picture, release, add the index
// entry).
//
// Figures:
//   BM_StoreWriteFullSpeed   pictures_per_s: appended pictures per second
//                            with no pacing (16 channels need 480 at 30/s;
//                            the target is 20 times that, 9,600);
//                            p99_us: 99th percentile of one picture's
//                            acquire-write-index time (target under 50 us).
//   BM_StoreHourRoll         roll_stall_max_ms / roll_stall_mean_ms: how long
//                            a channel's picture step takes when all 16
//                            channels roll into a new hour at the same moment
//                            (close, day index, new 16 MB file; today's folder
//                            holds 2,000 files). Target under 100 ms on
//                            two cores (taskset -c 0,1).
// Both print the number of cores the process may run on.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <benchmark/benchmark.h>

#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "store/IOrb.h"
#include "store/ITimeManager.h"
#include "store/OrbFormat.h"

namespace {

constexpr int kChannels = 16;
constexpr std::uint32_t kPictureSize = 10 * 1024;
constexpr std::uint32_t kPictureRoom = 614'400;
constexpr int kPicturesPerChannel = 1500; // one 16 MB file holds about 1,560 of them

using Clock = std::chrono::steady_clock;

// The cores this process may run on (what taskset left it), not the machine's.
int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// A wall clock that stands where the benchmark puts it; threads read it. The
// monotonic time is the real one, so that the store's once-a-second flush of
// each open file runs as it does in the recorder.
class BenchClock : public platform::Clock {
public:
    FILETIME LocalNow() override { return FileTimeFromTicks(m_ticks.load(std::memory_order_relaxed)); }
    std::uint64_t MonotonicMs() override
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void Set(int year, int month, int day, int hour, int minute, int second)
    {
        const FILETIME now = platform::testing::MakeFileTime(year, month, day, hour, minute, second);
        m_ticks.store(FileTimeTicks(now), std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> m_ticks{0};
};

// A store on drive D in a temporary folder, its logs there too, the clock fixed.
class TemporaryStore {
public:
    TemporaryStore()
    {
        std::filesystem::create_directories(m_folder / "D");
        platform::DriveTable table;
        table.Set('D', m_folder / "D");
        m_table = std::make_unique<platform::ScopedDriveTable>(std::move(table));
        CLogger::Instance()->SetLogFolderForTesting(m_folder / "log/");
        platform::SetClockForTesting(&m_clock);
        m_clock.Set(2024, 1, 15, 10, 0, 0);

        m_store = std::make_unique<CMasterORBManager>();
        m_store->InitAddress();
        IDriveManager* drives = nullptr;
        m_store->GetDriveManager(&drives);
        drives->SetStoreDrive("D", 1);
        m_store->SetOverWrite(false);
        drives->SetThreshold(0.5);
        ITimeManager* times = nullptr;
        m_store->GetTimeManager(&times);
        times->Init(drives);
    }

    ~TemporaryStore()
    {
        for (int channel = 0; channel < kChannels; ++channel)
            m_store->StopSave(channel);
        m_store.reset();
        platform::SetClockForTesting(nullptr);
        CLogger::Instance()->SetLogFolderForTesting("");
        m_table.reset();
    }

    CMasterORBManager& Store() { return *m_store; }
    BenchClock& Time() { return m_clock; }
    std::string Day() const { return m_folder / "D/ORBDATA/20240115/"; }

    bool StartAll()
    {
        for (int channel = 0; channel < kChannels; ++channel)
            if (m_store->StartSave(channel, 320, 240, FOURCC_KVVD, 11025, 8) != KVSTATUS_SUCCESS)
                return false;
        return true;
    }

private:
    platform::testing::TempFolder m_folder{"storebench"};
    BenchClock m_clock;
    std::unique_ptr<platform::ScopedDriveTable> m_table;
    std::unique_ptr<CMasterORBManager> m_store;
};

// One picture as the encode thread stores it; false when it was not stored.
// A null file (new hour) or a full one rolls the channel first.
bool StorePicture(CMasterORBManager& store, std::uint32_t channel, const std::uint8_t* picture,
                  std::uint8_t kind)
{
    IOrb* orb = nullptr;
    store.GetCurrentOrb(channel, &orb);
    if (orb == nullptr) {
        store.StopSave(channel);
        if (store.StartSave(channel, 320, 240, FOURCC_KVVD, 11025, 8) != KVSTATUS_SUCCESS)
            return false;
        store.GetCurrentOrb(channel, &orb);
        if (orb == nullptr)
            return false;
    }
    std::uint8_t* pointer = orb->AcquireWritePointer(kPictureRoom);
    if (pointer == nullptr) {
        orb->ReleaseWritePointer(pointer);
        return false;
    }
    std::memcpy(pointer, picture, kPictureSize);
    orb->ReleaseWritePointer(pointer, kPictureRoom);
    return store.UpdateIndex(channel, kPictureSize, ORB_TYPE_VIDEO, 0x01, kind) == KVSTATUS_SUCCESS;
}

void BM_StoreWriteFullSpeed(benchmark::State& state)
{
    std::vector<std::uint8_t> picture(kPictureSize);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<double> latenciesUs;
    std::uint64_t stored = 0;
    double seconds = 0;

    for (auto _ : state) {
        state.PauseTiming();
        auto temp = std::make_unique<TemporaryStore>();
        if (!temp->StartAll()) {
            state.SkipWithError("the store did not start");
            return;
        }
        std::vector<std::vector<double>> perThread(kChannels);
        std::atomic<std::uint64_t> count{0};
        std::barrier start(kChannels + 1);
        std::vector<std::thread> writers;
        for (int channel = 0; channel < kChannels; ++channel) {
            writers.emplace_back([&, channel] {
                auto& samples = perThread[channel];
                samples.reserve(kPicturesPerChannel);
                start.arrive_and_wait();
                for (int n = 0; n < kPicturesPerChannel; ++n) {
                    const auto t0 = Clock::now();
                    const bool ok = StorePicture(temp->Store(), channel, picture.data(), n % 30 == 0 ? 0 : 1);
                    const auto t1 = Clock::now();
                    if (ok) {
                        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                        count.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            });
        }
        state.ResumeTiming();
        const auto begin = Clock::now();
        start.arrive_and_wait();
        for (auto& writer : writers)
            writer.join();
        const auto end = Clock::now();
        state.PauseTiming();
        seconds += std::chrono::duration<double>(end - begin).count();
        stored += count.load();
        for (const auto& samples : perThread)
            latenciesUs.insert(latenciesUs.end(), samples.begin(), samples.end());
        temp.reset();
        state.ResumeTiming();
    }
    std::sort(latenciesUs.begin(), latenciesUs.end());
    const double p99 = latenciesUs.empty() ? 0 : latenciesUs[latenciesUs.size() * 99 / 100];
    state.counters["pictures_per_s"] = seconds > 0 ? static_cast<double>(stored) / seconds : 0;
    state.counters["p99_us"] = p99;
    state.counters["p50_us"] = latenciesUs.empty() ? 0 : latenciesUs[latenciesUs.size() / 2];
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["cores"] = UsableCores();
    std::printf("StoreWrite (%d cores): %.0f pictures/s appended by %d threads (target >= 9600), p99 %.1f us "
                "(target < 50)\n",
                UsableCores(), state.counters["pictures_per_s"].value, kChannels, p99);
}
BENCHMARK(BM_StoreWriteFullSpeed)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreHourRoll(benchmark::State& state)
{
    std::vector<std::uint8_t> picture(kPictureSize, 0x42);
    std::vector<double> stallsMs;

    for (auto _ : state) {
        state.PauseTiming();
        auto temp = std::make_unique<TemporaryStore>();
        // Today's folder as it is late in a busy day: 2,000 earlier files.
        std::filesystem::create_directories(temp->Day());
        for (int i = 0; i < 2000; ++i) {
            char name[40];
            std::snprintf(name, sizeof(name), "%02d-20240115%02d%02d-%04d.ORB", i % kChannels, (i / 160) % 10,
                          i % 60, i / kChannels);
            std::FILE* f = std::fopen((temp->Day() + name).c_str(), "w");
            if (f)
                std::fclose(f);
        }
        temp->Time().Set(2024, 1, 15, 10, 59, 59);
        if (!temp->StartAll()) {
            state.SkipWithError("the store did not start");
            return;
        }
        std::vector<double> stalls(kChannels);
        std::barrier sync(kChannels + 1);
        std::vector<std::thread> writers;
        for (int channel = 0; channel < kChannels; ++channel) {
            writers.emplace_back([&, channel] {
                for (int n = 0; n < 30; ++n) // a second of pictures in the old hour
                    StorePicture(temp->Store(), channel, picture.data(), n == 0 ? 0 : 1);
                sync.arrive_and_wait(); // the clock moves to 11:00:00
                sync.arrive_and_wait();
                const auto t0 = Clock::now();
                StorePicture(temp->Store(), channel, picture.data(), 0); // rolls the hour
                stalls[channel] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            });
        }
        sync.arrive_and_wait();
        temp->Time().Set(2024, 1, 15, 11, 0, 0);
        state.ResumeTiming();
        sync.arrive_and_wait();
        for (auto& writer : writers)
            writer.join();
        state.PauseTiming();
        stallsMs.insert(stallsMs.end(), stalls.begin(), stalls.end());
        temp.reset();
        state.ResumeTiming();
    }
    const double max = stallsMs.empty() ? 0 : *std::max_element(stallsMs.begin(), stallsMs.end());
    const double mean =
        stallsMs.empty() ? 0 : std::accumulate(stallsMs.begin(), stallsMs.end(), 0.0) / static_cast<double>(stallsMs.size());
    state.counters["roll_stall_max_ms"] = max;
    state.counters["roll_stall_mean_ms"] = mean;
    state.counters["cores"] = UsableCores();
    std::printf("StoreHourRoll (%d cores): stall per channel with %d channels rolling together: max %.1f ms, "
                "mean %.1f ms (target < 100 ms on 2 cores)\n",
                UsableCores(), kChannels, max, mean);
}
BENCHMARK(BM_StoreHourRoll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
