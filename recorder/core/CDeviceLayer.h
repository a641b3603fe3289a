#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Channels.h"
#include "platform/Profile.h"
#include "recorder/core/CSoundCapture.h"
#include "recorder/core/ISoundBlockSource.h"
#include "recorder/core/SettingsFile.h"

class CDvrDriver;
class CVeneerStub;
class CMurmur;
namespace platform {
class Event;
}

// The device layer: the recorder's one object in front of the capture board,
// the display (overlay) board, their colour, TV output, audio and digital
// inputs and outputs. Every failure leaves a text in the last-error text.
//
// Keys, in save order:
//   [Driver] Source uint8 (0 NTSC, 1 PAL) 0; Color 16 x {brightness, contrast,
//   hue, saturation, sharpness} int32, {0,255,0,255,0}; TVOUT Rotation int32 0;
//   TVOUT Channel uint8[16] 0; TVOUT Count uint8 1; TVOUT switchTime int32 3;
//   TVOUT Current Channel uint8 0;
//   [Audio] AudioInfo 16 x {rate, bits, channels, enabled uint32; input uint8;
//   3 padding}, 0; AudioVolume uint32[9] 0;
//   [DigitalIO] EnableDI, EnableDO uint32[16] 0; StatusDI, StatusDO uint16[16] 0;
//   TypeDI, TypeDO uint16 0;
//   [DISPLAY BOARD] EDGE, EDGE DETAIL int32 0; AGC uint32[16] 1; BT Color
//   int32[4] {0,120,0,120}; Gain Control uint32[16] (unchanged when missing);
//   MODE uint32[16] 40; SCH MD uint32[16] 0.
// It reads [Driver] Channel and Resolution too (written by CConfigManager).
class CDeviceLayer : public SettingsOwner<CDeviceLayer>, public ISoundBlockSource {
public:
#pragma pack(push, 1)
    struct COLOR_PARAM {
        std::int32_t brightness, contrast, hue, saturation, sharpness;
    };
    struct AUDIO_INFO {
        std::uint32_t rate, bits, channels, enabled;
        std::uint8_t input;
        std::uint8_t padding[3];
    };
#pragma pack(pop)
    static_assert(sizeof(COLOR_PARAM) == 20);
    static_assert(sizeof(AUDIO_INFO) == 20);

    // Audio inputs: 0..7 the board's, then the sound card.
    static constexpr int kAudioInputs = 9;
    static constexpr int kSoundCardVolume = 8;

    // The display board's presence is fixed for the object's life. A null
    // sound card is the machine's own (ALSA).
    explicit CDeviceLayer(bool displayBoard = false, std::unique_ptr<CSoundCapture> soundCard = nullptr);
    virtual ~CDeviceLayer();

    // Also reads [Driver] Channel and Resolution.
    bool Load(const platform::ProfileFile& file);
    static std::span<const SettingKey<CDeviceLayer>> Keys();

    // The engine's entry points: Open is Initialize (TRUE), Close is
    // Initialize (FALSE), StartCapture and StopCapture are Start and Stop.
    virtual bool Open();
    virtual void Close();
    // A copy: the capture, encode and live-sound threads may set it meanwhile.
    std::string GetLastErrorText() const;

    bool Initialize(bool open);
    bool OpenDevices();
    void CloseDevices();
    bool Start();
    void Stop();

    // Video.
    std::uint8_t GetBoardType() const { return m_byBoardType; }
    std::uint8_t GetChannelCount() const { return m_byChannelCount; }
    int GetMaxChannels() const { return m_byBoardType >= 1 && m_byBoardType <= 4 ? 16 : 1; }
    std::uint8_t GetVideoInputType() const { return m_bySource; }
    bool IsChannelEnabled(int channel) const { return IsChannelOn(channel); }
    bool SetChannelSettings(const std::uint32_t* enable, const std::uint8_t* resolution);
    bool GetChannelSettings(std::uint32_t* enable, std::uint8_t* resolution);
    bool SetVideoInput(std::uint8_t standard);
    bool GetVideoInput(std::uint8_t* standard, std::uint8_t* pixelFormat);
    bool ApplyCaptureParameter();
    bool ApplyChannels();
    bool ApplyColors();
    bool GetColor(int channel, int* brightness, int* contrast, int* hue, int* saturation, int* sharpness);
    bool SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness, bool store);
    bool ApplyColor(int channel);
    bool LockAndGetImage(int channel, std::uint8_t** frame, std::uint32_t* valid);
    bool UnlockImage(int channel);
    // Keeps a frame that LockAndGetImage handed out from being refilled after
    // its unlock, until ReleaseImage: the encode thread's hold on its frame.
    bool HoldImage(int channel, const std::uint8_t* frame);
    bool ReleaseImage(int channel, const std::uint8_t* frame);
    bool IsCapturing();

    // TV output.
    bool SetTvOutput(int channel, bool remember);
    bool SetTvOutChannels(const std::uint8_t* list, int count);
    bool GetTvOutChannels(std::uint8_t* list, int* count);
    void SetTvOutSwitchTime(int seconds) { m_nTvOutSwitchTime = seconds; }
    int GetTvOutSwitchTime() const { return m_nTvOutSwitchTime; }
    void SetTvOutRotation(bool on) { m_nTvOutRotation = on ? 1 : 0; }
    bool GetTvOutRotation() const { return m_nTvOutRotation != 0; }
    int GetTvOutChannel() const { return m_byTvOutCurrent; }
    int NextTvOutChannel();

    // Versions: "a.b Build cccc" + letter, or "Not installed".
    std::string GetCaptureLibraryVersion();
    std::string GetOverlayLibraryVersion();
    std::string GetAudioLibraryVersion();
    // The text of a library's version buffer.
    static std::string VersionText(const char* buffer);

    // Digital I/O and watchdog.
    bool IsIoBoardPresent() const { return m_bIoBoard; }
    bool SetEnableDI(int channel, std::uint32_t value);
    bool SetEnableDO(int channel, std::uint32_t value);
    bool SetStatusDI(int channel, std::uint16_t word);
    bool SetStatusDO(int channel, std::uint16_t word);
    std::uint32_t GetEnableDI(int channel);
    std::uint32_t GetEnableDO(int channel);
    std::uint16_t GetStatusDI(int channel);
    std::uint16_t GetStatusDO(int channel);
    bool SetIoType(std::uint16_t typeDI, std::uint16_t typeDO);
    void GetIoType(std::uint16_t* typeDI, std::uint16_t* typeDO) const;
    // TRUE with the word only when it differs from the previous call's.
    bool ReadSensors(std::uint16_t* word);
    bool WriteRelays(std::uint16_t word);
    bool EnableWatchDog(bool enable);

    // Display board.
    bool SetOverlayCaptureParameter();
    void SetOverlayPitch(int pitch) { m_nOverlayPitch = pitch; }
    bool WaitOverlayFrame(std::uint32_t* index);
    int LockOverlayFrame(std::uint8_t** frame);
    bool UpdateMotionStatus();
    bool SetBtColor(int brightness, int contrast, int hue, int chroma, bool store);
    bool ApplyBtColor();
    bool GetColorControl(int channel, int* mode, int* second, int* gain);
    bool SetColorControl(int channel, int mode, int second, int gain, int autoGain);
    bool SetGainControl(int channel, int gain, bool store, int autoGain);
    int GetGainControl(int channel);
    bool SetAutoGain(int mode, int channel);
    bool ApplyGainControl(int channel);
    bool SetEdge(int edge, int detail);
    bool SetBoardBorder();
    bool ResetDisplayBoard();
    bool SetupMotionDetection(const std::int32_t (&cells)[12][16], int channel, int mode, std::uint8_t flags, int level);
    bool SetSplitMode(int splitIndex, int page);
    bool SetScreen(int splitIndex, int page) { return SetSplitMode(splitIndex, page); }

    // Audio: the board's inputs through the audio library, and the sound card
    // as the input numbered after them. Channels 0..15.
    bool ApplyAudioParameters();
    bool SetAudioInfo(const AUDIO_INFO* records);
    bool GetAudioInfo(AUDIO_INFO* records);
    // One channel's record, read whole under the lock its writers hold.
    AUDIO_INFO AudioRecord(int channel) const;
    int GetAudioChannelCount() const { return static_cast<int>(m_dwAudioCount); }
    bool IsSoundCardReady() const { return m_nSoundCardInput != -1; }
    // Index 0..7 the board's inputs, 8 the sound card (only stored); value 0..15.
    bool SetAudioVolume(int index, std::uint32_t value);
    std::uint32_t GetAudioVolume(int index);
    // The channel's newest block for its encode thread (record enabled = 1):
    // the audio library's signed samples or the sound card's block.
    bool LockAndGetSoundForRecording(int channel, std::uint8_t** block, std::uint32_t* length);
    void UnlockSoundForRecording(int channel);
    // The channel's newest board block for the live monitor (the sound card
    // gives none), as the audio library hands it.
    bool LockAndGetSound(int channel, std::uint8_t** block, std::uint32_t* length);
    void UnlockSound(int channel) override;
    // The live monitor's feed (ISoundBlockSource): the same block with its
    // signed samples turned into the output's unsigned ones.
    bool LockAndGetSound(int channel, const std::uint8_t** data, std::size_t* length) override;
    CMurmur* AudioBoard() const { return m_pAudio.get(); }
    CSoundCapture* SoundCard() const { return m_pSoundCard.get(); }

    CDvrDriver* CaptureBoard() const { return m_pDriver.get(); }
    CVeneerStub* OverlayBoard() const { return m_pOverlay.get(); }
    // With a display board: board mode, colour control, gain and border.
    virtual void ApplyBoardSettings();
    virtual void SetTvOutput(int channel) { SetTvOutput(channel, true); }
    virtual void StartCapture();
    virtual void StopCapture();
    virtual void PulseWatchDog();
    // Programs the display board's motion detection of a channel: its cells
    // (12 rows x 16 columns), regions on, the scheduled or configured switch
    // and the sensitivity level.
    virtual void ProgramBoardMotion(int channel, const std::int32_t (&cells)[12][16], std::uint32_t regionsOn,
                                    std::uint32_t motionOn, std::uint32_t sensitivity);
    // The display board's motion detection of a channel (its scheduled switch).
    virtual void SetScheduleMotion(std::uint32_t on, int channel);

    bool IsChannelOn(int channel) const;
    std::uint8_t GetResolution(int channel) const;

    std::uint32_t m_dwChannel[kChannelCount];
    std::uint8_t m_byResolution[kChannelCount];

    std::uint8_t m_bySource = 0;
    COLOR_PARAM m_Color[kChannelCount];
    std::int32_t m_nTvOutRotation = 0;
    std::uint8_t m_byTvOutChannel[kChannelCount] = {};
    std::uint8_t m_byTvOutCount = 1;
    std::int32_t m_nTvOutSwitchTime = 3;
    std::uint8_t m_byTvOutCurrent = 0;
    // The page writes it while the encode threads read a channel's record.
    AUDIO_INFO m_AudioInfo[kChannelCount] = {};
    mutable std::mutex m_audioInfoMutex;
    std::uint32_t m_dwAudioVolume[9] = {};
    std::uint32_t m_dwEnableDI[kChannelCount] = {};
    std::uint32_t m_dwEnableDO[kChannelCount] = {};
    std::uint16_t m_wStatusDI[kChannelCount] = {};
    std::uint16_t m_wStatusDO[kChannelCount] = {};
    std::uint16_t m_wTypeDI = 0;
    std::uint16_t m_wTypeDO = 0;
    std::int32_t m_nEdge = 0;
    std::int32_t m_nEdgeDetail = 0;
    std::uint32_t m_dwAgc[kChannelCount];
    std::int32_t m_nBtColor[4] = {0, 120, 0, 120};
    std::uint32_t m_dwGainControl[kChannelCount] = {};
    std::uint32_t m_dwBoardMode[kChannelCount];
    std::uint32_t m_dwSchMd[kChannelCount] = {};

    // What the engine's calls left, read by the window side and tests.
    std::atomic<bool> m_bCaptureRunning{false};
    std::atomic<int> m_nWatchDogPulses{0};
    std::atomic<std::uint32_t> m_nScheduleMotion[kChannelCount] = {};

protected:
    bool Fail(const char* text);
    void SetLastError(std::string text);
    // The board's copy of the picture values: brightness + offset, contrast / 4, hue, saturation / 4.
    struct BOARD_COLOR {
        int brightness, contrast, hue, saturation;
    };
    static BOARD_COLOR BoardColor(const COLOR_PARAM& color, int offset);
    void ProgramMotion(int channel);
    void ShowMotionColours();
    // Every record's fixed format, the inputs' depth and rate, and with the
    // audio board open its volumes and parameters.
    void ProgramAudio();

    mutable std::mutex m_textMutex;
    std::string m_lastError = "No Error";
    const bool m_bDisplayBoard;
    std::unique_ptr<CVeneerStub> m_pOverlay;
    std::unique_ptr<CDvrDriver> m_pDriver;
    // Read by the display thread (WaitOverlayFrame) while the window's
    // thread opens, starts and stops the board.
    std::atomic<bool> m_bOverlayOpen{false};
    std::atomic<bool> m_bOverlayStarted{false};
    bool m_bVideoOpen = false;
    std::unique_ptr<CMurmur> m_pAudio;
    std::unique_ptr<CSoundCapture> m_pSoundCard;
    bool m_bAudioOpen = false;
    bool m_bAudioStarted = false;
    bool m_bSoundCardOpen = false;
    bool m_bSoundCardStarted = false;
    int m_nSoundCardInput = -1;
    unsigned long m_dwAudioCount = 0;
    int m_nSampleDepth[kAudioInputs] = {};
    int m_nRateCode[kAudioInputs] = {};
    unsigned long m_dwActualRate[kAudioInputs] = {};
    // The input each channel's lock took, so that the unlock releases that
    // one even when the channel's record changed in between (-1: none).
    int m_nRecordingInput[kChannelCount];
    int m_nLiveInput[kChannelCount];
    std::vector<std::uint8_t> m_liveBlock; // the live feed's unsigned copy
    bool m_bIoBoard = false;
    int m_nChips = 0;
    std::uint8_t m_byBoardType = 255;
    std::uint8_t m_byChannelCount = 0;
    std::atomic<platform::Event*> m_pCaptureEvent{nullptr};
    std::atomic<const std::atomic<std::uint32_t>*> m_pFrameIndex{nullptr};
    int m_nOverlayPitch = 0;
    BOARD_COLOR m_BoardColor[kChannelCount] = {};
    struct MOTION_SETUP {
        int mode = 0;
        std::uint8_t flags = 0;
        int level = 0;
        std::uint32_t applied = 0;
    };
    MOTION_SETUP m_Motion[kChannelCount];
    // Each channel's own window, so that the schedule programs the right one.
    std::uint16_t m_wMotionWindow[kChannelCount][12] = {};
    std::uint16_t m_wLastSensor = 0;
    int m_nTvOutIndex = 0;
};
