/*
 * Pins down the small building blocks the store rests on: the sorted array and its path entries,
 * the address manager, the time difference helper and the rules for file and folder names. Each
 * test is independent and mostly compares literal inputs with literal results, so the expected
 * values serve as the contract that callers depend on. Two pieces of state are shared: the
 * comparison counter in Counted, which has to be reset before each measurement, and the clock,
 * which the time test replaces for its own duration.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/CAddressManager.h"
#include "store/CEastTime.h"
#include "store/CSortedArray.h"
#include "store/SortedEntries.h"
#include "store/StoreNames.h"
#include "store/tests/StoreTestSupport.h"

namespace {

// An element whose comparisons are counted, so that a test can tell which sorting method ran. The
// counter is static and runs on across arrays; set it to 0 right before the sort to be measured.
struct Counted {
    int key = 0;
    int tag = 0;
    static inline int comparisons = 0;
    friend bool operator<(const Counted& a, const Counted& b)
    {
        ++comparisons;
        return a.key < b.key;
    }
};

// Adds the values in the order given without sorting them, so a list meant for searching has to be
// passed in ascending order.
CSortedArray<int> Array(std::initializer_list<int> values)
{
    CSortedArray<int> array;
    for (int v : values)
        array.Add(v);
    return array;
}

TEST(SortedArrayTest, SearchGivesTheLastElementBelowTheKey)
{
    const CSortedArray<int> array = Array({10, 20, 30});
    // The result is the last index whose element is strictly less than the key: 20 gives 0 because
    // only 10 is below it, and 25 gives 1. With nothing below the key, as for 5 or 10, the answer
    // is also 0, so 0 does not prove that a smaller element exists.
    const std::vector<std::pair<int, int>> cases = {{5, 0}, {10, 0}, {15, 0}, {20, 0}, {25, 1}, {30, 1}, {35, 2}};
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(array.Search(key), expected) << "key " << key;
    EXPECT_EQ(CSortedArray<int>().Search(7), 0);
    EXPECT_EQ(array.Find(20), 1);
    // Find wants an exact match and answers -1 where Search would still name a neighbour.
    EXPECT_EQ(array.Find(25), -1);
    EXPECT_EQ(CSortedArray<int>().Find(1), -1);
}

TEST(SortedArrayTest, AddSortedKeepsOrderAndReturnsTheIndexUsed)
{
    CSortedArray<int> array;
    EXPECT_EQ(array.AddSorted(20), 0);
    EXPECT_EQ(array.AddSorted(10), 0);
    EXPECT_EQ(array.AddSorted(30), 2);
    EXPECT_EQ(array.AddSorted(20), 1); // before the equal element
    // The array is 10, 20, 20, 30 at this point, so 25 goes after both twenties, at index 3.
    EXPECT_EQ(array.Insert(25), 3);
    std::vector<int> got(array.begin(), array.end());
    EXPECT_EQ(got, (std::vector<int>{10, 20, 20, 25, 30}));
}

TEST(SortedArrayTest, SortIsCorrectAroundTheInsertionThresholdAndOnHardInputs)
{
    for (int n : {0, 1, 2, 63, 64, 65, 66, 200, 5000}) {
        std::vector<std::vector<int>> inputs;
        std::vector<int> ascending(n), descending(n), equal(n, 7), mixed(n);
        for (int i = 0; i < n; ++i) {
            ascending[i] = i;
            descending[i] = n - i;
            // Gives values from 0 to 100 in a scattered order, starting 0, 41, 82, 22; above 101
            // elements they repeat, so the larger sizes also test duplicates.
            mixed[i] = (i * 7919) % 101;
        }
        for (const auto& input : {ascending, descending, equal, mixed}) {
            CSortedArray<int> array;
            for (int v : input)
                array.Add(v);
            array.Sort();
            std::vector<int> expected = input;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(std::vector<int>(array.begin(), array.end()), expected) << "n " << n;
        }
    }
}

TEST(SortedArrayTest, SixtyFourElementsAreSortedByInsertionAndSixtyFiveArePartitioned)
{
    // Already sorted input: insertion sort needs exactly n - 1 comparisons;
    // a partition step needs more than that.
    for (int n : {64, 65}) {
        CSortedArray<Counted> array;
        for (int i = 0; i < n; ++i)
            array.Add(Counted{i, i});
        Counted::comparisons = 0;
        array.Sort();
        // For 65 sorted elements insertion would take exactly 64 comparisons, so a count above 64
        // shows that the other method was used.
        if (n == 64)
            EXPECT_EQ(Counted::comparisons, 63);
        else
            EXPECT_GT(Counted::comparisons, 64);
    }
}

TEST(SortedArrayTest, TextsCompareAsUnsignedBytes)
{
    CSortedArray<std::string> names;
    names.Add("\xE9t\xE9");
    names.Add("zulu");
    names.Add("03-202401150705-0000.ORB");
    names.Add("ID_2024011523.IDX");
    names.Sort();
    EXPECT_EQ(names[0], "03-202401150705-0000.ORB");
    EXPECT_EQ(names[1], "ID_2024011523.IDX");
    EXPECT_EQ(names[2], "zulu");
    // The byte 0xE9 is 233 unsigned and sorts after the letter z, which is 122; as a signed char
    // it would be negative and come first.
    EXPECT_EQ(names[3], "\xE9t\xE9");
}

TEST(SortedEntriesTest, PathEntriesOrderByTheStartTimeInTheNameWithoutCase)
{
    CSortedArray<PathEntry> list;
    list.Add(PathEntry("D:\\ORBDATA\\20240115\\03-202401150730-0001.ORB"));
    list.Add(PathEntry("E:\\orbdata\\20240115\\03-202401150700-0000.orb"));
    list.Sort();
    // The 07:00 file wins although its drive letter is later and it was added second, so neither
    // the drive nor the insertion order decides.
    EXPECT_STREQ(list[0].path, "E:\\orbdata\\20240115\\03-202401150700-0000.orb");
    const PathEntry longPath(std::string(300, 'x'));
    // A path of 300 characters is cut to 127 and still ends in a terminator.
    EXPECT_EQ(std::string(longPath.path).size(), 127u);
}

TEST(AddressManagerTest, HandsOutAddressZero)
{
    CAddressManager manager;
    IAddressManager& addresses = manager;
    // Starts with a value other than 0, so the check proves that the call wrote the result.
    std::uintptr_t address = 1234;
    EXPECT_EQ(addresses.GetAddress(&address), KVSTATUS_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(addresses.ReleaseAddress(address), KVSTATUS_SUCCESS);
}

TEST(EastTimeTest, DifferencesInMillisecondsAdvanceOnlyForward)
{
    storetest::TestClock clock;
    platform::ScopedClock scoped(clock);
    clock.Set(2024, 3, 1, 12, 0, 0);

    CEastTime advancing(true);
    advancing.Start();
    clock.AdvanceMs(250);
    EXPECT_EQ(advancing.Lap(), 250);
    clock.AdvanceMs(40);
    // The start now stands at 12:00:00.290, the base for the figures below.
    EXPECT_EQ(advancing.Lap(), 40); // the start moved up to the last lap

    // An end before the start gives 0 and leaves the start where it was.
    const FILETIME start = advancing.StartTime();
    EXPECT_EQ(advancing.DiffToFileTime(storetest::LocalTime(2024, 3, 1, 11, 0, 0)), 0);
    EXPECT_EQ(FileTimeTicks(advancing.StartTime()), FileTimeTicks(start));

    CEastTime fixed(false);
    fixed.Start();
    EXPECT_EQ(fixed.DiffToFileTime(storetest::LocalTime(2024, 3, 1, 12, 0, 1, 500)), 1500 - 290);
    // Asked twice on purpose: the object built with false keeps its start, so the answer stays
    // 1210.
    EXPECT_EQ(fixed.DiffToFileTime(storetest::LocalTime(2024, 3, 1, 12, 0, 1, 500)), 1500 - 290);
    // Measures backwards from the start: 290 - 90 gives 200, and a time after the start gives 0.
    EXPECT_EQ(fixed.BackDiffToFileTime(storetest::LocalTime(2024, 3, 1, 12, 0, 0, 90)), 200);
    EXPECT_EQ(fixed.BackDiffToFileTime(storetest::LocalTime(2024, 3, 1, 13, 0, 0)), 0);
    fixed.Reset();
    EXPECT_EQ(FileTimeTicks(fixed.StartTime()), 0u);
}

TEST(StoreNamesTest, RecordAndIndexNamesAreRecognisedExactly)
{
    vault::RecordName parts;
    ASSERT_TRUE(vault::ParseRecordFileName("03-202401150705-0012.ORB", &parts));
    EXPECT_EQ(parts.channel, 3u);
    EXPECT_EQ(parts.stamp, "202401150705");
    EXPECT_EQ(parts.number, 12u);
    EXPECT_TRUE(vault::ParseRecordFileName("15-202401150705-9999.orb", nullptr));
    // Each name breaks one rule, among them a channel of one digit, a number of five digits, a
    // letter inside the time stamp and a foreign extension.
    for (const char* bad : {"Thumbs.db", "3-202401150705-0012.ORB", "03-202401150705-12345.ORB",
                            "03-2024011507x5-0012.ORB", "03-202401150705-0012.AVI", "ID_2024011523.IDX", ""})
        EXPECT_FALSE(vault::ParseRecordFileName(bad, nullptr)) << bad;
    EXPECT_TRUE(vault::IsDayIndexFileName("ID_2024011523.IDX"));
    EXPECT_TRUE(vault::IsDayIndexFileName("id_2024011523.idx"));
    // A day index name has to end in hour 23, so 22 is refused.
    EXPECT_FALSE(vault::IsDayIndexFileName("ID_2024011522.IDX"));
    EXPECT_TRUE(vault::IsDayFolderName("20240115"));
    EXPECT_FALSE(vault::IsDayFolderName("2024011"));
    EXPECT_FALSE(vault::IsDayFolderName("notes.txt"));

    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 1, t.wDay = 5, t.wHour = 7, t.wMinute = 5;
    EXPECT_EQ(vault::RecordFileName(3, t, 0), "03-202401050705-0000.ORB");
    EXPECT_EQ(vault::DayIndexFileName(t), "ID_2024010523.IDX");
    EXPECT_EQ(vault::DayFolderName(t), "20240105");
    EXPECT_EQ(vault::StoreFilePath('D', "ORBDATA", "20240105", "x"), "D:\\ORBDATA\\20240105\\x");
}

} // namespace
