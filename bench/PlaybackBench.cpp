// Playback: building the per-second tables of 16 channels over four full
// record files each (30,000 pictures a file), in the search program's
// display variant (the writer's per-second table), its export variant (every
// index entry) and the network server's variant; and the network manager
// stepping through the 30,000 pictures of one file by number. Each prints
// pictures per second.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/testing/TestSupport.h"
#include "platform/LocalTime.h"
#include "store/CMasterORBManager.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/OrbFormat.h"
#include "store/StoreNames.h"

namespace {

constexpr int kChannels = 16;
constexpr int kFilesPerHour = 4;
constexpr std::uint32_t kPictures = ORB_MAX_VIDEO;
constexpr std::uint64_t kSpacing = 30 * kTicksPerMillisecond; // 30,000 pictures in 15 minutes

// Full record files written header first: the data area stays a hole, since
// the tables read only the indexes and stepping hands out pointers.
class BenchStore {
public:
    BenchStore()
    {
        m_root = m_folder.path();
        // The storage manager logs "Create Vault": into the temporary folder,
        // never into the user's log folder.
        CLogger::Instance()->SetLogFolderForTesting(m_root + "/log/");
        const std::string day = m_root + "/D/ORBDATA/20240115";
        std::filesystem::create_directories(day);
        platform::DriveTable drives;
        drives.Set('D', m_root + "/D");
        m_table = std::make_unique<platform::ScopedDriveTable>(std::move(drives));
        std::vector<std::uint8_t> bytes(ORB_DATA_START);
        for (int ch = 0; ch < kChannels; ++ch)
            for (int f = 0; f < kFilesPerHour; ++f)
                WriteFile(day, static_cast<std::uint32_t>(ch), f, bytes);
        m_master = std::make_unique<CMasterORBManager>();
        m_master->InitAddress();
    }
    ~BenchStore()
    {
        m_master.reset();
        m_table.reset();
        CLogger::Instance()->SetLogFolderForTesting("");
    }

    CMasterORBManager* Master() { return m_master.get(); }

private:
    static void WriteFile(const std::string& day, std::uint32_t ch, int f, std::vector<std::uint8_t>& bytes)
    {
        std::memset(bytes.data(), 0, bytes.size());
        auto* area = reinterpret_cast<ORB_FILE_HEADER*>(bytes.data());
        BuildOrbHeaderArea(area, 320, 240);
        const SYSTEMTIME start{2024, 1, 1, 15, 7, static_cast<std::uint16_t>(f * 15), 0, 0};
        const std::uint64_t t0 = FileTimeTicks(*platform::ToFileTime(start));
        const std::string name = vault::RecordFileName(ch, start, static_cast<std::uint32_t>(f));
        std::memcpy(area->header.fileName, name.data(), name.size());
        area->header.version = ORB_VERSION;
        area->header.status = ORB_STATUS_FINALIZED;
        area->header.width = 320;
        area->header.height = 240;
        area->header.fourCC = FOURCC_KVVD;
        for (std::uint32_t i = 0; i < kPictures; ++i) {
            ORB_INDEX_ENTRY& e = area->videoEntries[i];
            e.offset = i * 400;
            e.size = 400;
            e.time = FileTimeFromTicks(t0 + i * kSpacing);
            e.kind = i % 30 == 0 ? 0 : 1;
            area->seconds[((t0 + i * kSpacing) / kTicksPerSecond) % 3600].hasVideo = 1;
        }
        area->videoIndex.entriesInUse = kPictures;
        area->header.startTime = area->videoEntries[0].time;
        area->header.lastTime = area->videoEntries[kPictures - 1].time;
        area->header.totalEntries = kPictures;
        area->riff.size = kPictures * 400 + ORB_DATA_START - 4;
        const std::string path = day + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0)
            return;
        (void)!::write(fd, bytes.data(), bytes.size());
        (void)!::ftruncate(fd, ORB_FILE_SIZE);
        ::close(fd);
    }

    platform::testing::TempFolder m_folder{"playbackbench"}; // under TMPDIR; removed last
    std::string m_root;
    std::unique_ptr<platform::ScopedDriveTable> m_table;
    std::unique_ptr<CMasterORBManager> m_master;
};

BenchStore& Store()
{
    static BenchStore store;
    return store;
}

void SetPicturesPerSecond(benchmark::State& state, double perIteration)
{
    state.counters["pictures/s"] =
        benchmark::Counter(perIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The search program's tables of 16 channels: display (per-second table) or
// export (every index entry).
void BM_LocalSecondTables(benchmark::State& state)
{
    auto player = std::make_unique<CPlayBackManager>(0x40000000, Store().Master());
    player->SetBuildSecondMode(static_cast<std::uint32_t>(state.range(0)));
    SYSTEMTIME day{2024, 1, 1, 15, 7, 0, 0, 0};
    player->BuildDate(day);
    for (auto _ : state) {
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            SYSTEMTIME hour{2024, 1, 1, 15, 7, 0, 0, 0};
            player->BuildSecond(ch, hour);
        }
        benchmark::DoNotOptimize(player->m_second[15][3599].valid);
    }
    if (player->m_pHourList[0]->GetSize() != kFilesPerHour)
        state.SkipWithError("the hour list is not complete");
    SetPicturesPerSecond(state, double{kChannels} * kFilesPerHour * kPictures);
}
BENCHMARK(BM_LocalSecondTables)->Arg(0)->Arg(1)->ArgNames({"export"})->Unit(benchmark::kMillisecond);

// The network server's hour query of 16 channels (every picture of every file).
void BM_NetworkSecondTables(benchmark::State& state)
{
    auto net = std::make_unique<CNetworkPlayBackManager>(Store().Master(), 0x40000000);
    SYSTEMTIME st{2024, 1, 1, 15, 7, 0, 0, 0};
    auto seconds = std::make_unique<bool[]>(3600);
    bool hours[24];
    net->GetDate(0, st, hours);
    for (auto _ : state) {
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            SYSTEMTIME hour{2024, 1, 1, 15, 7, 0, 0, 0};
            net->GetHour(ch, hour, seconds.get());
        }
        benchmark::DoNotOptimize(seconds[3599]);
    }
    SetPicturesPerSecond(state, double{kChannels} * kFilesPerHour * kPictures);
}
BENCHMARK(BM_NetworkSecondTables)->Unit(benchmark::kMillisecond);

// The network server's playback loop over one full file: 30,000 pictures by number.
void BM_NetworkStepping(benchmark::State& state)
{
    auto net = std::make_unique<CNetworkPlayBackManager>(Store().Master(), 0x40000000);
    SYSTEMTIME st{2024, 1, 1, 15, 7, 0, 0, 0};
    bool flags[3600];
    net->GetDate(0, st, flags);
    st.wHour = 7;
    net->GetHour(0, st, flags);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        SYSTEMTIME from{2024, 1, 1, 15, 7, 0, 0, 0};
        net->CloseStop(0);
        net->SetPlayTime(0, from);
        net->Play(0);
        int frame = static_cast<int>(net->GetImageStart(0));
        for (std::uint32_t i = 0; i < kPictures; ++i, ++frame) {
            std::uint8_t* picture = nullptr;
            std::uint32_t size = 0;
            net->MoveToSuelPicture(0, &frame, &picture, &size);
            bytes += size;
            net->ReleasePicture(0, static_cast<std::uint32_t>(frame), picture);
        }
    }
    benchmark::DoNotOptimize(bytes);
    if (bytes != std::uint64_t{kPictures} * 400 * state.iterations())
        state.SkipWithError("not every picture was handed out");
    SetPicturesPerSecond(state, kPictures);
}
BENCHMARK(BM_NetworkStepping)->Unit(benchmark::kMillisecond);

} // namespace
