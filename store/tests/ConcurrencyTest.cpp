// Sixteen encode threads record at full speed while the clock crosses an
// hour: every channel rolls its file while the others write. The entries in
// the files are exactly the pictures whose index update succeeded, and the
// day index's all-channel row is the OR of the channel rows. This is the
// test to run under ThreadSanitizer.
#include <array>
#include <atomic>
#include <latch>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/LocalTime.h"
#include "store/DayIndex.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;

std::uint32_t CountOf(const std::map<std::string, std::uint32_t>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0u : found->second;
}

bool InFirstSecondOfHour(FILETIME time)
{
    const SYSTEMTIME st = platform::ToSystemTime(time).value();
    return st.wMinute == 0 && st.wSecond == 0;
}

struct ChannelResult {
    std::map<std::string, std::uint32_t> pictures; // file name -> entries added
    std::map<std::string, std::uint32_t> sounds;
    // Sound blocks that ended in the hour's first second: the store gives
    // them no entry, and the clock may have moved into or out of that second
    // during the call, so they may or may not be in the file.
    std::map<std::string, std::uint32_t> soundsAtTheHour;
    std::uint8_t events = 0; // OR of the events of the pictures stored
    KVSTATUS failedStart = KVSTATUS_SUCCESS;
};

TEST(StoreConcurrencyTest, SixteenWritersRollTheirHourTogetherWithoutLosingAnEntry)
{
    constexpr int kChannels = 16;
    constexpr int kMaxSteps = 1500; // per thread while the clock moves
    constexpr int kFinalSteps = 5;  // per thread after it stopped: every channel has rolled
    storetest::StoreEnvironment env;
    env.Clock().Set(2024, 1, 15, 10, 59, 59);
    auto driver = std::make_unique<storetest::RecorderDriver>();
    CMasterORBManager& store = driver->Store();
    for (int channel = 0; channel < kChannels; ++channel)
        ASSERT_EQ(driver->StartChannel(channel), KVSTATUS_SUCCESS);

    std::atomic<bool> clockDone{false};
    std::latch firstPictures(kChannels + 1); // every channel has written into its 10:59 file
    std::array<ChannelResult, kChannels> results;
    const auto step = [&](std::uint32_t channel, int n, ChannelResult& result) {
        IOrb* orb = nullptr;
        store.GetCurrentOrb(channel, &orb);
        if (orb == nullptr) {
            store.StopSave(channel);
            const KVSTATUS started = store.StartSave(channel, 320, 240, FOURCC_KVVD, 11025, 8);
            if (started != KVSTATUS_SUCCESS) {
                result.failedStart = started;
                return;
            }
            store.GetCurrentOrb(channel, &orb);
            if (orb == nullptr)
                return;
        }
        const std::string file = orb->GetFileName();
        const bool sound = n % 10 == 9;
        const std::uint32_t size = sound ? 882 : 2000 + 37 * channel + n % 101;
        std::uint8_t* p = orb->AcquireWritePointer(sound ? size : storetest::RecorderDriver::kPictureRoom);
        if (p == nullptr) {
            orb->ReleaseWritePointer(p);
            return;
        }
        std::memset(p, static_cast<int>(channel), size);
        orb->ReleaseWritePointer(p, size);
        if (sound) {
            const bool before = InFirstSecondOfHour(env.Clock().LocalNow());
            const KVSTATUS indexed = store.UpdateIndex(channel, size);
            const bool after = InFirstSecondOfHour(env.Clock().LocalNow());
            if (indexed == KVSTATUS_SUCCESS) {
                if (before || after)
                    ++result.soundsAtTheHour[file];
                else
                    ++result.sounds[file];
            }
            return;
        }
        const auto events = static_cast<std::uint8_t>(1u << ((channel + n) % 8));
        if (store.UpdateIndex(channel, size, ORB_TYPE_VIDEO, events, n % 30 == 0 ? 0 : 1) == KVSTATUS_SUCCESS) {
            ++result.pictures[file];
            result.events |= events;
        }
    };

    std::vector<std::thread> writers;
    for (int channel = 0; channel < kChannels; ++channel) {
        writers.emplace_back([&, channel] {
            ChannelResult& result = results[channel];
            int n = 0;
            step(channel, n++, result);
            firstPictures.count_down();
            for (; !clockDone.load(std::memory_order_acquire); ++n) {
                if (n < kMaxSteps)
                    step(channel, n, result);
                else
                    std::this_thread::yield();
            }
            for (int i = 0; i < kFinalSteps; ++i, ++n)
                step(channel, n, result);
        });
    }
    firstPictures.arrive_and_wait();
    for (int ms = 0; ms < 2000; ++ms) {
        env.Clock().AdvanceMs(1); // 10:59:59.000 to 11:00:01.000
        std::this_thread::yield();
    }
    clockDone.store(true, std::memory_order_release);
    for (auto& writer : writers)
        writer.join();
    driver.reset();

    const std::string day = env.Root('D') + "/ORBDATA/20240115/";
    const auto index = storetest::ReadFile(day + "ID_2024011523.IDX");
    ASSERT_EQ(index.size(), DAY_INDEX_FILE_SIZE);
    for (int channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const ChannelResult& result = results[channel];
        EXPECT_EQ(result.failedStart, KVSTATUS_SUCCESS);
        ASSERT_EQ(result.pictures.size(), 2u) << "one file per hour";
        EXPECT_EQ(result.pictures.begin()->first.substr(3, 12), "202401151059");
        EXPECT_EQ(result.pictures.rbegin()->first.substr(3, 17), "202401151100-0001");
        for (const auto& [name, count] : result.pictures) {
            const auto f = storetest::ReadFile(day + name);
            ASSERT_EQ(f.size(), ORB_FILE_SIZE) << name;
            EXPECT_EQ(At<std::uint32_t>(f, 1094), count) << name;
            const std::uint32_t sounds = CountOf(result.sounds, name);
            const std::uint32_t stored = At<std::uint32_t>(f, 541126);
            EXPECT_GE(stored, sounds) << name;
            EXPECT_LE(stored, sounds + CountOf(result.soundsAtTheHour, name)) << name;
            EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_FINALIZED) << name;
        }
        const std::uint32_t cells = At<std::uint32_t>(index, DayIndexCellOffset(channel, 10)) |
                                    At<std::uint32_t>(index, DayIndexCellOffset(channel, 11));
        EXPECT_EQ(cells, result.events);
    }
    for (int hour = 0; hour < 25; ++hour) {
        std::uint32_t all = 0;
        for (int channel = 0; channel < kChannels; ++channel)
            all |= At<std::uint32_t>(index, DayIndexCellOffset(channel, hour));
        EXPECT_EQ(At<std::uint32_t>(index, DayIndexCellOffset(DAY_INDEX_ALL_ROW, hour)), all) << "hour " << hour;
        if (hour != 10 && hour != 11) {
            EXPECT_EQ(all, 0u) << "hour " << hour;
        }
    }
    EXPECT_EQ(env.MmfMessages(), 0);
}

} // namespace
