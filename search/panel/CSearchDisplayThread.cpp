/*
 * Plays the store's recorded pictures with two worker threads. On each pass DecodeLoop takes one
 * step per playing channel: ChannelStep gets a range of picture indexes from the store, picks one,
 * decodes it and passes it to Present, which draws it through the display or, in panorama, the
 * host. FlipLoop brings the drawn surfaces to the screen, no sooner than a set interval after the
 * last time. The threads and their callers share the atomics of SearchPlayState and a pause
 * request with its acknowledgement, tied together by one condition variable. Start launches both
 * threads and Stop joins them.
 */
#include "search/panel/CSearchDisplayThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "outside/decoder/CKV263Decoder.h"
#include "outside/logger/Logger.h"
#include "platform/LocalTime.h"
#include "search/panel/CDisplay.h"
#include "search/panel/WorkerWait.h"
#include "store/CPlayBackManager.h"
#include "ui/Dialog.h"

namespace {

constexpr std::int32_t kSpeedFast = PLAY_SPEED_FAST;
constexpr std::int32_t kSpeedBack = PLAY_SPEED_BACK;
constexpr std::int32_t kSpeedBackFast = PLAY_SPEED_BACK_FAST;
constexpr int kLastSecond = kSecondsPerHour - 1;
// Lies past the hour's last second. Stored in a channel's second once its end is posted, it keeps
// the next out-of-range tick from posting the end again.
constexpr int kAfterEnd = 3700;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A time that cannot be converted gives 0, which Present takes as earlier than any start time
// above 0.
std::uint64_t TicksOf(const SYSTEMTIME& st)
{
    const auto ft = platform::ToFileTime(st);
    return ft ? FileTimeTicks(*ft) : 0;
}

// The process-wide caption and watermark buffers of the 16 channels.
struct RecordBuffers {
    std::mutex mutex;
    std::uint8_t captionChanged[16] = {};
    char caption[16][CSearchDisplayThread::kCaptionBytes] = {};
    std::uint32_t captionLength[16] = {};
    std::uint8_t wmChanged[16] = {};
    std::uint8_t wm[16][CSearchDisplayThread::kWatermarkBytes] = {};
    std::uint32_t wmLength[16] = {};
};

// Built on first use and shared by each CSearchDisplayThread in the process, so the mutex inside
// must be held for any access.
RecordBuffers& Records()
{
    static RecordBuffers buffers;
    return buffers;
}

} // namespace

// --- CChannelTimeTable ------------------------------------------------------

void CChannelTimeTable::Clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Only the flags are cleared; old times stay in m_time but cannot be read, because Get looks
    // at the flag first.
    std::fill(std::begin(m_bSet), std::end(m_bSet), false);
}

bool CChannelTimeTable::Set(int index, const SYSTEMTIME& time)
{
    if (index < 0 || index >= kCells)
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_time[index] = time;
    m_bSet[index] = true;
    return true;
}

// On false the caller's time is left untouched, whether the index is out of range or the cell was
// not set since the last Clear.
bool CChannelTimeTable::Get(int index, SYSTEMTIME* time) const
{
    if (index < 0 || index >= kCells || time == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bSet[index])
        return false;
    *time = m_time[index];
    return true;
}

// --- CSearchDisplayThread ---------------------------------------------------

CSearchDisplayThread::CSearchDisplayThread(ISearchDisplayHost* host, CDisplay* display)
    : m_pHost(host), m_pDisplay(display)
{
    // A watermark counts as intact until an intra picture's decoder result says otherwise.
    for (auto& intact : m_bWmIntact)
        intact.store(1);
}

CSearchDisplayThread::~CSearchDisplayThread()
{
    Stop();
}

int CSearchDisplayThread::Start(int flag)
{
    if (flag == 0)
        return 0;
    // A thread that has run out stays joinable until Stop joins it, so a restart needs Stop first;
    // without it this call changes nothing and still returns 1.
    if (m_decodeThread.joinable() || m_flipThread.joinable())
        return 1;
    // The flags are set before the threads exist: a loop that found its run flag 0 would leave at
    // once, and an ended flag left from the last run would let Stop believe the new thread is
    // done.
    m_bDecodeEnded.store(0);
    m_bDecodeRun.store(1);
    m_bFlipEnded.store(0);
    m_bFlipRun.store(1);
    m_decodeThread = std::thread([this] { DecodeLoop(); });
    m_flipThread = std::thread([this] { FlipLoop(); });
    return 1;
}

void CSearchDisplayThread::NotifyPause()
{
    // Taking the mutex orders the flag change before a waiter's next look.
    { const std::lock_guard<std::mutex> lock(m_pauseMutex); }
    // Wakes all, because SetPause and the paused decode loop sleep on the same condition variable
    // with different conditions.
    m_pauseChanged.notify_all();
}

// With a nonzero value, returns once the decode thread has acknowledged, is ending, or the wait
// limit has passed; the last case is only logged, so a return does not prove that decoding has
// stopped.
void CSearchDisplayThread::SetPause(int on)
{
    m_nPauseRequest.store(on);
    if (on == 0) {
        NotifyPause();
        return;
    }
    // The decode thread pausing itself (a jump from inside the loop) cannot
    // wait for its own acknowledgement: it is not decoding anyway.
    if (std::this_thread::get_id() == m_decodeThread.get_id())
        return;
    // Cleared after the request is stored, so an acknowledgement of an earlier pause does not
    // count. A decode thread already parked wakes on the 0, goes round its loop and acknowledges
    // anew.
    m_nPauseAck.store(0);
    NotifyPause();
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    if (!m_pauseChanged.wait_for(lock, searchpanel::kWorkerWaitLimit, [this] {
            return m_nPauseAck.load() != 0 || m_bDecodeRun.load() == 0 || m_bDecodeEnded.load() != 0;
        }))
        searchpanel::LogWorkerWaitLimit("SearchDisplayThread", "SetPause");
}

void CSearchDisplayThread::Stop()
{
    if (m_decodeThread.joinable()) {
        // The pause is lifted along with the run flag, so a parked decode thread wakes and leaves
        // its loop. Joinable checks make a second Stop, such as the destructor's, harmless.
        m_nPauseRequest.store(0);
        m_bDecodeRun.store(0);
        NotifyPause();
        // The thread has been told to end; past the limit it is joined
        // without the window's events.
        if (!searchpanel::AwaitWorker([this] { return m_bDecodeEnded.load() != 0; }))
            searchpanel::LogWorkerWaitLimit("SearchDisplayThread", "Stop (decode thread)");
        m_decodeThread.join();
    }
    m_bFlipRun.store(0);
    if (m_flipThread.joinable()) {
        if (!searchpanel::AwaitWorker([this] { return m_bFlipEnded.load() != 0; }))
            searchpanel::LogWorkerWaitLimit("SearchDisplayThread", "Stop (presentation thread)");
        m_flipThread.join();
    }
}

void CSearchDisplayThread::ClearCaptionBuffers()
{
    RecordBuffers& r = Records();
    const std::lock_guard<std::mutex> lock(r.mutex);
    std::memset(r.captionChanged, 0, sizeof(r.captionChanged));
    std::memset(r.caption, 0, sizeof(r.caption));
    std::memset(r.captionLength, 0, sizeof(r.captionLength));
    std::memset(r.wmChanged, 0, sizeof(r.wmChanged));
    std::memset(r.wm, 0, sizeof(r.wm));
    std::memset(r.wmLength, 0, sizeof(r.wmLength));
}

// Returns a copy made under the lock, so the caller can draw it while the buffers change. The
// channel wraps at 16: 17 reads channel 1.
std::string CSearchDisplayThread::CaptionText(int channel)
{
    RecordBuffers& r = Records();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return std::string(r.caption[channel & 15]);
}

// Any count but 1 or 4 becomes 0, which switches the visible-only mode off in the decode loop. The
// channels are stored before the count, so a pass that reads the new count finds the new channels.
void CSearchDisplayThread::SetVisibleChannels(int count, const int* channels)
{
    const int n = count == 1 || count == 4 ? count : 0;
    for (int i = 0; i < n; ++i)
        m_nVisible[i].store(channels[i] & 15);
    m_nVisibleCount.store(n);
}

void CSearchDisplayThread::DecodeLoop()
{
    SearchPlayState& state = m_pHost->PlayState();
    for (SearchChannel& c : state.ch) {
        c.width.store(320);
        c.height.store(240);
        c.first = c.limit = c.current = 0;
        // Makes the first ChannelStep ask the store for a range instead of walking the zeroed one.
        c.taken = 0;
    }
    m_nJumping.store(0);
    for (auto& intact : m_bWmIntact)
        intact.store(1);

    CPlayBackManager* store = m_pHost->PlayBackManager();
    while (m_bDecodeRun.load() != 0) {
        while (m_nPauseRequest.load() != 0 && m_bDecodeRun.load() != 0) {
            m_nPauseAck.store(1);
            NotifyPause();
            // Until the pause is lifted, a new request forgets this
            // acknowledgement, or the thread is to end.
            std::unique_lock<std::mutex> lock(m_pauseMutex);
            m_pauseChanged.wait(lock, [this] {
                return m_nPauseRequest.load() == 0 || m_bDecodeRun.load() == 0 || m_nPauseAck.load() == 0;
            });
        }
        if (m_bDecodeRun.load() == 0)
            break;
        const int visibleCount = m_nVisibleCount.load();
        const bool visibleOnly = m_bVisibleOnly.load() != 0 && visibleCount > 0;
        // Visible-only play does not wait for the store's timer and runs a pass about each
        // millisecond. Otherwise the master channel's timer sets the pace; its wait is bounded, so
        // the stop and pause flags are looked at even when it does not fire.
        if (visibleOnly) {
            SleepMs(1);
        } else {
            platform::WaitableTimer* timer = store->GetTimerHandle(static_cast<std::uint32_t>(state.master.load() & 15));
            if (timer == nullptr || !timer->Wait(30)) {
                SleepMs(1);
                continue;
            }
        }
        int channels[SearchPlayState::kChannels];
        int count = 0;
        if (state.panorama.load() != 0 || visibleOnly) {
            for (int i = 0; i < visibleCount; ++i)
                channels[count++] = m_nVisible[i].load();
        } else {
            for (int i = 0; i < SearchPlayState::kChannels; ++i)
                channels[count++] = i;
        }
        for (int i = 0; i < count; ++i) {
            if (state.ch[channels[i]].fPlay.load() == 0)
                continue;
            // Lets a pause take hold between two channels instead of after up to 16 steps. The
            // waiting caller is notified at the top of the outer loop, which acknowledges again.
            if (m_nPauseRequest.load() != 0) {
                m_nPauseAck.store(1);
                break;
            }
            ChannelStep(channels[i]);
        }
    }
    // The ended flag has to be stored before both wake-ups: SetPause waits on the condition
    // variable and Stop through AwaitWorker, and each tests this flag.
    m_bDecodeEnded.store(1);
    NotifyPause();
    searchpanel::WakeWaiters();
}

// Handles at most one picture per call. first, limit, current and taken carry the channel's place
// in its range from call to call; taken 0 means that the store must be asked for the next range.
void CSearchDisplayThread::ChannelStep(int ch)
{
    SearchPlayState& state = m_pHost->PlayState();
    SearchChannel& c = state.ch[ch];
    CPlayBackManager* store = m_pHost->PlayBackManager();
    const auto uch = static_cast<std::uint32_t>(ch);

    // 4. The pictures due in this tick.
    if (c.taken == 0) {
        const KVSTATUS status = store->Notify(uch);
        if (status == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE) {
            m_pDisplay->SetPictureFlag(ch, 0);
            m_pDisplay->DrawNoVideo(ch);
            if (c.second.load() == kLastSecond) {
                PlayEnded(ch);
                c.second.store(kAfterEnd);
            }
            return;
        }
        if (status == KVSTATUS_PLAYBACK_NO_PICTURE || status == KVSTATUS_PLAYBACK_NO_EVENT_PICTURE) {
            GapJump(ch);
            return;
        }
        RefreshRecords(ch);
        // Negative bounds become 0, so -1 and -1 give 0 and 0. Forward play takes such a range as
        // used up after one step.
        c.first = std::max<std::int32_t>(0, store->GetImageStart(uch));
        c.limit = std::max<std::int32_t>(0, store->GetImageEnd(uch));
        c.current = c.first;
        c.taken = 1;
    }

    // 5. A new picture size in the hour: the channel's decoder and surface again.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (store->GetResolution(uch, &width, &height) == KVSTATUS_SUCCESS && width != 0 && height != 0 &&
        (width != c.width.load() || height != c.height.load()) && c.decoder != nullptr) {
        // Holds off new presentations while the surfaces are replaced. The sizes are stored before
        // the host is called; a 640 x 480 picture needs 640 * 480 * 3 / 2 = 460,800 output bytes.
        m_bRebuilding.store(1);
        c.width.store(width);
        c.height.store(height);
        c.outputSize.store(width * height * 3 / 2);
        {
            const std::lock_guard<std::mutex> lock(state.resizeLock);
            m_pHost->UpdateDecoderSizes(ch);
        }
        m_bRebuilding.store(0);
    }

    // 6. Speed and time.
    std::int32_t speed = 0;
    store->GetPlaySpeed(uch, speed);
    SYSTEMTIME time{};
    if (store->GetPlayTime(uch, static_cast<std::uint32_t>(c.current), time) == KVSTATUS_SUCCESS) {
        // Seconds within the hour: 12 min 34 s gives 754.
        const int t = time.wMinute * 60 + time.wSecond;
        if (t >= 0 && t <= kLastSecond) {
            if (state.allChannels.load() != 0) {
                const std::lock_guard<std::mutex> lock(state.timeLock);
                const int s = state.currentSecond.load();
                const bool backward = speed == kSpeedBack || speed == kSpeedBackFast;
                // The common second moves only in the direction of play, as channels reach their
                // pictures at different times. With 754 stored, a channel at 752 leaves it at 754
                // going forward and takes it to 752 going backward.
                state.currentSecond.store(backward ? std::min(s, t) : std::max(s, t));
            }
            c.second.store(t);
        }
    }

    // 7. The picture of this step.
    const bool visibleOnly = m_bVisibleOnly.load() != 0 && m_nVisibleCount.load() > 0;
    bool decode = true;
    // Fast play jumps to the next intra picture, which decodes without its predecessors: from 10
    // with limit 40 and an intra picture at 25, current becomes 25. With none left, current goes
    // to 39 so that the final step gives the range up. Visible-only play decodes each picture
    // instead.
    if (speed == kSpeedFast && !visibleOnly) {
        decode = false;
        std::int32_t i = c.current;
        for (; i < c.limit; ++i)
            if (store->IsIFrame(uch, i) != 0) {
                decode = true;
                break;
            }
        if (decode) {
            c.current = i;
            c.lastIntra.store(i);
            SleepMs(40);
        } else if (c.limit > c.current) {
            c.current = c.limit - 1;
        }
    } else if (speed == kSpeedBack || speed == kSpeedBackFast) {
        const bool events = speed == kSpeedBackFast && (store->GetSearchMode() & 4) != 0;
        const std::uint32_t filter = store->GetIndexSearchFindFlag();
        decode = false;
        for (std::int32_t i = c.current; i >= c.limit && i >= 0; --i)
            if (store->IsIFrame(uch, i) != 0 && (!events || (store->GetFrameEvent(uch, i) & filter) != 0)) {
                c.current = i;
                c.lastIntra.store(i);
                decode = true;
                break;
            }
    }

    if (decode) {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        // A picture acquired here is given back by ReleasePicture at the end of this block, also
        // when decoding fails. A return added in between would have to release it too.
        if (store->AcquirePicture(uch, static_cast<std::uint32_t>(c.current), &data, &size) != KVSTATUS_SUCCESS)
            return; // the same index next tick

        // 8. The time shown.
        SYSTEMTIME shownTime{};
        // These speeds show intra pictures, so the time comes from lastIntra. In visible-only fast
        // play lastIntra can lag behind current; the time is therefore read again after decoding.
        const bool intraTime = speed == kSpeedFast || speed == kSpeedBack || speed == kSpeedBackFast;
        bool haveTime = store->GetPlayTime(uch, static_cast<std::uint32_t>(intraTime ? c.lastIntra.load() : c.current),
                                           shownTime) == KVSTATUS_SUCCESS;

        // 9. Decode and present.
        bool decoded = false;
        if (data != nullptr && size != 0 && c.decoder != nullptr && c.output != nullptr) {
            std::uint8_t type = 0;
            // Caps the size told to the decoder at the fixed output buffer, whatever size the
            // hour's pictures claim.
            const std::uint32_t outputSize = std::min(c.outputSize.load(), SearchPlayState::kDecodeBufferBytes);
            decoded = c.decoder->Decompress(&type, data, size, c.output, outputSize) == 1;
            if (decoded) {
                m_pDisplay->SetPictureFlag(ch, 1);
                // The watermark result is taken from intra pictures alone; the pictures that
                // follow keep the last verdict.
                if (store->IsIFrame(uch, c.current) != 0) {
                    m_bWmIntact[ch].store(c.decoder->ReturnWmResult() ? 1 : 0);
                    c.lastIntra.store(c.current);
                }
                if (speed == kSpeedFast)
                    haveTime = store->GetPlayTime(uch, static_cast<std::uint32_t>(c.current), shownTime) ==
                               KVSTATUS_SUCCESS;
                Present(ch, shownTime, haveTime, speed);
            } else {
                CLogger::Instance()->Log(0x20000001, "SearchDisplayThread", 0xFFFFFFFFu, 1,
                                         "Critical Decompress Error!!! Channel %2d Frame no %2d Decompress Failed.",
                                         ch, c.current);
            }
        }

        // 10. The frame the tile shows.
        if (decoded && (speed == PLAY_SPEED_FORWARD || (visibleOnly && speed == kSpeedFast)))
            c.shown.store(c.current);
        else
            c.shown.store(c.lastIntra.load());

        // 11.
        store->ReleasePicture(uch, static_cast<std::uint32_t>(c.current), data);
    }

    // 12. On by the panel's speed code.
    const std::int32_t panelSpeed = c.speed.load();
    // The direction here follows the panel's speed code, while the picture above was picked by the
    // store's speed. Going backward with limit 0, index 0 steps to -1 and the range is given up at
    // once; with limit 20, index 19 gives it up one step later.
    if (panelSpeed == kSpeedBack || panelSpeed == kSpeedBackFast) {
        if (c.current < c.limit) {
            c.taken = 0;
        } else if (--c.current < 0) {
            c.taken = 0;
        }
    } else {
        // A range that is empty or already walked is given up too, so the
        // channel asks the store again rather than stepping past its pictures.
        if (c.limit <= c.current + 1)
            c.taken = 0;
        // With limit 30, index 28 moves on to 29 in the same range. At 29 taken has just been
        // cleared, so the increment has no effect: the next range sets current from first.
        ++c.current;
    }
}

// Runs once for each new range, before its pictures are drawn. Records are fetched into a local
// buffer first, so the shared mutex is held only for the copy.
void CSearchDisplayThread::RefreshRecords(int ch)
{
    CPlayBackManager* store = m_pHost->PlayBackManager();
    const auto uch = static_cast<std::uint32_t>(ch);
    std::uint32_t flags[16] = {};
    RecordBuffers& r = Records();
    if (store->IsCaptionChanged(flags) == KVSTATUS_SUCCESS && flags[ch] != 0) {
        // The store hands over the whole record: fetched whole, kept cut to
        // the 100-byte buffer with its terminator.
        std::uint8_t record[kWatermarkBytes] = {};
        std::uint32_t length = 0;
        if (store->GetCaption(uch, record, &length) == KVSTATUS_SUCCESS) {
            // Leaves room for the terminator: a 120-byte caption keeps 99 bytes. Together with the
            // memset this ends the text and leaves no tail of a longer one.
            const std::uint32_t kept = std::min<std::uint32_t>(length, kCaptionBytes - 1);
            const std::lock_guard<std::mutex> lock(r.mutex);
            std::memset(r.caption[ch], 0, kCaptionBytes);
            std::memcpy(r.caption[ch], record, kept);
            r.captionLength[ch] = kept;
            r.captionChanged[ch] = 1;
        }
    }
    // The array is used again, so caption flags must not pass for watermark changes.
    std::fill(std::begin(flags), std::end(flags), 0u);
    if (store->IsWMChanged(flags) == KVSTATUS_SUCCESS && flags[ch] != 0) {
        std::uint8_t record[kWatermarkBytes] = {};
        std::uint32_t length = 0;
        if (store->GetWM(uch, record, &length) == KVSTATUS_SUCCESS) {
            const std::lock_guard<std::mutex> lock(r.mutex);
            std::memcpy(r.wm[ch], record, sizeof(record));
            r.wmLength[ch] = std::min<std::uint32_t>(length, kWatermarkBytes);
            r.wmChanged[ch] = 1;
            // A record that starts with a zero byte counts as no watermark, and Present then draws
            // no label.
            m_bWmPresent[ch].store(record[0] != 0 ? 1 : 0);
        }
    }
}

// Filters a decoded picture and draws it with its captions. Pictures filtered out here were still
// decoded, because later pictures in the run build on them.
void CSearchDisplayThread::Present(int ch, const SYSTEMTIME& time, bool haveTime, std::int32_t speed)
{
    SearchPlayState& state = m_pHost->PlayState();
    SearchChannel& c = state.ch[ch];
    CPlayBackManager* store = m_pHost->PlayBackManager();
    if (speed != kSpeedBack) {
        // Pictures before the chosen start are held back, as when decoding begins at an earlier
        // intra picture. The flag that ChannelStep has just set is taken back.
        if (haveTime && speed != kSpeedBackFast && TicksOf(time) < c.startTicks.load()) {
            m_pDisplay->SetPictureFlag(ch, 0);
            return;
        }
        // In an events-only search a picture without a wanted event returns before any drawing.
        // Plain backward play skips this test and the start test.
        if ((store->GetSearchMode() & 4) != 0 &&
            (store->GetFrameEvent(static_cast<std::uint32_t>(ch), c.current) & store->GetIndexSearchFindFlag()) == 0)
            return;
    }
    const std::uint8_t flags = m_pDisplay->GetCaptionFlags();
    char timeText[32] = {};
    std::snprintf(timeText, sizeof(timeText), "%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                  time.wMilliseconds);
    if (state.panorama.load() != 0) {
        const int cell = m_pHost->DrawPanoramaCell(ch, c.output);
        state.timeTable.Set(cell, time);
        char channelText[24] = {};
        std::snprintf(channelText, sizeof(channelText), "CH : %2d", ch + 1);
        m_pHost->DrawPanoramaTexts(cell, (flags & CDisplay::kCaptionChannel) != 0 ? channelText : nullptr,
                                   (flags & CDisplay::kCaptionTime) != 0 ? timeText : nullptr);
        // Comes last, since the image, the stored time and the texts all belong to the cell that
        // DrawPanoramaCell returned.
        m_pHost->NextPanoramaCell();
        return;
    }
    m_pDisplay->DrawChannelImage(ch, c.output);
    if ((flags & CDisplay::kCaptionChannel) != 0) {
        char channelText[24] = {};
        std::snprintf(channelText, sizeof(channelText), "CH: %2d", ch + 1);
        m_pDisplay->DrawChannelNumber(ch, channelText, c.audio.load());
    }
    // The time flag also governs the recorded caption and the watermark label.
    if ((flags & CDisplay::kCaptionTime) != 0) {
        m_pDisplay->DrawTimeText(ch, timeText);
        m_pDisplay->DrawCaptionText(ch, CaptionText(ch).c_str());
        if (m_bWmPresent[ch].load() != 0)
            m_pDisplay->DrawWatermarkLabel(ch, m_bWmIntact[ch].load());
    }
}

void CSearchDisplayThread::GapJump(int ch)
{
    SearchPlayState& state = m_pHost->PlayState();
    SearchChannel& c = state.ch[ch];
    const int current = c.second.load();
    const std::int32_t panelSpeed = c.speed.load();
    const auto& seconds = c.secondTable;
    const auto& all = state.allSeconds;
    const bool backward = panelSpeed == kSpeedBack;
    if (backward && current <= 3)
        return; // nothing before the hour's first seconds to jump to
    const int step = backward ? -1 : 1;
    // The tile is cleared only when three seconds in the direction of play are empty: at 100 going
    // forward, 100, 101 and 102. In a shorter gap the last picture stays.
    if (!SecondHasVideo(seconds, current) && !SecondHasVideo(seconds, current + step) &&
        !SecondHasVideo(seconds, current + 2 * step)) {
        m_pDisplay->SetPictureFlag(ch, 0);
        m_pDisplay->DrawNoVideo(ch);
    }
    const int s = state.currentSecond.load();
    int target = -1;
    // The target comes from the table for all channels, so a gap in this channel alone causes no
    // jump. With s = 100, backward play takes 98 if 99 and 98 are empty, else 97 if 98 and 97 are.
    // Forward play takes 102 if 101 has video and 102 and 103 do not, or 101 if 101 and 102 are
    // empty. Otherwise target stays -1.
    if (backward) {
        if (s - 2 >= 0 && !SecondHasVideo(all, s - 1) && !SecondHasVideo(all, s - 2))
            target = s - 2;
        else if (s - 3 >= 0 && !SecondHasVideo(all, s - 2) && !SecondHasVideo(all, s - 3))
            target = s - 3;
    } else {
        if (SecondHasVideo(all, s + 1) && !SecondHasVideo(all, s + 2) && !SecondHasVideo(all, s + 3))
            target = s + 2;
        else if (!SecondHasVideo(all, s + 1) && !SecondHasVideo(all, s + 2))
            target = s + 1;
    }
    if (target < 0)
        return;
    std::int32_t speed = kSpeedBack;
    if (!backward) {
        speed = 0;
        m_pHost->PlayBackManager()->GetPlaySpeed(static_cast<std::uint32_t>(ch), speed);
        if (speed == 0)
            speed = PLAY_SPEED_FORWARD;
    }
    // The window thread holds the jump lock while it stops, plays, jumps or
    // waits for this thread to pause: that operation decides where play goes,
    // and this thread must go on to its pause rather than wait for the lock.
    std::unique_lock<std::recursive_mutex> lock(state.jumpLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // Called on the decode thread itself, so it returns without waiting. While the request stands,
    // DecodeLoop takes no further channel in this pass and parks at its top.
    SetPause(1);
    if (m_nJumping.load() != 0)
        return;
    m_nJumping.store(1);
    state.jumping.store(1);
    const int result = m_pHost->OnJumpTime(target, speed);
    m_nJumping.store(0);
    state.jumping.store(0);
    // The jump lock is given up before the end of play is posted. Only a forward jump with result
    // 2 posts it.
    lock.unlock();
    if (!backward && result == 2)
        PlayEnded(ch);
}

// Posts the message instead of calling the window, so the decode thread does not wait for it to be
// handled; without a window nothing happens.
void CSearchDisplayThread::PlayEnded(int ch)
{
    QObject* window = m_pHost->PlayWindow();
    if (window != nullptr)
        ui::postMessage(window, ISearchDisplayHost::kPlayEndedMessage, static_cast<std::uintptr_t>(ch));
}

void CSearchDisplayThread::FlipLoop()
{
    m_pDisplay->RedrawScreen(1);
    using Clock = std::chrono::steady_clock;
    // Set one interval back, so that the first presentation is due at once.
    Clock::time_point last = Clock::now() - std::chrono::milliseconds(kPresentIntervalMs);
    while (m_bFlipRun.load() != 0) {
        // The time is noted when the picture is on the screen, so that a
        // presentation that waited for the surfaces is not followed by a
        // second one sooner than the interval.
        const Clock::time_point due = last + std::chrono::milliseconds(kPresentIntervalMs);
        // A due presentation is put off while ChannelStep rebuilds a channel's surfaces. The run
        // flag is read once per round, so Stop may wait out one sleep.
        if (Clock::now() >= due && m_bRebuilding.load() == 0) {
            m_pDisplay->Present();
            last = Clock::now();
            continue;
        }
        // Asleep until the next presentation is due; while the surfaces are
        // rebuilt, a look each millisecond.
        if (m_bRebuilding.load() != 0 || Clock::now() >= due)
            SleepMs(1);
        else
            std::this_thread::sleep_until(due);
    }
    // Stored before the wake-up, because Stop tests this flag when it is woken.
    m_bFlipEnded.store(1);
    searchpanel::WakeWaiters();
}
