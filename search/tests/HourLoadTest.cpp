// The playback panel's hour loading and play control on recorded hours: the
// day's hours, the hour load through the wait dialog, the time bar's marks,
// jumps, the play speeds and stop, and the command-line record file.
#include <filesystem>

#include <QApplication>
#include <QTimer>

#include "HourLoadFixture.h"
#include "PanelLog.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/panel/CWaitDlg.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"

namespace {

using namespace siftertest;
using searchtest::RecordedHours;

// These tests plan recorded pictures into a store of hours, build a hidden panel at a set clock
// time, load one hour and read back what the panel, store, controls and log report. The plan has
// to be complete before MakePanel, which writes it. An hour is then loaded through LoadToday, the
// wait dialog or a record file's path. Positions are seconds within the loaded hour, 0 to 3599,
// and store speeds are compared with the panel's play state so that the two can't drift apart.
TEST_F(HourLoad, TodaysLatestHourLoadsFromTheCommonStart)
{
    hours.SetDay(2004, 5, 15);
    // The earliest picture of hour 13 is at 13:10:30, so the load should stand at 10 * 60 + 30 =
    // 630.
    for (std::uint32_t ch = 0; ch < 4; ++ch)
        hours.Pictures(ch, hours.At(13, 10, 30), hours.At(13, 11, 0));
    // Channel 4 has pictures in hour 12 alone, which gives the day a second hour button to enable
    // without changing the start of hour 13.
    hours.Pictures(4, hours.At(12, 5, 0), hours.At(12, 5, 10));
    MakePanel(hours.At(13, 30, 0));
    panel->LoadToday();

    EXPECT_EQ(panel->m_play.currentSecond.load(), 630);
    // The timer's handler is called directly, so the time and date displays are filled without
    // waiting for a tick.
    panel->OnClockTimer();
    EXPECT_EQ(panel->itemAs<CLedStatic>(CDvrPManager::kIdTime)->GetText(), QStringLiteral("13:10:30"));
    EXPECT_EQ(panel->itemAs<CLedStatic>(CDvrPManager::kIdDate)->GetText(), QStringLiteral("2004-05-15"));
    EXPECT_TRUE(log.Has("[LoadMinuteData] Hour Data Loading 2004/5/15 13:10:30"));
    // The loaded hour's button is hidden; the other hour with recordings is
    // enabled, the hours without are not.
    for (int hour = 0; hour < 24; ++hour) {
        QWidget* button = panel->item(CDvrPManager::kIdHourFirst + hour);
        EXPECT_EQ(button->isHidden(), hour == 13) << hour;
        EXPECT_EQ(button->isEnabled(), hour == 12 || hour == 13) << hour;
    }
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), 1) << ch;
        EXPECT_EQ(StoreSpeed(ch), PLAY_SPEED_FORWARD) << ch;
    }
    // One digit per play button, Stop first: the button after Stop is pressed and the other five
    // are up.
    EXPECT_EQ(PlayButtons(), "010000");
}

TEST_F(HourLoad, ADayWithoutRecordingsOpensTheCalendarAndAnEmptyHourLoadsNothing)
{
    hours.Pictures(0, hours.At(7, 0, 0), hours.At(7, 0, 5));
    // "Today" is the day after the recordings.
    MakePanel(hours.At(23, 59, 59));
    // Noon on the recorded day plus one day of ticks. The 24ull keeps the product in 64 bits,
    // since a day of 100 ns ticks is far beyond 32. The clock moves after MakePanel, so it is
    // LoadToday that meets the day without recordings.
    hours.Env().Clock().Set(FileTimeFromTicks(FileTimeTicks(hours.At(12, 0, 0)) + 24ull * 3600 * kTicksPerSecond));
    bool calendarShown = false;
    QTimer closer;
    // No events are pumped between LoadToday and the check after it, so the calendar has to be
    // seen and cancelled by a timer that fires while LoadToday is still running.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* calendar = qobject_cast<CSearchCalendarDlg*>(w); calendar && calendar->isVisible()) {
                calendarShown = true;
                calendar->command(ui::kIdCancel);
            }
    });
    closer.start(50);
    panel->LoadToday();
    EXPECT_TRUE(calendarShown);
    EXPECT_EQ(panel->m_bDataLoaded.load(), 0);

    // An hour without recordings: the wait dialog closes without loading.
    panel->RunWaitDialog(CWaitDlg::kKindHourLoad, 9);
    // The missing start record shows that the load never began, not merely that it found nothing.
    EXPECT_FALSE(log.Has("[LoadMinuteData] Hour Data Loading Start!!!"));
    EXPECT_FALSE(panel->GetWaitDialog()->isVisible());
}

TEST_F(HourLoad, TheTimeBarMarksEveryRecordedRunToItsLastSecond)
{
    // A planned run ends before its end time, while a mark's end is the last recorded second:
    // 10:10:00 to 10:12:00 becomes 600 to 719.
    hours.Pictures(0, hours.At(10, 10, 0), hours.At(10, 12, 0));
    // This run touches the next hour's start. It must end at 3599 in hour 10 and leave no mark at
    // second 0 of hour 11.
    hours.Pictures(1, hours.At(10, 59, 58), hours.At(11, 0, 0));
    // A run of one second, so its mark starts and ends at 3599. Its end at 12:00:00 must not make
    // hour 12 the latest one.
    hours.Pictures(2, hours.At(11, 59, 59), hours.At(12, 0, 0));
    MakePanel(hours.At(12, 30, 0));
    panel->LoadToday(); // the latest hour, 11
    ASSERT_EQ(TimeBar()->MarkCount(), 1);
    EXPECT_EQ(TimeBar()->GetMark(0).start, 3599);
    EXPECT_EQ(TimeBar()->GetMark(0).end, 3599);

    // Loading another hour replaces the marks: two are expected, not three.
    panel->RunWaitDialog(CWaitDlg::kKindHourLoad, 10);
    ASSERT_EQ(TimeBar()->MarkCount(), 2);
    EXPECT_EQ(TimeBar()->GetMark(0).start, 600);
    EXPECT_EQ(TimeBar()->GetMark(0).end, 719);
    EXPECT_EQ(TimeBar()->GetMark(1).start, 3598);
    EXPECT_EQ(TimeBar()->GetMark(1).end, 3599);
}

// Each test starts with hour 10 loaded at second 600. Recorded seconds are 600 to 619, 640 to 659
// and, on channel 0, 3599; the gaps between them are what the jumps are aimed at.
class HourJumps : public HourLoad {
protected:
    // Sixteen channels at 10:10:00 to 10:10:20 and 10:10:40 to 10:11:00, and
    // channel 0 in 10:59:59 alone.
    void SetUp() override
    {
        HourLoad::SetUp();
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            hours.Pictures(ch, hours.At(10, 10, 0), hours.At(10, 10, 20));
            hours.Pictures(ch, hours.At(10, 10, 40), hours.At(10, 11, 0));
        }
        hours.Pictures(0, hours.At(10, 59, 59), hours.At(11, 0, 0));
        MakePanel(hours.At(10, 30, 0));
        panel->LoadToday();
        ASSERT_EQ(panel->m_play.currentSecond.load(), 600);
    }
};

TEST_F(HourJumps, AnUnrecordedSecondJumpsToTheNextRecordedOneAndPlays)
{
    // Second 625 lies in the gap from 620 to 639, so the next recorded second is 640.
    ClickTimeBar(625);
    EXPECT_EQ(panel->m_play.currentSecond.load(), 640);
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(StoreSpeed(ch), PLAY_SPEED_FORWARD) << ch;
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), 1) << ch;
    }
    EXPECT_EQ(PlayButtons(), "010000");
    // The record names the second that was asked for, 625 = 10 minutes 25 seconds, not the one
    // reached.
    EXPECT_TRUE(log.Has("[OnHScroll] m_bUse Jump Start From 10 Minute 25 Sec To ?"));
}

TEST_F(HourJumps, AForwardJumpOntoTheLastSecondStopsAndABackwardOneWithNothingEarlierStaysAtZero)
{
    // After 3000 the next recorded second is 3599, the last of the hour. Nothing is left to play
    // from there, so Stop is the pressed button.
    ClickTimeBar(3000);
    EXPECT_EQ(panel->m_play.currentSecond.load(), 3599);
    EXPECT_EQ(PlayButtons(), "100000");
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(StoreSpeed(ch), 0) << ch;

    // The jump below is called directly instead of through the time bar, so the test holds
    // decoding around it and lets it go at the end.
    panel->PauseDecoding(1);
    // Nothing is recorded in seconds 0 to 599, so the backward search runs out and the position
    // becomes 0. The call still returns 1, but no channel gets a speed and no backward start is
    // logged.
    EXPECT_EQ(panel->OnJumpTime(600, PLAY_SPEED_BACK), 1);
    EXPECT_EQ(panel->m_play.currentSecond.load(), 0);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(StoreSpeed(ch), 0) << ch;
    EXPECT_FALSE(log.Has("( USER ) PlayBackByUSer StartTime 2024/ 1/15 10: 0: 0"));
    panel->PauseDecoding(0);
}

TEST_F(HourJumps, AJumpWhileStoppedPrimesEveryChannelWithoutPlaying)
{
    // With play stopped and each shown index set to -1, an index of 0 or more afterwards can come
    // from the jump alone.
    panel->StopByUser();
    for (int ch = 0; ch < 16; ++ch)
        panel->m_play.ch[ch].shown = -1;
    ClickTimeBar(610);
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(StoreSpeed(ch), 0) << ch;
        EXPECT_EQ(panel->GetDisplay()->GetPictureFlag(ch), 1) << ch;
        // The picture shown is the last one before the common start.
        EXPECT_GE(panel->m_play.ch[ch].shown.load(), 0) << ch;
    }
}

TEST_F(HourJumps, AJumpWhilePlayingBackwardRestartsEveryChannelBackward)
{
    panel->PlayBackByUser();
    for (int ch = 0; ch < 16; ++ch)
        ASSERT_EQ(StoreSpeed(ch), PLAY_SPEED_BACK) << ch;
    // Second 650 is recorded, so the position is taken as it is and the check is on the direction
    // being kept.
    ClickTimeBar(650);
    EXPECT_EQ(panel->m_play.currentSecond.load(), 650);
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(StoreSpeed(ch), PLAY_SPEED_BACK) << ch;
        EXPECT_EQ(panel->m_play.ch[ch].speed.load(), PLAY_SPEED_BACK) << ch;
    }
}

TEST_F(HourJumps, PlayX2WhenEveryChannelPlaysFastChangesNothing)
{
    panel->PlayX2ByUser();
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(panel->m_play.ch[ch].speed.load(), PLAY_SPEED_FAST) << ch;
    // Counts the log records by their fixed beginning, because a start time follows it. The second
    // click must leave the count at 1.
    const auto starts = [&] {
        int n = 0;
        for (const std::string& t : log.Texts(CDvrPManager::kLogEvent, CDvrPManager::kLogModule))
            n += t.rfind("( USER ) PlayX2ByUSer StartTime", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(starts(), 1);
    panel->PlayX2ByUser();
    EXPECT_EQ(starts(), 1);
}

TEST_F(HourLoad, ARecordFileOnTheCommandLinePlaysItsChannelAlone)
{
    hours.SetDay(2004, 5, 15);
    hours.Pictures(3, hours.At(13, 10, 0), hours.At(13, 10, 30));
    // Channel 5 covers the same seconds as channel 3, so a load that took the whole hour would
    // show it playing.
    hours.Pictures(5, hours.At(13, 10, 0), hours.At(13, 10, 30));
    MakePanel(hours.At(13, 30, 0));
    std::string path;
    // The plan does not give the file's path, so it is looked up by name: channel 03, then
    // 2004-05-15 13:10.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(hours.Env().Folder()))
        if (entry.path().filename().string().rfind("03-200405151310-", 0) == 0)
            path = entry.path().string();
    ASSERT_FALSE(path.empty());
    panel->LoadMinuteData(path);
    EXPECT_EQ(panel->GetPlayBackManager()->GetSearchMode(), 2);
    EXPECT_EQ(panel->m_play.currentSecond.load(), 600);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), ch == 3 ? 1 : 0) << ch;
    EXPECT_EQ(StoreSpeed(3), PLAY_SPEED_FORWARD);
}

} // namespace

namespace {

TEST_F(HourJumps, PlayMovesEveryChannelOnAndStopHoldsThePictures)
{
    auto shown = [&] {
        std::vector<int> s;
        for (int ch = 0; ch < 16; ++ch)
            s.push_back(panel->m_play.ch[ch].shown.load());
        return s;
    };
    // The index must have grown on all sixteen channels; one that stands still makes this false.
    auto everyChannelMoved = [&](const std::vector<int>& before) {
        const std::vector<int> now = shown();
        for (int ch = 0; ch < 16; ++ch)
            if (now[ch] <= before[ch])
                return false;
        return true;
    };
    // All sixteen cells, paced by the store's timer, as the 16-cell button sets them.
    panel->GetDisplay()->SetSplitMode(7);
    panel->GetDisplayThread()->SetVisibleChannels(0, nullptr);
    panel->RunWaitDialog(CWaitDlg::kKindHourLoad, 10);
    const std::vector<int> atStart = shown();
    const int second = panel->m_play.currentSecond.load();
    auto moved = [&] { return everyChannelMoved(atStart) && panel->m_play.currentSecond.load() > second; };
    // At most 80 steps of 50 ms, 4 seconds on the settable clock, each with up to 100 ms of real
    // time for the threads to follow. The loop ends early once all channels and the position have
    // moved.
    for (int step = 0; step < 80 && !moved(); ++step) {
        hours.Env().Clock().AdvanceMs(50);
        uitest::pumpUntil(moved, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(everyChannelMoved(atStart)) << ::testing::PrintToString(atStart) << " "
                                            << ::testing::PrintToString(shown()) << " layout "
                                            << panel->GetDisplay()->GetSplitMode() << " master "
                                            << panel->m_play.master.load() << " paused "
                                            << panel->GetDisplayThread()->IsPauseRequested();
    EXPECT_GT(panel->m_play.currentSecond.load(), second);

    panel->StopByUser();
    const std::vector<int> stopped = shown();
    hours.Env().Clock().AdvanceMs(2000);
    // The condition is never true, so this just runs events for 300 ms. A channel still playing
    // would use the 2 seconds added to the clock and change its picture.
    uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(shown(), stopped);
}

} // namespace
