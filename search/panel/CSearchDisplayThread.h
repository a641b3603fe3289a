#pragma once
// The two worker threads of playback. The decode thread is paced by the
// store's per-channel playback timers: each tick it asks the store which
// pictures of each playing channel are due, decodes them with the channel's
// decoder, drops pictures out of time order and hands the rest with their
// time, caption and watermark verdict to the display. The presentation thread
// puts the display's back buffer on the screen at most every 30 ms.
//
// The panel owns the play state (SearchPlayState) and pauses the decode
// thread (SetPause waits for its acknowledgement) before it changes anything
// there; size changes and jumps run under the state's locks. What the decode
// thread does to the panel's controls is posted to the panel's window (the
// window thread never waits on the decode thread's use of it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "TimeRecords.h"
#include "search/panel/SecondTables.h"

class CDisplay;
class CKV263Decoder;
class CPlayBackManager;
class QObject;

// 16 panorama cells, each with the time of the picture it shows. Any thread.
class CChannelTimeTable {
public:
    static constexpr int kCells = 16;
    void Clear();
    // Index outside 0..15: nothing stored, false.
    bool Set(int index, const SYSTEMTIME& time);
    // Copies the time of a cell that was set; false (nothing copied) otherwise.
    bool Get(int index, SYSTEMTIME* time) const;

private:
    mutable std::mutex m_mutex;
    SYSTEMTIME m_time[kCells] = {};
    bool m_bSet[kCells] = {};
};

// One channel's playback state. The panel writes the fields the decode loop
// only reads while the loop is paused; the loop's own fields are touched by
// the decode thread only (and by the panel while the loop is paused).
struct SearchChannel {
    // Set by the panel.
    std::atomic<int> fPlay{0};                // the channel's play started
    std::atomic<std::int32_t> speed{1};       // speed code as the panel set it
    std::atomic<std::uint64_t> startTicks{0}; // start time given to SetPlayTime (FILETIME ticks)
    std::atomic<int> audio{0};                // the loaded hour of the channel has sound
    CKV263Decoder* decoder = nullptr;         // the channel's decoder (panel-owned)
    std::uint8_t* output = nullptr;           // its output buffer of kDecodeBufferBytes bytes
    std::uint8_t secondTable[kSecondsPerHour] = {}; // nonzero where the second has video

    // Kept by the loop (the panel reads them when paused).
    std::atomic<int> second{0}; // current second of the hour, 0..3599, 3700 after the end
    std::atomic<std::uint32_t> width{320};
    std::atomic<std::uint32_t> height{240};
    std::atomic<std::uint32_t> outputSize{320 * 240 * 3 / 2}; // width x height x 3 / 2
    std::int32_t first = 0;   // play range of the current tick
    std::int32_t limit = 0;
    std::int32_t current = 0;
    std::uint8_t taken = 0;
    std::atomic<std::int32_t> lastIntra{0}; // last intra picture decoded or chosen
    std::atomic<std::int32_t> shown{0};     // the frame the tile shows now
};

// The flag of a jump in progress, which a stop waits to see cleared.
class JumpFlag {
public:
    int load() const { return m_value.load(); }
    void store(int value)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_value.store(value);
        }
        m_changed.notify_all();
    }
    JumpFlag& operator=(int value)
    {
        store(value);
        return *this;
    }
    // True when the flag is clear, or is cleared before `deadline`.
    bool WaitClearUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [this] { return m_value.load() == 0; });
    }

private:
    std::atomic<int> m_value{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The play state of a panel that the decode loop works on.
struct SearchPlayState {
    static constexpr int kChannels = 16;
    // Every decode buffer holds a 768 x 576 frame, the largest the decoder takes.
    static constexpr std::uint32_t kDecodeBufferBytes = 768 * 576 * 3 / 2;

    SearchChannel ch[kChannels];
    std::uint8_t allSeconds[kSecondsPerHour] = {}; // any channel has video in the second
    std::atomic<int> master{0};      // the channel whose timer paces the loop
    std::atomic<int> panorama{0};    // panorama view
    std::atomic<int> allChannels{0}; // play operations act on every channel
    std::atomic<int> currentSecond{0};
    JumpFlag jumping;                // a gap jump runs (the panel's mirror)
    std::mutex timeLock;             // around currentSecond's min/max updates
    std::recursive_mutex jumpLock;   // stopping and time-bar jumps take it too
    std::mutex resizeLock;           // around size changes only
    CChannelTimeTable timeTable;
};

// What the decode loop needs of the panel that hosts it.
class ISearchDisplayHost {
public:
    // Message posted to PlayWindow() when the hour played out or a forward
    // gap jump ran past its end: release the six play buttons, show "Stop"
    // pressed and stop the playback sound. wParam: the channel.
    static constexpr unsigned kPlayEndedMessage = 0x0400 + 0x0132; // WM_USER + 0x132

    virtual SearchPlayState& PlayState() = 0;
    virtual CPlayBackManager* PlayBackManager() = 0;
    virtual CDisplay* Display() = 0;
    // The window the loop posts kPlayEndedMessage to (a ui::Dialog or any
    // widget that handles ui::MessageEvent).
    virtual QObject* PlayWindow() = 0;
    // Sets the channel's decoder and display surfaces up again for the
    // channel's new size (called under the resize lock, decode thread).
    virtual void UpdateDecoderSizes(int channel) = 0;
    // Jumps every playing channel to `second` of the loaded hour at `speed`
    // (decode thread, under the jump lock, the loop paused by it); 2 when the
    // second lies past the hour's end. The jump resumes the loop.
    virtual int OnJumpTime(int second, std::int32_t speed) = 0;
    // Panorama view: draws the picture into the current panorama cell and
    // answers the cell; draws the panorama texts (null when not shown) at a
    // cell; moves on to the next cell.
    virtual int DrawPanoramaCell(int channel, const std::uint8_t* frame) = 0;
    virtual void DrawPanoramaTexts(int cell, const char* channelText, const char* timeText) = 0;
    virtual void NextPanoramaCell() = 0;

protected:
    ~ISearchDisplayHost() = default;
};

class CSearchDisplayThread {
public:
    static constexpr int kCaptionBytes = 100;
    static constexpr int kWatermarkBytes = 6920;
    static constexpr std::uint32_t kPresentIntervalMs = 30;

    CSearchDisplayThread(ISearchDisplayHost* host, CDisplay* display);
    ~CSearchDisplayThread(); // stops both threads
    CSearchDisplayThread(const CSearchDisplayThread&) = delete;
    CSearchDisplayThread& operator=(const CSearchDisplayThread&) = delete;

    // Flag 0 does nothing (0); otherwise starts both threads and answers 1.
    int Start(int flag);
    // On: waits until the decode thread acknowledges (or ends).
    void SetPause(int on);
    int IsPauseRequested() const { return m_nPauseRequest.load(); }
    // Ends both threads; the calling window thread keeps processing events.
    void Stop();
    // Zeroes the process-wide caption and watermark buffers.
    static void ClearCaptionBuffers();
    int IsRunning() const { return m_bFlipRun.load(); }
    std::string GetLastError() const { return m_strError; }

    // Visible-only play: the shown channels only, every picture, paced every 1 ms.
    void SetVisibleOnly(bool on) { m_bVisibleOnly.store(on ? 1 : 0); }
    bool IsVisibleOnly() const { return m_bVisibleOnly.load() != 0; }
    // The shown channels: count 0, 1 (single view) or 4 (the quad page).
    void SetVisibleChannels(int count, const int* channels);

    // The channel's caption text (cut at 99 bytes) and whether its watermark
    // record says marks are present.
    static std::string CaptionText(int channel);
    bool WatermarkPresent(int channel) const { return m_bWmPresent[channel & 15].load() != 0; }
    // The channel's last watermark verdict (true: intact).
    bool WatermarkIntact(int channel) const { return m_bWmIntact[channel & 15].load() != 0; }
    int JumpInProgress() const { return m_nJumping.load(); }

private:
    void DecodeLoop();
    void FlipLoop();
    void ChannelStep(int channel);
    void GapJump(int channel);
    void RefreshRecords(int channel);
    void Present(int channel, const SYSTEMTIME& time, bool haveTime, std::int32_t speed);
    void PlayEnded(int channel);
    // Wakes the threads waiting on the pause handshake after a flag changed.
    void NotifyPause();

    ISearchDisplayHost* m_pHost;
    CDisplay* m_pDisplay;
    std::string m_strError = "No Error";

    std::thread m_decodeThread;
    std::thread m_flipThread;
    std::atomic<std::uint8_t> m_bFlipRun{0};
    std::atomic<std::uint8_t> m_bFlipEnded{0};
    std::atomic<std::uint8_t> m_bDecodeRun{0};
    std::atomic<std::uint8_t> m_bDecodeEnded{0};
    std::atomic<int> m_nPauseRequest{0};
    std::atomic<int> m_nPauseAck{0};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
    std::atomic<std::uint8_t> m_bRebuilding{0};
    std::atomic<int> m_nJumping{0};
    std::atomic<std::uint8_t> m_bWmPresent[16] = {};
    std::atomic<std::uint8_t> m_bWmIntact[16] = {};
    std::atomic<std::uint8_t> m_bVisibleOnly{0};
    std::atomic<int> m_nVisibleCount{0};
    std::atomic<int> m_nVisible[4] = {};
};
