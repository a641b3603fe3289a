// The decode and display thread on recorded hours: pictures in order and as
// the decoder makes them, sizes changing in the hour, damaged pictures, the
// watermark verdict, the end of the hour, captions cut to their buffer, the
// table lookups at the hour's ends, and pause, release and stop across
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "search/panel/SecondTables.h"
#include "search/testing/LoopTestHost.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using searchtest::LoopTestHost;
using searchtest::RecordedHours;

// Moves the test clock on while the window thread handles its events, until
// `done` or the deadline.
bool PlayUntil(RecordedHours& hours, const std::function<bool()>& done, int stepMs = 50, int seconds = 120)
{
    return uitest::pumpUntil(
        [&] {
            hours.Env().Clock().AdvanceMs(static_cast<std::uint64_t>(stepMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return done();
        },
        std::chrono::seconds(seconds));
}

// Waits, without pausing the loop, until each of the first `channels` channels
// shows the picture recorded 300 ms before the test clock, or a later one (or
// its last picture). Checks pause the loop: on a slow machine, checks in quick
// succession would keep it from reaching the later channels, and a clock run
// ahead of it would end the recording before the pictures a test waits for.
// The loop moves a channel one picture a tick of the play timer, and ticks
// missed while the clock jumps collapse into one: a channel that a check
// stopped mid-pass falls behind for good unless the clock moves. So while a
// channel shows no progress for a while, the clock moves on by one period.
void WaitForLoop(LoopTestHost& host, RecordedHours& hours, int channels)
{
    constexpr std::uint64_t kTimerPeriodMs = 10; // LoopTestHost's play resolution
    constexpr auto kStalled = std::chrono::milliseconds(200);
    const std::uint64_t now = FileTimeTicks(hours.Env().Clock().LocalNow());
    const FILETIME behind = FileTimeFromTicks(now - 300 * 10'000);
    for (int ch = 0; ch < channels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        const std::size_t due = std::min(hours.IndexAt(uch, behind), hours.Recorded(uch).size());
        if (due == 0)
            continue;
        const auto wanted = static_cast<std::int32_t>(due - 1);
        std::int32_t seen = host.state.ch[ch].shown.load();
        auto seenAt = std::chrono::steady_clock::now();
        uitest::pumpUntil(
            [&] {
                const std::int32_t shown = host.state.ch[ch].shown.load();
                if (shown >= wanted)
                    return true;
                const auto now = std::chrono::steady_clock::now();
                if (shown != seen) {
                    seen = shown;
                    seenAt = now;
                } else if (now - seenAt >= kStalled) {
                    hours.Env().Clock().AdvanceMs(kTimerPeriodMs);
                    seenAt = now;
                }
                return false;
            },
            std::chrono::seconds(10));
    }
}

// PlayUntil in steps the loop keeps up with (WaitForLoop before each look).
bool PlayInStep(LoopTestHost& host, RecordedHours& hours, int channels, const std::function<bool()>& done,
                int stepMs = 50)
{
    return PlayUntil(
        hours,
        [&] {
            WaitForLoop(host, hours, channels);
            return done();
        },
        stepMs);
}

// While the loop is paused: each channel's output is the decoder's picture of
// the frame its tile shows (channels with one file), and the shown frame never
// goes back.
void CheckChannel(LoopTestHost& host, RecordedHours& hours, int ch, std::int32_t* last);

void CheckShown(LoopTestHost& host, RecordedHours& hours, int channels, std::int32_t* last)
{
    host.thread->SetPause(1);
    for (int ch = 0; ch < channels; ++ch)
        if (host.display->GetPictureFlag(ch) != 0)
            CheckChannel(host, hours, ch, &last[ch]);
    host.thread->SetPause(0);
}

void CheckChannel(LoopTestHost& host, RecordedHours& hours, int ch, std::int32_t* last)
{
    const std::int32_t shown = host.state.ch[ch].shown.load();
    EXPECT_GE(shown, *last) << "channel " << ch;
    *last = shown;
    const auto expected = hours.Decoded(static_cast<std::uint32_t>(ch), static_cast<std::size_t>(shown));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(0, std::memcmp(expected.data(), host.buffers[ch].data(), expected.size()))
        << "channel " << ch << " frame " << shown;
}

// Channel 0 recorded at 320 x 240, four a second, from 07:mm:ss of the hour
// to 08:00:00, and a stand-in panel that loaded it to play from its start at
// speed 1 (not started yet).
std::unique_ptr<LoopTestHost> HourEndOfChannelZero(RecordedHours& hours, int minute, int second)
{
    hours.Pictures(0, hours.At(7, minute, second), hours.At(8, 0, 0));
    EXPECT_TRUE(hours.Write());
    hours.Env().Clock().Set(hours.At(7, minute, second));
    auto host = std::make_unique<LoopTestHost>(hours);
    host->LoadAndPlay({0}, minute, second, PLAY_SPEED_FORWARD);
    return host;
}

TEST(DecodeLoopTest, SpeedOneShowsEachChannelsPicturesInOrder)
{
    RecordedHours hours;
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 20));
    hours.Pictures(1, hours.At(7, 5, 0, 100), hours.At(7, 5, 20), {320, 240, 10, 2});
    hours.Caption(0, hours.At(7, 5, 0), "north gate");
    ASSERT_TRUE(hours.Write());
    hours.Env().Clock().Set(hours.At(7, 5, 0));
    CSearchDisplayThread::ClearCaptionBuffers();

    auto owner = std::make_unique<LoopTestHost>(hours);
    LoopTestHost& host = *owner;
    host.LoadAndPlay({0, 1}, 5, 0, PLAY_SPEED_FORWARD);
    ASSERT_EQ(host.thread->Start(1), 1);
    EXPECT_EQ(host.thread->IsRunning(), 1);
    std::int32_t last[2] = {0, 0};
    ASSERT_TRUE(PlayInStep(host, hours, 2, [&] {
        CheckShown(host, hours, 2, last);
        return last[0] >= 40 && last[1] >= 100;
    }, 100));
    EXPECT_EQ(CSearchDisplayThread::CaptionText(0), "north gate");
    EXPECT_EQ(CSearchDisplayThread::CaptionText(1), "");
    EXPECT_GE(host.state.ch[0].second.load(), 310);
    host.thread->Stop();
    EXPECT_EQ(host.thread->IsRunning(), 0);
}

TEST(DecodeLoopTest, SizeChangeDamageAndAlteredMark)
{
    RecordedHours hours;
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 10));
    hours.Pictures(0, hours.At(7, 5, 10), hours.At(7, 5, 20), {640, 480, 4, 1});
    hours.Watermark(0, hours.At(7, 5, 0), std::vector<std::uint8_t>(16, 1));
    hours.Damage(0, hours.At(7, 5, 2));
    hours.AlterMark(0, hours.At(7, 5, 5));
    ASSERT_TRUE(hours.Write());
    hours.Env().Clock().Set(hours.At(7, 5, 0));
    hours.Env().Log().Clear();

    auto owner = std::make_unique<LoopTestHost>(hours);
    LoopTestHost& host = *owner;
    host.LoadAndPlay({0}, 5, 0, PLAY_SPEED_FORWARD);
    host.thread->Start(1);
    EXPECT_TRUE(host.thread->WatermarkIntact(0));
    // The verdict is intact before the altered intra picture of 07:05:07.500
    // (frame 30) and altered after it, until the next file's intra picture.
    bool sawIntact = false;
    bool sawAltered = false;
    ASSERT_TRUE(PlayInStep(host, hours, 1, [&] {
        const std::int32_t shown = host.state.ch[0].shown.load();
        const bool first = host.state.ch[0].width.load() == 320;
        const bool intact = host.thread->WatermarkIntact(0);
        if (first && shown >= 10 && shown < 28)
            sawIntact = sawIntact || intact;
        if (first && shown >= 31 && shown < 38)
            sawAltered = sawAltered || !intact;
        return host.state.ch[0].width.load() == 640 && host.state.ch[0].shown.load() >= 30;
    }));
    host.thread->SetPause(1);
    // The damaged picture (07:05:02, frame 8) was logged and play went on.
    EXPECT_EQ(hours.Env().Log().Count("Critical Decompress Error!!! Channel  0 Frame no  8 Decompress Failed.",
                                      "SearchDisplayThread"),
              1)
        << hours.Env().Log().Dump();
    // The second file's size set the decoder and surface up again, once.
    EXPECT_EQ(host.resizes[0].load(), 1);
    EXPECT_EQ(host.state.ch[0].width.load(), 640u);
    EXPECT_EQ(host.display->PictureWidth(0), 640);
    EXPECT_TRUE(host.thread->WatermarkPresent(0));
    EXPECT_TRUE(sawIntact);
    EXPECT_TRUE(sawAltered);
    ASSERT_TRUE(hours.Recorded(0)[30].altered);
    EXPECT_TRUE(host.thread->WatermarkIntact(0));
    host.thread->SetPause(0);
}

TEST(DecodeLoopTest, TheHoursLastSecondPlayedOutStopsOnce)
{
    RecordedHours hours;
    auto owner = HourEndOfChannelZero(hours, 59, 55);
    LoopTestHost& host = *owner;
    host.thread->Start(1);
    ASSERT_TRUE(PlayUntil(hours, [&] { return host.state.ch[0].second.load() == 3700 && host.playEnded.load() > 0; },
                          100));
    // More ticks after the end change nothing.
    PlayUntil(hours, [] { return false; }, 100, 2);
    EXPECT_EQ(host.playEnded.load(), 1);
    EXPECT_EQ(host.state.ch[0].second.load(), 3700);
    EXPECT_EQ(host.display->GetPictureFlag(0), 0);
}

TEST(DecodeLoopTest, FastPlayDecodesIntraPicturesOrEveryPictureOfTheShownChannels)
{
    RecordedHours hours;
    for (std::uint32_t ch = 0; ch < 5; ++ch)
        hours.Pictures(ch, hours.At(7, 5, 0), hours.At(7, 6, 0));
    ASSERT_TRUE(hours.Write());
    const auto& list = hours.Recorded(0);
    {
        SCOPED_TRACE("every channel");
        hours.Env().Clock().Set(hours.At(7, 5, 0));
        auto owner = std::make_unique<LoopTestHost>(hours);
        LoopTestHost& host = *owner;
        host.LoadAndPlay({0, 1, 2, 3, 4}, 5, 0, PLAY_SPEED_FAST);
        host.thread->Start(1);
        ASSERT_TRUE(PlayUntil(hours, [&] { return host.decoders[4].DecodedIndexes(list).size() >= 4; }));
        host.thread->Stop();
        for (int ch = 0; ch < 5; ++ch)
            for (int index : host.decoders[ch].DecodedIndexes(hours.Recorded(static_cast<std::uint32_t>(ch)))) {
                ASSERT_GE(index, 0);
                EXPECT_EQ(index % 30, 0) << "channel " << ch;
            }
    }
    {
        SCOPED_TRACE("visible-only, quad view of channels 0 to 3");
        hours.Env().Clock().Set(hours.At(7, 5, 0));
        auto owner = std::make_unique<LoopTestHost>(hours);
        LoopTestHost& host = *owner;
        const int quad[4] = {0, 1, 2, 3};
        host.thread->SetVisibleOnly(true);
        host.thread->SetVisibleChannels(4, quad);
        host.LoadAndPlay({0, 1, 2, 3, 4}, 5, 0, PLAY_SPEED_FAST);
        host.thread->Start(1);
        ASSERT_TRUE(PlayUntil(hours, [&] { return host.decoders[3].DecodedIndexes(list).size() >= 80; }, 20));
        host.thread->Stop();
        for (int ch = 0; ch < 4; ++ch) {
            const auto indexes = host.decoders[ch].DecodedIndexes(hours.Recorded(static_cast<std::uint32_t>(ch)));
            for (std::size_t k = 0; k < indexes.size(); ++k)
                ASSERT_EQ(indexes[k], static_cast<int>(k)) << "channel " << ch;
        }
        EXPECT_TRUE(host.decoders[4].DecodedIndexes(list).empty());
    }
}

// Drawn pictures are seen in panorama view, where the panel draws them.
TEST(DecodeLoopTest, PicturesBeforeTheStartAreDrawnOnlyAtSpeedTwelve)
{
    RecordedHours hours;
    // Intra pictures at 07:04:55, 07:05:02.500 and 07:05:10 (frames 0, 30, 60).
    hours.Pictures(0, hours.At(7, 4, 55), hours.At(7, 5, 20));
    ASSERT_TRUE(hours.Write());
    const auto drawn = [](LoopTestHost& host) {
        const std::lock_guard<std::mutex> lock(host.jumpMutex);
        return host.panoramaDrawn[0];
    };
    // Channel 0 alone in panorama view, playing from 07:05:06 at `speed`.
    const auto panorama = [&](std::int32_t speed) {
        hours.Env().Clock().Set(hours.At(7, 5, 6));
        auto host = std::make_unique<LoopTestHost>(hours);
        const int channel0[1] = {0};
        host->state.panorama.store(1);
        host->thread->SetVisibleChannels(1, channel0);
        host->LoadAndPlay({0}, 5, 6, speed);
        host->thread->Start(1);
        return host;
    };
    {
        SCOPED_TRACE("forward from 07:05:06: the store starts at the intra picture of 07:05:02.500");
        auto owner = panorama(PLAY_SPEED_FORWARD);
        LoopTestHost& host = *owner;
        ASSERT_TRUE(PlayUntil(hours, [&] { return drawn(host).size() >= 8; }));
        host.thread->Stop();
        const auto decoded = host.decoders[0].DecodedIndexes(hours.Recorded(0));
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.front(), 30) << "decoded from the intra picture on";
        const auto shown = drawn(host);
        EXPECT_EQ(shown.front(), 44) << "the first picture at or after 07:05:06";
        for (std::size_t k = 0; k < shown.size(); ++k)
            EXPECT_EQ(shown[k], 44 + static_cast<std::int32_t>(k));
        SYSTEMTIME cell{};
        ASSERT_TRUE(host.state.timeTable.Get(0, &cell));
        EXPECT_EQ(cell.wMinute * 60 + cell.wSecond, 306);
    }
    {
        SCOPED_TRACE("speed 12 from 07:05:06: the intra pictures backward from 07:05:02.500");
        auto owner = panorama(PLAY_SPEED_BACK_FAST);
        LoopTestHost& host = *owner;
        ASSERT_TRUE(PlayUntil(hours, [&] { return drawn(host).size() >= 2; }));
        host.thread->Stop();
        EXPECT_EQ(drawn(host)[0], 30);
        EXPECT_EQ(drawn(host)[1], 0);
    }
}

TEST(DecodeLoopTest, GapJumpsSkipSecondsWithoutVideoAndStopAtTheHoursEnd)
{
    {
        SCOPED_TRACE("a gap in the hour");
        RecordedHours hours;
        hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 5));
        hours.Pictures(0, hours.At(7, 5, 15), hours.At(7, 5, 20));
        ASSERT_TRUE(hours.Write());
        hours.Env().Clock().Set(hours.At(7, 5, 0));
        auto owner = std::make_unique<LoopTestHost>(hours);
        LoopTestHost& host = *owner;
        host.LoadAndPlay({0}, 5, 0, PLAY_SPEED_FORWARD);
        host.state.allChannels.store(1);
        host.thread->Start(1);
        ASSERT_TRUE(PlayUntil(hours, [&] {
            const std::lock_guard<std::mutex> lock(host.jumpMutex);
            return !host.jumps.empty();
        }));
        host.thread->Stop();
        // Before 305 and 306, which lack video: from 303 (304 has video) to
        // 305, or from 304 to 305.
        EXPECT_TRUE(host.jumps.front().from == 303 || host.jumps.front().from == 304) << host.jumps.front().from;
        EXPECT_EQ(host.jumps.front().target, 305);
        EXPECT_EQ(host.jumps.front().speed, PLAY_SPEED_FORWARD);
    }
    {
        SCOPED_TRACE("the hour's last seconds, the next channel's table full");
        RecordedHours hours;
        auto owner = HourEndOfChannelZero(hours, 59, 50);
        LoopTestHost& host = *owner;
        std::memset(host.state.ch[1].secondTable, 1, sizeof(host.state.ch[1].secondTable));
        host.state.allChannels.store(1);
        host.jumpResult.store(2); // the panel's jump past the end
        host.thread->Start(1);
        // Small clock steps, so that ticks with nothing due come between the pictures.
        ASSERT_TRUE(PlayUntil(hours, [&] { return host.playEnded.load() > 0; }, 20));
        host.thread->Stop();
        ASSERT_FALSE(host.jumps.empty());
        for (const auto& jump : host.jumps) {
            // 3597: 3598 and 3599 have video, no jump; 3598 and 3599: nothing past 3599.
            EXPECT_TRUE(jump.from == 3598 || jump.from == 3599) << jump.from;
            EXPECT_EQ(jump.target, 3600) << jump.from;
        }
    }
}

TEST(DecodeLoopTest, TableLookupsEndAtTheHoursEnds)
{
    // The next channel's table full: a read past the end of one would find video.
    static std::uint8_t tables[2][kSecondsPerHour] = {};
    std::memset(tables[1], 1, sizeof(tables[1]));
    tables[0][3599] = 1;
    struct Case {
        int second;
        bool video;
    };
    for (const Case& c : {Case{-1, false}, Case{0, false}, Case{3598, false}, Case{3599, true}, Case{3600, false},
                          Case{3602, false}, Case{3700, false}})
        EXPECT_EQ(SecondHasVideo(tables[0], c.second), c.video) << c.second;
    std::uint8_t hours[2][kHoursPerDay] = {};
    std::memset(hours[1], 1, sizeof(hours[1]));
    hours[0][23] = 1;
    EXPECT_TRUE(HourHasRecordings(hours[0], 23));
    EXPECT_FALSE(HourHasRecordings(hours[0], 24));
    EXPECT_FALSE(HourHasRecordings(hours[0], -1));
}

TEST(DecodeLoopTest, LongCaptionIsCutAndLargePicturesFitTheBuffers)
{
    RecordedHours hours;
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 5), {768, 576, 4, 2});
    std::string caption(6920, 'x');
    for (std::size_t i = 0; i < caption.size(); ++i)
        caption[i] = static_cast<char>('a' + i % 26);
    hours.Caption(0, hours.At(7, 5, 0), caption);
    ASSERT_TRUE(hours.Write());
    hours.Env().Clock().Set(hours.At(7, 5, 0));
    CSearchDisplayThread::ClearCaptionBuffers();

    auto owner = std::make_unique<LoopTestHost>(hours);
    LoopTestHost& host = *owner;
    host.LoadAndPlay({0}, 5, 0, PLAY_SPEED_FORWARD);
    host.thread->Start(1);
    std::int32_t last = 0;
    ASSERT_TRUE(PlayInStep(host, hours, 1, [&] {
        if (host.state.ch[0].width.load() == 768)
            CheckShown(host, hours, 1, &last);
        return last >= 12;
    }));
    EXPECT_EQ(CSearchDisplayThread::CaptionText(0), caption.substr(0, 99));
}

TEST(DecodeLoopTest, PauseReleaseAndStopWithSixteenChannels)
{
    RecordedHours hours;
    for (std::uint32_t ch = 0; ch < 16; ++ch)
        hours.Pictures(ch, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, static_cast<int>(ch % 3)});
    ASSERT_TRUE(hours.Write());
    hours.Env().Clock().Set(hours.At(7, 5, 0));

    auto owner = std::make_unique<LoopTestHost>(hours);
    LoopTestHost& host = *owner;
    std::vector<int> all;
    for (int ch = 0; ch < 16; ++ch)
        all.push_back(ch);
    host.LoadAndPlay(all, 5, 0, PLAY_SPEED_FORWARD);
    host.state.allChannels.store(1);
    host.thread->Start(1);
    for (int i = 0; i < 200; ++i) {
        hours.Env().Clock().AdvanceMs(100);
        host.thread->SetPause(1);
        EXPECT_EQ(host.thread->IsPauseRequested(), 1);
        // Paused: the panel may touch the play state.
        host.state.ch[i % 16].speed.store(PLAY_SPEED_FORWARD);
        host.thread->SetPause(0);
        uitest::pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(PlayUntil(hours, [&] { return host.state.currentSecond.load() > 305; }));
    // Stop handles the window's events while it waits for the threads.
    ui::postMessage(&host, ISearchDisplayHost::kPlayEndedMessage, 0);
    host.thread->Stop();
    EXPECT_EQ(host.thread->IsRunning(), 0);
    EXPECT_EQ(host.playEnded.load(), 1);
}

} // namespace
