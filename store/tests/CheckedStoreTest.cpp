// A store as the recorder leaves it, before and after the checker: sixteen
// channels with sound closed in order (the checker finds and changes
// nothing, and every intra picture can be reached by its time), and a
// recorder killed in mid-hour after motion events (the checker gives the
// day index the marks the record files carry, and the calendar shows them).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/CVerifier.h"
#include "store/DayIndex.h"
#include "store/IDriveManager.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::LocalTime;
using storetest::RecordedStore;

constexpr char kDay[] = "20240115";

class CheckedStoreTest : public ::testing::Test {
protected:
    std::string DayFolder() const { return env.Root('D') + "/ORBDATA/" + kDay + "/"; }

    std::vector<std::string> Verify()
    {
        auto master = std::make_unique<CMasterORBManager>();
        master->InitAddress();
        IDriveManager* drives = nullptr;
        master->GetDriveManager(&drives);
        storetest::MessageWindow window;
        CVerifier verifier(drives, &window, nullptr);
        EXPECT_EQ(verifier.Verify(), KVSTATUS_SUCCESS);
        return window.messages;
    }

    std::uint32_t Cell(int row, int hour)
    {
        const auto bytes = storetest::ReadFile(DayFolder() + "ID_" + kDay + "23.IDX");
        return storetest::At<std::uint32_t>(bytes, DayIndexCellOffset(row, hour));
    }

    storetest::StoreEnvironment env{"D"};
};

// Channel c's pictures: four a second from 07:05:00 + c x 10 ms to
// 07:06:00.750 + c x 10 ms, every eighth intra (the last at 07:06:00 + c x 10 ms).
constexpr int kPictures = 244;

FILETIME PictureTime(std::uint32_t ch, int seq)
{
    return LocalTime(2024, 1, 15, 7, 5 + seq / 240, (seq / 4) % 60, (seq % 4) * 250 + static_cast<int>(ch) * 10);
}

TEST_F(CheckedStoreTest, ACleanlyClosedSixteenChannelStoreWithSoundIsLeftAloneAndEveryIntraPictureIsReachable)
{
    {
        storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
        for (int seq = 0; seq < kPictures; ++seq) {
            for (std::uint32_t ch = 0; ch < 16; ++ch) {
                env.Clock().Set(PictureTime(ch, seq));
                const std::uint8_t events = ch == 3 && seq >= 40 && seq < 48 ? 0x01 : 0;
                ASSERT_EQ(driver.RecordPicture(ch, 200, events, seq % 8 == 0 ? 0 : 1,
                                               [&](std::uint8_t* p) {
                                                   RecordedStore::FillPicture(p, 200, ch, static_cast<std::uint32_t>(seq));
                                               }),
                          KVSTATUS_SUCCESS);
            }
            // Each second's sound block is handed over when the second is
            // over, stamped with the second it began: after pictures up to a
            // second later. The last one comes after the last pictures.
            const bool lastOfSecond = seq % 4 == 3;
            for (std::uint32_t ch = 0; lastOfSecond && ch < 16; ++ch) {
                env.Clock().Set(FileTimeFromTicks(FileTimeTicks(PictureTime(ch, seq)) + 200 * kTicksPerMillisecond));
                ASSERT_EQ(driver.RecordSound(ch, 1100, [](std::uint8_t* p) { std::memset(p, 0x80, 1100); }),
                          KVSTATUS_SUCCESS);
            }
        }
    }
    const std::vector<std::string> names = storetest::ListNames(DayFolder());
    ASSERT_EQ(names.size(), 17u); // sixteen record files and the day index
    // The last time of each file is its last picture's, not the earlier
    // stamp of the sound block appended after it.
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        const auto bytes = storetest::ReadFile(DayFolder() + names[ch]);
        EXPECT_EQ(storetest::At<std::uint64_t>(bytes, 126), FileTimeTicks(PictureTime(ch, kPictures - 1))) << ch;
        EXPECT_EQ(storetest::At<std::uint32_t>(bytes, 541126), 61u) << ch; // sound blocks
    }

    // The checker finds nothing and changes nothing (it maps only the header
    // area of a record file).
    std::map<std::string, std::vector<std::uint8_t>> before;
    for (const std::string& name : names) {
        std::vector<std::uint8_t> bytes = storetest::ReadFile(DayFolder() + name);
        if (bytes.size() > ORB_DATA_START)
            bytes.resize(ORB_DATA_START);
        before[name] = std::move(bytes);
    }
    EXPECT_EQ(Verify(), std::vector<std::string>{});
    EXPECT_EQ(storetest::ListNames(DayFolder()), names);
    for (const std::string& name : names) {
        std::vector<std::uint8_t> bytes = storetest::ReadFile(DayFolder() + name);
        if (name.ends_with(".ORB")) {
            EXPECT_EQ(bytes.size(), ORB_FILE_SIZE) << name;
            bytes.resize(ORB_DATA_START);
        }
        EXPECT_TRUE(bytes == before[name]) << name;
    }
    EXPECT_EQ(env.Log().Count("End time mismatch", "CVerifier"), 0);

    // Every intra picture, the last second's included, by its time through
    // both playback managers.
    env.Clock().Set(2024, 1, 15, 9, 0, 0);
    auto master = std::make_unique<CMasterORBManager>();
    master->InitAddress();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
    auto net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
    SYSTEMTIME day = MakeSystemTime(2024, 1, 15);
    ASSERT_EQ(local->BuildDate(day), KVSTATUS_SUCCESS);
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
        ASSERT_EQ(local->BuildSecond(ch, hour), KVSTATUS_SUCCESS);
        bool flags[3600];
        SYSTEMTIME netDay = MakeSystemTime(2024, 1, 15, 7);
        ASSERT_EQ(net->GetDate(ch, netDay, flags), KVSTATUS_SUCCESS);
        netDay.wHour = 7; // the day list leaves its last hour
        ASSERT_EQ(net->GetHour(ch, netDay, flags), KVSTATUS_SUCCESS);
        for (int seq = 0; seq < kPictures; seq += 8) {
            SCOPED_TRACE("channel " + std::to_string(ch) + " picture " + std::to_string(seq));
            SYSTEMTIME at = *platform::ToSystemTime(PictureTime(ch, seq));

            ASSERT_EQ(local->SetPlayTime(ch, at), KVSTATUS_SUCCESS);
            ASSERT_EQ(local->Play(ch), KVSTATUS_SUCCESS);
            std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            ASSERT_EQ(local->AcquirePicture(ch, static_cast<std::uint32_t>(local->GetImageStart(ch)), &data, &size),
                      KVSTATUS_SUCCESS);
            std::uint32_t owner = 99;
            EXPECT_EQ(RecordedStore::SequenceOf(data, size, &owner), seq);
            EXPECT_EQ(owner, ch);
            local->ReleasePicture(ch, static_cast<std::uint32_t>(local->GetImageStart(ch)), data);

            ASSERT_EQ(net->SetPlayTime(ch, at), KVSTATUS_SUCCESS);
            ASSERT_EQ(net->Play(ch), KVSTATUS_SUCCESS);
            int frame = static_cast<int>(net->GetImageStart(ch));
            std::uint8_t* picture = nullptr;
            ASSERT_EQ(net->MoveToSuelPicture(ch, &frame, &picture, &size), KVSTATUS_SUCCESS);
            EXPECT_EQ(RecordedStore::SequenceOf(picture, size, &owner), seq);
            EXPECT_EQ(owner, ch);
            net->CloseStop(ch);
        }
        local->CloseStop(ch);
    }
}

TEST_F(CheckedStoreTest, AfterAKillInMidHourTheCheckerGivesTheDayIndexItsEventMarks)
{
    // Channels 0-3 from 07:59:50 to 08:00:20, four pictures a second (the
    // hour roll in between), killed with every file open. Events:
    //   channel 0: 0x01 at 07:59:55-07:59:56
    //   channel 1: 0x02 at 08:00:05-08:00:06
    //   channel 2: 0x04 at 07:59:58 and 0x08 at 08:00:15
    //   channel 3: none
    struct Mark {
        std::uint32_t ch;
        int hour;
        std::uint32_t events;
    };
    const std::vector<Mark> marks = {{0, 7, 0x01}, {1, 8, 0x02}, {2, 7, 0x04}, {2, 8, 0x08}};
    const std::uint64_t start = FileTimeTicks(LocalTime(2024, 1, 15, 7, 59, 50));
    const auto eventsOf = [&](std::uint32_t ch, std::uint64_t t) -> std::uint8_t {
        const auto in = [&](int fromSecond, int toSecond) {
            return t >= start + fromSecond * kTicksPerSecond && t < start + toSecond * kTicksPerSecond;
        };
        if (ch == 0 && in(5, 6))
            return 0x01;
        if (ch == 1 && in(15, 16))
            return 0x02;
        if (ch == 2 && in(8, 9))
            return 0x04;
        if (ch == 2 && in(25, 26))
            return 0x08;
        return 0;
    };

    ASSERT_TRUE(storetest::RunThenKill([&] {
        // Kept open (never deleted): the kill comes with every file open.
        storetest::RecorderDriver& driver = *new storetest::RecorderDriver(storetest::RecorderSettings{.storeDrives = "D"});
        for (std::uint64_t t = start; t < start + 30 * kTicksPerSecond; t += 250 * kTicksPerMillisecond) {
            env.Clock().Set(FileTimeFromTicks(t));
            for (std::uint32_t ch = 0; ch < 4; ++ch)
                driver.RecordPicture(ch, 300, eventsOf(ch, t), 0, nullptr);
        }
    })); // killed with every file open

    // The kill kept the marks of the open hour out of the day index.
    EXPECT_EQ(Cell(1, 8) | Cell(2, 8), 0u);

    const std::vector<std::string> messages = Verify();
    const std::string index = std::string("D:\\ORBDATA\\") + kDay + "\\ID_" + kDay + "23.IDX";
    EXPECT_NE(std::find(messages.begin(), messages.end(), index + " : Day index event mismatch"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), index + " : Day index Cure OK."), messages.end());
    ASSERT_EQ(storetest::FileSize(DayFolder() + "ID_" + kDay + "23.IDX"), DAY_INDEX_FILE_SIZE);
    for (int row = 0; row < DAY_INDEX_ROWS; ++row) {
        for (int hour = 0; hour < DAY_INDEX_COLUMNS; ++hour) {
            std::uint32_t expected = 0;
            for (const Mark& m : marks)
                if (m.hour == hour && (static_cast<int>(m.ch) == row || row == DAY_INDEX_ALL_ROW))
                    expected |= m.events;
            EXPECT_EQ(Cell(row, hour), expected) << "row " << row << " hour " << hour;
        }
    }
    // A second run finds the store in order.
    EXPECT_EQ(Verify(), std::vector<std::string>{});

    // The calendar: the day in the month of each event kind, and per channel
    // the hours with the events searched for.
    env.Clock().Set(2024, 1, 15, 12, 0, 0);
    auto master = std::make_unique<CMasterORBManager>();
    master->InitAddress();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
    for (std::uint32_t events : {0x01u, 0x02u, 0x04u, 0x08u, 0x0Fu}) {
        SCOPED_TRACE("events " + std::to_string(events));
        SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
        int days[31];
        local->SetSearchMode(0);
        ASSERT_EQ(local->GetIndexMonth(month, days, events), KVSTATUS_SUCCESS);
        EXPECT_EQ(days[14], 1);
        local->SetSearchMode(4);
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
            SYSTEMTIME day = MakeSystemTime(2024, 1, 15);
            ASSERT_EQ(local->BuildDate(day), KVSTATUS_SUCCESS);
            int hours[24];
            ASSERT_EQ(local->GetDate(ch, day, hours), KVSTATUS_SUCCESS);
            for (int hour = 0; hour < 24; ++hour) {
                int expected = 0;
                for (const Mark& m : marks)
                    if (m.ch == ch && m.hour == hour && (m.events & events) != 0)
                        expected = 1;
                EXPECT_EQ(hours[hour], expected) << "channel " << ch << " hour " << hour;
            }
        }
    }
}

} // namespace
