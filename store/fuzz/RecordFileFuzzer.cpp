// Fuzz target for the record file readers: the input is a list of patches
// (u32 offset, u8 length, the bytes) laid over the header area of a sound
// record file of 200 pictures (the indexes, counts, times and the per-second
// table; the data area holds a fixed pattern). The network player, the local
// player in both table modes and the checker then open, search and play the
// file. The store lives in memory (see FuzzStore.h).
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

#include "platform/LocalTime.h"
#include "platform/testing/FuzzReplay.h"
#include "store/CMasterORBManager.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/CVerifier.h"
#include "store/IDriveManager.h"
#include "store/OrbFormat.h"
#include "store/fuzz/FuzzStore.h"

namespace {

struct Setup {
    storefuzz::FuzzStore store;
    std::string file;
    std::unique_ptr<CMasterORBManager> master;
    std::unique_ptr<CPlayBackManager> local;
    std::unique_ptr<CNetworkPlayBackManager> net;

    Setup()
    {
        const std::string folder = store.Env().Root('D') + "/ORBDATA/20240115";
        std::filesystem::create_directories(folder);
        file = folder + "/00-202401150700-0000.ORB";
        master = std::make_unique<CMasterORBManager>();
        master->InitAddress();
        local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
        net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
    }

    // The file at full length with a data area of a fixed pattern where the
    // 200 pictures lie (zeros after them); written again after the checker
    // deleted it.
    void MakeFile()
    {
        std::error_code error;
        if (std::filesystem::file_size(file, error) == ORB_FILE_SIZE)
            return;
        static const std::vector<std::uint8_t> data = [] {
            std::vector<std::uint8_t> bytes(ORB_DATA_START + 200'000);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 31);
            return bytes;
        }();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd >= 0) {
            (void)!::write(fd, data.data(), data.size());
            (void)!::ftruncate(fd, ORB_FILE_SIZE);
            ::close(fd);
        }
    }
};

// Where the bytes read go, so that reading them is not optimised away.
std::uint32_t g_sink = 0;


// A record file header as the writer leaves it: 200 pictures of 1,000 bytes
// four a second from 07:00:00, every eighth intra, closed in order.
std::vector<std::uint8_t> Template()
{
    std::vector<std::uint8_t> bytes(ORB_DATA_START, 0);
    auto* area = reinterpret_cast<ORB_FILE_HEADER*>(bytes.data());
    BuildOrbHeaderArea(area, 320, 240);
    const std::uint64_t start = FileTimeTicks(*platform::ToFileTime(SYSTEMTIME{2024, 1, 1, 15, 7, 0, 0, 0}));
    area->header.version = ORB_VERSION;
    std::memcpy(area->header.fileName, "00-202401150700-0000.ORB", 24);
    area->header.status = ORB_STATUS_FINALIZED;
    area->header.width = 320;
    area->header.height = 240;
    area->header.fourCC = FOURCC_KVVD;
    area->header.startTime = FileTimeFromTicks(start);
    area->header.lastTime = FileTimeFromTicks(start + 199 * 2'500'000);
    for (std::uint32_t i = 0; i < 200; ++i) {
        ORB_INDEX_ENTRY& e = area->videoEntries[i];
        e.offset = i * 1000;
        e.size = 1000;
        e.time = FileTimeFromTicks(start + i * 2'500'000ull);
        e.kind = i % 8 == 0 ? 0 : 1;
        area->seconds[i / 4].hasVideo = 1;
    }
    area->videoIndex.entriesInUse = 200;
    area->header.totalEntries = 200;
    area->riff.size = 200'000 + ORB_DATA_START - 4;
    return bytes;
}

} // namespace

// The replay campaign starts from the file as written and from damages to
// the fields the readers trust least: counts, entry offsets and sizes,
// picture times (zero and past the valid range), the header's times and the
// RIFF size.
std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    using storefuzz::Patched;
    const std::uint32_t entry = 1114 + 18 * 40;
    return {{},
            Patched<std::uint32_t>({}, 1094, ORB_MAX_VIDEO),
            Patched<std::uint32_t>({}, 1094, 201),
            Patched<std::uint32_t>({}, entry, ORB_FILE_SIZE - ORB_DATA_START - 10),
            Patched<std::uint32_t>({}, entry + 4, 0xFFFFFFF0),
            Patched<std::uint64_t>({}, entry + 8, 0),
            Patched<std::uint64_t>({}, entry + 8, 0x8000000000000000),
            Patched<std::uint64_t>(Patched<std::uint64_t>({}, 1114 + 8, 0xFFFFFFFFFFFFFFFF), entry + 8, 0x8000000000000000),
            Patched<std::uint64_t>({}, 126, 0x8000000000000000),
            Patched<std::uint64_t>({}, 118, 0),
            Patched<std::uint32_t>({}, 4, 0),
            Patched<std::uint8_t>({}, 116, 2),
            Patched<std::uint32_t>(Patched<std::uint32_t>({}, 541126, 3), 541146 + 4, 1000)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    static Setup setup;
    setup.MakeFile();
    static const std::vector<std::uint8_t> pristine = Template();
    // The header area as written, then the patches over it (written into the
    // file one by one: no copy of the area per input).
    const int fd = ::open(setup.file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    (void)!::pwrite(fd, pristine.data(), pristine.size(), 0);
    storefuzz::ForEachPatch(input, size, 0, ORB_DATA_START, [&](std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
        (void)!::pwrite(fd, bytes, n, static_cast<off_t>(offset));
    });
    ::close(fd);

    SYSTEMTIME hour{2024, 1, 0, 15, 7, 0, 0, 0};
    bool flags[3600];
    CNetworkPlayBackManager& net = *setup.net;
    net.GetDate(0, hour, flags);
    hour.wHour = 7;
    net.GetHour(0, hour, flags);
    SYSTEMTIME at{2024, 1, 0, 15, 7, 30, 0, 0};
    net.SetPlayTime(0, at);
    if (net.Play(0) == KVSTATUS_SUCCESS) {
        int frame = static_cast<int>(net.GetImageStart(0));
        for (int step = 0; step < 64; ++step, ++frame) {
            std::uint8_t* picture = nullptr;
            std::uint32_t length = 0;
            if (net.MoveToSuelPicture(0, &frame, &picture, &length) == KVSTATUS_SUCCESS)
                g_sink += storetest::TouchBytes(picture, length);
        }
    }
    net.CloseStop(0);

    CPlayBackManager& local = *setup.local;
    for (std::uint32_t mode : {0u, 1u}) {
        SYSTEMTIME day = hour;
        local.BuildDate(day);
        local.SetBuildSecondMode(mode);
        local.BuildSecond(0, hour);
        local.SetPlayTime(0, at);
        local.SetPlaySpeed(0, mode ? PLAY_SPEED_BACK : PLAY_SPEED_FAST);
        local.Play(0);
        for (int step = 0; step < 4; ++step) {
            setup.store.Env().Clock().AdvanceMs(300);
            if (local.Notify(0) != KVSTATUS_SUCCESS)
                continue;
            for (std::int32_t i = local.GetImageStart(0); i >= 0 && i < local.GetImageEnd(0); ++i) {
                std::uint8_t* data = nullptr;
                std::uint32_t length = 0;
                if (local.AcquirePicture(0, static_cast<std::uint32_t>(i), &data, &length) == KVSTATUS_SUCCESS)
                    g_sink += storetest::TouchBytes(data, length);
            }
        }
        int start[16];
        int end[16];
        SYSTEMTIME sync{};
        local.DecodeFrameSync(start, end, sync);
        local.CloseStop(0);
    }

    IDriveManager* drives = nullptr;
    setup.master->GetDriveManager(&drives);
    storetest::MessageWindow window;
    CVerifier verifier(drives, &window, nullptr);
    verifier.Verify();
    return 0;
}
