#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "Channels.h"
#include "TimeRecords.h"
#include "WmPattern.h"
#include "devices/ptz/ReceiverInfo.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/ChildProgram.h"
#include "recorder/core/EngineHost.h"
#include "recorder/core/SettingsFile.h"

namespace platform {
class Event;
}
class CCaptureEngine;
class CConfigManager;
class CControlPTZ;
class CDeviceLayer;
class CIoManager;
class CJpegEncoder;
class CKV263Encoder;
class CLoadController;
class CMasterORBManager;
class CMixer;
class CNetManager;
class CRealTimeSoundThread;
class CSMTPConnector;
class CScenarioThread;
class CScheduler;
class CUserManager;
class EngineFactory;

// What the window side hands the engine: its timers (required), its controls
// and the main dialog, the splash and the shutdown progress, the texts, and
// the factory of the engine objects. Null members other than the timers are
// left out (a null factory makes the real objects; null texts are English).
struct EngineHost {
    IEngineTimers* timers = nullptr;
    IEngineWindow* window = nullptr;
    ISplashSink* splash = nullptr;
    IShutdownProgress* progress = nullptr;
    const IEngineTexts* texts = nullptr;
    EngineFactory* factory = nullptr;
    IRecordingWindow* recording = nullptr;
    IAlarmSounds* sounds = nullptr;
};

// The surveillance window's engine half: it creates every engine object in a
// fixed order, loads the settings, starts the threads, owns everything until
// its own teardown, runs the 500 ms clock tick (labels, storage-error reboot,
// timed reboot, user counters, recording budget), maps the weekly schedule
// onto the recording requests and turns the exit and storage failures into an
// orderly stop. The getters hand objects out without ownership.
//
// The window's own settings keys, in save order:
//   [WaterMark] Water Mark Insert uint8 1; Use UserDefine Mark int32 0;
//   Water Mark Data WmMask (built-in pattern);
//   [Store] Overwrite int32 1; Overwrite size double (GB, at least 1.0) 1.0;
//   Compress Quality int32[16] (3, 4, 6, 11, 14) 6; Store FPS int32[16] 30;
//   [store] Record Dir char[33] "C"; Drive Count uint8 1; Use Sound int32 1;
//   [RECEIVER] RECEIVER TYPE {int32 row 0..55, int32 port 1..5} {0, 5};
//   SwapVertical, SwapHorizontal int32 0;
//   [Display] Switching Time int32 (ms) 3000;
//   [RECORD] RECORD MODE uint8[16] 0;
//   [Information] System Version, Video Version, OS Type, CPU Type, Ram Usage
//   char[255] (written, never read);
//   [System] Auto Reboot int32 0; Auto RebootTime int32 (0..23) 3;
//   [Preset] Scenario 16 x {uint8 preset[30], dwell[30]} 0; Pause, ScearioRun,
//   Reverse uint32[16] 0.
// The load also reads [System] ResMode (written by the General page alone).
class CVornManager {
public:
    static constexpr int kTimerTvOut = 8;
    static constexpr int kTimerNetwork = 0x10;
    static constexpr int kTimerMail = 0x300;
    static constexpr int kWindowTimers[] = {2, 4, kTimerTvOut, kTimerNetwork, kTimerMail};

    // Sets the defaults, copies the built-in watermark pattern and creates the
    // folders (install, Config, Logo, log, Images, tmp and ORBDATA on drive C).
    explicit CVornManager(EngineHost host);
    virtual ~CVornManager();
    CVornManager(const CVornManager&) = delete;
    CVornManager& operator=(const CVornManager&) = delete;

    // TRUE: builds and starts the engine; FALSE with the last error set when a
    // step fails. FALSE: stops and deletes what exists, in its order; TRUE.
    bool Initialize(bool on);

    bool LoadConfig(const std::string& path);
    bool SaveConfig(const std::string& path);
    // The window's own keys over a file in memory.
    static std::span<const SettingKey<CVornManager>> Keys();

    // The schedule thread's callbacks; both return 1.
    int OnClockTick(const SYSTEMTIME& now);
    int OnScheduleChannel(int channel, std::uint8_t cell, bool scheduleEnabled);
    // An orderly stop followed by a reboot; only the first request acts.
    void RequestReboot();
    // The window initialisation's recording start: each channel's requested
    // rate (its Store FPS when the device layer reports it on), the budget
    // and the allocator's timer; then the capture board; initialised.
    void StartRecording();
    // The recording frame budget from the settings: every channel requests its
    // Store FPS when the device layer reports it on, else 0; then the
    // allocation. `second`: kKeep leaves the running second, kNew begins a new
    // one (the reset timer runs on), kStart starts the allocator on the
    // window's timers. The one filler of the budget: the recording start and
    // the pages' Apply call it.
    enum class BudgetSecond { kKeep, kNew, kStart };
    void FillFrameBudget(BudgetSecond second);
    // The stop half of the exit command (after the right and the question).
    void StopForExit();
    // The recording budget after a load step: overloaded (-1) it drops by 40,
    // or is halved below 100; a positive step raises it up to 480.
    static int NextBudget(int budget, int step);
    // The main dialog's answer to a storage failure ("MMF Message"): false
    // (and nothing done) while an earlier one waits for the clock tick.
    bool SignalStorageError();

    // Whether a channel has a tour thread (StartTour, StopTour).
    bool IsScenarioRunning(int channel) const;
    // The window's mail timer (768) re-armed at the mail connector's interval.
    void RestartMailTimer();
    // The window's TV-out rotation timer (8) at the device layer's switch
    // time, or killed.
    void SetTvOutTimer(bool on);

    // A right of the logged-in user; a refusal with `showMessage` shows
    // "Access denied." through the message sink.
    bool CheckUserRight(int kind, bool showMessage, int channel);
    // The registry stand-in's "DisplayBoard" (machine hive) reads 1.
    static bool ReadDisplayBoardFlag();
    // The process-wide flag, read at the start of Initialize (TRUE).
    static bool IsDisplayBoard();

    CKV263Encoder* GetEncoder(int channel) const;
    CConfigManager* GetConfigManager() const { return m_pConfigManager.get(); }
    CDeviceLayer* GetDeviceLayer() const { return m_pDeviceLayer.get(); }
    CIoManager* GetIoManager() const { return m_pIoManager.get(); }
    CDisplayEngine* GetDisplayEngine() const { return m_pDisplayEngine.get(); }
    CControlPTZ* GetControlPTZ() const { return m_pControlPTZ.get(); }
    CNetManager* GetNetManager() const { return m_pNetManager.get(); }
    CMasterORBManager* GetStorageManager() const { return m_pStorageManager.get(); }
    CCaptureEngine* GetCaptureEngine() const { return m_pCaptureEngine.get(); }
    CScheduler* GetScheduler() const { return m_pScheduler.get(); }
    CUserManager* GetUserManager() const { return m_pUserManager.get(); }
    CRealTimeSoundThread* GetRealTimeSoundThread() const { return m_pRealTimeSound.get(); }
    CSMTPConnector* GetSMTPConnector() const { return m_pSMTPConnector.get(); }
    // The sound card's microphone as heard through the speakers.
    CMixer* GetMicMute() const { return m_pMicMute.get(); }
    CMixer* GetMicVolume() const { return m_pMicVolume.get(); }
    // A channel's camera tour: StartTour makes its thread (attached to the
    // channel's tour fields) and starts it, false when the thread cannot be
    // made; StopTour ends it at its next wait and deletes it.
    bool StartTour(int channel);
    void StopTour(int channel);
    CScenarioThread* GetScenarioThread(int channel) const
    {
        return channel >= 0 && channel < kChannelCount ? m_pScenario[channel].get() : nullptr;
    }
    bool IsInitialized() const { return m_bInitialized; }
    void SetInitialized(bool initialized) { m_bInitialized = initialized; }
    std::string GetLastErrorText() const;
    bool IsExiting() const { return m_bExiting.load(); }
    const std::string& GetSettingsPath() const { return m_strConfigPath; }
    int GetRecordingBudget() const { return m_nTotalFrame.load(); }
    // The window's recording lamps and sounds (null when the host has none).
    IRecordingWindow* GetRecordingWindow() const { return m_host.recording; }
    IAlarmSounds* GetAlarmSounds() const { return m_host.sounds; }

    // Folders and files.
    std::string m_strInstallPath;
    std::string m_strConfigPath;
    std::string m_strSupportPath;
    std::string m_strImagePath;
    std::string m_strTempPath;

    // Settings the window owns (see the table above).
    std::int32_t m_nResMode = 0;
    std::int32_t m_nSwitchingTime = 3000;
    std::uint8_t m_byWaterMarkInsert = 1;
    std::int32_t m_nUseUserDefineMark = 0;
    WmMask m_WmMask;
    WmMask m_DefaultWmMask;
    std::int32_t m_nOverwrite = 1;
    double m_dOverwriteSize = 1.0;
    // Written by the window thread (the Store page), read by the encode
    // threads at every picture.
    std::atomic<std::int32_t> m_nCompressQuality[kChannelCount];
    std::int32_t m_nQualityLevel[kChannelCount];
    std::int32_t m_nStoreFps[kChannelCount];
    char m_szRecordDir[33] = "C";
    std::uint8_t m_byDriveCount = 1;
    std::int32_t m_nUseSound = 1;
    tagRECEIVERTYPE m_ReceiverType{0, 1};
    std::int32_t m_nSwapVertical = 0;
    std::int32_t m_nSwapHorizontal = 0;
    std::uint8_t m_byRecordMode[kChannelCount] = {};
    char m_szInformation[5][255] = {};
    std::int32_t m_nAutoReboot = 0;
    std::int32_t m_nRebootTime = 3;
    // The log analyser the Maintenance page started last.
    ChildProgram m_annalist;
#pragma pack(push, 1)
    struct SCENARIO {
        std::uint8_t preset[30];
        std::uint8_t dwell[30];
    };
#pragma pack(pop)
    SCENARIO m_Scenario[kChannelCount] = {};
    std::uint32_t m_dwPause[kChannelCount] = {};
    std::uint32_t m_dwScenarioRun[kChannelCount] = {};
    std::uint32_t m_dwReverse[kChannelCount] = {};

    // Per channel: capture size (from the resolution code) and manual recording.
    int m_nWidth[kChannelCount];
    int m_nHeight[kChannelCount];
    std::atomic<bool> m_bManualRecord[kChannelCount] = {};
    // Set by the encode threads while the store drives are full or a
    // channel's record file cannot be made; the channels without a file
    // (bit n for channel n), so that the failure shows until the last of
    // them records again.
    std::atomic<bool> m_bStorageFailure{false};
    std::atomic<std::uint32_t> m_dwArchiveFailedChannels{0};
    // Per channel: the motion detection asked for recording at the last
    // recorded or analysed picture (read by the mail notification).
    std::atomic<std::uint8_t> m_byMotionFlag[kChannelCount] = {};
    // Display-board copies.
    std::int32_t m_nBoardCells[kChannelCount][kBoardCellRows][kBoardCellColumns] = {};
    std::uint32_t m_dwBoardSchMd[kChannelCount] = {};

private:
    bool Fail(const std::string& text);
    void SetLastError(const std::string& text);
    void Note(std::string_view step);
    void Splash(std::string_view text);
    void Progress(int percent);
    std::string Text(int id) const;
    bool CreateObjects();
    bool StartObjects();
    void Teardown();
    void CheckConfigVersion();
    void ReportDamagedSettings(const SettingsDamage& damage);
    bool LoadOwn(const platform::ProfileFile& file);
    void ApplyWatermark();
    void ApplyRecordMode();
    bool SaveOwn(platform::ProfileFile& file);
    void ApplyBudgetStep(int step);

    EngineHost m_host;
    std::unique_ptr<EngineFactory> m_ownFactory;
    std::unique_ptr<IAlarmSounds> m_ownSounds;
    EngineFactory* m_factory;
    EnglishEngineTexts m_englishTexts;

    std::atomic<bool> m_bInitialized{false};
    mutable std::mutex m_errorLock;
    std::string m_strLastError = "No Error";
    std::atomic<int> m_nTotalFrame{480};
    std::atomic<bool> m_bExiting{false};
    std::atomic<bool> m_bStorageErrorHandled{false};

    std::shared_ptr<platform::Event> m_pErrorEvent;
    std::shared_ptr<platform::Event> m_pWmEvent[kChannelCount];
    std::shared_ptr<platform::Event> m_pCapEvent[kChannelCount];

    std::unique_ptr<CLoadController> m_pLoadController;
    std::unique_ptr<CKV263Encoder> m_pEncoder[kChannelCount];
    std::unique_ptr<CConfigManager> m_pConfigManager;
    std::unique_ptr<CDeviceLayer> m_pDeviceLayer;
    std::unique_ptr<CIoManager> m_pIoManager;
    std::unique_ptr<CDisplayEngine> m_pDisplayEngine;
    std::unique_ptr<CControlPTZ> m_pControlPTZ;
    std::unique_ptr<CNetManager> m_pNetManager;
    std::unique_ptr<CMasterORBManager> m_pStorageManager;
    std::unique_ptr<CCaptureEngine> m_pCaptureEngine;
    std::unique_ptr<CScheduler> m_pScheduler;
    std::unique_ptr<CJpegEncoder> m_pJpegEncoder;
    std::unique_ptr<CUserManager> m_pUserManager;
    std::unique_ptr<CRealTimeSoundThread> m_pRealTimeSound;
    std::unique_ptr<CMixer> m_pMicMute;
    std::unique_ptr<CMixer> m_pMicVolume;
    std::unique_ptr<CSMTPConnector> m_pSMTPConnector;
    std::unique_ptr<CScenarioThread> m_pScenario[kChannelCount];
};
