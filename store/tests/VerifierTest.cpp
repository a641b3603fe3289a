// The record file checker over files written by the real write side: a file
// left by a recorder killed in mid-hour, each damage the checker knows with
// its texts and its repair or deletion, a full file, files it must not
// touch, and the registry and program-version steps.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CVerifier.h"
#include "store/IDriveManager.h"
#include "store/IVerifierWindow.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::At;
using storetest::LocalTime;
using storetest::RecordedStore;

// Keeps state changes, progress and clears in one list in call order, so a test can check how they
// interleave; the texts stay in messages of the base class. Clear adds an event and does not empty
// events, so events of several runs on one window pile up.
class RecordingWindow : public storetest::MessageWindow {
public:
    void SetItemState(std::uint32_t item, std::uint32_t state) override
    {
        events.push_back("item " + std::to_string(item) + "=" + std::to_string(state));
    }
    void SetProgress(std::uint32_t percent) override { events.push_back("progress " + std::to_string(percent)); }
    void Clear() override
    {
        events.push_back("clear");
        // The base still has to be called: tests that run the checker twice on one window rely on
        // the texts of the first run being gone.
        MessageWindow::Clear();
    }

    std::vector<std::string> events;
};

// Answers by the end of the path. The one known version comes with commas and no leading zeros, so
// a match with a listed "0001.0002.0003.0004" needs the checker to bring both to one form. Other
// paths act like files without a version.
class FixedVersions : public IVersionSource {
public:
    std::optional<std::string> ProductVersion(const std::string& path) override
    {
        if (path.ends_with("Sentry"))
            return "1, 2, 3, 4";
        return std::nullopt;
    }
};

// The store's own spelling of the path, which the checker puts before its texts; Real() turns it
// into the host path. It has to agree with RecordFile: channel 0 and a first picture at 2024-01-15
// 07:05. A change there without a change here makes Poke and Peek miss the file.
constexpr char kPath[] = "D:\\ORBDATA\\20240115\\00-202401150705-0000.ORB";

// Each test gets its own store folder, registry file and clock. The usual order is to record, let
// the recorder close, damage bytes with Poke, run Verify, then read back with Peek and Logged.
class VerifierTest : public ::testing::Test {
public:
    VerifierTest()
    {
        // The registry is pointed into the test's folder before the manager exists, so nothing the
        // manager or the checker reads or writes there reaches a registry file used outside the
        // test.
        platform::SetRegistryFileForTesting(env.Folder() + "/registry.ini");
        master = std::make_unique<CMasterORBManager>();
        master->InitAddress();
        master->GetDriveManager(&drives);
    }
    ~VerifierTest() override
    {
        // Destroyed by hand, so that the manager goes while this test's registry file is still
        // set. As a plain member it would outlive the next line.
        master.reset();
        platform::SetRegistryFileForTesting("");
    }

    // Channel 0 from 07:05:00: `pictures` pictures four a second and two
    // captions, closed in order (nothing for the checker to find).
    void RecordFile(int pictures = 20)
    {
        // The driver lives in this function only; its destruction at the end closes the file.
        // Damage poked in before that could be overwritten by the close.
        storetest::RecorderDriver driver;
        for (int i = 0; i < pictures; ++i) {
            // The clock is set before each record and supplies its time. Picture 19 gets 19 / 4 =
            // 4 seconds and (19 % 4) * 250 = 750 ms, which is kLastPicture for the default of 20
            // pictures.
            env.Clock().Set(LocalTime(2024, 1, 15, 7, 5, i / 4, (i % 4) * 250));
            // Both captions go in just before a picture, under the same clock time: 07:05:00.500
            // and 07:05:01.250. Data offsets in the damage cases count on these positions and on
            // the 4 bytes each takes.
            if (i == 2 || i == 5)
                driver.RecordCaption(0, 4, 0, [](std::uint8_t* p) { std::memcpy(p, "text", 4); });
            driver.RecordPicture(0, 100, 0, i % 8 == 0 ? 0 : 1,
                                 [&](std::uint8_t* p) { RecordedStore::FillPicture(p, 100, 0, static_cast<std::uint32_t>(i)); });
        }
    }

    std::string Real() const { return env.Real(kPath); }

    // Overwrites sizeof(T) bytes in place, so the type chosen by the caller sets the width: a
    // plain 0 without a type would write an int even over an 8-byte time.
    template <typename T>
    void Poke(std::uint64_t offset, T value)
    {
        // Opening for input as well as output keeps the contents; output alone would truncate the
        // file. The stream closes on return, so the bytes are written out before the checker runs.
        std::fstream file(Real(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(&value), sizeof(value));
    }
    template <typename T>
    T Peek(std::uint64_t offset)
    {
        // Reads the whole file again on each call, so it shows what the checker left and not an
        // earlier state. The file must still exist.
        return storetest::At<T>(storetest::ReadFile(Real()), offset);
    }

    std::vector<std::string> Verify()
    {
        // A fresh checker for each run, so a second call in a test carries over only what is on
        // disk, in the log and in the window.
        CVerifier verifier(drives, &window, nullptr);
        verifier.SetVersionSource(&versions);
        // Success is expected even when a file is deleted or cannot be opened: findings are told
        // through the texts, not through the status.
        EXPECT_EQ(verifier.Verify(), KVSTATUS_SUCCESS);
        return window.messages;
    }

    // Collects the checker's entries from the whole log, so texts of earlier runs in the same test
    // are included. Call it before a second run if only the first one matters. Every entry it
    // picks must also carry the same code, channel and flag.
    std::vector<std::string> Logged()
    {
        std::vector<std::string> texts;
        for (const storetest::LogEntry& e : env.Log().Entries())
            if (e.module == "CVerifier") {
                EXPECT_EQ(e.code, 0x20000001u);
                EXPECT_EQ(e.channel, -1);
                EXPECT_EQ(e.flag, 1);
                texts.push_back(e.text);
            }
        return texts;
    }

    // Declared first, so it is built before the manager and destroyed after it.
    storetest::StoreEnvironment env;
    std::unique_ptr<CMasterORBManager> master;
    // Filled in by the manager in the constructor; the fixture never deletes it.
    IDriveManager* drives = nullptr;
    RecordingWindow window;
    FixedVersions versions;
};

std::string With(const std::string& text)
{
    return std::string(kPath) + " : " + text;
}

TEST_F(VerifierTest, ACleanFileIsLeftAsItIs)
{
    RecordFile();
    const std::vector<std::uint8_t> before = storetest::ReadFile(Real());
    EXPECT_EQ(Verify(), std::vector<std::string>{});
    EXPECT_EQ(storetest::ReadFile(Real()), before);
    EXPECT_EQ(Logged(), std::vector<std::string>{});
}

// One row of the damage table. The window and log texts are held apart because they differ: "Start
// time Not exist", for one, is shown but not logged. An empty check is allowed, and rows whose
// file is deleted need one, since Peek would have no file to read.
struct DamageCase {
    const char* name;
    std::function<void(VerifierTest&)> damage;
    std::vector<std::string> shown;  // in order, each after "<path> : "
    std::vector<std::string> logged; // in order
    bool kept;
    std::function<void(VerifierTest&)> check;
};

// The parameter is an index into DamageCases(), not the row itself.
class VerifierDamageTest : public VerifierTest, public ::testing::WithParamInterface<int> {};

const FILETIME kFirstPicture = LocalTime(2024, 1, 15, 7, 5, 0);
const FILETIME kLastPicture = LocalTime(2024, 1, 15, 7, 5, 4, 750);

// The offsets are absolute positions in the file RecordFile writes, so a change of its picture
// count, sizes or captions can break several rows. Damage and check run later, on the running
// test's own file.
const std::vector<DamageCase>& DamageCases()
{
    static const std::vector<DamageCase> cases = {
        {"version 0 with the HOUR tag", [](VerifierTest& t) { t.Poke<std::uint32_t>(40, 0); },
         {"Data Version Error", "Data Version Cure OK."}, {"Data Version Error", "Data Version Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint32_t>(40), 336u); }},
        {"version 0 without the HOUR tag",
         [](VerifierTest& t) {
             // The version can be told from the file itself: with the HOUR tag in place the cure
             // writes 336, and with the tag zeroed as well it writes 256.
             t.Poke<std::uint32_t>(40, 0);
             t.Poke<std::uint32_t>(704810, 0);
         },
         {"Data Version Error", "Data Version Cure OK."}, {"Data Version Error", "Data Version Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint32_t>(40), 256u); }},
        {"another name", [](VerifierTest& t) { t.Poke<char>(44 + 5, 'X'); },
         {"Filename Error", "Filename Cure OK."}, {"Filename Error", "Filename Cure OK."}, true,
         [](VerifierTest& t) {
             EXPECT_EQ(storetest::TextAt(storetest::ReadFile(t.Real()), 44, 64), "00-202401150705-0000.ORB");
         }},
        {"no name", [](VerifierTest& t) { t.Poke<char>(44, 0); },
         {"Not exist file name", "Generate file name OK."}, {"Not exist file name", "Generate file name OK."}, true,
         [](VerifierTest& t) {
             EXPECT_EQ(storetest::TextAt(storetest::ReadFile(t.Real()), 44, 64), "00-202401150705-0000.ORB");
         }},
        {"left open by a crash", [](VerifierTest& t) { t.Poke<std::uint8_t>(116, 2); },
         {"File abnormal termination...", "Cure OK."}, {"File abnormal termination...", "Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint8_t>(116), 1); }},
        {"no start time", [](VerifierTest& t) { t.Poke<std::uint64_t>(118, 0); },
         {"Start time Not exist", "Start time Cure OK."}, {"Start time Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint64_t>(118), FileTimeTicks(kFirstPicture)); }},
        {"a start after the first picture",
         [](VerifierTest& t) { t.Poke<std::uint64_t>(118, FileTimeTicks(kFirstPicture) + kTicksPerSecond); },
         {"Start time mismatch", "Start time Cure OK."}, {"Start time mismatch", "Start time Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint64_t>(118), FileTimeTicks(kFirstPicture)); }},
        {"no last time", [](VerifierTest& t) { t.Poke<std::uint64_t>(126, 0); },
         {"End time Not exist", "End time Cure OK."}, {"End time Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint64_t>(126), FileTimeTicks(kLastPicture)); }},
        {"a last time before the last picture",
         [](VerifierTest& t) { t.Poke<std::uint64_t>(126, FileTimeTicks(kFirstPicture)); },
         {"End time mismatch", "End time Cure OK."}, {"End time mismatch", "End time Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint64_t>(126), FileTimeTicks(kLastPicture)); }},
        {"no picture size the store records",
         [](VerifierTest& t) {
             // 100 by 100 is not a size the store records, so the file is deleted. This deletion
             // shows in the window but leaves no entry in the log.
             t.Poke<std::uint32_t>(138, 100);
             t.Poke<std::uint32_t>(142, 100);
         },
         {"Image resolution Not Exist"}, {}, false, nullptr},
        {"a PAL size is a recorded size",
         [](VerifierTest& t) {
             t.Poke<std::uint32_t>(138, 720);
             t.Poke<std::uint32_t>(142, 576);
         },
         {}, {}, true, nullptr},
        {"no codec", [](VerifierTest& t) { t.Poke<std::uint32_t>(146, 0); }, {"Codec Info Not Exist"}, {}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint32_t>(146), FOURCC_KVVD); }},
        {"captions alone date the file",
         [](VerifierTest& t) {
             // With the picture count at 0 the first picture can no longer give the start time.
             // The checker falls back to the first caption, whose time is at 701186. The two
             // captions also keep the file from counting as empty.
             t.Poke<std::uint32_t>(1094, 0);
             t.Poke<std::uint64_t>(118, 0);
         },
         {"Start time Not exist", "Start time Cure OK."}, {"Start time Cure OK."}, true,
         [](VerifierTest& t) { EXPECT_EQ(t.Peek<std::uint64_t>(118), t.Peek<std::uint64_t>(701186)); }},
        {"no data", [](VerifierTest& t) {
             // Both counts have to be 0. Captions without pictures, or pictures without captions,
             // are enough to keep a file.
             t.Poke<std::uint32_t>(1094, 0);
             t.Poke<std::uint32_t>(701158, 0);
         },
         {"File has no data. Cure Failed..."}, {"File has no data. Cure Failed..."}, false, nullptr},
        {"a count beyond the index", [](VerifierTest& t) {
             // Counts too large for their index are not cut down to fit: the file gets the same
             // text as an empty one and is deleted.
             t.Poke<std::uint32_t>(1094, 30'001);
             t.Poke<std::uint32_t>(701158, 101);
         },
         {"File has no data. Cure Failed..."}, {"File has no data. Cure Failed..."}, false, nullptr},
        // Pictures 15-19 (data offsets 1,508 to 2,008; two 4-byte captions
        // sit before pictures 2 and 5) whose bytes never reached the disk.
        {"a clean close whose last pictures never reached the disk",
         [](VerifierTest& t) { t.Poke(726'414 + 1'508, std::array<std::uint8_t, 500>{}); },
         {"Lost data, index cut: 5 pictures, 0 sound blocks, 0 captions, 0 watermarks dropped"},
         {"Lost data, index cut: 5 pictures, 0 sound blocks, 0 captions, 0 watermarks dropped"}, true,
         [](VerifierTest& t) {
             // Picture 15 starts at 15 * 100 + 2 * 4 = 1,508, where the zeroed 500 bytes begin, so
             // pictures 0 to 14 remain.
             EXPECT_EQ(t.Peek<std::uint32_t>(1094), 15u);
             // The total over all streams: 15 pictures and the 2 captions, which both lie before
             // the cut.
             EXPECT_EQ(t.Peek<std::uint32_t>(134), 17u);
             // Both sizes shrink to the kept data. The RIFF size becomes 726,410 + 1,508 = 727,918
             // and the movie list size is 4 more, 727,922.
             EXPECT_EQ(t.Peek<std::uint32_t>(4), 726'410u + 1'508u);
             EXPECT_EQ(t.Peek<std::uint32_t>(1074), 726'414u + 1'508u);
             // The last time moves back to picture 14: 14 / 4 = 3 seconds and (14 % 4) * 250 = 500
             // ms.
             EXPECT_EQ(t.Peek<std::uint64_t>(126), FileTimeTicks(LocalTime(2024, 1, 15, 7, 5, 3, 500)));
             EXPECT_EQ(t.Peek<std::uint8_t>(704'814 + 6 * 304), 0); // 07:05:04 has no picture left
         }},
        {"left open with its last pictures lost",
         [](VerifierTest& t) {
             // Both damages at once. The index is cut before the open status is dealt with, and
             // the closing text becomes "Cure Partial" in place of "Cure OK.", though the status
             // still ends at 1.
             t.Poke<std::uint8_t>(116, 2);
             t.Poke(726'414 + 1'508, std::array<std::uint8_t, 500>{});
         },
         {"Lost data, index cut: 5 pictures, 0 sound blocks, 0 captions, 0 watermarks dropped",
          "File abnormal termination...", "Cure Partial, lost data dropped..."},
         {"Lost data, index cut: 5 pictures, 0 sound blocks, 0 captions, 0 watermarks dropped",
          "File abnormal termination...", "Cure Partial, lost data dropped..."},
         true, [](VerifierTest& t) {
             EXPECT_EQ(t.Peek<std::uint8_t>(116), 1);
             EXPECT_EQ(t.Peek<std::uint32_t>(1094), 15u);
         }},
        {"zeroed chunk ids and index sizes", [](VerifierTest& t) {
             // Three separate fields are hit, yet one pair of texts is expected: the header is
             // repaired as a whole, not reported field by field.
             t.Poke<std::uint32_t>(541114, 0); // "ix01"
             t.Poke<std::uint32_t>(516, 0);    // the sound stream's "indx"
             t.Poke<std::uint32_t>(1086, 0);   // ix00's size
         },
         {"Header structure Error", "Header structure Cure OK."},
         {"Header structure Error", "Header structure Cure OK."}, true,
         [](VerifierTest& t) {
             EXPECT_EQ(storetest::TextAt(storetest::ReadFile(t.Real()), 541114, 4), "ix01");
             EXPECT_EQ(storetest::TextAt(storetest::ReadFile(t.Real()), 516, 4), "indx");
             // This size leads to the next index: the field ends at 1,090, and 1,090 + 540,024 =
             // 541,114, where "ix01" stands.
             EXPECT_EQ(t.Peek<std::uint32_t>(1086), 540'024u);
         }},
        {"a RIFF size of 0", [](VerifierTest& t) { t.Poke<std::uint32_t>(4, 0); }, {"FileSize Error. Delete file"},
         {"FileSize Error. Delete file"}, false, nullptr},
        {"a RIFF size beyond 16 MB", [](VerifierTest& t) { t.Poke<std::uint32_t>(4, ORB_FILE_SIZE + 1); },
         {"FileSize Error. Delete file"}, {"FileSize Error. Delete file"}, false, nullptr},
    };
    // The table is built on the first call and then shared, so it is ready when the test
    // parameters are worked out from its size.
    return cases;
}

TEST_P(VerifierDamageTest, EachDamageGetsItsTextsAndItsRepair)
{
    const DamageCase& c = DamageCases()[static_cast<std::size_t>(GetParam())];
    // The generated tests are only numbered, so a failure names its row through this trace.
    SCOPED_TRACE(c.name);
    RecordFile();
    c.damage(*this);
    std::vector<std::string> shown;
    for (const std::string& text : c.shown)
        shown.push_back(With(text));
    std::vector<std::string> logged;
    for (const std::string& text : c.logged)
        logged.push_back(With(text));
    // The run has to come before the log is read, and the log is read before the second run below,
    // because Logged() takes in every run so far.
    EXPECT_EQ(Verify(), shown);
    EXPECT_EQ(Logged(), logged);
    EXPECT_EQ(storetest::Exists(Real()), c.kept);
    if (c.check)
        c.check(*this);
    // A repaired file passes a second check without findings.
    if (c.kept) {
        window.messages.clear();
        EXPECT_EQ(Verify(), std::vector<std::string>{});
    }
}

// The range follows the table, so a new row becomes a test without a change here. Inserting a row
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(StoreChecker, VerifierDamageTest,
                         ::testing::Range(0, static_cast<int>(DamageCases().size())));

TEST_F(VerifierTest, FilesItCannotUse)
{
    // Five bytes: deleted before anything is mapped.
    const std::string day = env.Root('D') + "/ORBDATA/20240115";
    // No recorder runs in this test, so the day folder has to be made by hand.
    std::filesystem::create_directories(day);
    storetest::WriteFile(day + "/x.orb", "12345");
    // A link to a file elsewhere is not followed (the checker writes and deletes).
    storetest::WriteFile(env.Folder() + "/elsewhere", std::string(100, 'z'));
    // The target holds 100 bytes, so its size afterwards shows whether the checker wrote through
    // the link.
    std::filesystem::create_symlink(env.Folder() + "/elsewhere", day + "/link.ORB");
    const std::string shortName = "D:\\ORBDATA\\20240115\\x.orb";
    const std::string linkName = "D:\\ORBDATA\\20240115\\link.ORB";
    // Both spellings of the extension are picked up, and link.ORB is expected before x.orb. The
    // text about a size of zero is also the one for a file of five bytes.
    const std::vector<std::string> shown = {linkName + " : File open failed...",
                                            shortName + " : Actual file size is Zero. Delete file"};
    EXPECT_EQ(Verify(), shown);
    EXPECT_FALSE(storetest::Exists(day + "/x.orb"));
    EXPECT_TRUE(std::filesystem::is_symlink(day + "/link.ORB"));
    EXPECT_EQ(storetest::FileSize(env.Folder() + "/elsewhere"), 100u);
    // The "Medic" lines go to the log only, after the text of the file they belong to: two for the
    // failed open, two for the deletion.
    const std::vector<std::string> logged = {linkName + " : File open failed...",
                                             "Medic : Data file open failed.",
                                             "Medic : Open failed file name ==> " + linkName,
                                             shortName + " : Actual file size is Zero. Delete file",
                                             "Medic : Data file has critical error. Delete file...",
                                             "Medic : Deleted file name ==> " + shortName};
    EXPECT_EQ(Logged(), logged);
}

TEST_F(VerifierTest, AFileSomeoneHoldsIsNotTouched)
{
    RecordFile();
    // The file is marked as left open, so the checker would have something to repair if it got
    // hold of it.
    std::uint8_t status = 2;
    {
        std::fstream file(Real(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(116);
        file.write(reinterpret_cast<const char*>(&status), 1);
    }
    // A player has the file open (a shared hold, as every store open takes).
    const int fd = ::open(Real().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An flock belongs to the open file description, so this hold conflicts with the checker's own
    // open even though both are in one process.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(Verify(), std::vector<std::string>{With("File open failed...")});
    // The lock is advisory and does not stop this plain read. The status is still 2, so nothing
    // was repaired while the hold lasted.
    EXPECT_EQ(Peek<std::uint8_t>(116), 2);
    ::close(fd);
    // Closing the only descriptor dropped the hold. The same file is now repaired, so the failed
    // open had no lasting effect.
    window.messages.clear();
    EXPECT_EQ(Verify(), (std::vector<std::string>{With("File abnormal termination..."), With("Cure OK.")}));
}

TEST_F(VerifierTest, AFullFileWithoutCaptionsIsKept)
{
    {
        storetest::RecorderDriver driver;
        for (std::uint32_t i = 0; i < ORB_MAX_VIDEO; ++i) {
            // Pictures are 100 ms apart and 8 bytes each, which lets the picture index fill up
            // while the data stays small.
            env.Clock().Set(FileTimeFromTicks(FileTimeTicks(kFirstPicture) + i * 100 * kTicksPerMillisecond));
            ASSERT_EQ(driver.RecordPicture(0, 8, 0, 0, [](std::uint8_t* p) { storetest::WritePictureHeader(p, 0); }),
                      KVSTATUS_SUCCESS);
        }
    }
    // Makes sure that all pictures went into this one file; if some had gone elsewhere, the index
    // would not be full and the test would prove nothing.
    ASSERT_EQ(Peek<std::uint32_t>(1094), ORB_MAX_VIDEO);
    // No captions at all next to a full picture index must not be taken for "no data".
    ASSERT_EQ(Peek<std::uint32_t>(701158), 0u);
    EXPECT_EQ(Verify(), std::vector<std::string>{});
    EXPECT_TRUE(storetest::Exists(Real()));
}

TEST_F(VerifierTest, AFileLeftByAKilledRecorderIsRepairedAndPlaysToItsLastPicture)
{
    constexpr int kPictures = 50;
    ASSERT_TRUE(storetest::RunThenKill([&] {
        // Kept open (never deleted): the kill comes with the file open.
        storetest::RecorderDriver& driver = *new storetest::RecorderDriver;
        for (int i = 0; i < kPictures; ++i) {
            env.Clock().Set(LocalTime(2024, 1, 15, 7, 5, i / 4, (i % 4) * 250));
            driver.RecordPicture(0, 300, 0, i % 8 == 0 ? 0 : 1,
                                 [&](std::uint8_t* p) { RecordedStore::FillPicture(p, 300, 0, static_cast<std::uint32_t>(i)); });
        }
    })); // killed in mid-hour, with the file open

    // Status and movie list size show that the file really was left open. After an orderly close
    // there would be nothing to repair.
    ASSERT_EQ(Peek<std::uint8_t>(116), ORB_STATUS_APPENDED);
    ASSERT_EQ(Peek<std::uint32_t>(1074), 0u); // the movie list has no size until the file is finalised
    // Unlike the row with lost pictures, every record written reached the file, so the cure is
    // complete and no index is cut.
    EXPECT_EQ(Verify(), (std::vector<std::string>{With("File abnormal termination..."), With("Cure OK.")}));
    // Finalised as the writer finalises: status 1, and the RIFF and movie
    // list sizes count the 50 records of 300 bytes.
    EXPECT_EQ(Peek<std::uint8_t>(116), ORB_STATUS_FINALIZED);
    EXPECT_EQ(Peek<std::uint32_t>(4), 726'410u + 15'000u);
    EXPECT_EQ(Peek<std::uint32_t>(1074), 726'414u + 15'000u);
    EXPECT_EQ(Peek<std::uint32_t>(1094), static_cast<std::uint32_t>(kPictures));
    // and a second run finds nothing.
    EXPECT_EQ(Verify(), std::vector<std::string>{});

    // The network player reads every picture written, in order.
    env.Clock().Set(2024, 1, 15, 9, 0, 0);
    // Uses the same manager as the checker, so the player looks for the repaired file on the same
    // drives.
    auto net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
    // Each picture was filled with its own number. Finding 0 to 49 in place shows that none is
    // missing, doubled or out of order.
    const std::vector<std::int64_t> seqs = RecordedStore::NetworkSequences(*net, 0, MakeSystemTime(2024, 1, 15, 7, 5));
    ASSERT_EQ(seqs.size(), static_cast<std::size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i)
        EXPECT_EQ(seqs[static_cast<std::size_t>(i)], i);
}

TEST_F(VerifierTest, TheWindowSeesTheStepsInOrder)
{
    RecordFile();
    Verify();
    // An item goes to 2 when its step starts and to 1 when it ends. Item 2 stays at 0, because
    // this test sets up none of the install path and file list that the version comparison test
    // writes.
    const std::vector<std::string> expected = {"clear",     "item 1=0",     "item 2=0",   "item 4=0",
                                               "item 8=0",  "progress 0",   "item 1=2",   "progress 50",
                                               "progress 100", "item 1=1",  "progress 0", "item 4=2",
                                               "progress 0", "progress 0", "item 4=1",   "item 8=1"};
    EXPECT_EQ(window.events, expected);

    // With no drives at all nothing is checked, and the items still end as done.
    platform::ScopedDriveTable none{platform::DriveTable()};
    // The fixture's manager was set up with the normal drives, so the empty table needs a manager
    // of its own, and a new window so that the events start from nothing.
    auto bare = std::make_unique<CMasterORBManager>();
    IDriveManager* noDrives = nullptr;
    bare->GetDriveManager(&noDrives);
    RecordingWindow other;
    CVerifier verifier(noDrives, &other, nullptr);
    verifier.Verify();
    EXPECT_EQ(other.messages, std::vector<std::string>{});
    EXPECT_EQ(other.events.back(), "item 8=1");
    EXPECT_EQ(other.events[other.events.size() - 2], "item 4=1");
}

TEST_F(VerifierTest, ProgramFilesAreComparedWithTheirListedVersions)
{
    platform::testing::TempFolder install;
    // The trailing slash is part of the stored install path, and the expected text joins folder
    // and file name without adding one.
    const std::string folder = install.path() + "/";
    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 platform::kInstallPathValue, folder));
    ASSERT_TRUE(platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                                "SYSTEM\\CurrentControlSet\\Services\\Gullwing\\Enum", "Count", 2));
    const std::string list = folder + "fileinfo.ini";
    // Builds a block of fixed size filled with zeros and copies at most size - 1 characters, so
    // the text always ends in a zero. "0001.0002.0003.0004" has 19 characters and just fits the 20
    // bytes used for versions.
    const auto text = [](const std::string& value, std::size_t size) {
        std::vector<std::byte> bytes(size);
        std::memcpy(bytes.data(), value.data(), std::min(value.size(), size - 1));
        return bytes;
    };
    // The count is stored as text, not as a number. With "4", sections File0 to File3 are read and
    // File7 is left alone.
    ASSERT_TRUE(platform::WriteProfileStruct(list, "FileInfo", "Count", text("4", 255)));
    const struct {
        int n;
        const char* name;
        const char* version;
    } entries[] = {{0, "Sentry", "0001.0002.0003.0004"},   // matches
                   {1, "libVault.so", "0001.0000.0000.0000"}, // no version resource here
                   {2, "Sifter", nullptr},                     // no FileVersion: skipped
                   {3, "Clipper", "0000.0000.0000.0000"},      // matches the default
                   {7, "Beyond", "9"}};                        // past the count
    for (const auto& e : entries) {
        const std::string section = "File" + std::to_string(e.n);
        ASSERT_TRUE(platform::WriteProfileStruct(list, section, "FileName", text(e.name, 255)));
        // A null version leaves the key out altogether, which differs from listing an empty one.
        if (e.version) {
            ASSERT_TRUE(platform::WriteProfileStruct(list, section, "FileVersion", text(e.version, 20)));
        }
    }
    // No record file exists here, so the one text comes from the version step. It gives the
    // version found, where a file without one counts as 0000.0000.0000.0000, and not the listed
    // 0001.0000.0000.0000.
    EXPECT_EQ(Verify(), std::vector<std::string>{folder + "libVault.so : 0000.0000.0000.0000, Invalid File Version"});
    // Item 2 ends as 1 although a version did not match: the state says that the step was done,
    // not that it found nothing. The index is fixed, so an added or dropped event before it breaks
    // this line.
    EXPECT_EQ(window.events[11], "item 2=1");
}

} // namespace
