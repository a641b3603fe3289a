// The local playback manager over a store recorded by the real write side:
// the month, day and hour lists, the per-second tables, pacing at every
// speed code with the test clock (into the next file and past the last), the
// event search and the alignment of several channels.
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "store/CPlayBackManager.h"
#include "store/tests/RecordedStore.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::RecordedStore;

class LocalPlaybackTest : public ::testing::Test {
protected:
    LocalPlaybackTest() : store(std::make_unique<RecordedStore>())
    {
        player = std::make_unique<CPlayBackManager>(0x40000000, &store->Master());
        day = MakeSystemTime(2024, 1, 15);
        hour = MakeSystemTime(2024, 1, 15, 7);
    }

    // Builds the channel's tables for 07:00 of the recorded day.
    void BuildHour(std::uint32_t ch)
    {
        SYSTEMTIME d = day;
        ASSERT_EQ(player->BuildDate(d), KVSTATUS_SUCCESS);
        SYSTEMTIME h = hour;
        ASSERT_EQ(player->BuildSecond(ch, h), KVSTATUS_SUCCESS);
    }

    void StartAt(std::uint32_t ch, int minute, int second, int ms, std::int32_t speed)
    {
        ASSERT_EQ(player->SetPlayTime(ch, MakeSystemTime(2024, 1, 15, 7, minute, second, ms)), KVSTATUS_SUCCESS);
        ASSERT_EQ(player->SetPlaySpeed(ch, speed), KVSTATUS_SUCCESS);
        ASSERT_EQ(player->Play(ch), KVSTATUS_SUCCESS);
    }

    // The sequence numbers of the pictures image_start up to image_end.
    std::vector<std::int64_t> DuePictures(std::uint32_t ch)
    {
        std::vector<std::int64_t> seqs;
        for (std::int32_t i = player->GetImageStart(ch); i < player->GetImageEnd(ch); ++i) {
            std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            EXPECT_EQ(player->AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &size), KVSTATUS_SUCCESS);
            seqs.push_back(RecordedStore::SequenceOf(data, size));
            player->ReleasePicture(ch, static_cast<std::uint32_t>(i), data);
        }
        return seqs;
    }

    std::unique_ptr<RecordedStore> store;
    std::unique_ptr<CPlayBackManager> player;
    SYSTEMTIME day{};
    SYSTEMTIME hour{};
};

int Count(const int* flags, int n)
{
    return std::accumulate(flags, flags + n, 0);
}

TEST_F(LocalPlaybackTest, MonthDayAndHourLists)
{
    SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
    int days[31];
    ASSERT_EQ(player->GetMonth(month, days), KVSTATUS_SUCCESS);
    EXPECT_EQ(days[14], 1);
    EXPECT_EQ(days[15], 1); // drive E
    EXPECT_EQ(Count(days, 31), 2);

    // Event months read the day index: only the 15th has event 0x01.
    ASSERT_EQ(player->GetIndexMonth(month, days, 0x01), KVSTATUS_SUCCESS);
    EXPECT_EQ(days[14], 1);
    EXPECT_EQ(Count(days, 31), 1);
    EXPECT_EQ(player->GetIndexSearchFindFlag(), 0x01u);
    EXPECT_EQ(player->m_abyDriveEvent[0], 1); // D
    ASSERT_EQ(player->GetIndexMonth(month, days, 0x80), KVSTATUS_SUCCESS);
    EXPECT_EQ(Count(days, 31), 0);

    SYSTEMTIME d = day;
    ASSERT_EQ(player->BuildDate(d), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->m_pDayFolderList->GetSize(), 1);
    EXPECT_EQ((*player->m_pDayFolderList)[0], "D:\\ORBDATA\\20240115");

    int hours[24];
    ASSERT_EQ(player->GetDate(0, d, hours), KVSTATUS_SUCCESS);
    EXPECT_EQ(hours[7], 1);
    EXPECT_EQ(Count(hours, 24), 1);
    EXPECT_EQ(d.wHour, 23);
    ASSERT_EQ(player->GetDate(2, d, hours), KVSTATUS_SUCCESS);
    EXPECT_EQ(hours[7] + hours[8], 2);
    EXPECT_EQ(Count(hours, 24), 2);

    // The hour list is in start order, whatever the folder listing gave.
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(0, h), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->m_pHourList[0]->GetSize(), 2);
    EXPECT_STREQ((*player->m_pHourList[0])[0].path, "D:\\ORBDATA\\20240115\\00-202401150705-0000.ORB");
    EXPECT_STREQ((*player->m_pHourList[0])[1].path, "D:\\ORBDATA\\20240115\\00-202401150709-0001.ORB");
    EXPECT_EQ(player->IsFileOpen(0), 0);
}

TEST_F(LocalPlaybackTest, DisplayAndExportTables)
{
    BuildHour(0);
    for (int s = 0; s < 3600; ++s) {
        const bool recorded = (s >= 300 && s < 480) || (s >= 540 && s < 660);
        ASSERT_EQ(player->IsSecondDataValid(0, static_cast<std::uint32_t>(s)) != 0, recorded) << "second " << s;
    }
    // Sound: one block a second, stamped a second before it was handed over.
    EXPECT_EQ(player->m_bHasSound[0], 1u);
    EXPECT_EQ(player->m_sound[0][299].valid, 1u);
    EXPECT_EQ(player->m_sound[0][299].audio, 0u);
    EXPECT_EQ(player->m_sound[0][478].audio, 179u);
    EXPECT_EQ(player->m_sound[0][539].orb_no, 1u);
    EXPECT_EQ(player->m_sound[0][0].valid, 0xFFFFFFFFu);
    EXPECT_EQ(player->m_sound[0][0].audio, 0xFFFFFFFFu);
    EXPECT_EQ(player->m_bHasSound[1], 0u);

    player->SetBuildSecondMode(1);
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(0, h), KVSTATUS_SUCCESS);
    struct Case {
        int second, file, frames, intra;
    };
    for (const Case& c : {Case{300, 0, 4, 0}, Case{301, 0, 4, 0}, Case{302, 0, 4, 8}, Case{479, 0, 4, 712},
                          Case{500, -1, 0, 0}, Case{541, 1, 4, 0}, Case{659, 1, 4, 472}}) {
        EXPECT_EQ(player->GetFileNumInSecond(0, c.second), c.file) << c.second;
        EXPECT_EQ(player->GetFrameCountInSecond(0, c.second), c.frames) << c.second;
        if (c.file >= 0) {
            EXPECT_EQ(player->GetNearIFrmaeInSecond(0, c.second), c.intra) << c.second;
        }
    }
    EXPECT_STREQ(player->m_sound[0][300].path, "D:\\ORBDATA\\20240115\\00-202401150705-0000.ORB");

    int found = -7;
    EXPECT_EQ(player->GetStartFileNum(0, 480, found), 1);
    EXPECT_EQ(found, 540);
    EXPECT_EQ(player->GetEndFileNum(0, 500, found), 0);
    EXPECT_EQ(found, 479);
    found = -7;
    EXPECT_EQ(player->GetStartFileNum(0, 3599, found), -1);
    EXPECT_EQ(found, -7);

    // Out-of-range channels and seconds read as nothing.
    EXPECT_EQ(player->IsSecondDataValid(0, 3600), 0u);
    EXPECT_EQ(player->IsSecondDataValid(16, 300), 0u);
    EXPECT_EQ(player->GetNearIFrmaeInSecond(16, 300), -1);
    EXPECT_EQ(player->GetFileNumInSecond(0, -1), -1);
    EXPECT_EQ(player->GetFrameCountInSecond(0, 3600), -1);
    EXPECT_EQ(player->GetEndFileNum(0, 3600, found), -1);
}

TEST_F(LocalPlaybackTest, EventSearchKeepsOnlyWantedSeconds)
{
    SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
    int days[31];
    ASSERT_EQ(player->GetIndexMonth(month, days, 0x01), KVSTATUS_SUCCESS);
    player->SetSearchMode(4);
    BuildHour(0);
    for (int s = 0; s < 3600; ++s)
        ASSERT_EQ(player->IsSecondDataValid(0, static_cast<std::uint32_t>(s)) != 0, s >= 360 && s < 365) << s;
    // Channel 1's hour has event 0x04 only: its folder is skipped.
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(1, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->IsHourDataValid(1, h), 0u);

    // Pacing alternates between looking ahead for the event picture and
    // playing on while the second has no wanted event.
    StartAt(0, 5, 58, 0, PLAY_SPEED_FORWARD);
    EXPECT_EQ(player->GetImageStart(0), 232);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_NO_EVENT_PICTURE);
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetImageEnd(0), 233);
    store->Env().Clock().AdvanceMs(500);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_NO_EVENT_PICTURE);
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetImageEnd(0), 235);

    // No wanted event in the rest of the file: the next file at once, and
    // none there either.
    player->CloseStop(0);
    StartAt(0, 7, 0, 0, PLAY_SPEED_FORWARD);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_END_OF_FILE);
    EXPECT_EQ(player->GetFileNum(0), 1);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);

    // Backward, the search step alternates with playing steps too, so the
    // channel gets past a second without events.
    player->CloseStop(0);
    StartAt(0, 6, 10, 0, PLAY_SPEED_BACK);
    const std::int32_t from = player->GetImageStart(0);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_NO_EVENT_PICTURE);
    store->Env().Clock().AdvanceMs(1000);
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_LT(player->GetImageEnd(0), from);
}

TEST_F(LocalPlaybackTest, ForwardSpeedsPaceTheDuePictures)
{
    BuildHour(1);
    struct Case {
        std::int32_t speed;
        int perSecond; // pictures of recording per second of real time (4 a second recorded)
    };
    for (const Case& c : {Case{PLAY_SPEED_FORWARD, 4}, Case{PLAY_SPEED_FAST, 64}, Case{PLAY_SPEED_QUICK, 16},
                          Case{3, 4}}) {
        SCOPED_TRACE(c.speed);
        player->CloseStop(1);
        StartAt(1, 6, 0, 100, c.speed);
        EXPECT_EQ(player->GetImageStart(1), 240);
        // The first step shows the start picture (its distance counts as 0).
        ASSERT_EQ(player->Notify(1), KVSTATUS_SUCCESS);
        EXPECT_EQ(DuePictures(1), std::vector<std::int64_t>{240});
        store->Env().Clock().AdvanceMs(1000);
        ASSERT_EQ(player->Notify(1), KVSTATUS_SUCCESS);
        EXPECT_EQ(player->GetImageStart(1), 241);
        EXPECT_EQ(player->GetImageEnd(1), 241 + c.perSecond);
        // Nothing new without time passing.
        EXPECT_EQ(player->Notify(1), KVSTATUS_PLAYBACK_NO_PICTURE);
        EXPECT_EQ(player->GetImageStart(1), player->GetImageEnd(1));
    }
    player->SetPlaySpeed(1, PLAY_SPEED_STOP);
    EXPECT_EQ(player->Notify(1), KVSTATUS_PLAYBACK_NO_PICTURE);
}

TEST_F(LocalPlaybackTest, ForwardPlayMovesIntoTheNextFileAndStopsAfterTheLast)
{
    BuildHour(0);
    StartAt(0, 7, 50, 0, PLAY_SPEED_FAST);
    EXPECT_EQ(player->GetImageStart(0), 680);
    std::vector<std::int64_t> shown;
    KVSTATUS status = KVSTATUS_SUCCESS;
    bool sawLastOfFirst = false;
    for (int step = 0; step < 100 && status != KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE; ++step) {
        status = player->Notify(0);
        if (status == KVSTATUS_SUCCESS) {
            const auto due = DuePictures(0);
            shown.insert(shown.end(), due.begin(), due.end());
            // The step that reaches a file's last picture succeeds; the next one moves.
            if (player->GetFileNum(0) == 0 && player->GetImageEnd(0) == 720)
                sawLastOfFirst = true;
        }
        store->Env().Clock().AdvanceMs(1000);
    }
    EXPECT_TRUE(sawLastOfFirst);
    ASSERT_EQ(status, KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);
    std::vector<std::int64_t> expected(1200 - 680);
    std::iota(expected.begin(), expected.end(), 680);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(player->GetFileNum(0), 2); // one past the list
    EXPECT_EQ(player->IsFileOpen(0), 0);
}

TEST_F(LocalPlaybackTest, BackwardSpeedsMoveToThePreviousFile)
{
    BuildHour(0);
    // Speed 8: one second of real time covers four of recording, backward.
    StartAt(0, 10, 1, 0, PLAY_SPEED_BACK);
    EXPECT_EQ(player->GetFileNum(0), 1);
    EXPECT_EQ(player->GetImageStart(0), 240); // the intra picture at 07:10:00
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_NO_PICTURE);
    store->Env().Clock().AdvanceMs(16'000); // 64 s back
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetImageEnd(0), 0); // picture 0 is left to the next step
    // Picture 0 reached: the previous file, at its last intra picture.
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_NO_PICTURE);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(player->GetImageStart(0), 712);

    // Speed 12: each step marks the rest of the file, then the previous file.
    player->CloseStop(0);
    StartAt(0, 10, 0, 0, PLAY_SPEED_BACK_FAST);
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetImageEnd(0), 0);
    EXPECT_EQ(player->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(player->GetImageStart(0), 712);
    EXPECT_EQ(player->Notify(0), KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);

    // A backward play before the hour's first picture starts at the end of
    // the first file; a forward one at its start.
    player->CloseStop(0);
    StartAt(0, 4, 0, 0, PLAY_SPEED_BACK);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(player->GetImageStart(0), 719);
    player->CloseStop(0);
    StartAt(0, 4, 0, 0, PLAY_SPEED_FORWARD);
    EXPECT_EQ(player->GetImageStart(0), 0);

    // Backward from the gap after file 0: file 0 is kept and played from its end.
    player->CloseStop(0);
    StartAt(0, 8, 30, 0, PLAY_SPEED_BACK_FAST);
    EXPECT_EQ(player->GetFileNum(0), 0);
    EXPECT_EQ(player->GetImageStart(0), 719);
    // After the last file at speed 12: that file is kept, from picture 0 (the
    // intra search finds the time out of range).
    player->CloseStop(0);
    StartAt(0, 30, 0, 0, PLAY_SPEED_BACK_FAST);
    EXPECT_EQ(player->GetFileNum(0), 1);
    EXPECT_EQ(player->GetImageStart(0), 0);
    // Forward, the same time opens the next file.
    player->CloseStop(0);
    StartAt(0, 8, 30, 0, PLAY_SPEED_FORWARD);
    EXPECT_EQ(player->GetFileNum(0), 1);
}

TEST_F(LocalPlaybackTest, PlayFilesPicturesAndCaptions)
{
    SYSTEMTIME h = hour;
    EXPECT_EQ(player->Play(0), KVSTATUS_PLAYBACK_NO_PICTURE); // nothing built
    EXPECT_EQ(player->m_player[0].playing.load(), 0u);
    BuildHour(0);
    StartAt(0, 5, 40, 0, PLAY_SPEED_FORWARD);

    // The earliest caption right after Play, and its flag cleared.
    std::uint32_t flags[16] = {};
    player->IsCaptionChanged(flags);
    EXPECT_EQ(flags[0], 1u);
    std::uint8_t text[TimedBlobEntry::kCapacity] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(player->GetCaption(0, text, &length), KVSTATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "caption 0");
    player->IsCaptionChanged(flags);
    EXPECT_EQ(flags[0], 0u);
    ASSERT_EQ(player->GetWM(0, text, &length), KVSTATUS_SUCCESS);
    EXPECT_EQ(length, 16u);
    // The caption cursor follows the pictures paced past the next caption.
    store->Env().Clock().AdvanceMs(60'000);
    player->Notify(0);
    ASSERT_EQ(player->GetCaption(0, text, &length), KVSTATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "caption 1");

    // Pictures, times and counts of the open file.
    EXPECT_EQ(player->GetVIDFrameCount(0), 720);
    EXPECT_EQ(player->GetAUDFrameCount(0), 180);
    EXPECT_EQ(player->GetVIDFrameCount(16), -1);
    SYSTEMTIME t{};
    ASSERT_EQ(player->GetPlayTime(0, 4, t), KVSTATUS_SUCCESS);
    EXPECT_EQ(t.wMinute * 60 + t.wSecond, 5 * 60 + 1);
    const SYSTEMTIME untouched = t;
    EXPECT_EQ(player->GetPlayTime(0, 720, t), KVSTATUS_FAILED);
    EXPECT_EQ(std::memcmp(&t, &untouched, sizeof(t)), 0);
    EXPECT_EQ(player->IsIFrame(0, 8), 1);
    EXPECT_EQ(player->IsIFrame(0, 9), 0);
    // The export's read of a picture gives what the three calls give.
    for (std::uint32_t i = 0; i < 720; i += 7) {
        CPlayBackManager::PictureRecord record;
        ASSERT_EQ(player->AcquirePictureRecord(0, i, &record), KVSTATUS_SUCCESS) << i;
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        ASSERT_EQ(player->AcquirePicture(0, i, &data, &size), KVSTATUS_SUCCESS);
        EXPECT_EQ(record.data, data);
        EXPECT_EQ(record.size, size);
        EXPECT_EQ(record.intra, player->IsIFrame(0, static_cast<int>(i)) == 1) << i;
        ASSERT_TRUE(record.timed);
        ASSERT_EQ(player->GetPlayTime(0, i, t), KVSTATUS_SUCCESS);
        const auto converted = platform::ToSystemTime(record.time);
        ASSERT_TRUE(converted);
        EXPECT_EQ(std::memcmp(&*converted, &t, sizeof(t)), 0) << i;
        player->ReleasePicture(0, i, data);
        player->ReleasePicture(0, i, record.data);
    }
    {
        CPlayBackManager::PictureRecord record;
        ASSERT_EQ(player->AcquirePictureRecord(0, 8, &record), KVSTATUS_SUCCESS);
        EXPECT_TRUE(record.intra);
        ASSERT_EQ(player->AcquirePictureRecord(0, 4, &record), KVSTATUS_SUCCESS);
        EXPECT_FALSE(record.intra);
        EXPECT_EQ(platform::ToSystemTime(record.time)->wSecond, 1);
        EXPECT_NE(player->AcquirePictureRecord(0, 720, &record), KVSTATUS_SUCCESS);
        EXPECT_EQ(player->AcquirePictureRecord(16, 0, &record), KVSTATUS_FAILED);
    }
    EXPECT_EQ(player->GetFrameEvent(0, 240), 0x01u);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(player->GetResolution(0, &width, &height), KVSTATUS_SUCCESS);
    EXPECT_EQ(width * height, 320u * 240u);
    std::uint8_t wave[18] = {};
    ASSERT_EQ(player->GetWaveHeader(0, wave), KVSTATUS_SUCCESS);
    EXPECT_EQ(wave[0], 1); // PCM
    std::uint8_t* sound = nullptr;
    std::uint32_t soundSize = 0;
    ASSERT_EQ(player->AcquireSoundData(0, 3, &sound, &soundSize), KVSTATUS_SUCCESS);
    EXPECT_EQ(soundSize, 1100u);
    EXPECT_EQ(player->ReleaseSoundData(0, 3, sound), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->AcquireSoundData(0, 180, &sound, &soundSize), KVSTATUS_FAILED);

    // Stepping and random access by number.
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    const std::int32_t next = player->GetImageEnd(0);
    ASSERT_EQ(player->MoveToNextPicture(0, &data, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(RecordedStore::SequenceOf(data, size), next);
    EXPECT_EQ(player->GetImageStart(0), next + 1);
    EXPECT_EQ(player->GetImageEnd(0), next + 1);
    int frame = 720;
    ASSERT_EQ(player->MoveToSuelPicture(0, frame, &data, &size, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(player->GetFileNum(0), 1);
    EXPECT_EQ(RecordedStore::SequenceOf(data, size), 720);

    // Files by number.
    EXPECT_EQ(player->CloseFile(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->CloseFile(0), KVSTATUS_FAILED);
    EXPECT_EQ(player->OpenFile(0, 2), KVSTATUS_FAILED);
    EXPECT_EQ(player->OpenFile(0, 1), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->OpenFile(0, 0), KVSTATUS_FAILED); // already open
    EXPECT_EQ(player->GetFileNum(0), 1);
    EXPECT_EQ(player->IsValid(0, MakeSystemTime(2024, 1, 15, 7, 5)), 1u);
    EXPECT_EQ(player->IsValid(0, MakeSystemTime(2024, 1, 15, 7, 6)), 0u);

    // The timer: due at once, then periodic.
    player->SetPlayResolution(25);
    ASSERT_EQ(player->PlayTimerStart(0), KVSTATUS_SUCCESS);
    EXPECT_TRUE(player->GetTimerHandle(0)->Wait(1000));
    EXPECT_EQ(player->Stop(0), KVSTATUS_SUCCESS);
    EXPECT_FALSE(player->GetTimerHandle(0)->IsArmed());
}

TEST_F(LocalPlaybackTest, DecodeFrameSyncAlignsTheChannels)
{
    for (std::uint32_t ch : {0u, 1u, 2u})
        BuildHour(ch);
    for (std::uint32_t ch : {0u, 1u, 2u})
        player->SetPlayTime(ch, MakeSystemTime(2024, 1, 15, 7, 7, 0, 500));
    int start[16];
    int end[16];
    std::fill(std::begin(start), std::end(start), -5);
    std::fill(std::begin(end), std::end(end), -5);
    SYSTEMTIME sync{};
    player->DecodeFrameSync(start, end, sync);

    // Channel 1's intra picture (07:07:00.100) lies nearest its play time.
    EXPECT_EQ(start[1], 480);
    EXPECT_EQ(end[1], 481);
    EXPECT_EQ(sync.wMinute * 60'000 + sync.wSecond * 1000 + sync.wMilliseconds, 7 * 60'000 + 350);
    // The others start at their intra picture at or before the sync time and
    // end at their last picture not after it.
    EXPECT_EQ(start[0], 480);
    EXPECT_EQ(end[0], 481);
    EXPECT_EQ(start[2], 120);
    EXPECT_EQ(end[2], 121);
    for (std::uint32_t ch : {0u, 1u, 2u}) {
        EXPECT_EQ(player->GetImageStart(ch), end[ch]);
        SYSTEMTIME last{};
        ASSERT_EQ(player->GetPlayTime(ch, static_cast<std::uint32_t>(end[ch]), last), KVSTATUS_SUCCESS);
        EXPECT_LE(FileTimeTicks(platform::ToFileTime(last).value()), FileTimeTicks(platform::ToFileTime(sync).value()));
        SYSTEMTIME after{};
        ASSERT_EQ(player->GetPlayTime(ch, static_cast<std::uint32_t>(end[ch] + 1), after), KVSTATUS_SUCCESS);
        EXPECT_GT(FileTimeTicks(platform::ToFileTime(after).value()), FileTimeTicks(platform::ToFileTime(sync).value()));
    }
    EXPECT_EQ(start[3], -5);
    EXPECT_EQ(end[3], -5);
}

TEST_F(LocalPlaybackTest, DecodeFrameSyncWithOneChannelLeavesTheOthers)
{
    BuildHour(2);
    player->SetPlayTime(2, MakeSystemTime(2024, 1, 15, 7, 7, 59, 900));
    int start[16] = {};
    int end[16] = {};
    std::fill(std::begin(start), std::end(start), -5);
    std::fill(std::begin(end), std::end(end), -5);
    SYSTEMTIME sync{};
    player->DecodeFrameSync(start, end, sync);
    EXPECT_EQ(start[2], 352); // 07:07:58
    EXPECT_EQ(end[2], 359);   // 07:07:59.750
    EXPECT_EQ(sync.wSecond, 59);
    for (int ch = 0; ch < 16; ++ch)
        if (ch != 2) {
            EXPECT_EQ(start[ch] + end[ch], -10) << ch;
        }

    // No channel with an intra picture at or before its play time: nothing written.
    SYSTEMTIME untouched{};
    player->CloseStop(2);
    player->SetPlayTime(2, MakeSystemTime(2024, 1, 15, 7, 30));
    player->DecodeFrameSync(start, end, untouched);
    EXPECT_EQ(untouched.wYear, 0);
}

TEST_F(LocalPlaybackTest, FolderAndCommandModes)
{
    // A backup copy of the day under a folder of the search program's.
    const std::string backup = store->Env().Folder() + "/backup/";
    std::filesystem::create_directories(backup + "BACKUPORBDATA");
    std::filesystem::copy(store->Env().Root('D') + "/ORBDATA/20240115", backup + "BACKUPORBDATA/20240115",
                          std::filesystem::copy_options::recursive);
    EXPECT_EQ(player->SetSearchFolder(backup, std::string(33, 'X')), KVSTATUS_FAILED);
    EXPECT_EQ(player->GetSearchMode(), 0);
    ASSERT_EQ(player->SetSearchFolder(backup, "BACKUPORBDATA"), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->GetSearchMode(), 1);
    SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
    int days[31];
    ASSERT_EQ(player->GetBackupMonth(month, days), KVSTATUS_SUCCESS);
    EXPECT_EQ(days[14], 1);
    EXPECT_EQ(Count(days, 31), 1);
    SYSTEMTIME d = day;
    ASSERT_EQ(player->BuildBackupDate(d), KVSTATUS_SUCCESS);
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(1, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->m_pHourList[1]->GetSize(), 1);
    StartAt(1, 6, 0, 100, PLAY_SPEED_FORWARD);
    EXPECT_EQ(player->GetImageStart(1), 240);

    // Command mode: one file named on the command line.
    const std::string file = store->FilePath("20240115", "02-202401150706-0000.ORB");
    player->SetSearchMode(2);
    ASSERT_EQ(player->CmdBuildDate(file), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->CmdBuildSecond(2, file, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->m_pHourList[2]->GetSize(), 1);
    EXPECT_NE(player->IsSecondDataValid(2, 400), 0u);
    // A file of another channel leaves the channel's tables empty.
    ASSERT_EQ(player->CmdBuildSecond(3, file, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->m_pHourList[3]->GetSize(), 0);
    EXPECT_EQ(player->IsSecondDataValid(3, 400), 0u);
}

TEST_F(LocalPlaybackTest, PathsTooLongForTheHourListAreLeftOut)
{
    // A backup folder so deep that its record file paths pass 127 characters:
    // they are left out rather than cut into the path of some other file.
    const std::string backup = store->Env().Folder() + "/" + std::string(100, 'b') + "/";
    std::filesystem::create_directories(backup + "BACKUPORBDATA");
    std::filesystem::copy(store->Env().Root('D') + "/ORBDATA/20240115", backup + "BACKUPORBDATA/20240115",
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(player->SetSearchFolder(backup, "BACKUPORBDATA"), KVSTATUS_SUCCESS);
    SYSTEMTIME d = day;
    ASSERT_EQ(player->BuildBackupDate(d), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->m_pDayFolderList->GetSize(), 1);
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(1, h), KVSTATUS_SUCCESS);
    EXPECT_EQ(player->m_pHourList[1]->GetSize(), 0);
    EXPECT_EQ(player->Play(1), KVSTATUS_PLAYBACK_NO_PICTURE);
}

TEST_F(LocalPlaybackTest, AFileThatDoesNotOpenLeavesTheHourList)
{
    SYSTEMTIME d = day;
    ASSERT_EQ(player->BuildDate(d), KVSTATUS_SUCCESS);
    // Cut the first file of channel 0 short: it can no longer be mapped.
    std::filesystem::resize_file(store->FilePath("20240115", "00-202401150705-0000.ORB"), 1000);
    SYSTEMTIME h = hour;
    ASSERT_EQ(player->BuildSecond(0, h), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->m_pHourList[0]->GetSize(), 1);
    EXPECT_STREQ((*player->m_pHourList[0])[0].path, "D:\\ORBDATA\\20240115\\00-202401150709-0001.ORB");
    EXPECT_EQ(player->IsSecondDataValid(0, 300), 0u);
    EXPECT_NE(player->IsSecondDataValid(0, 600), 0u);
}

} // namespace
