// A channel whose record file cannot be made: its requests are kept aside,
// the failure is shown and logged once, the file is tried again at most once
// a second, and the channel records again when it can. Also the day index of
// a run across midnight.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/tests/CaptureTestSupport.h"

namespace {

using capturetest::CaptureRig;
using capturetest::ExpectFileStart;

constexpr std::int32_t kFps30[kChannelCount] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
constexpr int kWaveStoreFull = 303;

// Records of the encode threads whose text starts with `prefix`.
int EncodeRecords(CaptureRig& rig, const std::string& prefix)
{
    int n = 0;
    for (const auto& entry : rig.Store().Log().Entries())
        n += entry.module == "CPosixEncodeThread" && entry.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

int RecordsOf(CaptureRig& rig, const char* module)
{
    int n = 0;
    for (const auto& entry : rig.Store().Log().Entries())
        n += entry.module == module ? 1 : 0;
    return n;
}

TEST(ArchiveFailureTest, AChannelWithoutAFileShowsTheFailureOnceTriesAgainAndRecordsWhenItCan)
{
    CaptureRig rig(storetest::LocalTime(2026, 3, 14, 10, 20, 0));
    // A file where today's folder belongs: no record file can be made, while
    // the drive has room (the failure is not a full store).
    const std::string blocker = rig.Store().Root('C') + "/ORBDATA/20260314";
    std::filesystem::create_directories(rig.Store().Root('C') + "/ORBDATA");
    storetest::WriteFile(blocker, "x");
    std::uint8_t modes[kChannelCount] = {};
    modes[0] = kReqManual | kReqSchedule;
    ASSERT_TRUE(rig.Start(0x0001, modes, kFps30));
    CRecordModeTable* table = CRecordModeTable::Instance();

    ASSERT_TRUE(rig.WaitFor([&] { return rig.window.storageFailure.load(); }));
    rig.Sleep(2500); // two or three more tries
    EXPECT_EQ(table->GetMode(0), 0);
    EXPECT_EQ(table->GetSavedMode(0), kReqManual | kReqSchedule);
    EXPECT_EQ(rig.window.recordingLamp, 0);
    EXPECT_EQ(rig.engine->GetDisplayEngine()->m_byRecStatus[0].load(), 0);
    EXPECT_EQ(rig.window.SoundCount(kWaveStoreFull), 1);
    // One record of the failure, and the store's records of the first try only.
    const auto& log = rig.Store().Log();
    EXPECT_EQ(EncodeRecords(rig, "Channel 1: No Record File ("), 1) << log.Dump();
    EXPECT_EQ(log.Count("File Create Open File Handler fail Leave...", "CMasterORBManager"), 1) << log.Dump();
    const int storeRecords = RecordsOf(rig, "CMasterORBManager");
    rig.Sleep(1500);
    EXPECT_EQ(RecordsOf(rig, "CMasterORBManager"), storeRecords);

    // The folder can be made again: the channel records with its requests.
    std::filesystem::remove(blocker);
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.window.storageFailure.load() && rig.window.recordingLamp == 1; }));
    EXPECT_EQ(table->GetMode(0), kReqManual | kReqSchedule);
    EXPECT_EQ(table->GetSavedMode(0), 0);
    EXPECT_TRUE(rig.window.Manual(0));
    rig.Sleep(1000);
    EXPECT_EQ(EncodeRecords(rig, "Channel 1: Record File Made. Recording Again."), 1);
    rig.End();
    const auto files = rig.Files(0);
    ASSERT_EQ(files.size(), 1u);
    // The requests are back when the file starts; the channel's state shows
    // them from the next picture on (the intra picture that opens the file
    // carries the state of the failure, none).
    ExpectFileStart(files[0], kReqManual | kReqSchedule, 0);
    EXPECT_GT(files[0].Pictures().size(), 10u);
}

TEST(ArchiveFailureTest, ASixtyFourMegabyteDriveRecordsThreeChannelsAndShowsTheFourthAsFailedWithABoundedLog)
{
    // The threshold is the settings' 1 GB; the drive is judged by a quarter
    // of its size, so three record files fit.
    CaptureRig rig(storetest::LocalTime(2026, 3, 14, 10, 20, 0), 64ull << 20);
    std::uint8_t modes[kChannelCount] = {};
    std::fill_n(modes, 4, kReqManual);
    ASSERT_TRUE(rig.Start(0x000F, modes, kFps30));
    ASSERT_TRUE(rig.WaitFor([&] { return rig.window.storageFailure.load(); }));
    rig.Sleep(2000);
    const auto& log = rig.Store().Log();
    int failed = -1;
    for (int ch = 0; ch < 4; ++ch)
        if (CRecordModeTable::Instance()->GetMode(ch) == 0)
            failed = failed == -1 ? ch : 99;
    ASSERT_GE(failed, 0);
    ASSERT_LT(failed, 4) << "more than one channel failed\n" << log.Dump();
    EXPECT_EQ(log.Count("Channel " + std::to_string(failed + 1) +
                            ": No Record File (0x00000080). Not Recording; Tried Again Every Second.",
                        "CPosixEncodeThread"),
              1)
        << log.Dump();
    // Retried every second without a record more: the log stays as it is.
    const std::size_t records = log.Entries().size();
    rig.Sleep(3000);
    EXPECT_EQ(log.Entries().size(), records) << log.Dump();

    // Room again (a drive emptied by hand): the channel records.
    rig.Store().Space().SetCapacity('C', 64ull << 30);
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.window.storageFailure.load(); }));
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(failed), kReqManual);
    rig.Sleep(500);
    rig.End();
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(rig.Files(ch).size(), 1u) << ch;
}

TEST(ArchiveFailureTest, TheDayIndexOfARunAcrossMidnightHoldsItsLastHoursMarks)
{
    CaptureRig rig(storetest::LocalTime(2026, 3, 14, 23, 59, 57));
    std::uint8_t modes[kChannelCount] = {};
    modes[0] = kReqManual;
    modes[1] = kReqSchedule;
    ASSERT_TRUE(rig.Start(0x0003, modes, kFps30));
    rig.Sleep(5500);
    rig.End();
    for (int ch = 0; ch < 2; ++ch) {
        const std::uint8_t request = ch == 0 ? kReqManual : kReqSchedule;
        const auto files = rig.Files(ch);
        ASSERT_EQ(files.size(), 2u) << ch;
        EXPECT_NE(files[1].name.find("20260315/"), std::string::npos) << files[1].name;
        EXPECT_EQ(rig.DayIndexCell("20260314", ch, 23), request) << ch;
        EXPECT_EQ(rig.DayIndexCell("20260314", 16, 23) & request, request) << ch;
        EXPECT_EQ(rig.DayIndexCell("20260315", ch, 0), request) << ch;
    }
}

} // namespace
