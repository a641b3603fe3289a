// Fuzz target for the day index, both players and the checker on a real
// recording: two channels recorded by the store's own write side (pictures
// four a second, sound every second, events, a caption and a watermark
// record, stopped in order, so the day index has its body).
//
// Input: one options byte, then patches (u32 offset, u8 length, the bytes)
// laid over the header area of one channel's record file followed by the
// day index (offsets wrap around the two). Options: bit 0 the channel, bits
// 1-3 the play speed, bit 4 cuts the day index to its header, bit 5 searches
// by event, bits 6-7 the play time. Each input starts from the recording as
// written; the store lives in memory (see FuzzStore.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/testing/FuzzReplay.h"
#include "platform/testing/TestSupport.h"
#include "store/CMasterORBManager.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/CVerifier.h"
#include "store/DayIndex.h"
#include "store/IDriveManager.h"
#include "store/OrbFormat.h"
#include "store/fuzz/FuzzStore.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"

namespace {

using platform::testing::MakeSystemTime;

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::pread(fd, bytes.data(), bytes.size(), 0);
        ::close(fd);
    }
    return bytes;
}

struct Recording {
    storefuzz::FuzzStore store;
    std::string folder;
    std::string files[2];
    std::string dayIndex;
    std::vector<std::uint8_t> pristine[2]; // the record files up to their last record
    std::vector<std::uint8_t> pristineIndex;
    std::unique_ptr<CMasterORBManager> master;
    std::unique_ptr<CPlayBackManager> local;
    std::unique_ptr<CNetworkPlayBackManager> net;

    Recording()
    {
        storetest::StoreEnvironment& env = store.Env();
        {
            storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
            const std::uint64_t start = FileTimeTicks(storetest::LocalTime(2024, 1, 15, 7, 5, 0));
            const std::uint64_t step = 250 * kTicksPerMillisecond;
            for (std::uint32_t seq = 0; seq < 360; ++seq) {
                const std::uint64_t t = start + seq * step;
                for (std::uint32_t ch = 0; ch < 2; ++ch) {
                    env.Clock().Set(FileTimeFromTicks(t + ch * 100 * kTicksPerMillisecond));
                    const std::uint8_t events = ch == 0 ? (seq >= 80 && seq < 100 ? 0x01 : 0)
                                                        : (seq >= 240 && seq < 248 ? 0x04 : 0);
                    const std::uint32_t size = 64 + (seq * 37) % 500;
                    driver.RecordPicture(ch, size, events, seq % 8 == 0 ? 0 : 1, [&](std::uint8_t* p) {
                        storetest::RecordedStore::FillPicture(p, size, ch, seq);
                    });
                }
                if (seq % 4 == 0) {
                    env.Clock().Set(FileTimeFromTicks(t + 10 * kTicksPerMillisecond));
                    driver.RecordSound(0, 1100, [](std::uint8_t* p) { std::memset(p, 0x80, 1100); });
                }
                if (seq == 40)
                    driver.RecordWatermark(0, 16, [](std::uint8_t* p) { std::memset(p, 1, 16); });
                if (seq == 120)
                    driver.RecordCaption(0, 9, 0, [](std::uint8_t* p) { std::memcpy(p, "caption 0", 9); });
            }
        }
        folder = env.Root('D') + "/ORBDATA/20240115/";
        files[0] = folder + "00-202401150705-0000.ORB";
        files[1] = folder + "01-202401150705-0000.ORB";
        dayIndex = folder + "ID_2024011523.IDX";
        for (int ch = 0; ch < 2; ++ch) {
            pristine[ch] = ReadAll(files[ch]);
            const auto* area = reinterpret_cast<const ORB_FILE_HEADER*>(pristine[ch].data());
            pristine[ch].resize(area->riff.size + 8);
        }
        pristineIndex = ReadAll(dayIndex);
        env.Clock().Set(2024, 1, 15, 9, 0, 0);
        master = std::make_unique<CMasterORBManager>();
        master->InitAddress();
        local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
        net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
    }

    // Writes `size` bytes over the start of `path` and sets its length to
    // `whole` (the file is made again when the checker deleted it).
    static void Restore(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::size_t whole)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0)
            return;
        (void)!::pwrite(fd, bytes, size, 0);
        (void)!::ftruncate(fd, static_cast<off_t>(whole));
        ::close(fd);
    }
};

std::uint32_t g_sink = 0;


constexpr std::uint32_t kIndexAt = ORB_DATA_START; // where the day index starts in the patched area

} // namespace

// The replay campaign starts from the recording as written, in each play
// mode, and from damages to the fields that matter most: picture times past
// the valid range, counts, a crash left in the header, and the day index's
// header and cells.
std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    using storefuzz::Patched;
    const std::uint32_t entry = 1114 + 18 * 100;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (std::uint8_t options : {0x00, 0x01, 0x06, 0x27, 0x30, 0x48, 0xC2})
        seeds.push_back({options});
    seeds.push_back(Patched<std::uint64_t>({0x06}, entry + 8, 0x8000000000000000));
    seeds.push_back(Patched<std::uint64_t>({0x00}, entry + 8, 0xFFFFFFFFFFFFFFFF));
    seeds.push_back(Patched<std::uint64_t>({0x20}, entry + 8, 0));
    seeds.push_back(Patched<std::uint32_t>(Patched<std::uint8_t>({0x20}, 116, 2), 1070 + 4, 0));
    seeds.push_back(Patched<std::uint32_t>({0x01}, 1094, ORB_MAX_VIDEO));
    seeds.push_back(Patched<std::uint8_t>({0x20}, entry + 16, 0x80));
    seeds.push_back(Patched<std::uint32_t>({0x20}, kIndexAt + DayIndexCellOffset(DAY_INDEX_ALL_ROW, 7), 0xFFFFFFFF));
    seeds.push_back(Patched<std::uint32_t>({0x21}, kIndexAt + DayIndexCellOffset(1, 24), 0x04));
    seeds.push_back(Patched<std::uint32_t>({0x20}, kIndexAt, 0xFFFFFFFF));
    seeds.push_back(Patched<std::uint32_t>({0x20}, kIndexAt + 4, 0));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    static Recording r;
    const std::uint8_t options = size > 0 ? input[0] : 0;
    const std::uint32_t ch = options & 1;

    // The recording as written, then the patches over one file's header
    // area and the day index (written into the files one by one: no copy of
    // the area per input).
    for (int c = 0; c < 2; ++c) {
        std::error_code error;
        const bool whole = std::filesystem::file_size(r.files[c], error) != ORB_FILE_SIZE;
        Recording::Restore(r.files[c], r.pristine[c].data(), whole ? r.pristine[c].size() : ORB_DATA_START,
                           ORB_FILE_SIZE);
    }
    Recording::Restore(r.dayIndex, r.pristineIndex.data(), r.pristineIndex.size(),
                       (options & 0x10) ? DAY_INDEX_HEADER_SIZE : r.pristineIndex.size());
    const int file = ::open(r.files[ch].c_str(), O_WRONLY | O_CLOEXEC);
    const int index = ::open(r.dayIndex.c_str(), O_WRONLY | O_CLOEXEC);
    storefuzz::ForEachPatch(input, size, 1, kIndexAt + r.pristineIndex.size(),
                            [&](std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
                                if (offset < kIndexAt) {
                                    const std::size_t inFile = std::min(n, kIndexAt - offset);
                                    (void)!::pwrite(file, bytes, inFile, static_cast<off_t>(offset));
                                    bytes += inFile;
                                    n -= inFile;
                                    offset = kIndexAt;
                                }
                                if (n > 0)
                                    (void)!::pwrite(index, bytes, n, static_cast<off_t>(offset - kIndexAt));
                            });
    ::close(file);
    ::close(index);
    // A day index cut to its header stays cut.
    if (options & 0x10)
        (void)!::truncate(r.dayIndex.c_str(), DAY_INDEX_HEADER_SIZE);

    const std::int32_t speeds[] = {PLAY_SPEED_FORWARD, PLAY_SPEED_FAST, PLAY_SPEED_QUICK,
                                   PLAY_SPEED_BACK,    PLAY_SPEED_BACK_FAST, PLAY_SPEED_STOP};
    const std::int32_t speed = speeds[((options >> 1) & 7) % 6];
    const int seconds[] = {10, 40, 70, 89};
    const int second = seconds[options >> 6];
    const SYSTEMTIME at = MakeSystemTime(2024, 1, 15, 7, 5 + second / 60, second % 60);
    storetest::TestClock& clock = r.store.Env().Clock();

    // The local player: the calendar from the day index, the hour's tables,
    // then pacing.
    CPlayBackManager& local = *r.local;
    {
        SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
        int days[31];
        local.SetSearchMode(0);
        if (options & 0x20) {
            local.GetIndexMonth(month, days, 0xFF);
            local.SetSearchMode(4);
        } else {
            local.GetMonth(month, days);
        }
        SYSTEMTIME day = MakeSystemTime(2024, 1, 15);
        local.BuildDate(day);
        int hours[24];
        local.GetDate(ch, day, hours);
        SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
        local.BuildSecond(ch, hour);
        local.SetPlayTime(ch, at);
        local.SetPlaySpeed(ch, speed);
        local.Play(ch);
        for (int step = 0; step < 6; ++step) {
            clock.AdvanceMs(400);
            if (local.Notify(ch) != KVSTATUS_SUCCESS)
                continue;
            const std::int32_t from = std::max(local.GetImageStart(ch), 0);
            const std::int32_t to = std::min(local.GetImageEnd(ch), from + 40);
            for (std::int32_t i = from; i < to; ++i) {
                std::uint8_t* data = nullptr;
                std::uint32_t length = 0;
                if (local.AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &length) == KVSTATUS_SUCCESS)
                    g_sink += storetest::TouchBytes(data, length);
            }
        }
        std::uint8_t record[TimedBlobEntry::kCapacity];
        std::uint32_t length = 0;
        if (local.GetCaption(ch, record, &length) == KVSTATUS_SUCCESS)
            g_sink += length;
        if (local.GetWM(ch, record, &length) == KVSTATUS_SUCCESS)
            g_sink += length;
        for (std::uint32_t entry : {0u, 50u, 89u}) {
            std::uint8_t* data = nullptr;
            std::uint32_t bytes = 0;
            if (local.AcquireSoundData(ch, entry, &data, &bytes) == KVSTATUS_SUCCESS)
                g_sink += storetest::TouchBytes(data, bytes);
        }
        int start[16];
        int end[16];
        SYSTEMTIME sync{};
        local.DecodeFrameSync(start, end, sync);
        local.CloseStop(ch);
    }

    // The network player as the server drives it.
    CNetworkPlayBackManager& net = *r.net;
    {
        SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
        bool flags[3600];
        net.GetDate(ch, st, flags);
        st.wHour = 7;
        net.GetHour(ch, st, flags);
        SYSTEMTIME when = at;
        net.SetPlayTime(ch, when);
        if (net.Play(ch) == KVSTATUS_SUCCESS) {
            int frame = static_cast<int>(net.GetImageStart(ch));
            for (int step = 0; step < 40; ++step, ++frame) {
                std::uint8_t* picture = nullptr;
                std::uint32_t length = 0;
                const KVSTATUS status = net.MoveToSuelPicture(ch, &frame, &picture, &length);
                if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
                    break;
                if (status == KVSTATUS_SUCCESS)
                    g_sink += storetest::TouchBytes(picture, length);
            }
        }
        net.SetPlaySpeed(ch, speed);
        clock.AdvanceMs(400);
        net.Notify(ch);
        net.CloseStop(ch);
    }

    // The checker, which may repair or delete the file and rebuild the day index.
    IDriveManager* drives = nullptr;
    r.master->GetDriveManager(&drives);
    storetest::MessageWindow window;
    CVerifier verifier(drives, &window, nullptr);
    verifier.Verify();
    return 0;
}
