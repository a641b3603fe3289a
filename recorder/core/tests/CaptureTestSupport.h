#pragma once
// The recorder's engine recording from the simulated board into the real
// store, with the window's lamps and sounds recorded, a clock that runs in
// real time from a set local time, and the record files read back.
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FourCC.h"
#include "WmPattern.h"
#include "outside/capture/CDvrDriver.h"
#include "outside/decoder/CKV263Decoder.h"
#include "platform/Clock.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/tests/EngineTestSupport.h"
#include "store/DayIndex.h"
#include "store/OrbFormat.h"

namespace capturetest {

// Local time runs on from a set start at the real pace and can be moved;
// monotonic time is the real one, or stands still from FreezeMonotonic on
// and moves only by AdvanceMonotonic.
class RunningClock : public platform::Clock {
public:
    explicit RunningClock(FILETIME start) { SetLocal(start); }
    FILETIME LocalNow() override
    {
        return FileTimeFromTicks(m_offset.load() + ElapsedMs() * kTicksPerMillisecond);
    }
    std::uint64_t MonotonicMs() override
    {
        const std::uint64_t frozen = m_frozenMs.load();
        return frozen ? frozen : 1'000'000 + ElapsedMs();
    }
    void FreezeMonotonic() { m_frozenMs = 1'000'000 + ElapsedMs(); }
    void AdvanceMonotonic(std::uint64_t ms) { m_frozenMs += ms; }
    void SetLocal(FILETIME now) { m_offset = FileTimeTicks(now) - ElapsedMs() * kTicksPerMillisecond; }

private:
    std::uint64_t ElapsedMs() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_origin).count());
    }
    const std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> m_offset{0};
    std::atomic<std::uint64_t> m_frozenMs{0};
};

// The window's lamps, marks, buttons and sounds, recorded.
class FakeRecordingWindow : public IRecordingWindow, public IAlarmSounds {
public:
    void SetChannelLamp(int channel, int image) override
    {
        std::lock_guard lock(m_mutex);
        lamp[channel] = image;
        ++lampChanges[channel];
    }
    void SetRecordingLamp(int image) override { recordingLamp = image; }
    void SetStorageFailure(bool failed) override { storageFailure = failed; }
    void SetManualRecordButton(int channel, bool on) override
    {
        std::lock_guard lock(m_mutex);
        manualButton[channel] = on;
        ++manualButtonChanges[channel];
    }
    void PlayResource(int waveId, bool wait) override
    {
        std::lock_guard lock(m_mutex);
        sounds.push_back(waveId);
        waited = waited || wait;
    }
    void PlayFile(const std::string& path, bool wait) override
    {
        std::lock_guard lock(m_mutex);
        files.push_back(path);
        waited = waited || wait;
    }
    int Lamp(int channel)
    {
        std::lock_guard lock(m_mutex);
        return lamp[channel];
    }
    int SoundCount(int waveId)
    {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (int id : sounds)
            count += id == waveId ? 1 : 0;
        return count;
    }
    bool Manual(int channel)
    {
        std::lock_guard lock(m_mutex);
        return manualButton[channel];
    }

    std::mutex m_mutex;
    int lamp[kChannelCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int lampChanges[kChannelCount] = {};
    bool manualButton[kChannelCount] = {};
    int manualButtonChanges[kChannelCount] = {};
    std::vector<int> sounds;
    std::vector<std::string> files;
    bool waited = false;
    std::atomic<int> recordingLamp{-1};
    std::atomic<bool> storageFailure{false};
};

// The network manager with every network picture recorded (channel, type,
// size, monotonic time) before it goes into the live-picture table.
class RecordingNetManager : public CNetManager {
public:
    struct Sent {
        int channel;
        int type;
        std::uint32_t size;
        std::uint64_t ms;
        bool stored;
    };
    bool SendNetworkFrame(int channel, const std::uint8_t* data, std::uint32_t size, int type) override
    {
        const bool stored = CNetManager::SendNetworkFrame(channel, data, size, type);
        std::lock_guard lock(m_mutex);
        m_sent.push_back({channel, type, size, platform::CurrentClock().MonotonicMs(), stored});
        return stored;
    }
    std::vector<Sent> SentTo(int channel)
    {
        std::lock_guard lock(m_mutex);
        std::vector<Sent> sent;
        for (const Sent& s : m_sent)
            if (s.channel == channel)
                sent.push_back(s);
        return sent;
    }

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

class CaptureFactory : public enginetest::RecordingFactory {
public:
    std::unique_ptr<CNetManager> MakeNetManager() override { return std::make_unique<RecordingNetManager>(); }
};

// One record file read back.
struct RecordFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    const ORB_FILE_HEADER& Header() const { return *reinterpret_cast<const ORB_FILE_HEADER*>(bytes.data()); }
    std::vector<ORB_INDEX_ENTRY> Pictures() const
    {
        const auto& h = Header();
        return {h.videoEntries, h.videoEntries + h.videoIndex.entriesInUse};
    }
    std::vector<ORB_INDEX_ENTRY> Captions() const
    {
        const auto& h = Header();
        return {h.captionEntries, h.captionEntries + h.captionIndex.entriesInUse};
    }
    std::vector<ORB_INDEX_ENTRY> Watermarks() const
    {
        const auto& h = Header();
        return {h.watermarkEntries, h.watermarkEntries + h.watermarkIndex.entriesInUse};
    }
    const std::uint8_t* Data(const ORB_INDEX_ENTRY& entry) const { return bytes.data() + ORB_DATA_START + entry.offset; }
};

// Decodes every picture of the file in order: each one decodes, the first is
// intra, and the watermark check holds after every intra picture.
// `check` sees each decoded picture (Y, Cb, Cr).
inline void ExpectDecodes(const RecordFile& file, std::uint32_t width, std::uint32_t height,
                          const std::function<void(std::size_t, const std::vector<std::uint8_t>&)>& check = {})
{
    CKV263Decoder decoder;
    ASSERT_NE(decoder.Setup(width, height), 0);
    decoder.SetColorFormat(FOURCC_YV12, 2);
    std::vector<std::uint8_t> out(width * height * 3 / 2);
    const auto pictures = file.Pictures();
    ASSERT_FALSE(pictures.empty()) << file.name;
    EXPECT_EQ(pictures.front().kind, 0) << file.name;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::uint8_t type = 9;
        ASSERT_NE(decoder.Decompress(&type, file.Data(pictures[i]), pictures[i].size, out.data(),
                                     static_cast<std::uint32_t>(out.size())),
                  0)
            << file.name << " picture " << i;
        EXPECT_EQ(type, pictures[i].kind) << file.name << " picture " << i;
        if (type == 0) {
            EXPECT_TRUE(decoder.ReturnWmResult()) << file.name << " picture " << i;
        }
        if (check)
            check(i, out);
    }
}

// The whole seconds (of the entries' local times) from the first whole second
// to the last one before the final picture's (partial seconds at the ends left
// out): the first such second, and the pictures in each.
struct SecondCounts {
    std::uint64_t firstSecond = 0; // FILETIME ticks / kTicksPerSecond
    std::vector<int> counts;
};
inline SecondCounts PicturesBySecond(const std::vector<ORB_INDEX_ENTRY>& entries)
{
    SecondCounts result;
    if (entries.size() < 2)
        return result;
    const std::uint64_t first = FileTimeTicks(entries.front().time) / kTicksPerSecond + 1;
    const std::uint64_t last = FileTimeTicks(entries.back().time) / kTicksPerSecond;
    result.firstSecond = first;
    for (std::uint64_t second = first; second < last; ++second) {
        int count = 0;
        for (const auto& entry : entries)
            count += FileTimeTicks(entry.time) / kTicksPerSecond == second ? 1 : 0;
        result.counts.push_back(count);
    }
    return result;
}
inline std::vector<int> PicturesPerSecond(const std::vector<ORB_INDEX_ENTRY>& entries)
{
    return PicturesBySecond(entries).counts;
}

// The allowed rates of one second: one rate, or two when it changed within it.
struct RateRange {
    int low, high;
};

// The rates hold on average, and in most seconds to one picture (a machine
// shared with other work may starve a second now and then). `rateOf` gives
// second i's allowed rates.
inline void ExpectRates(const std::vector<int>& perSecond, const std::function<RateRange(std::size_t)>& rateOf,
                        const std::string& what)
{
    ASSERT_FALSE(perSecond.empty()) << what;
    std::string counts;
    double sum = 0, expected = 0;
    int within = 0;
    for (std::size_t i = 0; i < perSecond.size(); ++i) {
        const RateRange rate = rateOf(i);
        const int count = perSecond[i];
        counts += std::to_string(count) + (rate.low == rate.high ? "/" + std::to_string(rate.low)
                                                                 : "/" + std::to_string(rate.low) + "-" +
                                                                       std::to_string(rate.high)) + " ";
        sum += count;
        expected += (rate.low + rate.high) / 2.0;
        within += count >= rate.low - 1 && count <= rate.high + 1 ? 1 : 0;
    }
    const double seconds = static_cast<double>(perSecond.size());
    EXPECT_NEAR(sum / seconds, expected / seconds, 1.0) << what << ": " << counts;
    EXPECT_GE(within * 5, static_cast<int>(perSecond.size()) * 4) << what << ": " << counts;
}
inline void ExpectRate(const std::vector<int>& perSecond, int rate, const std::string& what)
{
    ExpectRates(perSecond, [rate](std::size_t) { return RateRange{rate, rate}; }, what);
}

// Caption, watermark and an intra picture open the file, in that order.
inline void ExpectFileStart(const RecordFile& file, std::uint8_t requests, std::uint8_t events)
{
    const auto captions = file.Captions();
    const auto marks = file.Watermarks();
    const auto pictures = file.Pictures();
    ASSERT_FALSE(captions.empty()) << file.name;
    ASSERT_FALSE(marks.empty()) << file.name;
    ASSERT_FALSE(pictures.empty()) << file.name;
    EXPECT_EQ(captions.front().offset, 0u) << file.name;
    EXPECT_EQ(captions.front().events, requests) << file.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data(captions.front())), captions.front().size), "Place");
    EXPECT_EQ(marks.front().offset, captions.front().offset + captions.front().size) << file.name;
    EXPECT_EQ(marks.front().size, 6920u);
    EXPECT_EQ(marks.front().events, requests);
    EXPECT_EQ(file.Data(marks.front())[0], 1);
    EXPECT_EQ(file.Data(marks.front())[1], 0);
    EXPECT_EQ(std::memcmp(file.Data(marks.front()) + 2, kBuiltInWmPattern, sizeof(WmMask)), 0);
    EXPECT_EQ(pictures.front().offset, marks.front().offset + marks.front().size) << file.name;
    EXPECT_EQ(pictures.front().kind, 0) << file.name;
    EXPECT_EQ(pictures.front().events, events) << file.name;
}

// The engine over a temporary installation with drive "C", started with the
// channels, requests and Store FPS given, and recording.
class CaptureRig {
public:
    explicit CaptureRig(FILETIME start = storetest::LocalTime(2026, 3, 14, 10, 20, 0),
                        std::uint64_t capacity = 64ull << 30)
        : m_rig("C"), clock(start)
    {
        if (capacity != (64ull << 30))
            m_rig.env.store.Space().SetCapacity('C', capacity);
        platform::SetClockForTesting(&clock);
    }
    ~CaptureRig()
    {
        StopResetTimer();
        m_rig.engine.reset();
        platform::SetClockForTesting(nullptr);
    }

    // Settings, then the engine's start and the recording start.
    // `settings` writes further keys before the start.
    bool Start(std::uint32_t channelMask, const std::uint8_t (&modes)[kChannelCount],
               const std::int32_t (&storeFps)[kChannelCount], std::uint32_t overwrite = 1,
               const std::function<void(enginetest::EngineRig&)>& settings = {})
    {
        // The engine's own alarm sounds, or the recorded ones.
        IAlarmSounds* sounds = engineSounds ? nullptr : &window;
        std::uint32_t channels[kChannelCount] = {};
        for (int ch = 0; ch < kChannelCount; ++ch)
            channels[ch] = (channelMask >> ch) & 1u;
        m_rig.NewSettings();
        m_rig.SetValue("Driver", "Channel", channels);
        m_rig.SetValue("RECORD", "RECORD MODE", modes);
        m_rig.SetValue("Store", "Store FPS", storeFps);
        m_rig.SetValue("Store", "Overwrite", static_cast<std::int32_t>(overwrite));
        if (settings)
            settings(m_rig);
        m_rig.engine = std::make_unique<CVornManager>(EngineHost{&m_rig.timers, &m_rig.window, &m_rig.progress,
                                                                 &m_rig.progress, nullptr, &factory, &window,
                                                                 sounds});
        if (!m_rig.engine->Initialize(true))
            return false;
        engine = m_rig.engine.get();
        engine->StartRecording();
        StartResetTimer();
        return true;
    }

    CDvrDriver& Board() { return *engine->GetDeviceLayer()->CaptureBoard(); }
    RecordingNetManager& Net() { return static_cast<RecordingNetManager&>(*engine->GetNetManager()); }
    CCaptureEngine& Capture() { return *engine->GetCaptureEngine(); }
    CPosixEncodeThread& Encode(int channel) { return *Capture().GetEncodeThread(channel); }
    storetest::StoreEnvironment& Store() { return m_rig.env.store; }
    void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Waits (at most `deadlineMs`) until `done` holds.
    template <class Done>
    bool WaitFor(Done done, int deadlineMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Sleep(5);
        }
        return true;
    }

    // Stops the threads (the engine stays), so that the files can be read.
    void StopThreads()
    {
        StopResetTimer();
        Capture().StopAll();
    }
    // Deletes the engine: every record file is closed.
    void End()
    {
        StopResetTimer();
        m_rig.engine.reset();
        engine = nullptr;
    }

    // The channel's record files in name order, over every day folder.
    std::vector<RecordFile> Files(int channel)
    {
        std::vector<RecordFile> files;
        const std::filesystem::path root = m_rig.env.store.Root('C') + "/ORBDATA";
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::exists(root))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file() && entry.path().extension() == ".ORB" &&
                    std::stoi(entry.path().filename().string().substr(0, 2)) == channel)
                    paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end(),
                  [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
        for (const auto& path : paths)
            files.push_back({path.parent_path().filename().string() + "/" + path.filename().string(),
                             storetest::ReadFile(path.string())});
        return files;
    }
    // A day index cell (channel row, hour).
    std::uint32_t DayIndexCell(const std::string& day, int row, int hour)
    {
        const auto bytes = storetest::ReadFile(m_rig.env.store.Root('C') + "/ORBDATA/" + day + "/ID_" + day + "23.IDX");
        return storetest::At<std::uint32_t>(bytes, DayIndexCellOffset(row, hour));
    }

    RunningClock& Clock() { return clock; }

private:
    // The allocator's one-second reset, as the window's timer runs it.
    void StartResetTimer()
    {
        m_resetRun = true;
        m_reset = std::thread([this] {
            while (m_resetRun) {
                for (int i = 0; i < 100 && m_resetRun; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (m_resetRun)
                    CFrameRateAllocator::Instance()->ResetSecond();
            }
        });
    }
    void StopResetTimer()
    {
        m_resetRun = false;
        if (m_reset.joinable())
            m_reset.join();
    }

    enginetest::EngineRig m_rig;

public:
    CaptureFactory factory;
    // True: the engine plays its alarm sounds itself (CAlarmSound).
    bool engineSounds = false;
    RunningClock clock;
    FakeRecordingWindow window;
    CVornManager* engine = nullptr;

private:
    std::atomic<bool> m_resetRun{false};
    std::thread m_reset;
};

} // namespace capturetest
