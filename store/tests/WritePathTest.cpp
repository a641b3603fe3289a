// Sixteen channels recorded through the storage manager the way the recorder
// drives it, across an hour boundary and a midnight at a month's end; then the
// record files and the day index files are checked byte for byte against a
// model of what was written.
#include <algorithm>
#include <array>
#include <bitset>
#include <map>

#include <gtest/gtest.h>

#include "platform/LocalTime.h"
#include "store/DayIndex.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;
using storetest::LocalTime;
using storetest::TextAt;

// One record as the model expects it. The offset counts from the start of the record area, byte
// 726,414 of the file. Sounds leave events and kind at 0, because audio entries in the file have
// no such bytes.
struct ExpectedEntry {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint64_t time;
    std::uint8_t events;
    std::uint8_t kind;
    std::uint8_t seed; // the record's bytes are seed, seed + 1, ...
};

// One record file of one channel. The total is both the sum of the record sizes so far and the
// offset of the next record, so each step must push its entry before adding its size. The bits in
// seconds are set by pictures alone.
struct ExpectedFile {
    std::string day;
    std::string name;
    std::uint32_t number = 0;
    std::uint64_t start = 0;
    std::uint64_t last = 0;
    std::uint32_t total = 0;
    std::vector<ExpectedEntry> video, audio, captions;
    std::bitset<3600> seconds;
};

struct ExpectedChannel {
    std::vector<ExpectedFile> files;
    std::uint64_t hourKey = 0; // of the current file
};

// Packs date and hour into one decimal number, so two times share a key just when they fall in the
// same hour of the same day: 31 January 2024, 23:59 gives 2024013123.
std::uint64_t HourKey(const SYSTEMTIME& t)
{
    return ((std::uint64_t{t.wYear} * 100 + t.wMonth) * 100 + t.wDay) * 100 + t.wHour;
}

// The cast wraps the pattern at 256: from seed 250 the bytes run 250 to 255, then 0, 1 and so on.
// CheckRecordFile repeats the same sum, so the model stores a seed and not the bytes.
void FillPattern(std::uint8_t* p, std::uint32_t size, std::uint8_t seed)
{
    for (std::uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t>(seed + i);
}

// Each step method sends a record through the driver and then notes it in the model. The check
// methods later compare the files on disk with that model. Driver and model read the same test
// clock, so the clock must stand still within a step.
class StoreWritePathTest : public ::testing::Test {
protected:
    static constexpr int kChannels = 16;

    SYSTEMTIME Now() { return platform::LocalSystemTime(); }

    // The model's side of a channel's step: a new hour starts the next file.
    ExpectedFile& Current(int channel)
    {
        ExpectedChannel& c = model[channel];
        const SYSTEMTIME now = Now();
        // The first call for a channel and the first call in a new hour both open a file. The
        // returned reference holds until the next file is pushed for that channel.
        if (c.files.empty() || HourKey(now) != c.hourKey) {
            ExpectedFile file;
            char day[16];
            std::snprintf(day, sizeof(day), "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
            file.day = day;
            std::uint32_t number = 0;
            // Numbers count up within a day and restart with the next one: the files of 22:59 and
            // 23:00 on 31 January get 0 and 1, the one of midnight on 1 February gets 0 again.
            for (const ExpectedFile& f : c.files)
                if (f.day == file.day)
                    number = std::max(number, f.number + 1);
            file.number = number;
            char name[64];
            std::snprintf(name, sizeof(name), "%02d-%04d%02d%02d%02d%02d-%04u.ORB", channel, now.wYear, now.wMonth,
                          now.wDay, now.wHour, now.wMinute, number);
            file.name = name;
            file.start = file.last = FileTimeTicks(platform::LocalFileTime());
            c.files.push_back(file);
            c.hourKey = HourKey(now);
        }
        return c.files.back();
    }

    void Picture(int channel, int seq)
    {
        ExpectedFile& file = Current(channel);
        // Sizes differ by channel and step, from 600 to 907 bytes (channel 15 with seq % 17 at
        // 16), so a record stored at a wrong offset or in another channel's file shows up in the
        // byte comparison.
        const std::uint32_t size = 600 + 13 * channel + 7 * (seq % 17);
        // Channels 0, 4, 8 and 12 carry no events, so their day index rows must stay zero. The
        // others have one of the bits 1, 2 or 4, joined by 8 at every ninth step: channel 5 at seq
        // 9 gives 4 | 8 = 12.
        const std::uint8_t events = channel % 4 == 0 ? 0 : static_cast<std::uint8_t>((1 << (channel % 3)) | (seq % 9 == 0 ? 0x08 : 0));
        const std::uint8_t kind = seq % 10 == 0 ? 0 : 1;
        const std::uint8_t seed = static_cast<std::uint8_t>(channel * 31 + seq);
        // A failed ASSERT leaves just this method, before the model is touched. RecordTwoSeconds
        // therefore asks HasFatalFailure after the steps of each channel.
        ASSERT_EQ(driver->RecordPicture(channel, size, events, kind, [&](std::uint8_t* p) { FillPattern(p, size, seed); }),
                  KVSTATUS_SUCCESS);
        const std::uint64_t now = FileTimeTicks(platform::LocalFileTime());
        file.video.push_back({file.total, size, now, events, kind, seed});
        file.total += size;
        file.last = now;
        // File times count from a midnight, so the remainder is the second within the hour:
        // 22:59:58 sets bit 3598.
        file.seconds.set((now / kTicksPerSecond) % 3600);
        const SYSTEMTIME t = Now();
        char day[16];
        std::snprintf(day, sizeof(day), "%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
        cells[day][channel][t.wHour] |= events;
        // Row 16 gathers the events of all sixteen channels, hour by hour.
        cells[day][16][t.wHour] |= events;
    }

    void Sound(int channel, int seq)
    {
        ExpectedFile& file = Current(channel);
        const std::uint32_t size = 882;
        const std::uint8_t seed = static_cast<std::uint8_t>(200 + channel + seq);
        ASSERT_EQ(driver->RecordSound(channel, size, [&](std::uint8_t* p) { FillPattern(p, size, seed); }),
                  KVSTATUS_SUCCESS);
        // A sound is stamped with the whole second before the current one: recorded at 22:59:58.5,
        // it carries 22:59:57. Second 3597 has no picture, so its flag in the file must still be
        // 0.
        SYSTEMTIME t = Now();
        t.wMilliseconds = 0;
        // In the hour's first second: the last second of the hour before, at
        // the start of the new file.
        const std::uint64_t time = FileTimeTicks(*platform::ToFileTime(t)) - kTicksPerSecond;
        file.audio.push_back({file.total, size, time, 0, 0, seed});
        file.total += size;
        // The picture of the same tick has already moved last to the present, and the older time
        // of the sound must not move it back.
        file.last = std::max(file.last, time);
    }

    void Caption(int channel)
    {
        ExpectedFile& file = Current(channel);
        const std::uint32_t size = 24;
        const std::uint8_t seed = static_cast<std::uint8_t>(100 + channel);
        ASSERT_EQ(driver->RecordCaption(channel, size, 0x20, [&](std::uint8_t* p) { FillPattern(p, size, seed); }),
                  KVSTATUS_SUCCESS);
        // The caption's 0x20 goes into its entry but not into cells, so CheckDayIndex fails if a
        // caption's events reach the day index.
        const std::uint64_t now = FileTimeTicks(platform::LocalFileTime());
        file.captions.push_back({file.total, size, now, 0x20, 0, seed});
        file.total += size;
        file.last = now;
    }

    // Two seconds of recording from the clock's time on, ten ticks a second.
    void RecordTwoSeconds(int& seq)
    {
        // The tick starts from 0 in each run while seq goes on through all four, so sizes and
        // seeds keep changing. A run adds 20 pictures, 2 sounds (ticks 5 and 15) and 1 caption to
        // each channel.
        for (int tick = 0; tick < 20; ++tick, ++seq) {
            for (int channel = 0; channel < kChannels; ++channel) {
                Picture(channel, seq);
                if (tick % 10 == 5)
                    Sound(channel, seq);
                if (tick == 3)
                    Caption(channel);
                if (HasFatalFailure())
                    return;
            }
            // The clock moves after all channels have had their turn, so the sixteen records of a
            // tick share one time. After the 20th tick it stands exactly two seconds on, where the
            // next run begins.
            env.Clock().AdvanceMs(100);
        }
    }

    void CheckRecordFile(int channel, const ExpectedFile& e)
    {
        SCOPED_TRACE(e.name);
        const std::string path = env.Root('D') + "/ORBDATA/" + e.day + "/" + e.name;
        const auto f = storetest::ReadFile(path);
        // The file has its full fixed size however little was recorded. The check is fatal because
        // the reads below index into it.
        ASSERT_EQ(f.size(), ORB_FILE_SIZE);
        EXPECT_EQ(TextAt(f, 0, 4), "RIFF");
        EXPECT_EQ(At<std::uint32_t>(f, 4), e.total + 726'410);
        // This is the position just past the last record, as the record area starts at byte
        // 726,414.
        EXPECT_EQ(At<std::uint32_t>(f, 1074), e.total + 726'414);
        EXPECT_EQ(At<std::uint32_t>(f, 40), 336u);
        EXPECT_EQ(TextAt(f, 44, 64), e.name);
        EXPECT_EQ(At<std::uint32_t>(f, 108), e.number);
        EXPECT_EQ(At<std::uint32_t>(f, 112), static_cast<std::uint32_t>(channel));
        EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_FINALIZED);
        EXPECT_EQ(At<std::uint64_t>(f, 118), e.start);
        EXPECT_EQ(At<std::uint64_t>(f, 126), e.last);
        EXPECT_EQ(At<std::uint32_t>(f, 134), e.video.size() + e.audio.size() + e.captions.size());
        EXPECT_EQ(At<std::uint32_t>(f, 138), 320u);
        EXPECT_EQ(At<std::uint32_t>(f, 142), 240u);
        EXPECT_EQ(TextAt(f, 146, 4), "KVVD");
        EXPECT_EQ(At<std::uint16_t>(f, 150), 1);
        EXPECT_EQ(At<std::uint16_t>(f, 152), 1);
        EXPECT_EQ(At<std::uint32_t>(f, 154), 11025u);
        EXPECT_EQ(At<std::uint32_t>(f, 158), 11025u);
        EXPECT_EQ(At<std::uint16_t>(f, 162), 1);
        EXPECT_EQ(At<std::uint16_t>(f, 164), 8);
        EXPECT_EQ(At<std::uint32_t>(f, 1094), e.video.size());
        EXPECT_EQ(At<std::uint32_t>(f, 541126), e.audio.size());
        EXPECT_EQ(At<std::uint32_t>(f, 701158), e.captions.size());
        EXPECT_EQ(At<std::uint32_t>(f, 702990), 0u);

        // Entry i lies at base + step * i, so the third video entry is at 1114 + 36 = 1150. Audio
        // entries take 16 bytes, the others 18 with events and kind at the end. A failed ASSERT
        // leaves the lambda alone, and the next table is still checked.
        const auto checkEntries = [&](const std::vector<ExpectedEntry>& entries, std::size_t base, std::size_t step,
                                      bool full) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const ExpectedEntry& x = entries[i];
                const std::size_t at = base + step * i;
                ASSERT_EQ(At<std::uint32_t>(f, at), x.offset) << "entry " << i;
                ASSERT_EQ(At<std::uint32_t>(f, at + 4), x.size) << "entry " << i;
                ASSERT_EQ(At<std::uint64_t>(f, at + 8), x.time) << "entry " << i;
                if (full) {
                    ASSERT_EQ(At<std::uint8_t>(f, at + 16), x.events) << "entry " << i;
                    ASSERT_EQ(At<std::uint8_t>(f, at + 17), x.kind) << "entry " << i;
                }
                for (std::uint32_t b = 0; b < x.size; ++b)
                    ASSERT_EQ(f[726'414 + x.offset + b], static_cast<std::uint8_t>(x.seed + b)) << "entry " << i;
            }
            // The slot after the last entry is untouched.
            EXPECT_EQ(At<std::uint64_t>(f, base + step * entries.size() + 4), 0u);
        };
        checkEntries(e.video, 1114, 18, true);
        checkEntries(e.audio, 541'146, 16, false);
        checkEntries(e.captions, 701'178, 18, true);

        // Each second of the hour has six bytes, a flag and five zeros. The 3600 slots take 21,600
        // bytes and end at 726,414, where the records begin.
        for (int s = 0; s < 3600; ++s) {
            ASSERT_EQ(f[704'814 + 6 * s], e.seconds.test(s) ? 1 : 0) << "second " << s;
            ASSERT_EQ(At<std::uint32_t>(f, 704'814 + 6 * s + 1) | At<std::uint8_t>(f, 704'814 + 6 * s + 5), 0u);
        }
        // Nothing is written past the records.
        EXPECT_EQ(f[726'414 + e.total + 4096], 0);
    }

    void CheckDayIndex(const std::string& day)
    {
        SCOPED_TRACE(day);
        const std::string name = "ID_" + day + "23.IDX";
        const auto f = storetest::ReadFile(env.Root('D') + "/ORBDATA/" + day + "/" + name);
        // The size is a header of 172 bytes and 17 rows of 25 cells with four bytes each: 172 +
        // 1700 = 1872.
        ASSERT_EQ(f.size(), DAY_INDEX_FILE_SIZE);
        EXPECT_EQ(At<std::uint32_t>(f, 0), 172u);
        EXPECT_EQ(At<std::uint32_t>(f, 4), 1872u);
        EXPECT_EQ(At<std::uint32_t>(f, 8), 336u);
        // The header holds the store's own path with drive letter and backslashes, not the real
        // folder the test reads from.
        EXPECT_EQ(TextAt(f, 12, 160), "D:\\ORBDATA\\" + day + "\\" + name);
        const auto& expected = cells[day];
        for (int row = 0; row < 17; ++row)
            for (int hour = 0; hour < 25; ++hour)
                EXPECT_EQ(At<std::uint32_t>(f, DayIndexCellOffset(row, hour)), expected[row][hour])
                    << "row " << row << " hour " << hour;
    }

    // Declared before the driver and so destroyed after it: when a test stops early, the driver
    // still shuts down inside a live environment.
    storetest::StoreEnvironment env;
    std::unique_ptr<storetest::RecorderDriver> driver;
    std::array<ExpectedChannel, kChannels> model;
    // Keyed by day; a day's grid starts zeroed at its first use, which the |= in Picture relies
    // on.
    std::map<std::string, std::array<std::array<std::uint32_t, 25>, 17>> cells;
};

TEST_F(StoreWritePathTest, SixteenChannelsAcrossAnHourAndAMidnightLeaveExactlyTheModelledFiles)
{
    env.Clock().Set(2024, 1, 31, 22, 59, 58);
    driver = std::make_unique<storetest::RecorderDriver>();
    for (int channel = 0; channel < kChannels; ++channel) {
        // The model opens its file first, with the clock unmoved until StartChannel, so both take
        // the same start time and name.
        Current(channel);
        ASSERT_EQ(driver->StartChannel(channel), KVSTATUS_SUCCESS);
    }
    // The day index is created whole at the first start: its header and an
    // empty body, so a crash before any stop leaves a file readers take.
    {
        const auto index = storetest::ReadFile(env.Root('D') + "/ORBDATA/20240131/ID_2024013123.IDX");
        ASSERT_EQ(index.size(), 1872u);
        EXPECT_EQ(At<std::uint32_t>(index, 0), 172u);
        EXPECT_EQ(std::count(index.begin() + 172, index.end(), 0), 1700);
    }

    int seq = 0;
    RecordTwoSeconds(seq); // 22:59:58 - 23:00:00: the hour rolls at the last tick's end
    ASSERT_FALSE(HasFatalFailure());
    RecordTwoSeconds(seq); // 23:00:00 - 23:00:02
    ASSERT_FALSE(HasFatalFailure());
    // The jump from 23:00:02 stays within the hour, so the file numbered 0001 takes this run too
    // and ends with 40 pictures a channel.
    env.Clock().Set(2024, 1, 31, 23, 59, 58);
    RecordTwoSeconds(seq); // the same file goes on until midnight
    ASSERT_FALSE(HasFatalFailure());
    RecordTwoSeconds(seq); // 1 February 00:00:00 - 00:00:02
    ASSERT_FALSE(HasFatalFailure());
    // This must come before the checks: the third file of each channel is still being recorded
    // here, and CheckRecordFile expects it finalized.
    driver.reset(); // the recorder stops every channel and deletes the store

    EXPECT_EQ(storetest::ListNames(env.Root('D') + "/ORBDATA"),
              (std::vector<std::string>{"20240131", "20240201"}));
    EXPECT_TRUE(storetest::ListNames(env.Root('E')).empty()) << "D had room all along";
    std::vector<std::string> day1{"ID_2024013123.IDX"};
    std::vector<std::string> day2{"ID_2024020123.IDX"};
    for (int channel = 0; channel < kChannels; ++channel) {
        ASSERT_EQ(model[channel].files.size(), 3u);
        // The literals check the model's own naming, which otherwise would be compared only with
        // itself. substr(3) skips the two channel digits and the dash.
        EXPECT_EQ(model[channel].files[0].name.substr(3), "202401312259-0000.ORB");
        EXPECT_EQ(model[channel].files[1].name.substr(3), "202401312300-0001.ORB");
        EXPECT_EQ(model[channel].files[2].name.substr(3), "202402010000-0000.ORB");
        day1.push_back(model[channel].files[0].name);
        day1.push_back(model[channel].files[1].name);
        day2.push_back(model[channel].files[2].name);
        for (const ExpectedFile& file : model[channel].files) {
            CheckRecordFile(channel, file);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    // Digits sort before letters, so the index name moves from first to last.
    std::sort(day1.begin(), day1.end());
    std::sort(day2.begin(), day2.end());
    EXPECT_EQ(storetest::ListNames(env.Root('D') + "/ORBDATA/20240131"), day1);
    EXPECT_EQ(storetest::ListNames(env.Root('D') + "/ORBDATA/20240201"), day2);
    CheckDayIndex("20240131");
    CheckDayIndex("20240201");
    // These guard against a model with empty cells, which would match an index nobody wrote to.
    EXPECT_NE(cells["20240131"][16][22], 0u);
    EXPECT_NE(cells["20240131"][16][23], 0u);
    EXPECT_NE(cells["20240201"][16][0], 0u);
    EXPECT_TRUE(env.Log().Has("Create Vault Success", "CMasterORBManager"));
    EXPECT_TRUE(env.Log().Has("Destroy Vault Success...", "CMasterORBManager"));
    EXPECT_EQ(env.MmfMessages(), 0);
}

} // namespace
