// A file start in the last millisecond of an hour or of a day, with a clock
// that moves on at every read: every picture must land in the file, hour
// list, second tables and day index of its own hour and day, as the record
// files, the day index and both playback managers show them.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/COrb.h"
#include "store/CPlayBackManager.h"
#include "store/DayIndex.h"
#include "store/OrbFormat.h"
#include "store/StoreNames.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::At;
using storetest::LocalTime;

struct EdgeCase {
    const char* name;
    FILETIME start; // the file start, in the last milliseconds of an hour
};

// (day folder, hour) -> the seconds of the hour that hold a picture.
using SecondsByHour = std::map<std::pair<std::string, int>, std::set<int>>;

class HourEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(HourEdgeTest, EveryPictureGoesToItsOwnHourAndDay)
{
    constexpr std::uint32_t kChannel = 3;
    storetest::StoreEnvironment env("D");
    env.Clock().Set(GetParam().start);
    SecondsByHour recorded;
    std::set<std::pair<std::string, int>> fileHours; // (day folder, hour) of each record file's name
    int appended = 0;
    {
        storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
        env.Clock().SetStepPerReadMs(1);
        ASSERT_EQ(driver.StartChannel(kChannel), KVSTATUS_SUCCESS);
        // Ten pictures a minute apart, each with an event, from the edge on.
        for (int i = 0; i < 10; ++i) {
            if (driver.RecordPicture(kChannel, 1000, 0x01, 0, [](std::uint8_t* p) { std::fill_n(p, 1000, 7); }) ==
                KVSTATUS_SUCCESS)
                ++appended;
            env.Clock().AdvanceMs(60'000);
        }
        env.Clock().SetStepPerReadMs(0);
    }
    ASSERT_GE(appended, 9); // at most the picture caught by the roll itself is refused

    // The record files: every entry's time is in the hour and day of the
    // file's name and folder.
    int entries = 0;
    const std::string store = env.Root('D') + "/ORBDATA";
    for (const std::string& day : storetest::ListNames(store)) {
        for (const std::string& name : storetest::ListNames(store + "/" + day)) {
            vault::RecordName parts;
            if (!vault::ParseRecordFileName(name, &parts))
                continue;
            COrb orb(0, kChannel);
            ASSERT_EQ(orb.Open(("D:\\ORBDATA\\" + day + "\\" + name).c_str(), MMF_MODE_READ), KVSTATUS_SUCCESS);
            const std::string fileHour(parts.stamp.substr(0, 10));
            fileHours.insert({day, std::stoi(fileHour.substr(8, 2))});
            for (std::uint32_t i = 0; i < orb.GetCount(ORB_TYPE_VIDEO); ++i) {
                const SYSTEMTIME t = platform::ToSystemTime(*orb.GetRecordTime(ORB_TYPE_VIDEO, i)).value();
                const std::string stamp = vault::DayFolderName(t) + (t.wHour < 10 ? "0" : "") +
                                          std::to_string(t.wHour);
                EXPECT_EQ(stamp, fileHour) << name << " entry " << i;
                EXPECT_EQ(vault::DayFolderName(t), day) << name;
                recorded[{day, t.wHour}].insert(t.wMinute * 60 + t.wSecond);
                ++entries;
            }
        }
    }
    EXPECT_EQ(entries, appended);

    // The day index of each day marks exactly the hours whose pictures it holds.
    for (const auto& [key, seconds] : recorded) {
        const std::string index = store + "/" + key.first + "/ID_" + key.first + "23.IDX";
        const std::vector<std::uint8_t> bytes = storetest::ReadFile(index);
        ASSERT_EQ(bytes.size(), DAY_INDEX_FILE_SIZE) << index;
        for (int h = 0; h < 24; ++h) {
            const bool expected = recorded.count({key.first, h}) != 0;
            EXPECT_EQ(storetest::At<std::uint32_t>(bytes, DayIndexCellOffset(kChannel, h)) != 0, expected)
                << key.first << " hour " << h;
            EXPECT_EQ(storetest::At<std::uint32_t>(bytes, DayIndexCellOffset(DAY_INDEX_ALL_ROW, h)) != 0, expected)
                << key.first << " hour " << h;
        }
    }

    // Both playback managers: each hour's list and second table hold that
    // hour's pictures and no others; hours without pictures have none.
    CMasterORBManager master;
    master.InitAddress();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &master);
    auto net = std::make_unique<CNetworkPlayBackManager>(&master, 0x40000000);
    const SYSTEMTIME start = platform::ToSystemTime(GetParam().start).value();
    const SYSTEMTIME next = platform::ToSystemTime(FileTimeFromTicks(FileTimeTicks(GetParam().start) +
                                                                     3600 * kTicksPerSecond))
                                .value();
    for (const SYSTEMTIME& hour : {start, next}) {
        const std::string day = vault::DayFolderName(hour);
        const auto found = recorded.find({day, hour.wHour});
        const std::set<int> expected = found == recorded.end() ? std::set<int>{} : found->second;
        SCOPED_TRACE(day + " hour " + std::to_string(hour.wHour));

        SYSTEMTIME d = MakeSystemTime(hour.wYear, hour.wMonth, hour.wDay);
        int hours[24] = {};
        ASSERT_EQ(local->BuildDate(d), KVSTATUS_SUCCESS);
        ASSERT_EQ(local->GetDate(kChannel, d, hours), KVSTATUS_SUCCESS);
        const bool hasFile = fileHours.count({day, hour.wHour}) != 0;
        EXPECT_EQ(hours[hour.wHour] != 0, hasFile);
        SYSTEMTIME h = MakeSystemTime(hour.wYear, hour.wMonth, hour.wDay, hour.wHour);
        if (!expected.empty()) {
            ASSERT_EQ(local->BuildSecond(kChannel, h), KVSTATUS_SUCCESS);
        }
        bool netSeconds[3600] = {};
        SYSTEMTIME nh = MakeSystemTime(hour.wYear, hour.wMonth, hour.wDay, hour.wHour);
        bool flags[31];
        SYSTEMTIME nm = nh;
        ASSERT_EQ(net->GetMonth(nm, flags), KVSTATUS_SUCCESS);
        bool netHours[24] = {};
        SYSTEMTIME nd = nh;
        ASSERT_EQ(net->GetDate(kChannel, nd, netHours), KVSTATUS_SUCCESS);
        EXPECT_EQ(netHours[hour.wHour], hasFile);
        const KVSTATUS netHour = net->GetHour(kChannel, nh, netSeconds);
        if (!expected.empty()) {
            ASSERT_EQ(netHour, KVSTATUS_SUCCESS);
        }
        for (int s = 0; s < 3600; ++s) {
            const bool want = expected.count(s) != 0;
            if (!expected.empty()) {
                EXPECT_EQ(local->IsSecondDataValid(kChannel, static_cast<std::uint32_t>(s)) != 0, want) << s;
            }
            EXPECT_EQ(netSeconds[s], want) << s;
        }
    }
    // The start named its file in the hour it began in; the roll started the next.
    EXPECT_EQ(fileHours.size(), 2u);
    EXPECT_FALSE(recorded.empty());
}

INSTANTIATE_TEST_SUITE_P(Edges, HourEdgeTest,
                         ::testing::Values(EdgeCase{"hour", LocalTime(2024, 1, 15, 10, 59, 59, 998)},
                                           EdgeCase{"day", LocalTime(2024, 1, 31, 23, 59, 59, 998)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sound block that ends in the first second of an hour is the sound of the
// hour before's last second. The channel has started the new hour's file by
// then, so the block is kept at the start of that file with its own time; the
// hour before plays it as its last second, and the new hour does not take it
// for its own last second.
class SoundAtTheHourTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(SoundAtTheHourTest, TheBlockOfTheLastSecondIsStoredAndPlaysInItsHour)
{
    constexpr std::uint32_t kChannel = 2;
    constexpr std::uint32_t kBlock = 882;
    storetest::StoreEnvironment env("D");
    const std::uint64_t edge = FileTimeTicks(GetParam().start); // the new hour's start
    const auto at = [&](std::int64_t ms) {
        env.Clock().Set(FileTimeFromTicks(edge + ms * static_cast<std::int64_t>(kTicksPerMillisecond)));
    };
    const auto fill = [](std::uint8_t value) { return [value](std::uint8_t* p) { std::fill_n(p, kBlock, value); }; };
    at(-1500);
    {
        storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
        ASSERT_EQ(driver.StartChannel(kChannel), KVSTATUS_SUCCESS);
        ASSERT_EQ(driver.RecordPicture(kChannel, 1000, 0, 0, fill(0x10)), KVSTATUS_SUCCESS);
        at(-800);
        ASSERT_EQ(driver.RecordSound(kChannel, kBlock, fill(0xA1)), KVSTATUS_SUCCESS); // second 3598
        at(100);
        ASSERT_EQ(driver.RecordPicture(kChannel, 1000, 0, 0, fill(0x11)), KVSTATUS_SUCCESS); // the roll
        at(300);
        ASSERT_EQ(driver.RecordSound(kChannel, kBlock, fill(0xA2)), KVSTATUS_SUCCESS); // second 3599
        at(1300);
        ASSERT_EQ(driver.RecordSound(kChannel, kBlock, fill(0xA3)), KVSTATUS_SUCCESS); // second 0
    }

    CMasterORBManager master;
    master.InitAddress();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &master);
    const SYSTEMTIME before = platform::ToSystemTime(FileTimeFromTicks(edge - kTicksPerSecond)).value();
    const SYSTEMTIME after = platform::ToSystemTime(FileTimeFromTicks(edge)).value();
    const auto soundOf = [&](std::uint32_t entry) {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        if (local->AcquireSoundData(kChannel, entry, &data, &size) != KVSTATUS_SUCCESS || data == nullptr)
            return std::vector<std::uint8_t>{};
        std::vector<std::uint8_t> bytes(data, data + size);
        local->ReleaseSoundData(kChannel, entry, data);
        return bytes;
    };

    SYSTEMTIME d = MakeSystemTime(before.wYear, before.wMonth, before.wDay);
    ASSERT_EQ(local->BuildDate(d), KVSTATUS_SUCCESS);
    SYSTEMTIME h = MakeSystemTime(before.wYear, before.wMonth, before.wDay, before.wHour);
    ASSERT_EQ(local->BuildSecond(kChannel, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(local->m_sound[kChannel][3598].valid, 1u);
    ASSERT_EQ(local->m_sound[kChannel][3599].valid, 1u);
    EXPECT_EQ(soundOf(local->m_sound[kChannel][3599].audio), std::vector<std::uint8_t>(kBlock, 0xA2));

    d = MakeSystemTime(after.wYear, after.wMonth, after.wDay);
    ASSERT_EQ(local->BuildDate(d), KVSTATUS_SUCCESS);
    h = MakeSystemTime(after.wYear, after.wMonth, after.wDay, after.wHour);
    ASSERT_EQ(local->BuildSecond(kChannel, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(local->m_sound[kChannel][0].valid, 1u);
    EXPECT_EQ(local->m_sound[kChannel][0].audio, 1u); // entry 0 is the hour before's
    EXPECT_NE(local->m_sound[kChannel][3599].valid, 1u);

    // The new hour's file: the block first, with its own time.
    const std::string folder = env.Root('D') + "/ORBDATA/" + vault::DayFolderName(after);
    std::string name;
    for (const std::string& n : storetest::ListNames(folder))
        if (n.find(vault::DayFolderName(after) + (after.wHour < 10 ? "0" : "") + std::to_string(after.wHour)) != std::string::npos)
            name = n;
    ASSERT_FALSE(name.empty());
    COrb orb(0, kChannel);
    ASSERT_EQ(orb.Open(("D:\\ORBDATA\\" + vault::DayFolderName(after) + "\\" + name).c_str(), MMF_MODE_READ),
              KVSTATUS_SUCCESS);
    ASSERT_EQ(orb.GetCount(ORB_TYPE_AUDIO), 2u);
    EXPECT_EQ(FileTimeTicks(*orb.GetRecordTime(ORB_TYPE_AUDIO, 0)), edge - kTicksPerSecond);
    EXPECT_EQ(FileTimeTicks(*orb.GetRecordTime(ORB_TYPE_AUDIO, 1)), edge);
}

INSTANTIATE_TEST_SUITE_P(Edges, SoundAtTheHourTest,
                         ::testing::Values(EdgeCase{"hour", LocalTime(2024, 1, 15, 11, 0, 0)},
                                           EdgeCase{"day", LocalTime(2024, 2, 1, 0, 0, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
