// The playback panel's hour loading and play control: a day's recorded
// hours, loading one hour of all 16 channels, the play buttons' speeds, stop,
// the time bar and jumps to a second.
#include <cstdio>
#include <cstring>
#include <thread>

#include <QPointer>

#include "outside/decoder/CKV263Decoder.h"
#include "platform/LocalTime.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "search/panel/CWaitDlg.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"

namespace {

// The buttons that CheckPlayButtons sets together. One missing here would stay pressed after
// another is chosen.
constexpr int kPlayButtonIds[6] = {CDvrPManager::kIdStop,     CDvrPManager::kIdPlay,
                                   CDvrPManager::kIdPlayX2,   CDvrPManager::kIdBackPlay,
                                   CDvrPManager::kIdBackPlayX2, CDvrPManager::kIdPlayAllX2};

// 59:59 gives 3599, the last index of the per-second tables. Hour and milliseconds are left out.
int SecondOfHour(const SYSTEMTIME& st) { return st.wMinute * 60 + st.wSecond; }

// Minute and second of `st` from a second of the hour (0..3599).
void SetSecondOfHour(SYSTEMTIME& st, int second)
{
    st.wMinute = static_cast<std::uint16_t>(second / 60);
    st.wSecond = static_cast<std::uint16_t>(second % 60);
}

// What a play operation logs and which channels it leaves alone.
struct PlayKind {
    std::int32_t speed;
    bool skipByPanelSpeed; // skip a channel whose speed code is already `speed`
    bool clearsPlayFlag;   // m_fPlay cleared before each channel's Play
    // Log format that takes year, month, day, hour, minute and second, in this order. The four
    // formats after it take the channel index alone, so their placeholders must match that single
    // argument.
    const char* start;
    const char* success;
    const char* openFailed;
    const char* outOfRange;
    const char* other;
};

// Indexed by the argument of StartPlay: 0 forward, 1 fast, 2 back, 3 back fast. The four
// PlayByUser methods pass these numbers, so the order of the rows has to stay.
constexpr PlayKind kPlayKinds[4] = {{PLAY_SPEED_FORWARD,
                            true,
                            true,
                            "( USER ) PlayByUSer StartTime %2d/%2d/%2d %2d:%2d:%2d",
                            "[PLAYBYUSER] %3d Channel ( USER ) PlayByUser :: Playback : SUCCEESS",
                            "%dCH ( USER ) PlayByUSer :: Playback : Search Time out of range",
                            "%dCH ( USER ) PlayByUSer :: Playback : Search Time out of range",
                            "%dCH ( USER ) PlayByUSer :: Playback : Other errorss...."},
{PLAY_SPEED_FAST,
                              false,
                              false,
                              "( USER ) PlayX2ByUSer StartTime %2d/%2d/%2d %2d:%2d:%2d",
                              "[PlayX2ByUser] %2d Channel Play FF Success",
                              "%dCH ( USER ) PlayByUSer :: Playback : Open Failed",
                              "%dCH ( USER ) PlayByUSer :: Playback : Search Time out of range",
                              "%dCH ( USER ) PlayByUSer :: Playback : Other errorss...."},
{PLAY_SPEED_BACK,
                                false,
                                true,
                                "( USER ) PlayBackByUSer StartTime %2d/%2d/%2d %2d:%2d:%2d",
                                "[PlayBackByUser] %3d ( USER ) PlayBackByUSer :: Playback : SUCCEESS",
                                "%dCH ( USER ) PlayBackByUSer :: Playback : Open Failed",
                                "%dCH ( USER ) PlayBackByUser :: Playback : Search Time out of range",
                                "%dCH ( USER ) PlayBackByUSer :: Playback : Other errorss...."},
{PLAY_SPEED_BACK_FAST,
                                  false,
                                  true,
                                  "( USER ) PlayBackByUSer StartTime %2d/%2d/%2d %2d:%2d:%2d",
                                  "[PlayBackByUser] %3d ( USER ) PlayBackByUSer :: Playback : SUCCEESS",
                                  "%dCH ( USER ) PlayBackX2ByUSer :: Playback : Open Failed",
                                  "%dCH ( USER ) PlayBackX2ByUSer :: Playback : Search Time out of range",
                                  "%dCH ( USER ) PlayBackX2ByUSer :: Playback : Other errorss...."}};

} // namespace

// --- small helpers ---------------------------------------------------------------

std::uint64_t CDvrPManager::TicksOfTime(const SYSTEMTIME& st)
{
    const auto ft = platform::ToFileTime(st);
    return ft ? FileTimeTicks(*ft) : 0;
}

// Pausing takes the jump lock, resuming does not. StartPlay, StopByUser and SyncAllChannels call
// it with the lock already held, which works as long as the lock is recursive. Without a display
// thread it has nothing to do.
void CDvrPManager::PauseDecoding(int on)
{
    if (!m_pDisplayThread)
        return;
    if (on) {
        // A jump of the decode thread's ends first: its end releases the
        // pause, and would release this one while it is being waited for.
        std::lock_guard lock(m_play.jumpLock);
        m_bBusy = 1;
        m_pDisplayThread->SetPause(1);
        m_bBusy = 0;
    } else {
        m_pDisplayThread->SetPause(0);
    }
}

void CDvrPManager::CheckPlayButtons(bool checked)
{
    for (int id : kPlayButtonIds)
        if (auto* button = itemAs<CSkinButton>(id))
            button->SetCheck(checked);
}

void CDvrPManager::CheckChannelButtons(bool checked)
{
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto* button = itemAs<CSkinButton>(kIdChannelFirst + ch))
            button->SetCheck(checked);
}

// Shows the 24 buttons as well as disabling them, because SelectHour hides the one of the chosen
// hour.
void CDvrPManager::DisableHourButtons()
{
    for (int hour = 0; hour < 24; ++hour) {
        showItem(kIdHourFirst + hour, true);
        enableItem(kIdHourFirst + hour, false);
    }
}

void CDvrPManager::SetAllMode(int on)
{
    m_play.allChannels = on ? 1 : 0;
    if (auto* all = itemAs<CSkinButton>(kIdAll))
        all->SetCheck(on != 0);
}

// Moves the current second forward and ignores a value that is not later: at 120, a call with 119
// changes nothing. Seconds outside the hour are dropped.
void CDvrPManager::RaiseCurrentSecond(int second)
{
    if (second < 0 || second >= kSeconds)
        return;
    // Comparison and store happen under one lock. Otherwise two callers could both pass the test
    // and the earlier second could be written last.
    std::lock_guard lock(m_play.timeLock);
    if (second > m_play.currentSecond.load())
        m_play.currentSecond = second;
}

// The counterpart for playing backwards: at 120, a call with 121 changes nothing, while 119 is
// taken.
void CDvrPManager::LowerCurrentSecond(int second)
{
    if (second < 0 || second >= kSeconds)
        return;
    std::lock_guard lock(m_play.timeLock);
    if (second < m_play.currentSecond.load())
        m_play.currentSecond = second;
}

// Searches from `from` itself up to, but not including, `to`. With recordings in seconds 10 to 20,
// a start at 15 gives 15 and a start at 21 gives kSeconds, the value for "none", whatever `to`
// was.
int CDvrPManager::NextRecordedSecond(int from, int to) const
{
    for (int s = from < 0 ? 0 : from; s < to && s < kSeconds; ++s)
        if (SecondHasVideo(m_play.allSeconds, s))
            return s;
    return kSeconds;
}

// Searches strictly before `second`. With recordings in seconds 10 to 20, 15 gives 14, 25 gives
// 20, and 10 gives -1 for "none".
int CDvrPManager::LastRecordedSecondBefore(int second) const
{
    for (int s = (second > kSeconds ? kSeconds : second) - 1; s >= 0; --s)
        if (SecondHasVideo(m_play.allSeconds, s))
            return s;
    return -1;
}

// Sets the controls back to their idle state: hour buttons disabled, no marks on the time bar,
// every channel decoded, Stop pressed. It touches neither the store nor the channels' play state,
// so callers stop playback themselves.
void CDvrPManager::InitControl(int)
{
    DisableHourButtons();
    SetAllMode(1);
    if (auto* bar = itemAs<CSkinSlider>(kIdTimeBar))
        bar->ClearMarks();
    if (m_pDisplayThread) {
        m_pDisplayThread->SetVisibleOnly(false);
        m_pDisplayThread->SetVisibleChannels(0, nullptr);
    }
    CheckChannelButtons(false);
    m_bBusy = 1;
    CheckPlayButtons(false);
    if (auto* stop = itemAs<CSkinButton>(kIdStop))
        stop->SetCheck(true);
    m_bBusy = 0;
    if (m_pDisplay)
        m_pDisplay->RefreshImages();
}

// Marks an hour as chosen by hiding its button and enabling the others that have recordings. An
// hour without recordings returns 0 and leaves the buttons and the time bar as they were.
int CDvrPManager::SelectHour(int hour)
{
    if (!HourHasRecordings(m_nHourAvailable, hour))
        return 0;
    for (int h = 0; h < 24; ++h) {
        showItem(kIdHourFirst + h, h != hour);
        enableItem(kIdHourFirst + h, m_nHourAvailable[h] != 0);
    }
    // The old hour's marks go now; LoadHour draws the new ones once it knows the recorded seconds.
    if (auto* bar = itemAs<CSkinSlider>(kIdTimeBar))
        bar->ClearMarks();
    return 1;
}

// Hands the task to the wait dialog and blocks until it closes. `hour` matters for an hour load
// alone.
void CDvrPManager::RunWaitDialog(int kind, int hour)
{
    if (!m_pWaitDlg)
        return;
    m_pWaitDlg->m_nKind = kind;
    if (kind == CWaitDlg::kKindHourLoad)
        m_pWaitDlg->SetHour(hour);
    // The dialog runs an event loop in which the panel itself may be destroyed. The guarded
    // pointer is then null and is tested first, before m_pWaitDlg, a member of that panel, is
    // read.
    const QPointer<CDvrPManager> self(this);
    m_pWaitDlg->DoModal();
    if (self && m_pWaitDlg)
        m_pWaitDlg->m_nKind = 0;
}

// --- days and hours --------------------------------------------------------------

namespace {

// Steps 4 and 5 of a day's load: the store's day tables, then the hours that
// any channel has. Returns the latest available hour (`none` without one).
int ReadDayHours(CPlayBackManager& store, bool backup, SYSTEMTIME& date, int (&available)[24], int none)
{
    if (backup)
        store.BuildBackupDate(date);
    else
        store.BuildDate(date);
    for (auto& h : available)
        h = 0;
    // An hour counts as available as soon as one channel has it. GetDate fills a separate array
    // per channel, and the results are merged into `available`.
    for (std::uint32_t ch = 0; ch < CDvrPManager::kChannels; ++ch) {
        int hours[24] = {};
        store.GetDate(ch, date, hours);
        for (int h = 0; h < 24; ++h)
            if (hours[h] != 0)
                available[h] = 1;
    }
    // Runs upwards, so the last match wins: with hours 8, 9 and 14 available the result is 14.
    // LoadToday passes -1 as `none` to detect an empty day, OnDataSearch passes 0.
    int latest = none;
    for (int h = 0; h < 24; ++h)
        if (available[h])
            latest = h;
    return latest;
}

} // namespace

// Opens the panel on the current day. It stops what was playing, reads which hours have recordings
// and loads the latest one. A day without recordings leads to the calendar instead.
void CDvrPManager::LoadToday()
{
    ++m_nLoadTodayCount;
    if (!m_pPlayBack || !m_pDisplay)
        return;
    // 1.
    InitControl(0);
    // Has to come before m_bDataLoaded is cleared below, because StopByUser returns at once when
    // no data is loaded and playback would go on.
    StopByUser();
    m_pDisplay->SelectChannel(0);
    m_pDisplay->ClearZoom(0, 1);
    m_play.panorama = 0;
    m_pDisplay->SetPictureFlags(0);
    m_pDisplay->RefreshImages();
    // 2.
    setTimer(kTimerClock, kTimerClockMs);
    m_bDataLoaded = 0;
    // 3.
    SYSTEMTIME date = platform::LocalSystemTime();
    // The time part is zeroed so that the date stands for the whole day. LoadHour fills in the
    // hour later.
    date.wHour = date.wMinute = date.wSecond = date.wMilliseconds = 0;
    m_stLoaded = date;
    m_pPlayBack->SetPlayResolution(static_cast<std::uint32_t>(m_nPlayResolution));
    // 4. and 5.
    const bool backup = m_pHost && m_pHost->GetStartKind() == CPanelHost::kStartBackupData;
    m_nLatestHour = ReadDayHours(*m_pPlayBack, backup, date, m_nHourAvailable, -1);
    for (int h = 0; h < 24; ++h)
        enableItem(kIdHourFirst + h, m_nHourAvailable[h] != 0);
    // 6.
    if (m_nLatestHour < 0) {
        OnDataSearch();
        return;
    }
    SelectHour(m_nLatestHour);
    RunWaitDialog(CWaitDlg::kKindHourLoad, m_nLatestHour);
}

// Lets the user pick a day in the calendar and then loads its latest hour. Cancelling returns
// before anything is stopped, so the hour loaded so far stays as it is.
void CDvrPManager::OnDataSearch()
{
    if (!m_pPlayBack)
        return;
    // 1.
    // A window of its own: a panel that goes while the calendar runs (the
    // program ends) does not take the calendar with it.
    CSearchCalendarDlg calendar(nullptr);
    calendar.SetOwner(this, window());
    PrepareCalendar(calendar);
    const QPointer<CDvrPManager> self(this);
    // Points at a local object and is valid just while DoModal runs. OnViewMode uses it to end an
    // open calendar, so it is cleared as soon as the dialog has returned.
    m_pCalendarRun = &calendar;
    const int result = calendar.DoModal();
    // If the panel was destroyed during the dialog, no member may be touched, not even to clear
    // the pointer.
    if (!self)
        return;
    m_pCalendarRun = nullptr;
    if (result != ui::kIdOk)
        return;
    // 2.
    InitControl(0);
    CSearchDisplayThread::ClearCaptionBuffers();
    CloseAndStop();
    if (m_pDisplay)
        m_pDisplay->SelectChannel(0);
    if (m_pDisplayThread)
        m_pDisplayThread->SetVisibleChannels(0, nullptr);
    if (m_pDisplay)
        m_pDisplay->RefreshImages();
    // 3.
    m_pPlayBack->SetSearchMode(calendar.SearchMode());
    m_bDataLoaded = 1;
    SYSTEMTIME date = calendar.ChosenDate();
    date.wHour = date.wMinute = date.wSecond = date.wMilliseconds = 0;
    m_stLoaded = date;
    m_pPlayBack->SetPlayResolution(static_cast<std::uint32_t>(m_nPlayResolution));
    // The mode chosen in the calendar is kept if it contains the events bit. Without that bit it
    // falls back to 0.
    if ((m_pPlayBack->GetSearchMode() & CSearchCalendarDlg::kModeEvents) == 0)
        m_pPlayBack->SetSearchMode(0);
    // 4. A day without recordings gives hour 0, which SelectHour refuses.
    const bool backup = m_pHost && m_pHost->GetStartKind() == CPanelHost::kStartBackupData;
    m_nLatestHour = ReadDayHours(*m_pPlayBack, backup, date, m_nHourAvailable, 0);
    for (int h = 0; h < 24; ++h)
        enableItem(kIdHourFirst + h, m_nHourAvailable[h] != 0);
    // 5.
    SelectHour(m_nLatestHour);
    RunWaitDialog(CWaitDlg::kKindHourLoad, m_nLatestHour);
}

// --- loading an hour ---------------------------------------------------------------

int CDvrPManager::PrimeChannel(int ch, int first, int start, bool show)
{
    const auto uch = static_cast<std::uint32_t>(ch);
    SearchChannel& c = m_play.ch[ch];
    int shownLast = 0;
    // Allocated on first use and kept for later calls, since the pictures decoded without `show`
    // need a place to go even though nobody looks at them.
    if (m_primeBuffer.size() < SearchPlayState::kDecodeBufferBytes)
        m_primeBuffer.assign(SearchPlayState::kDecodeBufferBytes, 0);
    for (int n = first < 0 ? 0 : first; n < start; ++n) {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        const auto un = static_cast<std::uint32_t>(n);
        if (m_pPlayBack->AcquirePicture(uch, un, &data, &size) != KVSTATUS_SUCCESS || !data) {
            // The release is called after a failed acquire too, with whatever pointer came back.
            // One unreadable picture is skipped and the run goes on.
            m_pPlayBack->ReleasePicture(uch, un, data);
            continue;
        }
        std::uint32_t width = 0, height = 0;
        // A channel's picture size can differ from the one the panel knows. The decoder sizes are
        // updated before this picture is decoded, and the new size is stored so that the next
        // picture does not trigger it again.
        if (m_pPlayBack->GetResolution(uch, &width, &height) == KVSTATUS_SUCCESS && width && height &&
            (width != c.width.load() || height != c.height.load())) {
            c.fPlay = 1;
            UpdateDecoderSizes();
            c.width = width;
            c.height = height;
        }
        CKV263Decoder* decoder = m_pDecoder[ch].get();
        // A run without `show` writes to the spare buffer and leaves the channel's own decode
        // buffer untouched.
        std::uint8_t* output = show ? GetDecodeBuffer(ch) : m_primeBuffer.data();
        const bool decoded = decoder && output &&
                             decoder->Decompress(nullptr, data, size, output, c.outputSize.load()) == 1;
        // Just the last picture of the run is drawn. From 40 to 45, pictures 40 to 44 are decoded
        // and 44 appears.
        if (decoded && show && n == start - 1 && m_pDisplay) {
            m_pDisplay->SetPictureFlag(ch, 1);
            m_pDisplay->DrawChannelImage(ch, output);
            SYSTEMTIME time = {};
            if (m_pPlayBack->GetPlayTime(uch, un, time) == KVSTATUS_SUCCESS) {
                m_stPrimed[ch] = time;
                m_bPrimed[ch] = 1;
            }
            const std::uint8_t flags = m_pDisplay->GetCaptionFlags();
            // In the single view captions belong to the selected channel alone, as the others are
            // not on screen.
            const bool captioned = m_pDisplay->GetSplitMode() != 0 || m_pDisplay->GetSelectedChannel() == ch;
            if (captioned && (flags & CDisplay::kCaptionChannel) != 0) {
                char text[24];
                // Channels count from 0 inside the program and from 1 on screen, so channel 9
                // reads "CH: 10".
                std::snprintf(text, sizeof text, "CH: %2d", ch + 1);
                m_pDisplay->DrawChannelNumber(ch, text, c.audio.load());
            }
            if (captioned && (flags & CDisplay::kCaptionTime) != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                              time.wMilliseconds);
                m_pDisplay->DrawTimeText(ch, text);
            }
            // Remembers which picture is on screen. Resync and OnImagePrint ask the store for its
            // time by this index.
            c.shown = n;
            shownLast = 1;
        }
        m_pPlayBack->ReleasePicture(uch, un, data);
    }
    return shownLast;
}

namespace {

// Marks the runs of recorded seconds on the time bar: each run up to its last
// recorded second, the hour's last seconds included.
void MarkRecordedRuns(CSkinSlider* bar, const std::uint8_t (&all)[kSecondsPerHour])
{
    if (!bar)
        return;
    bar->ClearMarks();
    // -1 means that no run is open. With seconds 5 to 7 and 3598 to 3599 recorded, second 8 closes
    // the mark (5, 7), and the mark (3598, 3599) is added after the loop, because no empty second
    // follows it.
    int start = -1;
    int end = -1;
    for (int s = 0; s < kSecondsPerHour; ++s) {
        if (all[s] != 0) {
            if (start < 0)
                start = s;
            end = s;
        } else if (start >= 0) {
            bar->AddMark(start, end);
            start = -1;
        }
    }
    if (start >= 0)
        bar->AddMark(start, end);
}

} // namespace

// An empty path makes LoadHour read the hour from the store's day. The overload below passes -1 as
// the hour, which LoadHour replaces with the one in the file name.
void CDvrPManager::LoadMinuteData(int hour) { LoadHour(hour, std::string()); }

void CDvrPManager::LoadMinuteData(const std::string& path) { LoadHour(-1, path); }

// Loads one hour and starts it playing. The order matters: stop the old playback, reset the
// channels, build the store's tables, find the recorded seconds, agree on a common start, prime
// the decoders, then start the channels with decoding paused.
void CDvrPManager::LoadHour(int hour, const std::string& path)
{
    if (!m_pPlayBack || !m_pDisplay)
        return;
    const bool command = !path.empty();
    int commandChannel = -1;
    std::string fullPath = path;
    if (command) {
        // "%02d-%04d%02d%02d%02d%02d-%04d.ORB": channel, date, hour and minute.
        const std::size_t slash = path.find_last_of("/\\");
        if (slash == std::string::npos)
            fullPath = "./" + path;
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        int channel = 0, year = 0, month = 0, day = 0, h = 0, minute = 0;
        // The fields up to the minute take 2 + 1 + 4 + 2 + 2 + 2 + 2 = 15 characters. A name that
        // is too short, does not match or has a channel or hour out of range ends the load here,
        // before the current playback is disturbed.
        if (name.size() < 15 ||
            std::sscanf(name.c_str(), "%2d-%4d%2d%2d%2d%2d", &channel, &year, &month, &day, &h, &minute) != 6 ||
            channel < 0 || channel >= kChannels || h < 0 || h > 23)
            return;
        commandChannel = channel;
        // Replaces the -1 that came with the path. The minute in the name is needed for the match
        // but does not set the position, which comes from the recorded seconds below.
        hour = h;
        m_stLoaded = {};
        m_stLoaded.wYear = static_cast<std::uint16_t>(year);
        m_stLoaded.wMonth = static_cast<std::uint16_t>(month);
        m_stLoaded.wDay = static_cast<std::uint16_t>(day);
        setTimer(kTimerClock, kTimerClockMs);
        m_pPlayBack->SetSearchMode(2);
        m_pPlayBack->SetPlayResolution(static_cast<std::uint32_t>(m_nPlayResolution));
    }
    // 1.
    Log("[LoadMinuteData] Hour Data Loading Start!!!");
    OnHourLoad();
    CSearchDisplayThread::ClearCaptionBuffers();
    StopByUser();
    CloseAndStop();
    // 2.
    if (!command && m_play.panorama.load() != 0) {
        // Just the flag and the time table are reset, as the pictures are cleared in the next step
        // anyway.
        m_play.panorama = 0;
        m_play.timeTable.Clear();
        m_pDisplay->RefreshImages();
    }
    // 3.
    SetAllMode(1);
    m_pDisplay->ClearZoom(0, 1);
    // Clears what the previous hour left in the channels. A stale speed would make StartPlay skip
    // a channel, and stale picture positions would refer to data that is gone.
    for (auto& c : m_play.ch) {
        c.fPlay = 0;
        c.speed = 0;
        c.first = c.limit = c.current = 0;
        c.taken = 0;
    }
    m_pDisplay->SetPictureFlags(0);
    m_pDisplay->RefreshImages();
    m_bDataLoaded = 1;
    if (m_pDisplay->GetSplitMode() == 0 || m_pDisplay->GetSplitMode() == 1)
        EnablePreviousFrame(true);
    // 4.
    m_stLoaded.wHour = static_cast<std::uint16_t>(hour);
    m_stLoaded.wMinute = m_stLoaded.wSecond = m_stLoaded.wMilliseconds = 0;
    const bool backup = m_pHost && m_pHost->GetStartKind() == CPanelHost::kStartBackupData;
    if (command)
        m_pPlayBack->CmdBuildDate(fullPath);
    else if (backup)
        m_pPlayBack->BuildBackupDate(m_stLoaded);
    else
        m_pPlayBack->BuildDate(m_stLoaded);
    for (auto& c : m_play.ch)
        c.shown = -1;
    // 5.
    for (int ch = 0; ch < kChannels; ++ch) {
        // A fresh copy for each channel, so that a change made to it during one call reaches
        // neither the next channel nor m_stLoaded.
        SYSTEMTIME hourTime = m_stLoaded;
        if (!command)
            m_pPlayBack->BuildSecond(static_cast<std::uint32_t>(ch), hourTime);
        else if (ch == commandChannel)
            m_pPlayBack->CmdBuildSecond(static_cast<std::uint32_t>(ch), fullPath, hourTime);
    }
    // 6.
    std::memset(m_play.allSeconds, 0, sizeof m_play.allSeconds);
    for (int ch = 0; ch < kChannels; ++ch) {
        SearchChannel& c = m_play.ch[ch];
        std::memset(c.secondTable, 0, sizeof c.secondTable);
        if (command && ch != commandChannel)
            continue;
        for (int s = 0; s < kSeconds; ++s)
            if (m_pPlayBack->IsSecondDataValid(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(s)) != 0) {
                c.secondTable[s] = 1;
                m_play.allSeconds[s] = 1;
            }
    }
    // 7.
    MarkRecordedRuns(itemAs<CSkinSlider>(kIdTimeBar), m_play.allSeconds);
    // 8.
    int second = NextRecordedSecond(0, kSeconds);
    if (second >= kSeconds)
        second = 0;
    m_play.currentSecond = second;
    SetSecondOfHour(m_stLoaded, second);
    if (auto* bar = itemAs<CSkinSlider>(kIdTimeBar))
        bar->SetPosition(second, true);
    for (auto& c : m_play.ch)
        c.second = second;
    // 9.
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        m_play.ch[ch].speed = PLAY_SPEED_FORWARD;
        m_pPlayBack->SetPlayTime(uch, m_stLoaded);
        m_play.ch[ch].startTicks = TicksOfTime(m_stLoaded);
        m_pPlayBack->SetPlaySpeed(uch, PLAY_SPEED_FORWARD);
    }
    // 10.
    Log("[LoadMinuteData] Hour Data Loading %d/%d/%d %d:%d:%d", m_stLoaded.wYear, m_stLoaded.wMonth, m_stLoaded.wDay,
        m_stLoaded.wHour, m_stLoaded.wMinute, m_stLoaded.wSecond);
    // 11.
    for (int ch = 0; ch < kChannels; ++ch)
        m_nFirstIndex[ch] = m_nStartIndex[ch] = 0;
    // Emptied beforehand, so that a year of 0 after the call means that no common time was found.
    // The position then stays at the first recorded second. Otherwise the current second and
    // m_stLoaded both move to the synchronised time.
    m_stSync = {};
    m_pPlayBack->DecodeFrameSync(m_nFirstIndex, m_nStartIndex, m_stSync);
    if (m_stSync.wYear != 0) {
        m_play.currentSecond = SecondOfHour(m_stSync);
        SetSecondOfHour(m_stLoaded, m_play.currentSecond.load());
    } else {
        m_stSync = m_stLoaded;
    }
    // 12.
    for (int ch = 0; ch < kChannels; ++ch)
        PrimeChannel(ch, m_nFirstIndex[ch], m_nStartIndex[ch], false);
    // 13.
    CheckPlayButtons(false);
    if (auto* play = itemAs<CSkinButton>(kIdPlay))
        play->SetCheck(true);
    // Decoding is held from here to the end of the method, so the display thread does not take
    // pictures from channels that are still being set up.
    PauseDecoding(1);
    // 14.
    const int layout = m_pDisplay->GetSplitMode();
    if (layout == 1 && m_pDisplayThread) {
        if (!m_pDisplay->IsSelectedOnPage())
            m_pDisplay->SelectChannel(m_pDisplay->GetPage() * 4);
        const int page = m_pDisplay->GetPage();
        const int channels[4] = {m_pDisplay->ChannelOfCell(page * 4), m_pDisplay->ChannelOfCell(page * 4 + 1),
                                 m_pDisplay->ChannelOfCell(page * 4 + 2), m_pDisplay->ChannelOfCell(page * 4 + 3)};
        m_pDisplayThread->SetVisibleChannels(4, channels);
    } else if (layout == 0 && m_pDisplayThread) {
        m_pDisplay->SetSplitMode(0);
        const int selected = m_pDisplay->GetSelectedChannel();
        m_pDisplayThread->SetVisibleChannels(1, &selected);
    }
    // 15.
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        SearchChannel& c = m_play.ch[ch];
        m_pDisplay->ResetChannelImage(ch);
        m_pPlayBack->SetPlayTime(uch, m_stSync);
        c.startTicks = TicksOfTime(m_stSync);
        // A channel with video in the starting second begins at the picture its decoder was primed
        // for. One without it has no such picture and is started without an index.
        const KVSTATUS status = SecondHasVideo(c.secondTable, m_play.currentSecond.load())
                                    ? m_pPlayBack->Play(uch, static_cast<std::uint32_t>(m_nStartIndex[ch]), m_stSync)
                                    : m_pPlayBack->Play(uch);
        if (status == KVSTATUS_SUCCESS) {
            c.fPlay = 1;
            c.taken = 0;
            // Overwritten by each channel that starts, so the last successful one becomes the
            // master for PlayTimerStart. If none starts, the previous value remains.
            m_play.master = ch;
            Log("[LoadMinute] PlayBack %3d ( USER ) OnLoadMinute :: Playback : SUCCEESS m_fPlay[%2d] = %2d ", ch, ch,
                c.fPlay.load());
            continue;
        }
        // Flag and speed are both cleared, so a channel that failed does not count as playing and
        // a later PlayByUser tries it again.
        c.fPlay = 0;
        c.speed = 0;
        if (status == kStatusOpenFailed)
            Log("%3d CH ( USER ) OnLoadMinute :: Playback :KVSTATUS_ORB_OPEN_FAILED", ch);
        else if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
            Log("%3d CH ( USER )OnLoadMinute :: Playback : KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE\n", ch);
        else if (status == KVSTATUS_PLAYBACK_NO_I_PICTURE)
            Log("%3d CH ( USER ) OnLoadMinute :: Playback : KVSTATUS_PLAYBACK_NO_I_PICTURE", ch);
        else
            Log("%3d ( USER ) OnLoadMinute :: Playback :Unexpected Error. %5d", ch, static_cast<int>(status));
    }
    m_bStopped = 0;
    // 16.
    SoundPlay(false);
    m_bySoundChannel = 0;
    const int t = SecondOfHour(m_stLoaded);
    if (SetupChannelSound(0, t)) {
        for (auto& s : m_nSoundSecond)
            s = t + 1;
        SoundPlay(true);
    }
    // 17.
    if (m_pDisplayThread)
        m_pDisplayThread->SetVisibleOnly(true);
    // The play timer is started before decoding resumes, so the display thread finds it running
    // when it takes its first picture.
    m_pPlayBack->PlayTimerStart(static_cast<std::uint32_t>(m_play.master.load()));
    PauseDecoding(0);
}

// --- play control ----------------------------------------------------------------

void CDvrPManager::StartPlay(int which)
{
    const PlayKind& kind = kPlayKinds[which & 3];
    if (!m_bDataLoaded || !m_pPlayBack)
        return;
    // If the whole set already runs fast there is nothing to change, and returning here avoids a
    // needless pause in picture and sound.
    if (kind.speed == PLAY_SPEED_FAST) {
        bool all = true;
        for (const auto& c : m_play.ch)
            all = all && c.speed.load() == PLAY_SPEED_FAST;
        if (all)
            return;
    }
    // 2. Not inside a jump of this thread's, which paused already (under the
    // jump lock the flag is only ever this thread's: a jump of the decode
    // thread's holds the lock to its end).
    {
        std::lock_guard lock(m_play.jumpLock);
        if (m_play.jumping.load() == 0)
            PauseDecoding(1);
    }
    SoundPlay(false);
    // 3.
    SYSTEMTIME start = m_stLoaded;
    // The start time joins the loaded date and hour with the playing position. Second 2000 becomes
    // minute 33 and second 20.
    SetSecondOfHour(start, m_play.currentSecond.load());
    start.wMilliseconds = 0;
    Log(kind.start, start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute, start.wSecond);
    // 4.
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        SearchChannel& c = m_play.ch[ch];
        std::int32_t storeSpeed = 0;
        m_pPlayBack->GetPlaySpeed(uch, storeSpeed);
        // A channel already at the wanted speed keeps running from where it is. Forward play
        // compares the panel's own speed, the other kinds compare the store's. After a stop or a
        // failed start the panel's speed is 0, so forward play starts that channel again.
        if (kind.skipByPanelSpeed ? c.speed.load() == kind.speed : storeSpeed == kind.speed)
            continue;
        c.speed = kind.speed;
        m_pPlayBack->SetPlayTime(uch, start);
        c.startTicks = TicksOfTime(start);
        m_pPlayBack->SetPlaySpeed(uch, kind.speed);
        if (kind.clearsPlayFlag)
            c.fPlay = 0;
        const KVSTATUS status = m_pPlayBack->Play(uch);
        if (status == KVSTATUS_SUCCESS) {
            c.fPlay = 1;
            c.taken = 0;
            // As in LoadHour, the last channel that starts becomes the master of the play timer.
            m_play.master = ch;
            Log(kind.success, ch);
            continue;
        }
        c.fPlay = 0;
        c.speed = 0;
        if (status == kStatusOpenFailed)
            Log(kind.openFailed, ch);
        else if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE)
            Log(kind.outOfRange, ch);
        else
            Log(kind.other, ch);
    }
    // Sound is started for forward play alone. The other kinds stay silent after the
    // SoundPlay(false) above.
    if (kind.speed == PLAY_SPEED_FORWARD) {
        m_bStopped = 0;
        const int t = m_play.currentSecond.load();
        // Slots 0 and 1 receive the seconds t and t + 1 below, so t + 1 is the later of the two
        // handed over.
        for (auto& s : m_nSoundSecond)
            s = t + 1;
        const int channel = m_bySoundChannel.load() % kChannels;
        const int first = FeedSoundSecond(channel, 0, t);
        const int second = FeedSoundSecond(channel, 1, t + 1);
        // One filled slot is enough to start, so a gap in one of the two seconds does not silence
        // the other.
        if (first || second)
            SoundPlay(true);
    }
    // 5.
    m_pPlayBack->PlayTimerStart(static_cast<std::uint32_t>(m_play.master.load()));
    PauseDecoding(0);
}

void CDvrPManager::PlayByUser() { StartPlay(0); }
void CDvrPManager::PlayX2ByUser() { StartPlay(1); }
void CDvrPManager::PlayBackByUser() { StartPlay(2); }
void CDvrPManager::PlayBackX2ByUser() { StartPlay(3); }

// Asks for a play flag and for a positive speed among the channels. StopChannels takes the speeds
// back but not the flags, so the speed is what tells a stopped panel from a playing one.
bool CDvrPManager::AnyChannelPlaying() const
{
    bool flag = false;
    bool speed = false;
    for (const auto& c : m_play.ch) {
        flag = flag || c.fPlay.load() != 0;
        speed = speed || c.speed.load() > 0;
    }
    return flag && speed;
}

// Stops the channels that the store reports as running and copies the resulting speed into the
// panel. The play flags stay, so the standing pictures can still be saved. Callers have checked
// m_pPlayBack.
void CDvrPManager::StopChannels()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        std::int32_t speed = 0;
        m_pPlayBack->GetPlaySpeed(uch, speed);
        if (speed > 0)
            m_pPlayBack->Stop(uch);
        // Reset before the second query, so a call that writes nothing leaves 0 rather than the
        // speed from before the stop.
        speed = 0;
        m_pPlayBack->GetPlaySpeed(uch, speed);
        SearchChannel& c = m_play.ch[ch];
        c.speed = speed;
        c.first = c.limit = c.current = 0;
        c.taken = 0;
    }
}

// Stops playback and leaves decoding paused; StartPlay or CloseAndStop resumes it. It does nothing
// without loaded data or when nothing plays.
void CDvrPManager::StopByUser()
{
    if (!m_pPlayBack || !m_bDataLoaded || !AnyChannelPlaying())
        return;
    // 1.
    {
        std::unique_lock lock(m_play.jumpLock);
        const auto deadline = std::chrono::steady_clock::now() + kJumpWaitLimit;
        // The lock is given up while waiting, or the thread that is jumping could not take it to
        // finish. After waking, the flag is tested again under the lock. The deadline bounds the
        // wait: once it passes, the stop goes ahead even with the flag still up.
        while (m_play.jumping.load() != 0 && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            m_play.jumping.WaitClearUntil(deadline);
            lock.lock();
        }
        Log("[StopByUser] CDvrPManager :: StopByUser Start ");
        PauseDecoding(1);
    }
    // 2.
    SoundPlay(false);
    Log("[StopByUser] CDvrPManager :: StopByUser End. ");
    m_bStopped = 1;
    // 3. The decode thread stays paused.
    StopChannels();
}

// Closes the channels in the store, with or without a loaded hour, and lets decoding run again at
// the end. StopByUser differs in both points, which is why LoadHour and OnViewMode call the two in
// a row.
void CDvrPManager::CloseAndStop()
{
    if (!m_pPlayBack)
        return;
    Log("[CloseAndStop] :: PauseChildThread Function Started...... ");
    m_play.jumping.WaitClearUntil(std::chrono::steady_clock::now() + kJumpWaitLimit);
    PauseDecoding(1);
    SoundPlay(false);
    Log("[CloseAndStop] :: PauseChildThread Function Stop...... ");
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        m_pPlayBack->CloseStop(uch);
        std::int32_t speed = 0;
        m_pPlayBack->GetPlaySpeed(uch, speed);
        m_play.ch[ch].speed = speed;
    }
    PauseDecoding(0);
}

// Stops the channels without pausing or touching the sound. OnHScroll has done both before it
// calls OnJumpTime.
void CDvrPManager::StopAllForJump()
{
    if (!m_pPlayBack || !m_bDataLoaded)
        return;
    bool playing = false;
    for (const auto& c : m_play.ch)
        playing = playing || c.speed.load() > 0;
    if (!playing)
        return;
    m_bStopped = 1;
    StopChannels();
}

// Moves to recorded video near `second` and starts playing there. Returns 1 in the normal case and
// 2 when a forward jump ends on the last second of the hour, where nothing is started. With
// recordings from 200 to 300, a forward jump from 100 lands on 200, and a back jump from 250 on
// 249.
int CDvrPManager::OnJumpTime(int second, std::int32_t speed)
{
    // Sets the position in its three places together: current second, channels and m_stLoaded. It
    // runs after StopAllForJump, which sets m_bStopped, because it has to clear that flag again.
    auto moveTo = [this](int target) {
        m_play.currentSecond = target;
        for (auto& c : m_play.ch)
            c.second = target;
        SetSecondOfHour(m_stLoaded, target);
        m_stLoaded.wMilliseconds = 0;
        m_bStopped = 0;
    };
    if (speed == PLAY_SPEED_BACK) {
        const int target = LastRecordedSecondBefore(second);
        StopAllForJump();
        // Without an earlier recording the target is -1 and the position becomes 0. Back play is
        // then not started.
        moveTo(target >= kSeconds ? kSeconds - 1 : target < 0 ? 0 : target);
        Log("[OnJumpTime] JUMP Time Start Pos And BackPlay %2d:%2d:%2d.%3d", m_stLoaded.wHour, m_stLoaded.wMinute,
            m_stLoaded.wSecond, m_stLoaded.wMilliseconds);
        if (target >= 0)
            PlayBackByUser();
        Log("[OnJumpTime] JUMP Back Play Ended....");
        return 1;
    }
    const int target = NextRecordedSecond(second, kSeconds);
    // The channels are stopped first, because PlayByUser skips those already at forward speed and
    // they would go on from their old position.
    StopAllForJump();
    // No later recording gives kSeconds, which becomes 3599, and the tests below answer that
    // position with 2.
    moveTo(target >= kSeconds ? kSeconds - 1 : target);
    Log("[OnJumpTime] JUMP Time Start Pos %2d:%2d:%2d.%3d", m_stLoaded.wHour, m_stLoaded.wMinute, m_stLoaded.wSecond,
        m_stLoaded.wMilliseconds);
    if (speed == PLAY_SPEED_FAST) {
        Log("[OnJumpTime] JUMP StartAnd Play Speed : %d", speed);
        if (m_play.currentSecond.load() == kSeconds - 1)
            return 2;
        PlayX2ByUser();
        Log("[OnJumpTime] JMUP X2 Ended....");
        return 1;
    }
    Log("[OnJumpTime] JUMP Start And Play Speed : %d", speed);
    if (m_play.currentSecond.load() == kSeconds - 1)
        return 2;
    PlayByUser();
    Log("[OnJumpTime] JUMP X1 Ended....");
    return 1;
}

// Handles a new position of the time bar. If the second has video, the wait dialog performs the
// jump. If not, the channels show "no video" and playback moves on to the next recorded second.
void CDvrPManager::OnHScroll()
{
    // 1.
    if (!m_bDataLoaded || m_bTimeBarGuard.exchange(1) != 0)
        return;
    auto* bar = itemAs<CSkinSlider>(kIdTimeBar);
    const int position = bar ? bar->GetPos() : 0;
    // 2.
    Log("[OnHscroll]::StopThread Start....");
    PauseDecoding(1);
    SoundPlay(false);
    Log("[OnHscroll]:: StopThread End....");
    // 3.
    m_bStopped = 0;
    m_play.currentSecond = position;
    for (auto& c : m_play.ch)
        c.second = position;
    // allSeconds covers the channels together, so one channel with video in this second is enough
    // for the direct jump.
    if (SecondHasVideo(m_play.allSeconds, position)) {
        // 4.
        RunWaitDialog(CWaitDlg::kKindJump);
        PauseDecoding(0);
    } else {
        // 5.
        for (int ch = 0; ch < kChannels && m_pDisplay; ++ch) {
            m_pDisplay->SetPictureFlag(ch, 0);
            m_pDisplay->DrawNoVideo(ch);
        }
        if (m_play.jumping.load() == 0) {
            Log("[OnHScroll] m_bUse Jump Start From %2d Minute %2d Sec To ?", position / 60, position % 60);
            std::unique_lock lock(m_play.jumpLock);
            // Raised under the jump lock for the length of OnJumpTime. StartPlay sees the flag and
            // does not pause again, as decoding has been paused above.
            m_play.jumping = 1;
            m_bBusy = 1;
            const int result = OnJumpTime(position, 0);
            m_play.jumping = 0;
            m_bBusy = 0;
            lock.unlock();
            // With 2 nothing was started, so Stop is shown as pressed and the sound stays off.
            // With 1 playback runs and Play is shown as pressed.
            if (result == 2) {
                CheckPlayButtons(false);
                if (auto* stop = itemAs<CSkinButton>(kIdStop))
                    stop->SetCheck(true);
                SoundPlay(false);
            } else {
                Log("[CDVRPMANAGER::OnhScroll]  m_bUse Jump End ");
                std::lock_guard again(m_play.jumpLock);
                CheckPlayButtons(false);
                if (auto* play = itemAs<CSkinButton>(kIdPlay))
                    play->SetCheck(true);
            }
        }
    }
    // 6.
    m_bTimeBarGuard = 0;
}

// --- timers and view mode ---------------------------------------------------------------

void CDvrPManager::OnClockTimer()
{
    auto* bar = itemAs<CSkinSlider>(kIdTimeBar);
    const int second = m_play.currentSecond.load();
    // While the user drags the bar its position is left alone; otherwise the timer would pull it
    // out of the user's hand.
    if (bar && !bar->IsDragging())
        bar->SetPosition(second, true);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", m_stLoaded.wYear, m_stLoaded.wMonth, m_stLoaded.wDay);
    if (auto* date = itemAs<CLedStatic>(kIdDate))
        date->SetText(QString::fromLatin1(text));
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", m_stLoaded.wHour, second / 60, second % 60);
    if (auto* time = itemAs<CLedStatic>(kIdTime))
        time->SetText(QString::fromLatin1(text));
}

// Leaves the playback view: ends an open calendar, stops playback, resets controls and channels,
// and then notifies the parent window.
void CDvrPManager::OnViewMode()
{
    // Leaving ends a calendar that is still open.
    if (m_pCalendarRun)
        m_pCalendarRun->endDialog(ui::kIdCancel);
    m_play.panorama = 0;
    stopTimer(kTimerClock);
    SoundPlay(false);
    // Runs while m_bDataLoaded is still set, since StopByUser returns at once without it. The flag
    // is cleared near the end for this reason.
    StopByUser();
    CloseAndStop();
    InitControl(0);
    if (m_pPlayBack)
        m_pPlayBack->SetSearchMode(static_cast<std::uint8_t>(m_pPlayBack->GetSearchMode() & ~4));
    for (int ch = 0; ch < kChannels; ++ch) {
        m_play.ch[ch].fPlay = 0;
        // With fPlay 0 and shown -1 the channels count as having no picture, so saving, printing
        // and resynchronising pass them over until the next load.
        m_play.ch[ch].shown = -1;
        if (m_pDisplay)
            m_pDisplay->ResetChannelImage(ch);
    }
    m_bDataLoaded = 0;
    if (QWidget* parent = parentWidget())
        ui::postMessage(parent, kWmViewMode, 0, 0);
}
