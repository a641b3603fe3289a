/*
 * Drives COrb, and CMmf beneath it, against real files in a scratch environment and compares the
 * bytes on disk with fixed offsets. A file is opened, given its header once, filled by appends
 * that put an index entry in place and move the running total, and finalised by Close; readers
 * then open it again, sometimes after bytes were patched. The fixture supplies the drive mapping,
 * a settable clock that stamps the entries, the captured log and a count of storage failure
 * messages. The allocation granularity is a global that must be set before any open, so the
 * fixture sets it for each test. Other tests cover the write lock, the capacity limits, scripted
 * mapping faults and the answers of an object that is not open.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/LocalTime.h"
#include "platform/MappedFile.h"
#include "store/CMmf.h"
#include "store/COrb.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::At;
using storetest::LocalTime;
using storetest::TextAt;

// The directory must be the one the fixture creates, and the file name part is itself stored in
// the header: the layout test expects it at offset 44. Its date and time match the clock the
// fixture sets.
constexpr char kPath[] = "D:\\ORBDATA\\20240115\\03-202401150705-0000.ORB";
// Room asked for when acquiring the write pointer, not the size of a record: one test asks for
// 614,400 bytes and then appends a record of 1,000.
constexpr std::uint32_t kRoom = 614'400;

class OrbFileTest : public ::testing::Test {
protected:
    OrbFileTest()
    {
        // This is a global, and one test sets it to 0 to see the open refused. Setting it here
        // again restores it, since GoogleTest builds a new fixture for each test.
        g_dwAllocationGranularity = platform::AllocationGranularity();
        std::filesystem::create_directories(env.Root('D') + "/ORBDATA/20240115");
        // Appends without a time argument take their time from this clock, so tests move it
        // between records to get known entry times.
        env.Clock().Set(2024, 1, 15, 7, 5, 0);
    }

    std::string Real() const { return env.Real(kPath); }

    // A file with its header, as the storage manager starts one.
    void OpenWithHeader(COrb& orb)
    {
        // A failed ASSERT here returns from this helper only. The calling test goes on, with the
        // failure recorded.
        ASSERT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_SUCCESS);
        ASSERT_EQ(orb.WriteHeaderAt(320, 240, FOURCC_KVVD, 0, env.Clock().LocalNow()), KVSTATUS_SUCCESS);
    }

    // Changes bytes of a closed file in place.
    void Patch(std::uint64_t offset, const void* bytes, std::size_t size)
    {
        // Opening for both in and out keeps the existing contents; out alone would cut the file to
        // nothing before the few bytes are written.
        std::fstream file(Real(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }

    storetest::StoreEnvironment env;
};

// The expected numbers are written out instead of computed from the format header, so that a
// changed constant or a shifted field fails here. The sizes chain the chunks together: the list at
// 166 has size 654 counted from 174, which ends at 828 where JUNK starts, and JUNK's 8 byte head
// plus 234 ends at 1070 where the movi list starts.
TEST_F(OrbFileTest, HeaderAreaHasEveryFixedValueOfTheLayout)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    // Goes into the file's own header at 154 to 164 and leaves the audio stream's format alone:
    // offset 502 still holds 44,100 after 11,025 is set here.
    ASSERT_EQ(orb.SetWaveFormat(11025, 8), KVSTATUS_SUCCESS);
    // Closing finalises the file. The RIFF and movi sizes and the finalised status checked below
    // are not there until then: a file with just its header has a RIFF size of 0.
    orb.Close();

    const auto f = storetest::ReadFile(Real());
    ASSERT_EQ(f.size(), ORB_FILE_SIZE);
    const FILETIME start = LocalTime(2024, 1, 15, 7, 5, 0);

    // Compared over the length of the text alone, so a terminating zero is not expected in the
    // file.
    struct Text { std::size_t offset; const char* text; };
    for (const Text& t : std::initializer_list<Text>{
             {0, "RIFF"}, {8, "AVI "}, {12, "LIST"}, {20, "kvhd"}, {32, "orbh"}, {44, "03-202401150705-0000.ORB"},
             {146, "KVVD"}, {166, "LIST"}, {174, "hdrl"}, {178, "avih"}, {242, "LIST"}, {250, "strl"},
             {254, "strh"}, {262, "vids"}, {266, "KVVD"}, {318, "strf"}, {342, "KVVD"}, {366, "indx"},
             {382, "00dc"}, {414, "LIST"}, {422, "strl"}, {426, "strh"}, {434, "auds"}, {490, "strf"},
             {516, "indx"}, {532, "01wb"}, {564, "LIST"}, {572, "strl"}, {576, "strh"}, {584, "cccs"},
             {640, "strf"}, {648, "indx"}, {664, "02cc"}, {696, "LIST"}, {704, "strl"}, {708, "strh"},
             {716, "wwmm"}, {772, "strf"}, {780, "indx"}, {796, "03wm"}, {828, "JUNK"}, {1070, "LIST"},
             {1078, "movi"}, {1082, "ix00"}, {1098, "00dc"}, {541114, "ix01"}, {541130, "01wb"},
             {701146, "ix02"}, {701162, "02cc"}, {702978, "ix03"}, {702994, "03wm"}, {704810, "HOUR"}})
        EXPECT_EQ(TextAt(f, t.offset, std::strlen(t.text)), t.text) << "offset " << t.offset;

    // The index chunks show their capacities. The video index starts at 1082, has a 32 byte head
    // and 30,000 entries of 18 bytes, and so ends at 541,114 where ix01 begins. Sound entries take
    // 16 bytes: 541,146 + 10,000 * 16 = 701,146, the start of ix02.
    struct U32 { std::size_t offset; std::uint32_t value; };
    for (const U32& v : std::initializer_list<U32>{
             // the RIFF and the kvhd list, the orbh chunk and ORB_HEADER (the
             // RIFF and movi sizes of an empty finalised file: total 0)
             {4, 726'410}, {16, 138}, {36, 126}, {40, 336}, {108, 0}, {112, 3}, {134, 0}, {138, 320},
             {142, 240}, {146, 0x4456564B}, {154, 11025}, {158, 11025},
             // hdrl and avih
             {170, 654}, {182, 56}, {186, 33'333}, {190, 61'440}, {194, 0}, {198, 0x810}, {202, 0}, {206, 0},
             {210, 1}, {214, 1'048'576}, {218, 320}, {222, 240}, {226, 0}, {238, 0},
             // video stream
             {246, 164}, {258, 56}, {270, 0}, {278, 0}, {282, 1}, {286, 30}, {290, 0}, {294, 0},
             {298, 1'048'576}, {302, 0xFFFFFFFF}, {306, 0}, {310, 0}, {314, (240u << 16) | 320u}, {322, 40},
             {326, 40}, {330, 320}, {334, 240}, {338, (16u << 16) | 1u}, {346, 0}, {350, 0}, {354, 0}, {358, 0},
             {362, 0}, {370, 40}, {374, 4}, {378, 1}, {386, 0}, {398, 1082}, {402, 0}, {406, 0}, {410, 0},
             // audio stream
             {418, 142}, {430, 56}, {438, 0}, {442, 0}, {446, 0}, {450, 0}, {454, 4}, {458, 176'400}, {462, 0},
             {466, 3'528'000}, {470, 3'528'000}, {474, 0}, {478, 0}, {482, 0}, {486, 0}, {494, 18},
             {498, (2u << 16) | 1u}, {502, 44'100}, {506, 176'400}, {510, (16u << 16) | 4u}, {520, 40}, {524, 4},
             {528, 1}, {548, 541'114},
             // caption and watermark streams
             {568, 124}, {580, 56}, {588, 0}, {644, 0}, {652, 40}, {656, 4}, {660, 1}, {680, 701'146},
             {700, 124}, {712, 56}, {720, 0}, {776, 0}, {784, 40}, {788, 4}, {792, 1}, {812, 702'978},
             {832, 234},
             // the movi list and the four standard indexes
             {1074, 726'414}, {1086, 540'024}, {1090, 4 | (0u << 16) | (2u << 24)}, {1094, 0},
             {1102, 726'414}, {1106, 0}, {1110, 0}, {541118, 160'024}, {541122, 3 | (0u << 16) | (1u << 24)},
             {541126, 0}, {541134, 726'414}, {701150, 1'824}, {701154, 4 | (2u << 24)}, {701158, 0},
             {701166, 726'414}, {702982, 1'824}, {702986, 4 | (2u << 24)}, {702990, 0}, {702998, 726'414}}) {
        EXPECT_EQ(At<std::uint32_t>(f, v.offset), v.value) << "offset " << v.offset;
    }
    EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_FINALIZED);
    EXPECT_EQ(At<std::uint64_t>(f, 118), FileTimeTicks(start));
    // The end time equals the start time because nothing was appended; an append moves it to the
    // time of the record.
    EXPECT_EQ(At<std::uint64_t>(f, 126), FileTimeTicks(start));
    EXPECT_EQ(At<std::uint16_t>(f, 150), 1);  // PCM
    EXPECT_EQ(At<std::uint16_t>(f, 152), 1);  // one channel
    EXPECT_EQ(At<std::uint16_t>(f, 162), 1);  // block align
    EXPECT_EQ(At<std::uint16_t>(f, 164), 8);  // bits
    // The base offset is 8 bytes wide. Entries hold positions relative to it, so the first record
    // has offset 0 and its bytes lie at 726,414.
    EXPECT_EQ(At<std::uint64_t>(f, 1102), 726'414u);

    // Bytes no field names are zero: the reserved words, the JUNK filler,
    // the entry slots, the per-second table and the data area.
    for (std::size_t offset : {24u, 28u, 117u, 836u, 1069u, 1114u, 541146u, 704814u, 726'413u, 726'414u,
                               16'777'215u})
        EXPECT_EQ(f[offset], 0) << "offset " << offset;
}

// Follows one record through the places an append changes: the entry, the index count, the total
// count, the RIFF size, the status, the end time and the cell of its second. The file is read
// while still open, then again after Close.
TEST_F(OrbFileTest, AppendingAVideoRecordFillsItsEntryCountsAndSecondCell)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    const auto empty = storetest::ReadFile(Real()); // the mapping is shared: the file shows it at once
    EXPECT_EQ(At<std::uint32_t>(empty, 4), 0u);
    EXPECT_EQ(At<std::uint8_t>(empty, 116), ORB_STATUS_HEADER);
    EXPECT_EQ(At<std::uint64_t>(empty, 126), At<std::uint64_t>(empty, 118));

    // A time with milliseconds shows that the entry keeps the full time while the table cell
    // depends on the second alone.
    env.Clock().Set(2024, 1, 15, 7, 8, 9, 250);
    std::uint8_t* p = orb.AcquireWritePointer(kRoom);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 1000);
    orb.ReleaseWritePointer(p, kRoom);
    // The bytes are already in the mapping; this call makes them a record by adding the entry and
    // moving the total by 1,000. It does not look for data, so other tests append without writing
    // any.
    ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 1000, 0x05, 0));

    auto f = storetest::ReadFile(Real());
    const FILETIME t = LocalTime(2024, 1, 15, 7, 8, 9, 250);
    EXPECT_EQ(At<std::uint32_t>(f, 1094), 1u);
    EXPECT_EQ(At<std::uint32_t>(f, 1114), 0u);
    EXPECT_EQ(At<std::uint32_t>(f, 1118), 1000u);
    EXPECT_EQ(At<std::uint64_t>(f, 1122), FileTimeTicks(t));
    EXPECT_EQ(At<std::uint8_t>(f, 1130), 0x05);
    EXPECT_EQ(At<std::uint8_t>(f, 1131), 0);
    // 726,410 + 1,000. The RIFF size is 4 less than the used size that GetUsedSize reports.
    EXPECT_EQ(At<std::uint32_t>(f, 4), 727'410u);
    EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_APPENDED);
    EXPECT_EQ(At<std::uint32_t>(f, 134), 1u);
    EXPECT_EQ(At<std::uint64_t>(f, 126), FileTimeTicks(t));
    // The table starts at 704,814 with 6 bytes for each second of the hour. 7:08:09 is second 8 *
    // 60 + 9 = 489, so its cell starts at 707,748; second 488 must stay zero.
    EXPECT_EQ(f[704'814 + 6 * 489], 1);
    EXPECT_EQ(f[704'814 + 6 * 489 + 1], 0);
    EXPECT_EQ(f[704'814 + 6 * 488], 0);
    EXPECT_EQ(f[726'414], 0xAB);
    EXPECT_EQ(f[726'414 + 999], 0xAB);

    // A sound block and a caption share the data area in append order.
    const FILETIME soundTime = LocalTime(2024, 1, 15, 7, 8, 8);
    ASSERT_TRUE(orb.AppendAudioIndex(200, &soundTime));
    ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_CAPTION, 30, 0x01, 1));
    std::uint32_t used = 0;
    ASSERT_EQ(orb.GetUsedSize(&used), KVSTATUS_SUCCESS);
    EXPECT_EQ(used, 726'414u + 1230u);
    orb.Close();

    f = storetest::ReadFile(Real());
    EXPECT_EQ(At<std::uint32_t>(f, 541126), 1u);
    EXPECT_EQ(At<std::uint32_t>(f, 541146), 1000u);
    EXPECT_EQ(At<std::uint32_t>(f, 541150), 200u);
    EXPECT_EQ(At<std::uint64_t>(f, 541154), FileTimeTicks(soundTime));
    EXPECT_EQ(At<std::uint32_t>(f, 701158), 1u);
    // The sum of the records before it, 1,000 + 200, whatever their type. Each index has its own
    // slots, but the offsets run through one shared data area.
    EXPECT_EQ(At<std::uint32_t>(f, 701178), 1200u);
    EXPECT_EQ(At<std::uint8_t>(f, 701178 + 17), 0); // captions keep kind 0
    EXPECT_EQ(At<std::uint8_t>(f, 116), ORB_STATUS_FINALIZED);
    EXPECT_EQ(At<std::uint32_t>(f, 1074), 726'414u + 1230u);
    EXPECT_EQ(At<std::uint32_t>(f, 4), 726'410u + 1230u);
    EXPECT_EQ(At<std::uint32_t>(f, 134), 3u);
}

// These appends return true although nothing is stored, so true does not prove that a record
// exists; the counts and the used size do. False is kept for an append that is refused for lack of
// space or entries.
TEST_F(OrbFileTest, AppendsBeforeTheHeaderOrOfSoundThroughAppendIndexChangeNothing)
{
    COrb orb(0, 3);
    ASSERT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_SUCCESS);
    EXPECT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 100, 1, 0));
    ASSERT_EQ(orb.WriteHeaderAt(320, 240, FOURCC_KVVD, 0, env.Clock().LocalNow()), KVSTATUS_SUCCESS);
    EXPECT_EQ(orb.WriteHeader(ORB_VERSION, 320, 240, FOURCC_KVVD, 0), KVSTATUS_FAILED); // only once
    EXPECT_TRUE(orb.AppendIndex(ORB_TYPE_AUDIO, 100, 1, 0));
    EXPECT_TRUE(orb.AppendIndex(7, 100, 1, 0));
    EXPECT_EQ(orb.GetTotalRecords(), 0u);
    std::uint32_t used = 0;
    orb.GetUsedSize(&used);
    // The used size is the RIFF size plus 4, and the ignored appends left the RIFF size at 0. The
    // data start is not included until the first real append.
    EXPECT_EQ(used, 4u); // RIFF size 0 until the first append
}

// Close must not finalise a file that has no header, or an empty file would carry a RIFF id and
// pass for a recording. The full length is still there, since opening for writing reserves it.
TEST_F(OrbFileTest, ClosingAFileThatNeverGotAHeaderLeavesNoRiffId)
{
    {
        COrb orb(0, 3);
        ASSERT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_SUCCESS);
        EXPECT_EQ(orb.Close(), KVSTATUS_SUCCESS);
    }
    const auto f = storetest::ReadFile(Real());
    ASSERT_EQ(f.size(), ORB_FILE_SIZE);
    EXPECT_EQ(At<std::uint32_t>(f, 0), 0u);
}

TEST_F(OrbFileTest, WritePointerIsGrantedBelowTheEndAndRefusedAtItWithTheLockFree)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    constexpr std::uint32_t kCapacity = ORB_FILE_SIZE - ORB_DATA_START;
    // Leaves room for kRoom and one byte more. The capacity is 16,777,216 - 726,414 = 16,050,802,
    // so this record takes 15,436,401 bytes.
    ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, kCapacity - kRoom - 1, 0, 0));
    std::uint8_t* p = orb.AcquireWritePointer(kRoom);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(orb.ReleaseWritePointer(p), KVSTATUS_SUCCESS);

    // Now exactly kRoom bytes are left and the request is still refused: the end of the requested
    // room must stay below the end of the file, not reach it.
    ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 1, 0, 0)); // total + room + 726,414 == 16 MB now
    EXPECT_EQ(orb.AcquireWritePointer(kRoom), nullptr);
    // The recorder releases after a refusal too; that must not leave a lock it does not hold.
    EXPECT_EQ(orb.ReleaseWritePointer(nullptr), KVSTATUS_SUCCESS);

    // Asked from another thread, because a lock left held by this one would not necessarily stop
    // this one. The small request fits in the space left, so a null pointer here could not be put
    // down to a full file.
    auto other = std::async(std::launch::async, [&] {
        std::uint8_t* q = orb.AcquireWritePointer(100);
        const bool granted = q != nullptr;
        orb.ReleaseWritePointer(q, 100);
        return granted;
    });
    // The timed wait turns a held lock into a failure with a message; calling get straight away
    // would block.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write lock was left held";
    EXPECT_TRUE(other.get());
    // A record bigger than what is left gets no entry.
    EXPECT_FALSE(orb.AppendIndex(ORB_TYPE_VIDEO, kRoom + 1, 0, 0));
}

// The release is tied to the thread that acquired, not to the pointer value: the other thread
// passes the right pointer and must still not free the lock.
TEST_F(OrbFileTest, AReleaseFromAThreadWithoutAPointerLeavesTheHoldersLock)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    std::uint8_t* p = orb.AcquireWritePointer(kRoom);
    ASSERT_NE(p, nullptr);
    std::thread([&] { orb.ReleaseWritePointer(p); }).join(); // not the holder: nothing happens
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        std::uint8_t* q = orb.AcquireWritePointer(10);
        // Set whether or not a pointer came back, since what matters is that the call returned. It
        // is set before the release, while this thread may hold the lock.
        acquired = true;
        orb.ReleaseWritePointer(q);
    });
    // The waiter can only get in once the holder releases.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the process. A waiter that starts late cannot make this check fail.
    EXPECT_FALSE(acquired.load());
    orb.ReleaseWritePointer(p);
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

// Records of 1 byte keep the data area nearly empty, so the full index is the sole cause of a
// refusal. A refused append must leave the total alone, or later records would be stored past a
// gap that no entry describes.
TEST_F(OrbFileTest, EachIndexRefusesTheEntryPastItsCapacityWithoutMovingTheTotal)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    const FILETIME t = env.Clock().LocalNow();
    struct Kind { std::uint32_t type; std::uint32_t capacity; };
    for (const Kind& kind : {Kind{ORB_TYPE_VIDEO, 30'000}, Kind{ORB_TYPE_AUDIO, 10'000},
                             Kind{ORB_TYPE_CAPTION, 100}, Kind{ORB_TYPE_WATERMARK, 100}}) {
        for (std::uint32_t i = 0; i < kind.capacity; ++i) {
            // Sound has to go through its own call. AppendIndex ignores the sound type and returns
            // true, so the loop would pass while the index stayed empty.
            const bool ok = kind.type == ORB_TYPE_AUDIO ? orb.AppendAudioIndex(1, &t)
                                                        : orb.AppendIndex(kind.type, 1, 0, 0);
            ASSERT_TRUE(ok) << kind.type << " entry " << i;
        }
        std::uint32_t before = 0;
        orb.GetUsedSize(&before);
        const bool refused = kind.type == ORB_TYPE_AUDIO ? !orb.AppendAudioIndex(1, &t)
                                                         : !orb.AppendIndex(kind.type, 1, 0, 0);
        EXPECT_TRUE(refused) << kind.type;
        std::uint32_t after = 0;
        orb.GetUsedSize(&after);
        EXPECT_EQ(after, before);
        EXPECT_EQ(orb.GetCount(kind.type), kind.capacity);
    }
    // 30,000 + 10,000 + 100 + 100: the total counts the records of the four indexes together.
    EXPECT_EQ(orb.GetTotalRecords(), 40'200u);
}

TEST_F(OrbFileTest, OpeningBeforeTheGranularityIsSetCreatesNothing)
{
    // Undoes what the fixture set. The check has to come before the file is created, since an open
    // refused later would leave an empty file behind.
    g_dwAllocationGranularity = 0;
    COrb orb(0, 3);
    EXPECT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED);
    EXPECT_FALSE(storetest::Exists(Real()));
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED", "CMmf"));
    EXPECT_TRUE(env.Log().Has("This Error Must System Halt!!!", "COrb"));
}

TEST_F(OrbFileTest, OpenFailuresGiveTheirFamilyValueAndLogRecords)
{
    // A short file is refused for reading (never mapped, so no fault on access).
    storetest::WriteFile(Real(), std::string(5'000'000, 'x'));
    COrb reader(0, 3);
    EXPECT_EQ(reader.Open(kPath, MMF_MODE_READ), KVSTATUS_MMF_FILE_MAPPING_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_MAPPING_FAILED, For Reading", "CMmf"));

    // A missing file for reading.
    COrb missing(0, 3);
    // Drops the records of the failed open above, so that the search below finds the one made by
    // this open.
    env.Log().Clear();
    EXPECT_EQ(missing.Open("D:\\ORBDATA\\20240115\\03-202401150705-0001.ORB", MMF_MODE_READ),
              KVSTATUS_MMF_FILE_OPEN_FAILED);
    const auto records = env.Log().Records();
    const auto it = std::find_if(records.begin(), records.end(), [](const LOG_RECORD& r) {
        return std::string(r.szText) == "Error : Open Failed Leave...";
    });
    ASSERT_NE(it, records.end()) << env.Log().Dump();
    // Read as raw bytes to pin the record's layout as well as its values: the code at 0, the
    // module name at 16 and the channel number at 40. 300 bytes are copied, so LOG_RECORD must be
    // at least that long.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&*it);
    EXPECT_EQ(At<std::uint32_t>(std::vector<std::uint8_t>(raw, raw + 300), 0), 0x20000001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw) + 16), "COrb");
    EXPECT_EQ(At<std::int32_t>(std::vector<std::uint8_t>(raw, raw + 300), 40), 3);
    EXPECT_EQ(it->nFlag, 1);

    // A full disk fails when the length is reserved, before anything is mapped.
    platform::ScriptedMapFaults faults;
    // The scripted failure is used up by the next open. The hook stays in place until the test
    // ends, yet the open further down succeeds.
    faults.FailNext(platform::MapStep::Size, ENOSPC);
    platform::ScopedMapFaultHook hook(faults);
    COrb writer(0, 3);
    EXPECT_EQ(writer.Open("D:\\ORBDATA\\20240115\\03-202401150705-0002.ORB", MMF_MODE_WRITE),
              KVSTATUS_MMF_FILE_MAPPING_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_MAPPING_FAILED, For Writing", "CMmf"));

    // An object that is open refuses a second open and names the path.
    COrb twice(0, 3);
    OpenWithHeader(twice);
    // The same status as for a granularity that was not set, so a caller cannot tell the two apart
    // by the value; the log text does.
    EXPECT_EQ(twice.Open(kPath, MMF_MODE_WRITE), KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED);
    EXPECT_TRUE(env.Log().Has(std::string("Error : Open Failed Leave - Already opened ") + kPath + ".", "COrb"));
}

// Unlike the failures to open or size a file, a failed view is also broadcast as a storage
// message, which the environment counts. The 0xc in the log is ENOMEM, 12.
TEST_F(OrbFileTest, AViewThatCannotBeMappedBroadcastsTheStorageFailure)
{
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::View, ENOMEM);
    platform::ScopedMapFaultHook hook(faults);
    COrb orb(0, 3);
    EXPECT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_MMF_MAP_FAILED);
    EXPECT_EQ(env.MmfMessages(), 1);
    EXPECT_TRUE(env.Log().Has("MapViewOfFile is Error returned... Code is 0xc", "CMmf"));
    EXPECT_TRUE(env.Log().Has("System has occured fatal error please shutdown Sentry and restart Sentry.", "CMmf"));
    // Nothing stayed open: the same object opens the file afterwards.
    EXPECT_EQ(orb.Open(kPath, MMF_MODE_WRITE), KVSTATUS_SUCCESS);
}

TEST_F(OrbFileTest, ReadersRefuseCorruptEntriesAndCountsWithoutReachingPastTheFile)
{
    {
        COrb orb(0, 3);
        OpenWithHeader(orb);
        for (int i = 0; i < 3; ++i) {
            env.Clock().AdvanceMs(1000);
            // Kind 0 is an intra picture and 1 is not, so entry 1 is the intra picture among the
            // three.
            ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 100, 0, i == 1 ? 0 : 1));
        }
    }
    COrb reader(0, 3);
    ASSERT_EQ(reader.Open(kPath, MMF_MODE_READ), KVSTATUS_SUCCESS);
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(reader.GetRecordData(ORB_TYPE_VIDEO, 1, &data, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(reader.GetRecordData(ORB_TYPE_VIDEO, 3, &data, &size), KVSTATUS_PLAYBACK_NO_PICTURE);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(reader.GetRecordData(ORB_TYPE_AUDIO, 0, &data, &size), KVSTATUS_PLAYBACK_NO_PICTURE);
    reader.Close();

    // Entry 1 claims 0xFFFFFFF0 bytes; the count claims 0xFFFFFFFF entries.
    const std::uint32_t hugeSize = 0xFFFFFFF0;
    // Skips one entry of 18 bytes and then the 4 byte offset, to reach the size of entry 1.
    Patch(1114 + 18 + 4, &hugeSize, 4);
    const std::uint32_t hugeCount = 0xFFFFFFFF;
    Patch(1094, &hugeCount, 4);
    Patch(541126, &hugeCount, 4);
    ASSERT_EQ(reader.Open(kPath, MMF_MODE_READ), KVSTATUS_SUCCESS);
    // A count read from the file is cut to the capacity of its index, so a loop up to GetCount
    // stays within the entry slots.
    EXPECT_EQ(reader.GetCount(ORB_TYPE_VIDEO), 30'000u);
    EXPECT_EQ(reader.GetCount(ORB_TYPE_AUDIO), 10'000u);
    EXPECT_EQ(reader.GetRecordData(ORB_TYPE_VIDEO, 1, &data, &size), KVSTATUS_PLAYBACK_NO_PICTURE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(reader.GetRecordData(ORB_TYPE_VIDEO, 0xFFFFFFFF, &data, &size), KVSTATUS_PLAYBACK_NO_PICTURE);
    // Every entry up to the clamped count is readable memory (the slots past
    // the real ones are zero, so intra); the searches stay inside it.
    std::uint32_t index = 7;
    EXPECT_EQ(reader.FindLastIntra(&index), KVSTATUS_SUCCESS);
    EXPECT_EQ(index, 29'999u);
    EXPECT_EQ(reader.GetEntry(ORB_TYPE_VIDEO, 30'000), nullptr);
    EXPECT_EQ(reader.GetRecordTime(ORB_TYPE_VIDEO, 30'000), nullptr);
}

// The time is both input and result: a search that succeeds replaces it with the time of the
// picture found, so it is set again before each call. The index counts from 0, so the intra
// pictures at seconds 1 and 4 are entries 0 and 3.
TEST_F(OrbFileTest, IntraSearchesFindTheNearestIntraPictureInsideTheFile)
{
    COrb orb(0, 3);
    OpenWithHeader(orb);
    // Pictures at 1 s steps: intra at 1 and 4, inter at 2, 3, 5.
    const int kinds[] = {0, 1, 1, 0, 1};
    for (int kind : kinds) {
        env.Clock().AdvanceMs(1000);
        ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 10, 0, static_cast<std::uint8_t>(kind)));
    }
    const auto at = [](int second) { return LocalTime(2024, 1, 15, 7, 5, second); };
    std::uint32_t index = 99;
    FILETIME t = at(2);
    EXPECT_EQ(orb.FindIntraAfter(&t, &index), KVSTATUS_SUCCESS);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(FileTimeTicks(t), FileTimeTicks(at(4)));
    t = at(3);
    EXPECT_EQ(orb.FindIntraBefore(&t, &index), KVSTATUS_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(FileTimeTicks(t), FileTimeTicks(at(1)));
    t = at(5); // after the last intra picture, still inside the file
    // A time inside the file with no intra picture after it has its own status, apart from a time
    // outside the file. The index is set to 0 here, so it must not be used without looking at the
    // status.
    EXPECT_EQ(orb.FindIntraAfter(&t, &index), KVSTATUS_PLAYBACK_NO_I_PICTURE);
    EXPECT_EQ(index, 0u);
    t = at(5);
    EXPECT_EQ(orb.FindIntraBefore(&t, &index), KVSTATUS_SUCCESS);
    EXPECT_EQ(index, 3u);
    t = at(6);
    // The file ends with its last record at second 5, so second 6 is out of range.
    EXPECT_EQ(orb.FindIntraAfter(&t, &index), KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);
    EXPECT_EQ(orb.FindLastIntra(&index), KVSTATUS_SUCCESS);
    EXPECT_EQ(index, 3u);
    // The range begins at the header's start time, 7:05:00, and not at the first picture one
    // second later.
    EXPECT_EQ(orb.CheckTime(at(0)), KVSTATUS_SUCCESS);
    EXPECT_EQ(orb.CheckTime(LocalTime(2024, 1, 15, 7, 4, 59)), KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);
}

// The file is written in the current layout and only its version number is changed. The reader
// must take the data start from the version: the older one has no table of seconds, so its data
// begins at 704,810, where the current layout has the HOUR tag.
TEST_F(OrbFileTest, AnOlderVersionFileHasItsDataAtTheOlderStart)
{
    {
        COrb orb(0, 3);
        OpenWithHeader(orb);
        ASSERT_TRUE(orb.AppendIndex(ORB_TYPE_VIDEO, 50, 0, 0));
    }
    const std::uint32_t old = ORB_VERSION_OLD;
    Patch(40, &old, 4);
    COrb reader(0, 3);
    ASSERT_EQ(reader.Open(kPath, MMF_MODE_READ), KVSTATUS_SUCCESS);
    EXPECT_EQ(reader.GetVersion(), 256u);
    EXPECT_EQ(reader.GetSecondTable(), nullptr);
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(reader.GetRecordData(ORB_TYPE_VIDEO, 0, &data, &size), KVSTATUS_SUCCESS);
    // Entry 0 of the video index lies at offset 1114, so stepping back by that much gives the
    // start of the mapping, which COrb is not otherwise asked for here.
    std::uint8_t* firstCell = reinterpret_cast<std::uint8_t*>(reader.GetEntry(ORB_TYPE_VIDEO, 0)) - 1114;
    EXPECT_EQ(data - firstCell, 704'810);
}

// The values differ by getter: all bits set for the version, the status and the picture code, null
// for pointers, but 0 for a count, so a loop over the records of a closed object does nothing.
TEST_F(OrbFileTest, GettersOfAClosedObjectAnswerTheirNotOpenValues)
{
    COrb orb(0, 3);
    EXPECT_EQ(orb.GetVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(orb.GetStatus(), 255);
    EXPECT_EQ(orb.GetFileName(), nullptr);
    EXPECT_EQ(orb.GetStartTime(), nullptr);
    EXPECT_EQ(orb.GetFourCC(), 0xFFFFFFFFu);
    EXPECT_EQ(orb.GetCount(ORB_TYPE_VIDEO), 0u);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(orb.GetResolution(&w, &h), KVSTATUS_FAILED);
    // Overwritten although the call failed. A caller that skips the status gets a huge width
    // instead of its own start value.
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(orb.AcquireWritePointer(10), nullptr);
    EXPECT_EQ(orb.Finalize(), KVSTATUS_FAILED);
    ORB_WAVEFORMAT wave{};
    EXPECT_EQ(orb.GetWaveFormat(&wave), KVSTATUS_FAILED);
}

} // namespace

namespace {

// Uses CMmf without COrb above it, to see the statuses and log texts that COrb would otherwise
// turn into its own. The message count adds up over the whole test.
TEST_F(OrbFileTest, MappedFileViewsReportTheirFamilyValues)
{
    CMmf mmf;
    mmf.Init(0, 5, MMF_MODE_WRITE);
    void* view = nullptr;
    // Both calls fail because no mapping exists yet, but this one does so quietly while MapView
    // broadcasts the failure.
    EXPECT_EQ(mmf.MapViewAt(&view, 0, 65536), KVSTATUS_MMF_MAP_EX_NOTEXIST);
    EXPECT_EQ(env.MmfMessages(), 0);
    EXPECT_EQ(mmf.MapView(&view, 0, 65536), KVSTATUS_MMF_MAP_NOT_CREATED);
    EXPECT_EQ(env.MmfMessages(), 1);
    EXPECT_TRUE(env.Log().Has(" Error : Memory map is Not Created...", "CMmf"));
    EXPECT_EQ(mmf.CheckMemory(0, 100), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : During CheckMemory m_pRef Not Exist....", "CMmf"));

    ASSERT_EQ(mmf.Create(kPath), KVSTATUS_SUCCESS);
    EXPECT_EQ(storetest::FileSize(Real()), ORB_FILE_SIZE);
    ASSERT_EQ(mmf.MapView(&view, 0, 0), KVSTATUS_SUCCESS);
    EXPECT_EQ(mmf.CheckMemory(ORB_DATA_START, 614'400), KVSTATUS_SUCCESS);
    // The range runs 90 bytes past the end of the file. Success is returned all the same, so the
    // log record is the sign that the memory was not there.
    EXPECT_EQ(mmf.CheckMemory(ORB_FILE_SIZE - 10, 100), KVSTATUS_SUCCESS); // reported, not mapped again
    EXPECT_TRUE(env.Log().Has("Error : Some of Mapped Memory Area is Invailable... -_-;; OOPS!!!", "CMmf"));

    // A view at an address that is taken: 32, and the storage failure is told.
    CMmf second;
    // The address given to Init is the one MapViewAt tries, and the first object's view already
    // occupies it.
    second.Init(reinterpret_cast<std::uintptr_t>(view), 5, MMF_MODE_READ);
    ASSERT_EQ(second.Create(kPath), KVSTATUS_SUCCESS);
    void* at = nullptr;
    EXPECT_EQ(second.MapViewAt(&at, 0, 65536), KVSTATUS_MMF_MAP_EX_OVERLAP);
    EXPECT_TRUE(env.Log().Has("Map address is overlapped but available memory address, is success", "CMmf"));
    // One from MapView before the file was created and one from the overlap.
    EXPECT_EQ(env.MmfMessages(), 2);
    EXPECT_EQ(mmf.FlushView(view, 4096), KVSTATUS_SUCCESS);
    EXPECT_EQ(mmf.UnmapView(view), KVSTATUS_SUCCESS);
    EXPECT_EQ(mmf.Close(), KVSTATUS_SUCCESS);

    // A mapping the system calls already existing is refused.
    platform::ScriptedMapFaults faults;
    faults.FailNext(platform::MapStep::Create, EEXIST);
    platform::ScopedMapFaultHook hook(faults);
    // Init is called again after Close to use the same object for another file.
    mmf.Init(0, 5, MMF_MODE_WRITE);
    EXPECT_EQ(mmf.Create(kPath), KVSTATUS_MMF_FILE_ALREADY_EXISTS);
    EXPECT_TRUE(env.Log().Has("Error : KVSTATUS_MMF_FILE_ALREADY_EXISTS, For Writing", "CMmf"));
    // Mode 3 is neither reading nor writing, and Create refuses it with the general failure value
    // instead of one of the mapping statuses.
    mmf.Init(0, 5, 3);
    EXPECT_EQ(mmf.Create(kPath), KVSTATUS_FAILED);
    EXPECT_TRUE(env.Log().Has("Error : Invalid Openmode....", "CMmf"));
}

} // namespace
