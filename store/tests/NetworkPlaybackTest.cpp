// The network playback manager over the same recorded store: the calendar
// queries the network server answers, picture access by number across files,
// the same pictures in the same order as the local manager's pacing, and
// refusal of channel numbers a peer may send.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/tests/RecordedStore.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::RecordedStore;

class NetworkPlaybackTest : public ::testing::Test {
protected:
    NetworkPlaybackTest() : store(std::make_unique<RecordedStore>())
    {
        net = std::make_unique<CNetworkPlayBackManager>(&store->Master(), 0x40000000);
    }

    void SetTime(std::uint32_t ch, SYSTEMTIME st) { EXPECT_EQ(net->SetPlayTime(ch, st), KVSTATUS_SUCCESS); }

    // GetMonth, GetDate and GetHour as the network server asks them.
    void BuildHour(std::uint32_t ch, int hour = 7)
    {
        SYSTEMTIME st = MakeSystemTime(2024, 1, 15, hour);
        bool flags[3600];
        ASSERT_EQ(net->GetMonth(st, flags), KVSTATUS_SUCCESS);
        ASSERT_EQ(net->GetDate(ch, st, flags), KVSTATUS_SUCCESS);
        st.wHour = static_cast<std::uint16_t>(hour);
        ASSERT_EQ(net->GetHour(ch, st, flags), KVSTATUS_SUCCESS);
    }

    // The network server's playback loop: counter from GetImageStart, one
    // MoveToSuelPicture per picture until the hour has no more.
    std::vector<std::int64_t> PlayAll(std::uint32_t ch, SYSTEMTIME from)
    {
        std::vector<std::int64_t> seqs;
        EXPECT_EQ(net->SetPlayTime(ch, from), KVSTATUS_SUCCESS);
        EXPECT_EQ(net->Play(ch), KVSTATUS_SUCCESS);
        int frame = static_cast<int>(net->GetImageStart(ch));
        for (int guard = 0; guard < 5000; ++guard) {
            std::uint8_t* picture = nullptr;
            std::uint32_t size = 0;
            const KVSTATUS status = net->MoveToSuelPicture(ch, &frame, &picture, &size);
            if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
                break;
            EXPECT_EQ(status, KVSTATUS_SUCCESS);
            seqs.push_back(RecordedStore::SequenceOf(picture, size));
            net->ReleasePicture(ch, static_cast<std::uint32_t>(frame), picture);
            ++frame;
        }
        return seqs;
    }

    std::unique_ptr<RecordedStore> store;
    std::unique_ptr<CNetworkPlayBackManager> net;
};

TEST_F(NetworkPlaybackTest, CalendarQueries)
{
    SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
    bool days[31];
    ASSERT_EQ(net->GetMonth(st, days), KVSTATUS_SUCCESS);
    EXPECT_TRUE(days[14]);
    EXPECT_TRUE(days[15]);
    EXPECT_EQ(std::count(days, days + 31, true), 2);

    bool hours[24];
    ASSERT_EQ(net->GetDate(2, st, hours), KVSTATUS_SUCCESS);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_TRUE(hours[7]);
    EXPECT_TRUE(hours[8]);
    EXPECT_EQ(std::count(hours, hours + 24, true), 2);

    // Both files of the hour are filled; a second names its file.
    st.wHour = 7;
    auto seconds = std::make_unique<bool[]>(3600);
    ASSERT_EQ(net->GetHour(0, st, seconds.get()), KVSTATUS_SUCCESS);
    for (int s = 0; s < 3600; ++s)
        ASSERT_EQ(seconds[s], (s >= 300 && s < 480) || (s >= 540 && s < 660)) << s;
    EXPECT_EQ(net->m_second[0][300].orb_no, 0u);
    EXPECT_EQ(net->m_second[0][600].orb_no, 1u);

    // The local manager's display tables agree.
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &store->Master());
    SYSTEMTIME d = st;
    ASSERT_EQ(local->BuildDate(d), KVSTATUS_SUCCESS);
    ASSERT_EQ(local->BuildSecond(0, d), KVSTATUS_SUCCESS);
    for (std::uint32_t s = 0; s < 3600; ++s)
        ASSERT_EQ(local->IsSecondDataValid(0, s) != 0, seconds[s]) << s;

    // An hour whose only file cannot be opened reads as empty.
    std::filesystem::resize_file(store->FilePath("20240115", "01-202401150705-0000.ORB"), 100);
    ASSERT_EQ(net->GetHour(1, st, seconds.get()), KVSTATUS_SUCCESS);
    EXPECT_EQ(std::count(seconds.get(), seconds.get() + 3600, true), 0);
    EXPECT_EQ(net->IsHourDataValid(1, st), 0u);
}

TEST_F(NetworkPlaybackTest, SamePicturesInTheSameOrderAsLocalPacing)
{
    BuildHour(0);
    const std::vector<std::int64_t> remote = PlayAll(0, MakeSystemTime(2024, 1, 15, 7, 5));
    std::vector<std::int64_t> all(1200);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(remote, all);

    // The local manager paced through the same hour.
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &store->Master());
    SYSTEMTIME d = MakeSystemTime(2024, 1, 15, 7);
    ASSERT_EQ(local->BuildDate(d), KVSTATUS_SUCCESS);
    ASSERT_EQ(local->BuildSecond(0, d), KVSTATUS_SUCCESS);
    local->SetPlayTime(0, MakeSystemTime(2024, 1, 15, 7, 5));
    local->SetPlaySpeed(0, PLAY_SPEED_FAST);
    ASSERT_EQ(local->Play(0), KVSTATUS_SUCCESS);
    std::vector<std::int64_t> paced;
    for (int step = 0; step < 200; ++step) {
        const KVSTATUS status = local->Notify(0);
        if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
            break;
        if (status == KVSTATUS_SUCCESS) {
            for (std::int32_t i = local->GetImageStart(0); i < local->GetImageEnd(0); ++i) {
                std::uint8_t* data = nullptr;
                std::uint32_t size = 0;
                ASSERT_EQ(local->AcquirePicture(0, static_cast<std::uint32_t>(i), &data, &size), KVSTATUS_SUCCESS);
                paced.push_back(RecordedStore::SequenceOf(data, size));
            }
        }
        store->Env().Clock().AdvanceMs(2000);
    }
    EXPECT_EQ(paced, remote);

    // Stepping by MoveToNextPicture gives the same order too.
    net->CloseStop(0);
    SetTime(0, MakeSystemTime(2024, 1, 15, 7, 5));
    ASSERT_EQ(net->Play(0), KVSTATUS_SUCCESS);
    std::vector<std::int64_t> stepped;
    for (int i = 0; i < 1300; ++i) {
        std::uint8_t* picture = nullptr;
        std::uint32_t size = 0;
        const KVSTATUS status = net->MoveToNextPicture(0, &picture, &size);
        if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
            break;
        if (status == KVSTATUS_SUCCESS)
            stepped.push_back(RecordedStore::SequenceOf(picture, size));
    }
    EXPECT_EQ(stepped, all);
}

TEST_F(NetworkPlaybackTest, PictureAccessByNumber)
{
    BuildHour(0);
    SetTime(0, MakeSystemTime(2024, 1, 15, 7, 6));
    ASSERT_EQ(net->Play(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(net->GetImageStart(0), 240u);
    std::uint8_t* picture = nullptr;
    std::uint32_t size = 0;

    // A negative number gives picture 0 and stays negative.
    int frame = -3;
    ASSERT_EQ(net->MoveToSuelPicture(0, &frame, &picture, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(RecordedStore::SequenceOf(picture, size), 0);
    EXPECT_EQ(frame, -3);

    // The count moves on to picture 0 of the next file.
    frame = 720;
    ASSERT_EQ(net->MoveToSuelPicture(0, &frame, &picture, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(RecordedStore::SequenceOf(picture, size), 720);
    EXPECT_EQ(net->IsIFrame(0, 0), 1);
    EXPECT_EQ(net->IsIFrame(0, 1), 0);
    SYSTEMTIME t{};
    ASSERT_EQ(net->GetPlayTime(0, 4, t), KVSTATUS_SUCCESS);
    EXPECT_EQ(t.wMinute * 60 + t.wSecond, 9 * 60 + 1);
    EXPECT_EQ(net->GetPlayTime(0, 480, t), KVSTATUS_FAILED);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(net->GetResolution(0, &width, &height), KVSTATUS_SUCCESS);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(net->CheckMemory(0, size), KVSTATUS_SUCCESS);

    // Past the last file: out of range, no file left open.
    frame = 480;
    EXPECT_EQ(net->MoveToSuelPicture(0, &frame, &picture, &size), KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE);
    EXPECT_EQ(net->IsFileOpen(0), 0);
    EXPECT_EQ(net->GetResolution(0, &width, &height), KVSTATUS_FAILED);
    EXPECT_EQ(width + height, 0u);
    EXPECT_EQ(net->IsIFrame(0, 0), 0);

    // GetHour during playback closes the file; the next picture comes from
    // the entry after the one that was open.
    net->CloseStop(0);
    SetTime(0, MakeSystemTime(2024, 1, 15, 7, 6));
    ASSERT_EQ(net->Play(0), KVSTATUS_SUCCESS);
    SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
    auto seconds = std::make_unique<bool[]>(3600);
    ASSERT_EQ(net->GetHour(0, st, seconds.get()), KVSTATUS_SUCCESS);
    EXPECT_EQ(net->IsFileOpen(0), 0);
    frame = 241;
    ASSERT_EQ(net->MoveToSuelPicture(0, &frame, &picture, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(RecordedStore::SequenceOf(picture, size), 720);
}

TEST_F(NetworkPlaybackTest, PlayPositions)
{
    SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7, 6);
    net->SetPlayTime(0, st);
    EXPECT_EQ(net->Play(0), KVSTATUS_PLAYBACK_NO_PICTURE); // no hour built
    EXPECT_EQ(net->m_player[0].playing.load(), 0u);
    BuildHour(0);
    struct Case {
        int minute, second;
        KVSTATUS result;
        std::uint32_t file, start;
    };
    for (const Case& c : {Case{0, 0, KVSTATUS_SUCCESS, 0, 0},      // before the first file
                          Case{6, 1, KVSTATUS_SUCCESS, 0, 240},    // inside file 0
                          Case{9, 30, KVSTATUS_SUCCESS, 1, 120},   // the minute file 1 starts in
                          Case{8, 30, KVSTATUS_SUCCESS, 1, 0},     // the gap: the next file
                          Case{30, 0, KVSTATUS_FAILED, 0, 0}}) {   // after the last picture
        SCOPED_TRACE(c.minute * 60 + c.second);
        net->CloseStop(0);
        SetTime(0, MakeSystemTime(2024, 1, 15, 7, c.minute, c.second));
        ASSERT_EQ(net->Play(0), c.result);
        if (c.result == KVSTATUS_SUCCESS) {
            EXPECT_EQ(net->GetFileNum(0), static_cast<std::int32_t>(c.file));
            EXPECT_EQ(net->GetImageStart(0), c.start);
        }
    }

    // Play by number keeps the number it was given in the file of the time.
    net->CloseStop(0);
    ASSERT_EQ(net->Play(0, 17, MakeSystemTime(2024, 1, 15, 7, 10)), KVSTATUS_SUCCESS);
    EXPECT_EQ(net->GetFileNum(0), 1);
    EXPECT_EQ(net->GetImageStart(0), 17u);

    // Pacing: speed 12 plays forward at single speed here.
    net->CloseStop(0);
    SetTime(0, MakeSystemTime(2024, 1, 15, 7, 6));
    net->SetPlaySpeed(0, PLAY_SPEED_BACK_FAST);
    ASSERT_EQ(net->Play(0), KVSTATUS_SUCCESS);
    store->Env().Clock().AdvanceMs(1000);
    EXPECT_EQ(net->Notify(0), KVSTATUS_SUCCESS);
    EXPECT_EQ(net->GetImageEnd(0), 245);
    net->SetPlaySpeed(0, PLAY_SPEED_STOP);
    EXPECT_EQ(net->Update(0), KVSTATUS_PLAYBACK_NO_PICTURE);
}

TEST_F(NetworkPlaybackTest, ChannelsAPeerMaySendAreRefused)
{
    BuildHour(0);
    INetworkPlayBackManager& remote = *net;
    for (std::uint32_t ch : {16u, 17u, 255u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ch);
        SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7, 6);
        bool flags[3600] = {};
        std::int32_t speed = 0;
        std::uint32_t width = 9;
        std::uint32_t height = 9;
        int frame = 0;
        std::uint8_t* picture = nullptr;
        std::uint32_t size = 0;
        EXPECT_EQ(remote.GetPlayTime(ch, 0, st), KVSTATUS_FAILED);
        EXPECT_EQ(remote.GetPlaySpeed(ch, speed), KVSTATUS_FAILED);
        EXPECT_EQ(remote.SetPlayTime(ch, st), KVSTATUS_FAILED);
        EXPECT_EQ(remote.Play(ch), KVSTATUS_FAILED);
        EXPECT_EQ(remote.Stop(ch), KVSTATUS_FAILED);
        EXPECT_EQ(remote.CheckMemory(ch, 10), KVSTATUS_FAILED);
        EXPECT_EQ(remote.CloseStop(ch), KVSTATUS_FAILED);
        EXPECT_EQ(remote.GetResolution(ch, &width, &height), KVSTATUS_FAILED);
        EXPECT_EQ(width + height, 0u);
        EXPECT_EQ(remote.MoveToSuelPicture(ch, &frame, &picture, &size), KVSTATUS_FAILED);
        EXPECT_EQ(remote.SetPlaySpeed(ch, 1), KVSTATUS_FAILED);
        EXPECT_EQ(remote.GetImageStart(ch), 0u);
        EXPECT_EQ(remote.GetDate(ch, st, flags), KVSTATUS_FAILED);
        EXPECT_EQ(remote.GetHour(ch, st, flags), KVSTATUS_FAILED);
        remote.ReleasePicture(ch, 0, nullptr);
        EXPECT_EQ(net->IsIFrame(ch, 0), 0);
        EXPECT_EQ(net->IsSecondDataValid(ch, 0), 0u);
    }
    // A time a peer sent that is no calendar time finds nothing.
    SYSTEMTIME bad = MakeSystemTime(2024, 13, 40, 99);
    auto seconds = std::make_unique<bool[]>(3600);
    ASSERT_EQ(net->GetHour(0, bad, seconds.get()), KVSTATUS_SUCCESS);
    EXPECT_EQ(std::count(seconds.get(), seconds.get() + 3600, true), 0);
}

} // namespace

namespace {

// Both playback managers outlive the storage manager they were made over:
// they keep what they share with it and go on working.
TEST(PlaybackLifetimeTest, PlaybackManagersOutliveTheirStorageManager)
{
    RecordedStore store;
    auto master = std::make_unique<CMasterORBManager>();
    master->InitAddress();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, master.get());
    auto net = std::make_unique<CNetworkPlayBackManager>(master.get(), 0x40000000);
    master.reset();

    SYSTEMTIME month = MakeSystemTime(2024, 1, 1);
    int days[31] = {};
    ASSERT_EQ(local->GetMonth(month, days), KVSTATUS_SUCCESS);
    EXPECT_EQ(days[14], 1);
    SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
    bool flags[3600] = {};
    ASSERT_EQ(net->GetMonth(st, flags), KVSTATUS_SUCCESS);
    EXPECT_TRUE(flags[14]);
    ASSERT_EQ(net->GetDate(0, st, flags), KVSTATUS_SUCCESS);
    st.wHour = 7;
    ASSERT_EQ(net->GetHour(0, st, flags), KVSTATUS_SUCCESS);
    SYSTEMTIME from = MakeSystemTime(2024, 1, 15, 7, 5);
    ASSERT_EQ(net->SetPlayTime(0, from), KVSTATUS_SUCCESS);
    ASSERT_EQ(net->Play(0), KVSTATUS_SUCCESS);
    int frame = static_cast<int>(net->GetImageStart(0));
    std::uint8_t* picture = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(net->MoveToSuelPicture(0, &frame, &picture, &size), KVSTATUS_SUCCESS);
    EXPECT_EQ(RecordedStore::SequenceOf(picture, size), 0);
    net->ReleasePicture(0, static_cast<std::uint32_t>(frame), picture);
    net.reset(); // releases its mapping addresses through what it shares
    local.reset();
}

} // namespace
