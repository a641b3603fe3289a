/*
 * Checks the logger by what it leaves on disk: a test sets the faked clock, logs, then reads the
 * LogNN.txt files back as raw bytes or as a list of texts. The fixture points the process-wide
 * logger at a temporary folder before each test and destroys it afterwards, so no folder, sink or
 * size limit carries over to the next one. The clock starts on a Thursday, so a test that leaves
 * it alone finds its records in file 4. A test that plays a restart calls Destroy and must then
 * set the folder again, because Destroy forgets it.
 */
#include "outside/logger/Logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "outside/logger/StoreLog.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Noon unless said otherwise, well clear of the day's edges.
FILETIME At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int ms = 0)
{
    return platform::testing::MakeFileTime(year, month, day, hour, minute, second, ms);
}

// Copies with memcpy because an offset into the string need not be aligned for T. There is no
// bounds check: offset + sizeof(T) must lie within `bytes`, so the tests assert the size first.
template <class T>
T Field(const std::string& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { CLogger::Instance()->SetLogFolderForTesting(m_logDir); }
    // Runs before the fixture's members are destroyed, so the logger has closed its file before
    // the temporary folder and the fake clock go.
    void TearDown() override { CLogger::Destroy(); }

    // `number` is the weekday, 0 for Sunday: 4 gives "Log04.txt". No separator is added, as
    // m_logDir already ends with '/'.
    std::string FileBytes(int number) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "Log%02d.txt", number);
        return platform::testing::ReadWholeFile(m_logDir + name);
    }
    // The texts of the records of one file, in file order.
    std::vector<std::string> Texts(int number) const
    {
        const std::string bytes = FileBytes(number);
        std::vector<std::string> texts;
        // Steps over whole records only: 350 bytes give one text and the last 50 are ignored. The
        // text begins at byte 44 of a record and is read up to its terminating zero.
        for (std::size_t at = 0; at + 300 <= bytes.size(); at += 300)
            texts.emplace_back(bytes.c_str() + at + 44);
        return texts;
    }

    // Order matters from here down: the paths are built from m_folder, and m_scopedClock refers to
    // m_clock, so each must follow what it uses.
    platform::testing::TempFolder m_folder{"logger-test"};
    const std::string m_dir = m_folder.path();
    const std::string m_logDir = m_dir + "/log/";
    platform::FakeClock m_clock{At(2026, 12, 17, 4, 5, 6, 789)}; // a Thursday
    platform::ScopedClock m_scopedClock{m_clock};
};

TEST_F(LoggerTest, RecordsHaveTheAnalysersLayout)
{
    CLogger::Instance()->Log(0x20000001, "CVerifier", 0xFFFFFFFF, 1, "%s : File open failed...", "/a/b.ORB");
    CLogger::Instance()->Log(0x10000003, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 15, 0, "%d%%", 42);
    const std::string longText(400, 'x');
    CLogger::Instance()->Log(0x30000000, nullptr, 3, 0, "%s", longText.c_str());

    const std::string bytes = FileBytes(4);
    // Three records of 300 bytes. It has to be an ASSERT, since the reads below would run past the
    // end of a shorter file.
    ASSERT_EQ(bytes.size(), 900u);

    EXPECT_EQ(Field<std::uint32_t>(bytes, 0), 0x20000001u);
    EXPECT_EQ(FileTimeTicks(Field<FILETIME>(bytes, 4)), FileTimeTicks(At(2026, 12, 17, 4, 5, 6, 789)));
    EXPECT_EQ(Field<std::int32_t>(bytes, 12), 1);
    // Compares the whole 20-byte field, so the 11 bytes after the 9 letters must be zero and not
    // leftovers.
    EXPECT_EQ(std::string(bytes.data() + 16, 20), std::string("CVerifier") + std::string(11, '\0'));
    // The id is that of the thread that calls Log, so the record has to be filled in on that
    // thread.
    EXPECT_EQ(Field<std::uint32_t>(bytes, 36), static_cast<std::uint32_t>(::gettid()));
    // The channel 0xFFFFFFFF for "none" reads back as -1 in the signed field.
    EXPECT_EQ(Field<std::int32_t>(bytes, 40), -1);
    const std::string text = "/a/b.ORB : File open failed...";
    EXPECT_EQ(std::string(bytes.data() + 44, 256), text + std::string(256 - text.size(), '\0'));

    // A module name of 20 characters or more fills the field without an end.
    const std::string second = bytes.substr(300, 300);
    EXPECT_EQ(Field<std::uint32_t>(second, 0), 0x10000003u);
    // Compared by length: read as a C string, the full field would run on into the thread id at
    // offset 36.
    EXPECT_EQ(std::string(second.data() + 16, 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Field<std::int32_t>(second, 40), 15);
    EXPECT_STREQ(second.data() + 44, "42%");

    // A text is cut to 255 characters and still ends.
    const std::string third = bytes.substr(600, 300);
    // A null module is accepted and leaves the field all zero.
    EXPECT_EQ(std::string(third.data() + 16, 20), std::string(20, '\0'));
    EXPECT_EQ(std::string(third.data() + 44, 256), std::string(255, 'x') + '\0');
}

TEST_F(LoggerTest, StoreTextsPassThroughUnformatted)
{
    // Taken as a format, %s and %n would fetch arguments that were never passed, and %n would even
    // write through one.
    StoreLog(0x20000000, "CMasterORBManager", 5, 0, "Delete D:\\ORBDATA\\%s %n %d");
    StoreLog(0x20000000, "COrb", 5, 0, nullptr);
    EXPECT_EQ(Texts(4), (std::vector<std::string>{"Delete D:\\ORBDATA\\%s %n %d", ""}));
}

// The store's records come through the platform's sink, which the library
// installs as it is loaded; their texts are never formats either.
TEST_F(LoggerTest, PlatformSinkRecordsReachTheFiles)
{
    platform::LogRecord(0x20000001, "CMmf", 7, 1, "Open %s failed %n");
    platform::LogRecord(0x20000000, "COrb", 5, 0, nullptr);
    EXPECT_EQ(Texts(4), (std::vector<std::string>{"Open %s failed %n", ""}));
}

TEST_F(LoggerTest, RecordsFromManyThreadsNeverTear)
{
    constexpr int kThreads = 16;
    // 16 x 500 records make 2,400,000 bytes, below the limit of 4,194,300, so the file never
    // rolls. Above 13,981 records in all it would, and the size check would fail.
    constexpr int kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int n = 0; n < kRecords; ++n)
                CLogger::Instance()->Log(0x20000000 + static_cast<std::uint32_t>(t), "Writer", static_cast<std::uint32_t>(t),
                                         0, "thread %02d record %04d", t, n);
        });
    }
    for (auto& thread : threads)
        thread.join();

    const std::string bytes = FileBytes(4);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kThreads * kRecords * 300));
    // next[t] is the record number due next from thread t. Threads may mix in any order, but the
    // records of one thread must appear in the order it logged them.
    std::vector<int> next(kThreads, 0);
    for (std::size_t at = 0; at < bytes.size(); at += 300) {
        const std::string record = bytes.substr(at, 300);
        const auto code = Field<std::uint32_t>(record, 0);
        // The code is checked before it serves as an index into `next`.
        ASSERT_GE(code, 0x20000000u);
        ASSERT_LT(code, 0x20000000u + kThreads);
        const int t = static_cast<int>(code - 0x20000000u);
        ASSERT_EQ(Field<std::int32_t>(record, 40), t);
        ASSERT_STREQ(record.data() + 16, "Writer");
        char expected[64];
        std::snprintf(expected, sizeof expected, "thread %02d record %04d", t, next[t]);
        ASSERT_STREQ(record.data() + 44, expected) << "at record " << at / 300;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kRecords) << "thread " << t;
}

TEST_F(LoggerTest, EachDayGoesToTheFileOfItsWeekday)
{
    for (int d = 0; d < 7; ++d) {
        const FILETIME day = At(2026, 12, 20 + d, 9); // Sunday the 20th to Saturday the 26th
        // Confirms the calendar first, so a wrong date here is not mistaken for a logger failure.
        ASSERT_EQ(platform::ToSystemTime(day)->wDayOfWeek, d);
        m_clock.Set(day);
        CLogger::Instance()->Log(0x10000000, "Test", 0xFFFFFFFF, 0, "day %d", d);
    }
    // Read only after all seven days are written, which also shows that a later day leaves the
    // earlier files alone.
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(Texts(d), std::vector<std::string>{"day " + std::to_string(d)}) << "Log0" << d;
}

TEST_F(LoggerTest, LastWeeksFileIsStartedAfreshAndTodaysIsAppendedTo)
{
    // The last millisecond of the day; the first record of the 17th comes at midnight exactly, so
    // both edges of a day are tried.
    m_clock.Set(At(2026, 12, 10, 23, 59, 59, 999)); // Thursday a week ago
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "last week");
    m_clock.Set(At(2026, 12, 11, 8)); // Friday a week ago
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "last friday");

    m_clock.Set(At(2026, 12, 17, 0)); // Thursday, midnight
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "today 1");
    EXPECT_EQ(Texts(4), std::vector<std::string>{"today 1"});

    // Another process, or this one after a restart, appends to today's file.
    CLogger::Destroy();
    // The new start has no memory of the open file's day, so "today 1" survives only if the day is
    // taken from the file itself.
    CLogger::Instance()->SetLogFolderForTesting(m_logDir);
    m_clock.Set(At(2026, 12, 17, 23, 59, 59, 999));
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "today 2");
    EXPECT_EQ(Texts(4), (std::vector<std::string>{"today 1", "today 2"}));

    EXPECT_EQ(Texts(5), std::vector<std::string>{"last friday"}) << "untouched until its day comes";
    // Friday the 18th has the same weekday as the 11th, so Log05.txt is found holding records
    // seven days old and is emptied first.
    m_clock.Set(At(2026, 12, 18, 0));
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "friday");
    EXPECT_EQ(Texts(5), std::vector<std::string>{"friday"});
}

TEST_F(LoggerTest, AFileThatReachesItsLimitKeepsItsNewestRecordsInOrder)
{
    // The limit is 4 MB of 300-byte records; the test uses one of 31 records
    // (the newest 15 are kept) and writes two and a half times as many.
    ASSERT_EQ(CLogger::kLogFileMaxBytes, (4u << 20) / 300 * 300);
    // An odd count shows the rounding: a full file of 31 drops its oldest 16 and keeps 15.
    constexpr std::size_t kLimitRecords = 31;
    CLogger::Instance()->SetFileLimitForTesting(kLimitRecords * 300);
    constexpr int kWritten = 78;
    for (int n = 0; n < kWritten; ++n) {
        CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "record %d", n);
        // Checked after every write, so the file may not pass the limit even for one record.
        ASSERT_LE(FileBytes(4).size(), kLimitRecords * 300) << n;
    }

    // Rolled before records 31, 47 and 63 (each time to the newest 15), so
    // the file holds records 48 to 77: whole, oldest first, none twice.
    const std::string bytes = FileBytes(4);
    // 15 records kept by the last roll plus the 15 written from 63 to 77.
    EXPECT_EQ(bytes.size(), 30u * 300);
    std::vector<std::string> expected;
    for (int n = 48; n < kWritten; ++n)
        expected.push_back("record " + std::to_string(n));
    EXPECT_EQ(Texts(4), expected);
    // The reader of the log folder (as the analyser reads it) finds them all.
    EXPECT_EQ(ReadLogRecords(m_logDir).size(), expected.size());
}

TEST_F(LoggerTest, APieceOfARecordAtTheEndIsTrimmedBeforeAppending)
{
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "whole");
    CLogger::Destroy();
    {
        // Fifty bytes stand for a record whose write was cut short. The inner block closes the
        // stream, so they are in the file before the logger opens it.
        std::ofstream out(m_logDir + "Log04.txt", std::ios::binary | std::ios::app);
        out << std::string(50, 'z');
    }
    CLogger::Instance()->SetLogFolderForTesting(m_logDir);
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "next");
    // 300 + 50 is trimmed to 300 and then grows to 600. Untrimmed it would be 650, with "next"
    // starting off the 300-byte grid.
    EXPECT_EQ(FileBytes(4).size(), 600u);
    EXPECT_EQ(Texts(4), (std::vector<std::string>{"whole", "next"}));
}

TEST_F(LoggerTest, FilesAndFolderAreMadeOnFirstUse)
{
    const std::string deep = m_dir + "/install/log/";
    CLogger::Instance()->SetLogFolderForTesting(deep);
    EXPECT_FALSE(fs::exists(deep));
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "first");
    // The folder is made with mode 0750 and the file with 0640, so other users get no access.
    EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(fs::status(deep + "Log04.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Without a test folder the records go under the install folder.
    CLogger::Instance()->SetLogFolderForTesting({});
    platform::SetInstallFolderForTesting(m_dir + "/install");
    EXPECT_EQ(CLogger::Instance()->CurrentFolder(), deep);
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "second");
    // This setting is process-wide and TearDown resets only the logger, so it is undone here.
    platform::SetInstallFolderForTesting({});
    // Both records are in one file, because the install folder's "log" is the same path as the
    // test folder above.
    EXPECT_EQ(platform::testing::ReadWholeFile(deep + "Log04.txt").size(), 600u);
}

TEST_F(LoggerTest, WriteFailuresAreSwallowedAndReportedOnce)
{
    // A file where the folder should be.
    std::ofstream(m_dir + "/blocked").put('x');
    // No folder can be made beneath a regular file, whatever rights the test runs with.
    CLogger::Instance()->SetLogFolderForTesting(m_dir + "/blocked/log");
    testing::internal::CaptureStderr();
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "lost 1");
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "lost 2");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Logger:"), std::string::npos);
    // The first and last match coincide only when there is a single report. The check before it
    // rules out that both are npos.
    EXPECT_EQ(err.find("Logger:"), err.rfind("Logger:")) << err;

    // Once the folder can be made the records flow again.
    CLogger::Instance()->SetLogFolderForTesting(m_logDir);
    CLogger::Instance()->Log(0x10000000, "Test", 0, 0, "kept");
    // Records lost earlier are gone; they are not held back and written later.
    EXPECT_EQ(Texts(4), std::vector<std::string>{"kept"});
}

TEST_F(LoggerTest, ASinkTakesTheRecordsInsteadOfTheFiles)
{
    struct Capture : LogRecordSink {
        void Write(const LOG_RECORD& record) override { records.push_back(record); }
        std::vector<LOG_RECORD> records;
    } capture;
    // The logger keeps a bare pointer to this local object; the Destroy in TearDown drops it
    // before another test logs.
    CLogger::Instance()->SetRecordSinkForTesting(&capture);
    CLogger::Instance()->Log(0x20000001, "COrb", 3, 1, "Error : Open Failed Leave...");
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].dwEventCode, 0x20000001u);
    EXPECT_STREQ(capture.records[0].szModule, "COrb");
    EXPECT_EQ(capture.records[0].nChannel, 3);
    EXPECT_STREQ(capture.records[0].szText, "Error : Open Failed Leave...");
    // With a sink set, not even the folder is made.
    EXPECT_FALSE(fs::exists(m_logDir));
}

} // namespace
