// Record files are untrusted (backups, copies, a disk that lies): damage the
// files of a recorded store at random, many thousand times with a fixed seed,
// and open, search and play each through both playback managers and the
// checker. Nothing may crash, and every picture handed out must lie inside
// its file's mapping (each is read whole; the sanitizers watch the rest).
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/CVerifier.h"
#include "store/DayIndex.h"
#include "store/IDriveManager.h"
#include "store/IVerifierWindow.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::RecordedStore;

// Together with the fixed seed this makes a run repeatable: a failure in a given round comes back
// in the same round as long as the sequence of random draws is unchanged.
constexpr int kRounds = 3000;

// Discards the checker's texts and only counts them; the count shows at the end that the checker
// had something to report.
class SilentWindow : public IVerifierWindow {
public:
    void SetItemState(std::uint32_t, std::uint32_t) override {}
    void SetProgress(std::uint32_t) override {}
    void Clear() override {}
    void AddMessage(const char*, ...) override { ++messages; }
    int messages = 0;
};

// A file of the store with a pristine copy to restore it from.
struct Target {
    std::string path;
    std::string pristine;
    // The value 99 marks the day index, which belongs to no single channel; the rounds treat that
    // target differently.
    std::uint32_t channel;
};

// Draws every choice of the first test from one generator. Adding or removing a single draw shifts
// everything after it, so the rounds that follow then see different damage.
class Damage {
public:
    explicit Damage(std::uint32_t seed) : m_random(seed) {}

    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero.
    std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(m_random() % n); }

    // A value a damaged field might hold: edges of its range, or noise.
    std::uint32_t Value(std::uint32_t capacity)
    {
        // Eight of the nine cases aim at the places where range checks go wrong; for a capacity of
        // 100 they include 99, 100 and 101. The values near 0xFFFFFFFF make a sum such as offset
        // plus size wrap around in 32 bits.
        switch (Below(9)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return capacity - 1;
        case 3: return capacity;
        case 4: return capacity + 1;
        case 5: return 0xFFFFFFFF;
        case 6: return 0x80000000;
        case 7: return 0xFFFFFFFF - Below(1000);
        default: return static_cast<std::uint32_t>(m_random());
        }
    }

    std::uint64_t Time(std::uint64_t near)
    {
        // Two draws in five take the default and stay close to the recording, so the readers also
        // meet times that look plausible but are out of order.
        switch (Below(5)) {
        case 0: return 0;
        case 1: return ~std::uint64_t{0} - Below(10);
        case 2: return (std::uint64_t{m_random()} << 32) | m_random();
        // Moves the time by -3600 to 3599 seconds; from 07:07:00 that spans 06:07:00 to 08:06:59.
        default: return near + (static_cast<std::int64_t>(Below(7200)) - 3600) * kTicksPerSecond;
        }
    }

    void Write(int fd, std::uint64_t offset, const void* data, std::size_t size)
    {
        // A failed ASSERT leaves only this function: the failure is recorded and the caller
        // carries on with its next damage.
        ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    }

    // One to eight damages of the header area of the file open at `fd`.
    void Apply(int fd, std::uint64_t near)
    {
        // Damages may hit the same bytes, in which case the later one wins. A new kind of damage
        // has to stay below ORB_DATA_START, because restoreHeader puts back only that part of a
        // file that kept its size.
        const std::uint32_t n = 1 + Below(8);
        for (std::uint32_t k = 0; k < n; ++k) {
            switch (Below(8)) {
            case 0: { // a count
                // Runs parallel to the capacities below, so one index picks a table's count field
                // together with its limit. In all four tables the first entry lies 20 bytes after
                // the count, for example 1094 and 1114.
                const std::uint32_t offsets[] = {1094, 541126, 701158, 702990};
                const std::uint32_t capacities[] = {ORB_MAX_VIDEO, ORB_MAX_AUDIO, ORB_MAX_CAPTION, ORB_MAX_WATERMARK};
                const std::uint32_t which = Below(4);
                const std::uint32_t v = Value(capacities[which]);
                Write(fd, offsets[which], &v, 4);
                break;
            }
            case 1: { // an index entry's offset or size
                const bool audio = Below(4) == 0;
                // Video entries take 18 bytes and audio entries 16, so video entry 10 starts at
                // 1114 + 180 = 1294. One draw in four goes to audio.
                const std::uint64_t entry = audio ? 541146 + 16ull * Below(200) : 1114 + 18ull * Below(1500);
                // The reference value is the size of the data area, so the edge cases fall right
                // at, before and behind its end.
                const std::uint32_t v = Value(ORB_FILE_SIZE - ORB_DATA_START);
                // Hits the first or the second 4-byte field of the entry, leaving its partner
                // intact, so the two no longer fit together.
                Write(fd, entry + 4 * Below(2), &v, 4);
                break;
            }
            case 2: { // an entry's time, kind or events
                const std::uint64_t bases[] = {1114, 541146, 701178, 703010};
                const std::uint64_t sizes[] = {18, 16, 18, 18};
                const std::uint32_t which = Below(4);
                // Uses the first 1500 entries of the two large tables but only the first 10 of the
                // other two.
                const std::uint64_t entry = bases[which] + sizes[which] * Below(which < 2 ? 1500 : 10);
                const std::uint64_t t = Time(near);
                Write(fd, entry + 8, &t, 8);
                // Audio entries end after the time; writing at +16 there would change the next
                // entry instead.
                if (which != 1) {
                    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(m_random()), static_cast<std::uint8_t>(Below(3))};
                    Write(fd, entry + 16, bytes, 2);
                }
                break;
            }
            case 3: { // the per-second table
                const std::uint8_t b = static_cast<std::uint8_t>(m_random());
                // The table has 3600 entries of 6 bytes, and only the first byte of one of them is
                // changed.
                Write(fd, 704814 + 6ull * Below(3600), &b, 1);
                break;
            }
            case 4: { // the header's times
                const std::uint64_t t = Time(near);
                // Two 8-byte times lie side by side at 118 and 126; changing one can put the end
                // before the start.
                Write(fd, Below(2) ? 118 : 126, &t, 8);
                break;
            }
            case 5: { // version, RIFF size, status, size, FourCC
                const std::uint32_t offsets[] = {40, 4, 116, 138, 142, 146, 1070 + 4};
                const std::uint32_t v = Value(Below(2) ? 336 : ORB_FILE_SIZE);
                // Writes the whole field or just its first byte, so a field can also end up as a
                // mixture of its old and new value.
                Write(fd, offsets[Below(7)], &v, Below(2) ? 4 : 1);
                break;
            }
            case 6: { // the name
                char name[64];
                for (char& c : name)
                    c = static_cast<char>(m_random());
                // Replaces 0 to 64 bytes with noise, so the name may lose its terminator, and a
                // reader has to stop at the end of the field by itself.
                Write(fd, 44, name, Below(65));
                break;
            }
            default: { // anywhere in the header area
                const std::uint32_t v = static_cast<std::uint32_t>(m_random());
                // The start is kept more than 4 bytes before the data area, so even the longest
                // write stays inside the header area.
                Write(fd, Below(ORB_DATA_START - 4), &v, 1 + Below(4));
                break;
            }
            }
        }
    }

private:
    std::mt19937 m_random;
};

// Each round picks one file, brings it back to its pristine state, damages it and then runs it
// through the local manager, the network manager and, every fourth round, the checker. Most calls
// have their status ignored on purpose: refusing a damaged file is a correct answer, and the test
// is about surviving it.
TEST(StoreUntrustedFileTest, RandomlyDamagedFilesNeverCrashAReader)
{
    auto store = std::make_unique<RecordedStore>();
    const std::string dayFolder = store->Env().Root('D') + "/ORBDATA/20240115/";
    const std::string copies = store->Env().Folder() + "/pristine/";
    std::filesystem::create_directories(copies);
    std::vector<Target> targets = {{dayFolder + "00-202401150705-0000.ORB", "", 0},
                                   {dayFolder + "00-202401150709-0001.ORB", "", 0},
                                   {dayFolder + "01-202401150705-0000.ORB", "", 1},
                                   {dayFolder + "ID_2024011523.IDX", "", 99}};
    for (Target& t : targets) {
        t.pristine = copies + std::filesystem::path(t.path).filename().string();
        // The copies must be made before the first round, while the files are still as recorded.
        std::filesystem::copy_file(t.path, t.pristine);
    }
    const auto restore = [](const Target& t) {
        std::filesystem::copy_file(t.pristine, t.path, std::filesystem::copy_options::overwrite_existing);
    };
    const auto restoreHeader = [&](const Target& t) {
        // A file that the checker deleted or a round cut short needs the full copy. Otherwise the
        // header area is enough, because Apply changes nothing beyond it, and the large data area
        // need not be copied.
        if (!std::filesystem::exists(t.path) || std::filesystem::file_size(t.path) != ORB_FILE_SIZE) {
            restore(t);
            return;
        }
        // Static so that the buffer is allocated once and reused by later rounds.
        static std::vector<char> area(ORB_DATA_START);
        const int from = ::open(t.pristine.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        ASSERT_EQ(::pread(from, area.data(), area.size(), 0), static_cast<ssize_t>(area.size()));
        ASSERT_EQ(::pwrite(to, area.data(), area.size(), 0), static_cast<ssize_t>(area.size()));
        ::close(from);
        ::close(to);
    };

    // Both managers live through all the rounds, so anything one damaged file leaves behind in
    // them meets the next file.
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &store->Master());
    auto net = std::make_unique<CNetworkPlayBackManager>(&store->Master(), 0x40000000);
    IDriveManager* drives = nullptr;
    store->Master().GetDriveManager(&drives);
    SilentWindow window;
    Damage damage(20240115);
    // Lies between the start times of channel 0's two files, 07:05 and 07:09, so nearby times can
    // fall into either.
    const std::uint64_t near = FileTimeTicks(storetest::LocalTime(2024, 1, 15, 7, 7, 0));
    // Collects what is read from the pictures and sounds; the check at the end needs the sum,
    // which keeps the reads from being optimised away.
    std::uint64_t sink = 0;

    for (int round = 0; round < kRounds; ++round) {
        // Adds the round number to any failure message, including those raised inside the helpers.
        SCOPED_TRACE(round);
        Target& target = targets[damage.Below(static_cast<std::uint32_t>(targets.size()))];
        if (target.channel == 99) {
            // The index is copied back whole, because its damage can fall anywhere in the file and
            // can shorten it.
            restore(target);
            const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t v = damage.Value(0xFFFF);
                // The offset stops short of the last 4 bytes, so the write cannot make the file
                // longer.
                ASSERT_EQ(::pwrite(fd, &v, 4, damage.Below(DAY_INDEX_FILE_SIZE - 4)), 4);
            }
            if (damage.Below(4) == 0) {
                // One index in four is cut to a random length, possibly 0, so readers cannot count
                // on the full size.
                ASSERT_EQ(::ftruncate(fd, damage.Below(DAY_INDEX_FILE_SIZE)), 0);
            }
            ::close(fd);
        } else {
            restoreHeader(target);
            const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            damage.Apply(fd, near);
            // About one record file in fifty is also truncated. The changed size makes
            // restoreHeader copy the whole file when it is next picked.
            if (damage.Below(50) == 0) {
                ASSERT_EQ(::ftruncate(fd, damage.Below(ORB_FILE_SIZE)), 0);
            }
            ::close(fd);
        }
        // With the index as target, channel 0 is played, since the index is used by the day and
        // not by one channel.
        const std::uint32_t ch = target.channel == 99 ? 0 : target.channel;
        const std::int32_t speeds[] = {PLAY_SPEED_FORWARD, PLAY_SPEED_FAST, PLAY_SPEED_QUICK, PLAY_SPEED_BACK,
                                       PLAY_SPEED_BACK_FAST, PLAY_SPEED_STOP};
        // Falls between 07:00:00 and 07:14:59, so play is also asked to start before the first
        // recording at 07:05.
        const SYSTEMTIME at = MakeSystemTime(2024, 1, 15, 7, static_cast<int>(damage.Below(15)),
                                             static_cast<int>(damage.Below(60)));

        // The local manager: calendar, tables in one of three modes, pacing.
        {
            SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
            int days[31];
            // The manager is reused, so the search mode left by the previous round has to be set
            // back first.
            local->SetSearchMode(0);
            if (damage.Below(3) == 0) {
                local->GetIndexMonth(month, days, 0x01 | 0x02);
                local->SetSearchMode(4);
            } else {
                local->GetMonth(month, days);
            }
            SYSTEMTIME day = MakeSystemTime(2024, 1, 15, 7);
            local->BuildDate(day);
            local->SetBuildSecondMode(damage.Below(2));
            SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
            local->BuildSecond(ch, hour);
            // Samples the table in steps of 97 seconds; as this is no multiple of 60, the samples
            // land on changing seconds of the minute: 0, 37, 14 and so on.
            for (int s = 0; s < kPlaybackSeconds; s += 97)
                sink += local->IsSecondDataValid(ch, static_cast<std::uint32_t>(s)) +
                        static_cast<std::uint32_t>(local->GetNearIFrmaeInSecond(static_cast<std::uint8_t>(ch), s));
            local->SetPlayTime(ch, at);
            local->SetPlaySpeed(ch, speeds[damage.Below(6)]);
            local->Play(ch);
            for (int step = 0; step < 6; ++step) {
                // Moves the clock by 0 to 2999 ms, so the pacing sees anything from no elapsed
                // time to a long gap.
                store->Env().Clock().AdvanceMs(damage.Below(3000));
                if (local->Notify(ch) != KVSTATUS_SUCCESS)
                    continue;
                // The start may be negative, so it is raised to 0, and at most 50 pictures are
                // read per step. If the end lies at or before the start, the loop does not run.
                const std::int32_t from = std::max(local->GetImageStart(ch), 0);
                const std::int32_t to = std::min(local->GetImageEnd(ch), from + 50);
                for (std::int32_t i = from; i < to; ++i) {
                    std::uint8_t* data = nullptr;
                    std::uint32_t size = 0;
                    if (local->AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &size) == KVSTATUS_SUCCESS)
                        sink += storetest::TouchBytes(data, size);
                }
            }
            // Serves both the caption and the watermark call. Neither is passed the buffer's size
            // as an argument, so a damaged length must be held to kCapacity by the callee.
            std::uint8_t record[TimedBlobEntry::kCapacity];
            std::uint32_t length = 0;
            if (local->GetCaption(ch, record, &length) == KVSTATUS_SUCCESS)
                sink += length;
            if (local->GetWM(ch, record, &length) == KVSTATUS_SUCCESS)
                sink += length;
            for (std::uint32_t a = 0; a < 3; ++a) {
                std::uint8_t* data = nullptr;
                std::uint32_t size = 0;
                // The entry number is itself taken from the edge values, so numbers at and beyond
                // ORB_MAX_AUDIO are requested too.
                const std::uint32_t entry = damage.Value(ORB_MAX_AUDIO);
                if (local->AcquireSoundData(ch, entry, &data, &size) == KVSTATUS_SUCCESS)
                    sink += storetest::TouchBytes(data, size);
            }
            // The cast turns 0xFFFFFFFF into -1 and 0x80000000 into the lowest int, so negative
            // picture numbers are covered as well.
            int frame = static_cast<int>(damage.Value(ORB_MAX_VIDEO));
            std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            SYSTEMTIME when = at;
            if (local->MoveToSuelPicture(ch, frame, &data, &size, when) == KVSTATUS_SUCCESS)
                sink += storetest::TouchBytes(data, size);
            int start[16];
            int end[16];
            SYSTEMTIME sync{};
            local->DecodeFrameSync(start, end, sync);
            // Ends play before the other manager and the checker turn to the same file.
            local->CloseStop(ch);
        }

        // The network manager as the server drives it.
        {
            SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
            bool flags[kPlaybackSeconds];
            net->GetDate(ch, st, flags);
            st.wHour = 7;
            net->GetHour(ch, st, flags);
            SYSTEMTIME when = at;
            net->SetPlayTime(ch, when);
            if (net->Play(ch) == KVSTATUS_SUCCESS) {
                int frame = static_cast<int>(net->GetImageStart(ch));
                for (int step = 0; step < 40; ++step, ++frame) {
                    std::uint8_t* picture = nullptr;
                    std::uint32_t size = 0;
                    // The picture number goes in by pointer, so the manager may move it; the loop
                    // then counts on from wherever it ended up.
                    const KVSTATUS status = net->MoveToSuelPicture(ch, &frame, &picture, &size);
                    // Only this status ends the loop. After another failure the next picture is
                    // tried, and the two calls below still run for the one that failed.
                    if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
                        break;
                    if (status == KVSTATUS_SUCCESS)
                        sink += storetest::TouchBytes(picture, size);
                    SYSTEMTIME t{};
                    net->GetPlayTime(ch, static_cast<std::uint32_t>(frame), t);
                    sink += static_cast<std::uint32_t>(net->IsIFrame(ch, frame));
                }
            }
            net->SetPlaySpeed(ch, speeds[damage.Below(6)]);
            net->Notify(ch);
            int start[16];
            int end[16];
            SYSTEMTIME sync{};
            net->DecodeFrameSync(start, end, sync);
            net->CloseStop(ch);
        }

        // The checker, which may repair the file or delete it.
        if (round % 4 == 0) {
            CVerifier verifier(drives, &window, nullptr);
            verifier.Verify();
            // All the targets are looked at, not just this round's, because the checker walks the
            // store and may have deleted any of them; a missing file would make a later open fail.
            for (const Target& t : targets)
                if (!std::filesystem::exists(t.path))
                    restore(t);
        }
    }
    // Guards against a run that tested nothing: the checker must have reported something and some
    // bytes must have been read.
    EXPECT_GT(window.messages, 0);
    EXPECT_NE(sink, 0u);
}

// Picture times a damaged index may hold: 0 (no time), the first value past
// the valid range and the last. The pacing of either play direction measures
// the distance to each picture's time; neither may overflow (the sanitizers
// watch), and a picture with no valid time is shown when its turn comes,
// so that play passes it and reaches the end of the file in both directions.
TEST(StoreUntrustedFileTest, PictureTimesOutOfRangePlayInBothDirections)
{
    storetest::StoreEnvironment env("D");
    {
        // The inner scope destroys the recorder before the file is altered and opened for play.
        storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
        for (int seq = 0; seq < 40; ++seq) {
            // Four pictures a second: number 21 is stamped 5 s 250 ms, and the last, 39, is
            // stamped 9 s 750 ms.
            env.Clock().Set(storetest::LocalTime(2024, 1, 15, 7, 5, seq / 4, (seq % 4) * 250));
            driver.RecordPicture(0, 100, 0, seq % 8 == 0 ? 0 : 1, [&](std::uint8_t* p) {
                RecordedStore::FillPicture(p, 100, 0, static_cast<std::uint32_t>(seq));
            });
        }
    }
    const std::string file = env.Root('D') + "/ORBDATA/20240115/00-202401150705-0000.ORB";
    // Moves the clock well past the recorded hour before play starts.
    env.Clock().Set(2024, 1, 15, 9, 0, 0);
    auto master = std::make_unique<CMasterORBManager>();
    master->InitAddress();

    struct Direction {
        const char* name;
        std::int32_t speed;
        int second, ms; // where play starts
    };
    for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{0x8000000000000000}, ~std::uint64_t{0}}) {
        // An intra and an inter picture in the middle of the file.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Number 16 is a multiple of 8 and so an intra picture, 21 an inter picture. Their times
        // lie at 1114 + 288 + 8 = 1410 and at 1500. Each pass overwrites the previous bad value,
        // so nothing has to be restored in between.
        for (const int seq : {16, 21})
            ASSERT_EQ(::pwrite(fd, &bad, 8, 1114 + 18 * seq + 8), 8);
        ::close(fd);

        // Back play starts at the time of the last picture, so both directions have the whole file
        // ahead of them.
        for (const Direction& d : {Direction{"forward", PLAY_SPEED_FORWARD, 0, 0}, Direction{"back", PLAY_SPEED_BACK, 9, 750}}) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(bad));
            // A new manager for each direction, so the position and pacing of the run before
            // cannot help this one.
            auto local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
            SYSTEMTIME day = MakeSystemTime(2024, 1, 15);
            ASSERT_EQ(local->BuildDate(day), KVSTATUS_SUCCESS);
            SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
            ASSERT_EQ(local->BuildSecond(0, hour), KVSTATUS_SUCCESS);
            ASSERT_EQ(local->SetPlayTime(0, MakeSystemTime(2024, 1, 15, 7, 5, d.second, d.ms)), KVSTATUS_SUCCESS);
            ASSERT_EQ(local->SetPlaySpeed(0, d.speed), KVSTATUS_SUCCESS);
            ASSERT_EQ(local->Play(0), KVSTATUS_SUCCESS);
            std::vector<bool> shown(40, false);
            bool ended = false;
            // Forty steps of 500 ms make 20 seconds, about twice the length of the recording; play
            // that hangs on a bad time therefore ends the loop without having shown the far end.
            for (int step = 0; step < 40 && !ended; ++step) {
                env.Clock().AdvanceMs(500);
                const KVSTATUS status = local->Notify(0);
                ended = status == KVSTATUS_PLAYBACK_END_OF_FILE || status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
                if (status != KVSTATUS_SUCCESS)
                    continue;
                // The start can be the larger number when playing back, so the two are put in
                // order first. Here the end is included, and the range is held to 0 to 39 to fit
                // the vector.
                const std::int32_t from = std::min(local->GetImageStart(0), local->GetImageEnd(0));
                const std::int32_t to = std::max(local->GetImageStart(0), local->GetImageEnd(0));
                for (std::int32_t i = std::max(from, 0); i <= std::min(to, 39); ++i)
                    shown[static_cast<std::size_t>(i)] = true;
            }
            // Forward play shows the last picture, back play the first.
            EXPECT_TRUE(shown[d.speed == PLAY_SPEED_FORWARD ? 39 : 0]);
            // The pictures with the bad times must have been shown as well, not skipped.
            EXPECT_TRUE(shown[16] && shown[21]);
            local->CloseStop(0);
        }

        // The network player hands out every picture in order.
        auto net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
        std::vector<std::int64_t> expected(40);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(RecordedStore::NetworkSequences(*net, 0, MakeSystemTime(2024, 1, 15, 7, 5)), expected);
        // Runs the pacing once in each direction with the bad times in the file. The results are
        // not compared; this part relies on the sanitizers to catch an overflow.
        for (const std::int32_t speed : {PLAY_SPEED_FORWARD, PLAY_SPEED_BACK}) {
            net->SetPlaySpeed(0, speed);
            env.Clock().AdvanceMs(500);
            net->Notify(0);
        }
        net->CloseStop(0);
    }
}

} // namespace
