#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "Channels.h"
#include "platform/Profile.h"
#include "recorder/core/SettingsFile.h"

// The device layer: the capture boards, their colour, TV output, audio and
// digital inputs and outputs. Here it holds its settings and answers the
// engine's lifecycle calls; the board work comes with the boards.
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
class CDeviceLayer : public SettingsOwner<CDeviceLayer> {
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

    CDeviceLayer();
    virtual ~CDeviceLayer();

    // Also reads [Driver] Channel and Resolution.
    bool Load(const platform::ProfileFile& file);
    static std::span<const SettingKey<CDeviceLayer>> Keys();

    // Opens the boards; FALSE with the error text on failure.
    virtual bool Open();
    virtual void Close();
    const std::string& GetLastErrorText() const { return m_lastError; }
    // With a display board: board mode, colour control, gain and border.
    virtual void ApplyBoardSettings();
    virtual void SetTvOutput(int channel);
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
    AUDIO_INFO m_AudioInfo[kChannelCount] = {};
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
    std::string m_lastError = "No Error";
    bool m_bOpen = false;
};
