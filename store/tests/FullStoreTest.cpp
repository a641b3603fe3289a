// A store that is full when its channels start: a drive well below its
// threshold with older hours on it, and a drive smaller than the threshold.
// Every start that can find room finds it (the overwrite deletes older hours
// one after the other, oldest first, and never a day index as an hour), the
// hour being recorded stays, and a start that cannot find room fails the
// same way every time without logging it again.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kFile = 16 * kMiB; // every record file
constexpr std::uint64_t kDayIndex = 1872;

// A file of `size` bytes that takes no room on the real disk (the fake
// space provider counts its size).
void MakeSizedFile(const std::string& path, std::uint64_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    storetest::WriteFile(path, "");
    std::filesystem::resize_file(path, size);
}

// The patterns of the overwrite's "Delete <folder><pattern> Files..." records, in order.
std::vector<std::string> DeletedHours(const storetest::CapturedLog& log)
{
    std::vector<std::string> hours;
    const std::string prefix = "Delete D:\\ORBDATA\\";
    const std::string suffix = " Files...";
    for (const auto& entry : log.Entries()) {
        const std::string& text = entry.text;
        if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size() + suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            hours.push_back(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
    }
    return hours;
}

// The record file a channel started at minute 0 of an hour.
std::string HourFile(const storetest::StoreEnvironment& env, const std::string& day, int channel, int hour,
                     int number = 0)
{
    char name[64];
    std::snprintf(name, sizeof name, "%02d-%s%02d00-%04d.ORB", channel, day.c_str(), hour, number);
    return env.Root('D') + "/ORBDATA/" + day + "/" + name;
}

TEST(FullStoreTest, SixteenStartsBelowTheThresholdDeleteOlderHoursOldestFirstAndAllRecord)
{
    storetest::StoreEnvironment env("D");
    constexpr double kThresholdGB = 0.05;
    const auto threshold = static_cast<std::uint64_t>(kThresholdGB * 1024 * 1024 * 1024);
    // Older hours: the 13th holds only hour 22 of channel 0 and its day
    // index; the 14th hours 0 to 9 of channels 0 and 1 and its day index.
    std::uint64_t older = 0;
    MakeSizedFile(HourFile(env, "20240113", 0, 22), kFile);
    MakeSizedFile(env.Root('D') + "/ORBDATA/20240113/ID_2024011323.IDX", kDayIndex);
    older += kFile + kDayIndex;
    for (int hour = 0; hour <= 9; ++hour)
        for (int channel = 0; channel < 2; ++channel) {
            MakeSizedFile(HourFile(env, "20240114", channel, hour), kFile);
            older += kFile;
        }
    MakeSizedFile(env.Root('D') + "/ORBDATA/20240114/ID_2024011423.IDX", kDayIndex);
    older += kDayIndex;
    // 40 MB below the threshold at the first start; room for the sixteen new
    // files once every older hour but the last has gone.
    env.Space().SetCapacity('D', older + threshold - 40 * kMiB);
    env.Clock().Set(2024, 1, 15, 10, 0, 1);

    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D", .thresholdGB = kThresholdGB});
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        ASSERT_EQ(driver.StartChannel(channel), KVSTATUS_SUCCESS) << "channel " << channel << "\n"
                                                                  << env.Log().Dump();
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        EXPECT_EQ(driver.RecordPicture(channel, 500, 0x01, 0, [](std::uint8_t* p) { p[0] = 1; }), KVSTATUS_SUCCESS)
            << channel;

    // Whole hours, oldest first, and only as many as the starts needed; the
    // day index of the 13th went with its day, not as an hour of its own.
    std::vector<std::string> expected = {"20240113\\*2024011322*.*"};
    for (int hour = 0; hour <= 8; ++hour)
        expected.push_back("20240114\\*20240114" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + "*.*");
    EXPECT_EQ(DeletedHours(env.Log()), expected) << env.Log().Dump();
    EXPECT_FALSE(storetest::Exists(env.Root('D') + "/ORBDATA/20240113"));
    EXPECT_TRUE(storetest::Exists(HourFile(env, "20240114", 0, 9)));
    EXPECT_TRUE(storetest::Exists(HourFile(env, "20240114", 1, 9)));
    EXPECT_FALSE(storetest::Exists(HourFile(env, "20240114", 1, 8)));
    EXPECT_TRUE(storetest::Exists(env.Root('D') + "/ORBDATA/20240114/ID_2024011423.IDX"));
    EXPECT_FALSE(env.Log().Has("File Create Create File Path fail Leave...")) << env.Log().Dump();
    EXPECT_EQ(env.MmfMessages(), 0);
}

TEST(FullStoreTest, ADriveSmallerThanTheThresholdRecordsWhatItHoldsAndRetriesQuietly)
{
    // 64 MB against a threshold of 1 GB: the drive is judged by a quarter of
    // its size, 16 MB, so three record files fit and the fourth start finds
    // it full with nothing older than the hour being recorded.
    storetest::StoreEnvironment env("D", 64 * kMiB);
    env.Clock().Set(2024, 1, 15, 10, 0, 1);
    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D", .thresholdGB = 1.0});
    const auto picture = [&](std::uint32_t channel) {
        return driver.RecordPicture(channel, 500, 0x01, 0, [](std::uint8_t* p) { p[0] = 1; });
    };
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        EXPECT_EQ(driver.StartChannel(channel), channel < 3 ? KVSTATUS_SUCCESS : KVSTATUS_DRV_DISKFULL)
            << channel << "\n"
            << env.Log().Dump();
    for (std::uint32_t channel = 0; channel < 3; ++channel)
        EXPECT_EQ(picture(channel), KVSTATUS_SUCCESS);
    EXPECT_EQ(env.Log().Count("OverWrite: Nothing Older Than The Current Hour 2024011510 Left"), 13)
        << env.Log().Dump();

    // The failed channels try again, as a recorder does once a second: the
    // same failure is not logged again.
    const std::size_t records = env.Log().Entries().size();
    for (int round = 0; round < 20; ++round)
        for (std::uint32_t channel = 3; channel < 16; ++channel)
            ASSERT_EQ(driver.StartChannel(channel), KVSTATUS_DRV_DISKFULL);
    EXPECT_EQ(env.Log().Entries().size(), records) << env.Log().Dump();

    // The next hour: the three channels roll one after the other; each finds
    // the drive full and the overwrite deletes the closed files of the hour
    // before, never a file still being recorded (no "MMF Message").
    env.Clock().Set(2024, 1, 15, 11, 0, 1);
    for (std::uint32_t channel = 0; channel < 3; ++channel)
        EXPECT_EQ(picture(channel), KVSTATUS_SUCCESS) << channel << "\n" << env.Log().Dump();
    EXPECT_EQ(env.MmfMessages(), 0);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_FALSE(storetest::Exists(HourFile(env, "20240115", channel, 10))) << channel;
        EXPECT_TRUE(storetest::Exists(HourFile(env, "20240115", channel, 11, 1))) << channel;
    }
    for (std::uint32_t channel = 3; channel < 16; ++channel)
        EXPECT_EQ(driver.StartChannel(channel), KVSTATUS_DRV_DISKFULL);
}

} // namespace
