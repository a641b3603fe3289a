#pragma once
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

#include "BTCDialog.h"
#include "BTIScrollNotification.h"
#include "TimeRecords.h"
#include "WmPattern.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "search/panel/CSearchDisplayThread.h"

class CArtPlan;
class CCoordinateManager;
class CLeapBuffer;
class CPanelHost;
class CSearchCalendarDlg;
class CSoundBuffer;
class CSoundManager;
class CSoundThread;
class SoundDevice;
class CWaitDlg;
class IDriveManager;
class QLabel;
class QMenu;

// The search and playback panel (dialog 204), a skinned child that fills the
// outer window. It owns the playback engine: the 16 picture decoders, the
// display, the store's playback object, the decode and presentation threads,
// the sound objects and the wait dialog; it places its skinned controls by
// the skin library's layout table and paints the frame round the video area.
// The per-channel play state that the decode loop works on is its
// SearchPlayState; the loop reaches the panel through ISearchDisplayHost.
class CDvrPManager : public BTCDialog, public BTIScrollNotification, public ISearchDisplayHost {
    Q_OBJECT
public:
    static constexpr int kDialogId = 204;
    static constexpr int kChannels = 16;
    static constexpr int kSeconds = 3600;

    // Control ids.
    static constexpr int kIdChannelFirst = 1002; // 1002..1017
    static constexpr int kIdStop = 1093;
    static constexpr int kIdPlay = 1094;
    static constexpr int kIdPlayX2 = 1095;
    static constexpr int kIdBackPlay = 1096;
    static constexpr int kIdBackPlayX2 = 1097;
    static constexpr int kIdPlayAllX2 = 1098;
    static constexpr int kIdImagePrint = 1102;
    static constexpr int kIdDataSearch = 1103;
    static constexpr int kIdImageSave = 1104;
    static constexpr int kIdViewMode = 1105;
    static constexpr int kIdPrevFrame = 1106;
    static constexpr int kIdNextFrame = 1107;
    static constexpr int kIdTimeBar = 1126;
    static constexpr int kIdSplitFirst = 1127; // 1127..1134: 1, 4, 6, 8, 9, 10, 13, 16 cells
    static constexpr int kIdNextChannel = 1135;
    static constexpr int kIdPageLampFirst = 1136; // 1136..1139
    static constexpr int kIdDate = 1058;
    static constexpr int kIdTime = 1063;
    static constexpr int kIdDetectWm = 1199;
    static constexpr int kIdAll = 1200;
    static constexpr int kIdCover = 1210;
    static constexpr int kIdCoverOn = 1255;
    static constexpr int kIdCoverOff = 1309;
    static constexpr int kIdHourFirst = 1211; // 1211..1234: hours 0..23
    static constexpr int kIdLogo = 1451;
    static constexpr int kIdVolume = 1454;

    // Where the panel's controls sit in its skin library's layout table. The
    // index of each control is fixed between a program and its library: the
    // search program's table and the export program's differ (the export
    // program's has no cover items and numbers its split buttons from 11).
    struct SkinItems {
        int timeBar;
        int volume;
        int pageLampFirst; // 4 lamps
        int viewMode;
        int date;
        int time;
        int coverOn; // -1: the layout has no cover
        int coverOff;
        int cover;
        int splitFirst; // 8 split buttons: 1, 4, 6, 8, 9, 10, 13, 16 cells
        int nextChannel;
        int dataSearch; // 5: Data Search, Image Print, Image Save, previous, next frame
        int playFirst;  // 6: Stop, Play, Play X2, Back Play, Back Play X2, Play ALL X2
        int hourFirst;  // 24 hour buttons
        int calendarFirst; // 5: month, Calender Update, Load Data, Cancel, MD Only
        int detectWm;
    };
    // The search program's table.
    static constexpr SkinItems kSearchItems = {0, 3, 4, 8, 9, 10, 11, 12, 13, 14, 22, 23, 28, 34, 58, 63};

    static constexpr int kBackgroundBitmap = 401;
    static constexpr int kViewModeBitmap = 402;
    static constexpr int kViewModeHiddenBitmap = 480;
    static constexpr int kVolumeBitmap = 443;
    static constexpr int kVolumeThumb = 20;

    // Posted to the parent after playback has stopped ("View Mode").
    static constexpr unsigned kWmViewMode = ui::kWmUser + 100;
    static constexpr int kTimerOpen = 2;
    static constexpr int kTimerOpenMs = 1000;

    // Log codes and module of the panel's records.
    static constexpr std::uint32_t kLogEvent = 0x20000002;
    static constexpr std::uint32_t kLogError = 0x20000001;
    static constexpr const char* kLogModule = "CDvrPManager";

    // Sound stream: 1 channel, 11,025 samples a second, 8 bits.
    static constexpr int kSoundChannels = 1;
    static constexpr int kSoundRate = 11025;
    static constexpr int kSoundBits = 8;
    static constexpr int kSoundSecondBytes = 11025;

    static constexpr int kBackStepBuffers = 4;

    // Watermark settings ([WaterMark] of the settings file).
    static constexpr const char* kWmSection = "WaterMark";

    // `parent` is the window the panel is made in; `installPath` ends with '/';
    // `volumeId` the volume slider's id and `items` the places of the controls
    // in the skin table (the export program gives its own).
    CDvrPManager(QWidget* parent, std::string installPath, int volumeId = kIdVolume,
                 const SkinItems& items = kSearchItems);
    ~CDvrPManager() override;

    // Keeps the host, takes its layout manager and makes the panel a child
    // at (x, y, width, height) of `parent`, then builds engine and skin;
    // false when the panel could not be made.
    virtual bool CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host);
    bool IsReady() const { return m_bReady != 0; }
    // TRUE builds the engine in its order (1, or 0 with the last-error text
    // set); FALSE takes it down, logging each object that goes.
    int InitEngine(bool create);
    // TRUE loads the background and places every skinned control; FALSE
    // releases the background.
    int InitSkin(bool create);
    // One record of the layout table applied to `control` and registered
    // with the layout manager (kinds 0, 1, 3 and 5; others are left alone).
    void ApplySkinItem(int index, QWidget* control);
    // Re-reads the display and watermark settings; the outer window calls it
    // on every show.
    virtual void ReloadSettings();
    // Opens the command-line record file or today's recordings: a second
    // after a visible start (timer 2), and when the outer window asks a second
    // after a show.
    virtual void LoadToday();
    // "View Mode": asks the parent to leave.
    void OnViewMode();
    std::string GetLastErrorText() const;
    // Sets decoders and display up again for each playing channel's stored
    // picture size (320 x 240, 640 x 480 or 720 x 480; other sizes leave the
    // channel as it was).
    void UpdateDecoderSizes();
    // The panel's hit test: the bottom-right sizing corner (a square of the
    // scroll-bar size) when the screen is not 800 x 600, else the client.
    static constexpr int kHitClient = 1;
    static constexpr int kHitBottomRight = 17;
    int HitTest(QPoint client);
    const std::string& SettingsPath() const { return m_strSettingsPath; }

    // Engine objects (null outside InitEngine).
    CDisplay* GetDisplay() const { return m_pDisplay.get(); }
    CPlayBackManager* GetPlayBackManager() const { return m_pPlayBack.get(); }
    CSearchDisplayThread* GetDisplayThread() const { return m_pDisplayThread.get(); }
    CSoundManager* GetSoundManager() const { return m_pSoundManager.get(); }
    CSoundThread* GetSoundThread() const { return m_pSoundThread.get(); }
    CWaitDlg* GetWaitDialog() const { return m_pWaitDlg.get(); }
    CChannelTimeTable* GetChannelTimeTable() { return &m_play.timeTable; }
    CKV263Decoder* GetDecoder(int channel) const;
    std::uint8_t* GetDecodeBuffer(int channel) const;
    CPanelHost* GetHost() const { return m_pHost; }
    const SkinItems& GetSkinItems() const { return m_items; }

    // The sound halves' events (manual reset): 0 when the first half has
    // been played, 1 the second.
    platform::Event* SoundEvent(int half) { return &m_soundEvents[half & 1]; }
    // The feeder thread's turn after a half was played (filling it belongs to
    // the sound playing).
    virtual void OnSoundHalfPlayed(int half);
    // The volume slider.
    void OnScrollNotify(int nPos, BTCSliderCtrl* pSlider) override;

    // ISearchDisplayHost.
    SearchPlayState& PlayState() override { return m_play; }
    CPlayBackManager* PlayBackManager() override { return m_pPlayBack.get(); }
    CDisplay* Display() override { return m_pDisplay.get(); }
    QObject* PlayWindow() override { return this; }
    void UpdateDecoderSizes(int channel) override;
    // Jumps to the next recorded second at or after `second` (speed 8: the
    // last one before it) and plays at `speed`: 1, or 2 when the jump lands
    // on the hour's last second (nothing plays then).
    int OnJumpTime(int second, std::int32_t speed) override;
    int DrawPanoramaCell(int channel, const std::uint8_t* frame) override;
    void DrawPanoramaTexts(int cell, const char* channelText, const char* timeText) override;
    void NextPanoramaCell() override;
    // The hour played out or a forward jump ran past its end: the six play
    // buttons released and "Stop" pressed.
    void OnPlayEnded(int channel);

    // The window-drag state: set while the operator drags the panel's sizing
    // corner; the outer window clears it when it takes a sizing request.
    bool m_bWindowDrag = false;
    // How often each request came.
    int m_nReloadCount = 0;
    int m_nLoadTodayCount = 0;

    // --- play state beside the decode loop's (channel 0..15) --------------------
    // The play state the decode loop shares: per channel the play flag,
    // speed, start time, current second, picture size, decoder, output buffer
    // and second table; the all-channel second table, the panel's current
    // second, the master channel, the panorama and "All" flags, and the time,
    // jump and resize locks.
    SearchPlayState m_play;
    // The next second whose sound is fed.
    std::array<std::atomic<int>, kChannels> m_nSoundSecond{};
    // Resolution code for the display: 2 320 x 240, 4 640 x 480, 5 720 x 480.
    std::array<std::atomic<std::uint8_t>, kChannels> m_byResolution{};
    // Loaded date and hour; minute and second follow the current second.
    SYSTEMTIME m_stLoaded = {};
    int m_nHourAvailable[24] = {};
    std::atomic<int> m_nSelectedChannel{0};
    std::atomic<std::uint8_t> m_bySoundChannel{0};
    std::atomic<int> m_bDataLoaded{0};
    std::atomic<int> m_bBusy{0};
    std::atomic<int> m_bStopped{0};
    std::atomic<int> m_bTimeBarGuard{0};
    std::atomic<int> m_bDragging{0};
    int m_nPanoramaCell = 0;
    int m_nPlayResolution = 25;
    // Watermark settings.
    std::uint8_t m_byWmInsert = 1;
    std::int32_t m_nUserDefineMark = 0;
    WmMask m_WmMask = {};
    // Caption flags taken from the display: 1 time text, 4 channel number.
    std::atomic<std::uint8_t> m_byCaptionFlags{0};
    int m_nVolume = 5;
    std::atomic<int> m_bSoundAvailable{0};
    std::atomic<int> m_bSoundReady{0};
    std::vector<std::uint8_t> m_soundStaging;

    // --- frame stepping (CDvrPManagerStep.cpp) -------------------------------------
    // "Play Previous Frame" (1106): the first press during play only stops;
    // then each press shows the picture before the one shown, from the
    // shown channels' back-step rings (filled through the wait dialog).
    void StepBackward();
    // "Play Next Frame" (1107): one picture on for each stepped channel,
    // after backward steps from the picture last shown backward.
    void OnPlayRightOne();
    // Wait dialog kind 4: makes, fills and shows the rings (1 when done).
    int PrepareLeapBuffers();
    // Wait dialog kind 5: fills the rings used up to their run's first
    // picture; ShowPreviousFrame then shows the next picture back.
    int RefillLeapBuffers();
    void ShowPreviousFrame();
    // Ring `ring` from its channel's intra picture before the fill target up
    // to the target (at most 30 pictures; longer runs keep 21 from the intra
    // picture); 1 when something was filled.
    int FillLeapBuffer(int ring, int* targets, int* runStarts);
    // The last intra picture at or before `index` when its time can be read
    // (the time in `time`), else 0.
    int FindPreviousIntra(int channel, int index, SYSTEMTIME* time);
    CLeapBuffer* GetLeapBuffer(int ring) const { return m_pLeapBuffer[ring & 3].get(); }
    // The planar frame a step drew last (a decoded frame of the channel's size).
    const std::uint8_t* StepFrame() const { return m_stepBuffer.empty() ? nullptr : m_stepBuffer.data(); }
    // Set by a change of view: the next backward step prepares afresh.
    std::atomic<int> m_bViewChanged{0};
    // From the first backward step to the next forward step.
    int m_bBackStepActive = 0;
    // Per channel: the last index shown from the ring, the run's first index,
    // the fill target.
    int m_nLeapShown[kChannels] = {};
    int m_nLeapRunStart[kChannels] = {};
    int m_nLeapTarget[kChannels] = {};
    // The time of the picture stepped to last, and per channel.
    SYSTEMTIME m_stShown = {};
    SYSTEMTIME m_stStep[kChannels] = {};

private:
    // The channels stepping acts on and whether the view allows it.
    int SteppedChannels(int* channels) const;
    bool StepView() const;
    // Pops and shows ring `ring`'s next picture; 1 when one was drawn.
    int ShowFromRing(int ring, std::uint8_t* work, bool* firstPanorama, int* lowestSecond);
    void DrawSteppedPicture(int channel, const std::uint8_t* frame, const SYSTEMTIME& time);
    // Stops a running playback for a step: true when it was running.
    bool StopForStep();
    std::vector<std::uint8_t> m_stepBuffer;
    // --- end of frame stepping -------------------------------------------------------

public:
    // --- playback sound (CDvrPManagerSound.cpp) ------------------------------------
    // The streaming buffer: two halves of one second each, 8-bit mono silence
    // 128, notifications when playing passes the first half and the second.
    static constexpr int kSoundBufferBytes = 2 * kSoundSecondBytes;
    static constexpr std::size_t kSoundNotifyFirst = 11026;
    static constexpr std::size_t kSoundNotifySecond = 22049;
    static constexpr std::uint8_t kSoundSilence = 128;
    static constexpr int kVolumePositions = 6; // 0 (-60 dB) to 5 (0 dB)
    // Hundredths of a decibel of a volume position: (p x 6000 - 30000) / 5.
    static constexpr int SoundVolumeOf(int position) { return (position * 6000 - 30000) / 5; }
    // Builds the streaming buffer of `channel` (which becomes the sound
    // channel) and fills it with seconds `second` and `second` + 1; 1 on
    // success, 0 with sound not ready.
    int SetupChannelSound(int channel, int second);
    // Fills half 0 or 1 with the channel's sound of `second` (silence where it
    // has none); sound stops first. 1 on success; 0 without sound, for
    // another half or a second outside 0..3600 (3600 plays silence).
    int FeedSoundSecond(int channel, int half, int second);
    // Starts (looping from the start, at the volume position's level) or
    // stops the sound; nothing without a ready sound buffer.
    void SoundPlay(bool on);
    bool IsSoundReady() const { return m_bSoundAvailable && m_bSoundReady && m_pSoundBuffer; }
    CSoundBuffer* GetSoundBuffer() const { return m_pSoundBuffer.get(); }
    // The sound device the panel opens; empty: the configured one.
    std::function<std::unique_ptr<SoundDevice>()> m_soundDeviceMaker;
    // Per channel: the next audio entry, the last fed one and its time.
    std::array<std::atomic<int>, kChannels> m_nSoundNextEntry{};
    std::array<std::atomic<int>, kChannels> m_nSoundLastEntry{};
    SYSTEMTIME m_stSoundTime[kChannels] = {};
    std::atomic<std::uint8_t> m_bySoundPlaying{0};


    // --- panel controls and selection controls (CDvrPManagerControls.cpp) -----------
    static constexpr int kStringLoadData = 169; // "Please Load Data."
    // The context menu (resource 305) and its commands.
    static constexpr int kMenuChannel = 305;
    static constexpr int kIdMenuClearZoom = 32771;
    static constexpr int kIdMenuSaveImage = 32772;
    static constexpr int kIdMenuPanorama = 32788;
    // Page lamp pictures, as the recorder's page marks: the first the page on
    // screen, the second every other page (the state the skin table gives).
    static constexpr int kLampLit = 0;
    static constexpr int kLampUnlit = 1;
    // The watermark viewer, started from the install folder by this name.
    static constexpr const char* kWmViewerProgram = "Sigilview";
    // Sets the captions of the panel's controls from the string table.
    void SetControlCaptions();
    // The handlers of the split, page, cover, channel and image buttons.
    void ConnectControls();
    // The channel's button pressed; it becomes the selected and the sound
    // channel, shown alone in layout 0, and the decode thread takes it alone.
    void ShowChannel(int channel);
    void ResetPageLamps();
    void LightPageLamp(int page);
    // Back to the saved picture sizes; the panorama flag, cell and times cleared.
    void EndPanorama();
    void ResetPanoramaCell();
    // Split buttons: layout 0 (1 cell) to 7 (16 cells).
    void OnSplitButton(int layout);
    void OnNextChannel();
    void OnCoverOff();
    void OnCoverOn();
    void OnChannelButton(int channel);
    void OnImageSave();
    void OnImagePrint();
    void OnDetectWm();
    void OnClearZoom();
    void OnPanorama();
    // Whether some channel's play was started.
    bool AnyChannelPlays() const;
    void ReleaseChannelButtons();
    // The decode thread's shown channels for the display's layout and page.
    void SetDecodeChannels();
    bool IsPanorama() const { return m_play.panorama.load() != 0; }
    int GetPanoramaChannel() const { return m_byPanoramaChannel.load(); }
    // The point of the last context menu, in the panel's coordinates.
    QPoint m_ptContextMenu;
    std::atomic<std::uint8_t> m_byPanoramaChannel{0};
    std::int32_t m_nSavedResolution[kChannels] = {};
    // Hour button: loads hour 0..23 of the loaded day (not during a jump).
    void OnHourButton(int hour);
    // Play buttons 1093..1098.
    void OnPlayButton(int id);
    // Every channel to minute x 60 + second of `time`, through the wait
    // dialog's jump; nothing without a loaded hour.
    void SyncAllChannels(const SYSTEMTIME& time);
    // After a view change: when something plays and only the shown channels
    // are decoded, every channel to the time of the selected (or `channel`'s)
    // shown picture.
    void Resync(int channel = -1);
    // Back from the single view or the panorama to the display's split
    // layout: the decode thread's channels, "Play Previous Frame" and the
    // re-sync (in layouts of 6 or more cells from `resyncChannel`'s picture,
    // -1: the selected channel's).
    void ReturnToSplitLayout(int resyncChannel);
    // Mouse handling on the video area.
    void OnLeftButtonDown(QPoint point);
    void OnMouseMove(QPoint point);
    void OnLeftButtonUp(QPoint point);
    void OnLeftButtonDoubleClick(QPoint point);
    void OnRightButtonDown(QPoint point);
    void OnRightButtonDoubleClick();
    void OnMouseWheel(QPoint point, int delta);
    void OnMiddleButtonDown(QPoint point);
    void OnMiddleButtonUp();
    // Shows the context menu at `screen` and answers the chosen command id
    // (0: none); tests choose without a real menu.
    virtual int TrackContextMenu(QMenu& menu, QPoint screen);
    // The layout manager's video area in panel coordinates.
    QRect VideoArea() const;
    // `point` moved into `area` (a stand-in for confining the cursor).
    static QPoint ClampTo(QPoint point, const QRect& area);
    std::uint8_t m_bTileDrag = 0;
    int m_bWindowMoveDrag = 0;
    int m_bWindowMoved = 0;
    QPoint m_ptPress;
    std::uint8_t m_bPanMode = 0;
    QPoint m_ptLastPan;
    QRect m_rcConfine; // the area drag points are kept in (empty: none)
    // Started watermark viewers (ended with the panel).
    std::vector<std::unique_ptr<platform::ChildProcess>> m_wmViewers;
    // --- hour loading and play control (CDvrPManagerHour.cpp) ---------------------
    // Timer 1: the time bar and the date and time texts follow the current second.
    static constexpr int kTimerClock = 1;
    static constexpr int kTimerClockMs = 500;
    // Posted to the panel: jump to second wParam at speed lParam.
    static constexpr unsigned kWmJumpTime = ui::kWmUser + 1;
    // How long a stop waits for a running jump to end: a jump of this
    // thread's own (a stop from inside it) never ends while it waits.
    static constexpr std::chrono::milliseconds kJumpWaitLimit{2000};
    // Store statuses the play logs name.
    static constexpr std::uint32_t kStatusOpenFailed = 1;
    // "Data Search": the calendar, then the chosen day's latest recorded hour.
    void OnDataSearch();
    // 0 when the hour has no recordings; otherwise shows the buttons of every
    // hour with recordings, hides the chosen hour's, clears the time bar's
    // marks and answers 1.
    int SelectHour(int hour);
    // Loads one hour of the loaded day for all 16 channels and plays it from
    // the common start (the wait dialog runs it).
    void LoadMinuteData(int hour);
    // The command-line form: the record file's channel alone, search mode 2.
    void LoadMinuteData(const std::string& path);
    // All channels at speed 1, 2, 8 or 12 from the current second.
    void PlayByUser();
    void PlayX2ByUser();
    void PlayBackByUser();
    void PlayBackX2ByUser();
    // Stops every playing channel and leaves the decode thread paused.
    void StopByUser();
    void CloseAndStop();
    void StopAllForJump();
    // The time bar was moved or clicked.
    void OnHScroll();
    // Resets the hour, play and channel buttons and the time bar's marks.
    void InitControl(int lock);
    // The panel's current second becomes the larger (smaller) of itself and
    // `second` (0..3599; others change nothing).
    void RaiseCurrentSecond(int second);
    void LowerCurrentSecond(int second);
    // The first second in [from, to) below 3600 with video in the all-channel
    // table, else 3600; the last second below `second` with video, else -1.
    int NextRecordedSecond(int from, int to) const;
    int LastRecordedSecondBefore(int second) const;
    void CheckPlayButtons(bool checked);
    void CheckChannelButtons(bool checked);
    void DisableHourButtons();
    void SetAllMode(int on);
    // Timer 1's turn.
    void OnClockTimer();
    // Runs the wait dialog modally with the operation kind (and hour).
    void RunWaitDialog(int kind, int hour = 0);
    // Pauses (1) or releases (0) the decode thread.
    void PauseDecoding(int on);
    // Primes channel `ch` from picture `first` up to `start` (not included);
    // with `show`, the last picture is drawn with its captions and becomes
    // the channel's current frame. 1 when the last one was decoded.
    int PrimeChannel(int ch, int first, int start, bool show);
    // FILETIME ticks of a local time (0 when it is no valid time).
    static std::uint64_t TicksOfTime(const SYSTEMTIME& st);
    // The record file path the program was started with (empty: none).
    std::string m_strCommandPath;
    // The common start: per channel the intra picture to decode from and the
    // picture to start at, and the start time.
    int m_nFirstIndex[kChannels] = {};
    int m_nStartIndex[kChannels] = {};
    SYSTEMTIME m_stSync = {};
    // Whether the last prime drew the channel's picture, and its time.
    std::uint8_t m_bPrimed[kChannels] = {};
    SYSTEMTIME m_stPrimed[kChannels] = {};
    // Scratch buffer of the priming decodes.
    std::vector<std::uint8_t> m_primeBuffer;
    // The latest hour with recordings of the loaded day (-1: none).
    int m_nLatestHour = -1;
    // The calendar while "Data Search" runs it.
    CSearchCalendarDlg* m_pCalendarRun = nullptr;


private:
    // Both forms of LoadMinuteData (`path` empty: the hour of the loaded day).
    void LoadHour(int hour, const std::string& path);
    // Play operation 0..3: speed 1, 2, 8 or 12.
    void StartPlay(int which);
    // Some m_fPlay set and some speed code above 0.
    bool AnyChannelPlaying() const;
    // Stops every channel the store plays and takes the store's speeds.
    void StopChannels();

public:

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The panel takes no keyboard input.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    virtual bool OnInitDialog();
    // Where the export program's panel differs: "Play Previous Frame" (1106)
    // enabled or disabled by the view; an hour starts loading (both forms of
    // LoadMinuteData); the "Data Search" calendar before it runs.
    virtual void EnablePreviousFrame(bool on) { enableItem(kIdPrevFrame, on); }
    virtual void OnHourLoad() {}
    virtual void PrepareCalendar(CSearchCalendarDlg& calendar) { (void)calendar; }
    // Reads the [WaterMark] keys; each unreadable key takes its default.
    void LoadWatermarkSettings();
    void SetError(std::string text);
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void StepText(const char* text);
    void MakeControls();
    void SetControlTexts();
    // The decoder of the channel for its picture size, and the display's
    // source surfaces for every channel's size.
    void SetupDecoder(int channel);
    void SetDisplayFormats();

    const int m_nVolumeId;
    const SkinItems m_items;
    CPanelHost* m_pHost = nullptr;
    CCoordinateManager* m_pLayout = nullptr;
    CArtPlan* m_pPlan = nullptr;
    IDriveManager* m_pDriveManager = nullptr;
    std::string m_strInstallPath;
    std::string m_strSettingsPath;
    mutable std::mutex m_errorLock;
    std::string m_strError = "No Error";
    QImage m_background;
    std::uint8_t m_bReady = 0;

    std::unique_ptr<CKV263Decoder> m_pDecoder[kChannels];
    std::vector<std::uint8_t> m_decodeBuffer[kChannels];
    // The back-step rings of the shown channels, made by the first backward step.
    std::unique_ptr<CLeapBuffer> m_pLeapBuffer[kBackStepBuffers];
    std::unique_ptr<CDisplay> m_pDisplay;
    std::unique_ptr<CWaitDlg> m_pWaitDlg;
    std::unique_ptr<CPlayBackManager> m_pPlayBack;
    std::unique_ptr<CSearchDisplayThread> m_pDisplayThread;
    std::unique_ptr<CSoundManager> m_pSoundManager;
    std::unique_ptr<CSoundThread> m_pSoundThread;
    std::unique_ptr<CSoundBuffer> m_pSoundBuffer;
    platform::Event m_soundEvents[2] = {platform::Event(platform::ResetMode::Manual),
                                        platform::Event(platform::ResetMode::Manual)};
    QLabel* m_pLogo = nullptr;
};
