#pragma once
#include <array>
#include <cstdint>

#include "Channels.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/setup/CConfigPage.h"

class CCaptureEngine;
class CConfigManager;
class CDisplayEngine;
class CNetManager;

// The "General" page (tab 0, template 227): start and exit options, the
// audio inputs and their levels, the video standard, the cameras in use and
// their capture resolutions, and the technical support text. Its Apply
// stops capture, applies everything, re-initialises the devices when the
// standard, the cameras or a resolution changed, and starts capture again.
class CConfigGeneralPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 227;
    static constexpr int kIdAutoStart = 1367;
    static constexpr int kIdMaxWindow = 1094;
    static constexpr int kIdResMode = 1334;
    static constexpr int kIdExitMethod = 1376;
    static constexpr int kIdVideoSource = 1060;
    static constexpr int kIdSelectAll = 1093;
    static constexpr int kIdApplyAll = 1244;
    static constexpr int kIdDisableAll = 1245;
    static constexpr int kIdTechList = 1284;
    static constexpr int kIdSoundCardSlider = 1486;
    static constexpr int kIdSoundCardValue = 1506;
    static constexpr int kPageTimer = 2;
    // Per channel.
    static constexpr std::array<int, kChannelCount> kUseCamera = {573, 575, 577, 579, 580, 582, 584, 586,
                                                                 589, 590, 591, 592, 593, 594, 595, 596};
    static constexpr std::array<int, kChannelCount> kResolution = {1076, 1077, 1092, 1079, 1080, 1081, 1082, 1083,
                                                                  1084, 1085, 1086, 1087, 1088, 1089, 1090, 1091};
    static constexpr std::array<int, kChannelCount> kAudio = {1078, 1095, 1096, 1097, 1098, 1099, 1100, 1101,
                                                             1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109};
    // Level sliders of audio devices 1 to 8 and their numbers.
    static constexpr int kFirstGainSlider = 1478;
    static constexpr int kFirstGainValue = 1498;

    CConfigGeneralPage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;
    bool UpdateData(bool save) override;

    // The working copy (for the tests as well).
    std::uint8_t m_byVideoInput = 0;
    std::uint32_t m_dwUseChannel[kChannelCount] = {};
    std::uint8_t m_byResolution[kChannelCount] = {};
    CDeviceLayer::AUDIO_INFO m_AudioInfo[kChannelCount] = {};
    std::uint32_t m_dwVolume[CDeviceLayer::kAudioInputs] = {};
    int m_nMaxWindow = 0;
    int m_nResMode = 0;
    int m_nAutoStart = 0;
    int m_nExitMode = 0;
    bool m_bApplyAll = false;
    int m_nLastFocused = -1;
    int m_nAudioDevices = 0;
    bool m_bSoundCard = false;
    // Channels whose resolution the last Apply changed.
    bool m_bChanged[kChannelCount] = {};

protected:
    ui::DialogTemplate Template() const override;

private:
    void LoadSupportText();
    void FillResolutionCombos();
    void FillAudioCombos();
    void EnableResolutionCombos(bool enable);
    void OnUseCamera(int channel);
    void OnSelectAll();
    void OnVideoSource();
    void OnResolution(int channel);
    void OnApplyAll();
    void OnAudio(int channel);
    void OnDisableAll();
    void OnLevel(int id, int position);
    void OnPageTimer(int id);
    // Channels above the high-resolution limit go back to 320 x 240, in
    // channel order after the first limit-many.
    void EnforceLimit();
    void SetResolutionItem(int channel);

    CDeviceLayer* m_pDeviceLayer = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    CCaptureEngine* m_pCapture = nullptr;
    CNetManager* m_pNetManager = nullptr;
    CConfigManager* m_pConfig = nullptr;
};
