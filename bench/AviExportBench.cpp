// AVI export: the export thread writing whole recorded hours into AVI files.
//  - BM_ExportChannelHour: one channel-hour of full 16 MB record files (320 x
//    240 panning scene, 30 pictures and one sound block a second), beside a
//    plain copy of the same files; prints MB/s of record files for both, the
//    export's share of the copy's speed (target at least 0.5) and the CPU
//    seconds of each (the fastest of the iterations).
//  - BM_ExportSixteenChannels: an hour of 16 channels at 320 x 240 and 30
//    pictures a second (still scene); prints MB/s and pictures/s.
// The record files are laid out by hand (header, indexes and data, as the
// store writes them) with the encoder's coded pictures, so that setting up an
// hour takes seconds. Run in Release; the files live under TMPDIR.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "search/testing/SceneCoding.h"
#include "ProcessCpu.h"
#include "aviexport/AviConvertThread.h"
#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CMasterORBManager.h"
#include "store/CPlayBackManager.h"
#include "store/OrbFormat.h"
#include "store/StoreNames.h"

namespace {

constexpr std::uint32_t kPerSecond = 30;
constexpr std::uint32_t kSoundBytes = 11'025;
constexpr std::uint64_t kDataRoom = ORB_FILE_SIZE - ORB_DATA_START;

// One recorded hour (13:00 to 14:00 on 2024-01-15) of `channels` channels in
// full record files.
class HourStore {
public:
    HourStore(int channels, benchscenes::Scene scene)
    {
        m_root = m_folder.path();
        CLogger::Instance()->SetLogFolderForTesting(m_root + "/log/");
        m_day = m_root + "/D/ORBDATA/20240115";
        std::filesystem::create_directories(m_day);
        platform::DriveTable drives;
        drives.Set('D', m_root + "/D");
        m_table = std::make_unique<platform::ScopedDriveTable>(std::move(drives));
        const auto pictures = benchscenes::CodeScene(scene, 320, 240);
        for (int ch = 0; ch < channels; ++ch)
            WriteChannel(static_cast<std::uint32_t>(ch), pictures);
        m_master = std::make_unique<CMasterORBManager>();
        m_master->InitAddress();
    }
    ~HourStore()
    {
        m_master.reset();
        m_table.reset();
        CLogger::Instance()->SetLogFolderForTesting("");
    }

    CMasterORBManager* Master() { return m_master.get(); }
    const std::string& Root() const { return m_root; }
    const std::string& Day() const { return m_day; }
    std::uint64_t FileBytes() const { return m_fileBytes; }
    std::uint64_t Pictures() const { return m_pictures; }
    int Files() const { return m_files; }

private:
    void WriteChannel(std::uint32_t ch, const std::vector<std::vector<std::uint8_t>>& coded)
    {
        const std::uint64_t hour = FileTimeTicks(*platform::ToFileTime(SYSTEMTIME{2024, 1, 1, 15, 13, 0, 0, 0}));
        const std::uint64_t step = kTicksPerSecond / kPerSecond;
        const std::uint64_t total = 3600ull * kPerSecond;
        std::vector<std::uint8_t> file(ORB_FILE_SIZE);
        std::uint64_t n = 0;
        for (std::uint32_t number = 0; n < total; ++number) {
            std::memset(file.data(), 0, ORB_DATA_START);
            auto* area = reinterpret_cast<ORB_FILE_HEADER*>(file.data());
            BuildOrbHeaderArea(area, 320, 240);
            std::uint64_t used = 0;
            std::uint32_t videos = 0;
            std::uint32_t sounds = 0;
            const std::uint64_t first = n;
            for (; n < total && videos < ORB_MAX_VIDEO; ++n) {
                const auto& p = coded[n % coded.size()];
                const std::uint64_t t = hour + n * step;
                const bool soundNow = n % kPerSecond == 0 && n > 0;
                if (used + p.size() + (soundNow ? kSoundBytes : 0) > kDataRoom)
                    break;
                if (soundNow) {
                    // The block of the second that just ended.
                    std::memset(file.data() + ORB_DATA_START + used, static_cast<int>(n / kPerSecond), kSoundBytes);
                    area->audioEntries[sounds] = ORB_AUDIO_ENTRY{static_cast<std::uint32_t>(used), kSoundBytes,
                                                                 FileTimeFromTicks(t - kTicksPerSecond)};
                    ++sounds;
                    used += kSoundBytes;
                }
                std::memcpy(file.data() + ORB_DATA_START + used, p.data(), p.size());
                ORB_INDEX_ENTRY& e = area->videoEntries[videos++];
                e.offset = static_cast<std::uint32_t>(used);
                e.size = static_cast<std::uint32_t>(p.size());
                e.time = FileTimeFromTicks(t);
                e.kind = (n % coded.size()) % 30 == 0 ? 0 : 1;
                area->seconds[(t / kTicksPerSecond) % 3600].hasVideo = 1;
                used += p.size();
            }
            const SYSTEMTIME start = *platform::ToSystemTime(FileTimeFromTicks(hour + first * step));
            const std::string name = vault::RecordFileName(ch, start, number);
            std::memcpy(area->header.fileName, name.data(), name.size());
            area->header.version = ORB_VERSION;
            area->header.fileNumber = number;
            area->header.channel = ch;
            area->header.status = ORB_STATUS_FINALIZED;
            area->header.width = 320;
            area->header.height = 240;
            area->header.fourCC = FOURCC_KVVD;
            area->header.formatTag = 1;
            area->header.channels = 1;
            area->header.samplesPerSec = kSoundBytes;
            area->header.avgBytesPerSec = kSoundBytes;
            area->header.blockAlign = 1;
            area->header.bitsPerSample = 8;
            area->videoIndex.entriesInUse = videos;
            area->audioIndex.entriesInUse = sounds;
            area->header.startTime = area->videoEntries[0].time;
            area->header.lastTime = area->videoEntries[videos - 1].time;
            area->header.totalEntries = videos + sounds;
            area->riff.size = static_cast<std::uint32_t>(used + ORB_DATA_START - 4);
            const std::string path = m_day + "/" + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
            if (fd < 0)
                return;
            (void)!::write(fd, file.data(), ORB_DATA_START + used);
            (void)!::ftruncate(fd, ORB_FILE_SIZE);
            ::close(fd);
            m_fileBytes += ORB_FILE_SIZE;
            m_pictures += videos;
            ++m_files;
        }
    }

    platform::testing::TempFolder m_folder{"aviexportbench"}; // removed last
    std::string m_root;
    std::string m_day;
    std::unique_ptr<platform::ScopedDriveTable> m_table;
    std::unique_ptr<CMasterORBManager> m_master;
    std::uint64_t m_fileBytes = 0;
    std::uint64_t m_pictures = 0;
    int m_files = 0;
};

class NullDialog : public AviConvertOwner {
public:
    void PostProgress(int) override {}
    void PostStatusText(std::string_view) override {}
    void PostEnableOk() override {}
};

// Exports the whole hour of `channels` channels; seconds taken, and in
// `cpu` the CPU seconds the process used meanwhile.
double ExportHour(HourStore& store, int channels, const std::string& out, double* cpu)
{
    auto player = std::make_unique<CPlayBackManager>(0x40000000, store.Master());
    player->SetBuildSecondMode(1);
    SYSTEMTIME day{2024, 1, 1, 15, 13, 0, 0, 0};
    player->BuildDate(day);
    auto panel = std::make_unique<AviExportPanel>();
    for (int ch = 0; ch < channels; ++ch) {
        SYSTEMTIME hour = day;
        player->BuildSecond(static_cast<std::uint32_t>(ch), hour);
        AviChannelRange& r = panel->m_aAviRange[ch];
        r.selected = 1;
        r.startTime = r.endTime = day;
        r.endTime.wMinute = 59;
        r.endTime.wSecond = 59;
        int found = 0;
        r.startFile = player->GetStartFileNum(static_cast<std::uint8_t>(ch), 0, found);
        r.endFile = player->GetEndFileNum(static_cast<std::uint8_t>(ch), 3599, found);
        r.startFrame = 0;
        r.endFrame = -1;
        panel->m_dAviFrameRate[ch] = kPerSecond;
    }
    panel->m_pPlayBackManager = player.get();
    panel->m_strAviFolder = out + "/";
    NullDialog dialog;
    dialog.m_pPanel = panel.get();
    dialog.m_nChannelCount = channels;
    const double cpuStart = OwnCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread thread(AviConvertThread, &dialog);
    thread.join();
    *cpu = OwnCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copies every record file of the hour, 1 MiB at a time; seconds taken, and
// in `cpu` the CPU seconds it used.
double CopyFiles(const std::string& from, const std::string& to, double* cpu)
{
    std::vector<char> buffer(1 << 20);
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const int in = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        const int outFd = ::open((to + "/" + entry.path().filename().string()).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        ssize_t got = 0;
        while (in >= 0 && outFd >= 0 && (got = ::read(in, buffer.data(), buffer.size())) > 0)
            (void)!::write(outFd, buffer.data(), static_cast<std::size_t>(got));
        if (in >= 0)
            ::close(in);
        if (outFd >= 0)
            ::close(outFd);
    }
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = ThreadCpuSeconds() - cpuStart;
    return taken;
}

// Empties the output folder and lets the disk take what was written before,
// so that neither measurement pays for the other's write-back.
void ClearFolder(const std::string& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::sync();
}

// The fastest export of the iterations, with the CPU it took.
struct BestExport {
    double seconds = 1e9;
    double cpu = 0;

    // Exports once into the emptied `out`; the iteration's time.
    double Run(HourStore& store, int channels, const std::string& out)
    {
        ClearFolder(out);
        double used = 0;
        const double taken = ExportHour(store, channels, out, &used);
        if (taken < seconds) {
            seconds = taken;
            cpu = used;
        }
        return taken;
    }
};

void BM_ExportChannelHour(benchmark::State& state)
{
    HourStore store(1, benchscenes::kPanning);
    const std::string out = store.Root() + "/out";
    const double mb = static_cast<double>(store.FileBytes()) / 1e6;
    BestExport best;
    double copyBest = 1e9;
    double copyCpu = 1e9;
    for (auto _ : state) {
        ClearFolder(out);
        double cpu = 0;
        copyBest = std::min(copyBest, CopyFiles(store.Day(), out, &cpu));
        copyCpu = std::min(copyCpu, cpu);
        state.SetIterationTime(best.Run(store, 1, out));
    }
    ClearFolder(out);
    state.counters["record_files"] = store.Files();
    state.counters["export_MB/s"] = mb / best.seconds;
    state.counters["copy_MB/s"] = mb / copyBest;
    state.counters["export/copy"] = copyBest / best.seconds;
    state.counters["export_cpu_s"] = best.cpu;
    state.counters["copy_cpu_s"] = copyCpu;
}
// Fastest of several: the machine is usually shared.
BENCHMARK(BM_ExportChannelHour)->Iterations(8)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ExportSixteenChannels(benchmark::State& state)
{
    HourStore store(16, benchscenes::kStill);
    const std::string out = store.Root() + "/out";
    BestExport best;
    for (auto _ : state)
        state.SetIterationTime(best.Run(store, 16, out));
    ClearFolder(out);
    state.counters["record_files"] = store.Files();
    state.counters["MB/s"] = static_cast<double>(store.FileBytes()) / 1e6 / best.seconds;
    state.counters["pictures/s"] = static_cast<double>(store.Pictures()) / best.seconds;
    state.counters["cpu_s"] = best.cpu;
}
BENCHMARK(BM_ExportSixteenChannels)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
