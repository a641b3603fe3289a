#include "recorder/core/CDeviceLayer.h"

#include <algorithm>
#include <array>

#include "recorder/core/CConfigManager.h"

using Key = SettingKey<CDeviceLayer>;

std::span<const SettingKey<CDeviceLayer>> CDeviceLayer::Keys()
{
    static const Key keys[] = {
        {"Driver", "Source", FieldBytes<&CDeviceLayer::m_bySource>, ZeroField<&CDeviceLayer::m_bySource>,
         [](CDeviceLayer& d) { return d.m_bySource <= 1; }},
        {"Driver", "Color", FieldBytes<&CDeviceLayer::m_Color>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_Color), std::end(d.m_Color), COLOR_PARAM{0, 255, 0, 255, 0}); }},
        ZeroKey<&CDeviceLayer::m_nTvOutRotation>("Driver", "TVOUT Rotation"),
        {"Driver", "TVOUT Channel", FieldBytes<&CDeviceLayer::m_byTvOutChannel>,
         ZeroField<&CDeviceLayer::m_byTvOutChannel>,
         [](CDeviceLayer& d) { return AllInRange<std::uint8_t>(d.m_byTvOutChannel, 0, kChannelCount - 1); }},
        {"Driver", "TVOUT Count", FieldBytes<&CDeviceLayer::m_byTvOutCount>,
         [](CDeviceLayer& d) { d.m_byTvOutCount = 1; },
         [](CDeviceLayer& d) { return d.m_byTvOutCount <= kChannelCount; }},
        {"Driver", "TVOUT switchTime", FieldBytes<&CDeviceLayer::m_nTvOutSwitchTime>,
         [](CDeviceLayer& d) { d.m_nTvOutSwitchTime = 3; }},
        {"Driver", "TVOUT Current Channel", FieldBytes<&CDeviceLayer::m_byTvOutCurrent>,
         ZeroField<&CDeviceLayer::m_byTvOutCurrent>,
         [](CDeviceLayer& d) { return d.m_byTvOutCurrent < kChannelCount; }},
        ZeroKey<&CDeviceLayer::m_AudioInfo>("Audio", "AudioInfo"),
        ZeroKey<&CDeviceLayer::m_dwAudioVolume>("Audio", "AudioVolume"),
        ZeroKey<&CDeviceLayer::m_dwEnableDI>("DigitalIO", "EnableDI"),
        ZeroKey<&CDeviceLayer::m_dwEnableDO>("DigitalIO", "EnableDO"),
        ZeroKey<&CDeviceLayer::m_wStatusDI>("DigitalIO", "StatusDI"),
        ZeroKey<&CDeviceLayer::m_wStatusDO>("DigitalIO", "StatusDO"),
        ZeroKey<&CDeviceLayer::m_wTypeDI>("DigitalIO", "TypeDI"),
        ZeroKey<&CDeviceLayer::m_wTypeDO>("DigitalIO", "TypeDO"),
        ZeroKey<&CDeviceLayer::m_nEdge>("DISPLAY BOARD", "EDGE"),
        ZeroKey<&CDeviceLayer::m_nEdgeDetail>("DISPLAY BOARD", "EDGE DETAIL"),
        {"DISPLAY BOARD", "AGC", FieldBytes<&CDeviceLayer::m_dwAgc>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_dwAgc), std::end(d.m_dwAgc), 1u); }},
        {"DISPLAY BOARD", "BT Color", FieldBytes<&CDeviceLayer::m_nBtColor>,
         [](CDeviceLayer& d) {
             const std::int32_t defaults[4] = {0, 120, 0, 120};
             std::copy(std::begin(defaults), std::end(defaults), d.m_nBtColor);
         }},
        // Read from the display board when one is present (with the boards).
        {"DISPLAY BOARD", "Gain Control", FieldBytes<&CDeviceLayer::m_dwGainControl>, nullptr},
        {"DISPLAY BOARD", "MODE", FieldBytes<&CDeviceLayer::m_dwBoardMode>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_dwBoardMode), std::end(d.m_dwBoardMode), 40u); }},
        ZeroKey<&CDeviceLayer::m_dwSchMd>("DISPLAY BOARD", "SCH MD"),
    };
    return keys;
}

CDeviceLayer::CDeviceLayer()
{
    ResetSettings();
    std::fill(std::begin(m_dwChannel), std::end(m_dwChannel), 0u);
    m_dwChannel[0] = 1;
    std::fill(std::begin(m_byResolution), std::end(m_byResolution), 2);
}

CDeviceLayer::~CDeviceLayer()
{
    Close();
}

bool CDeviceLayer::Load(const platform::ProfileFile& file)
{
    CConfigManager::ReadChannelKeys(file, m_dwChannel, m_byResolution);
    return SettingsOwner::Load(file);
}

bool CDeviceLayer::Open()
{
    m_bOpen = true;
    return true;
}

void CDeviceLayer::Close()
{
    m_bCaptureRunning = false;
    m_bOpen = false;
}

void CDeviceLayer::ApplyBoardSettings() {}

void CDeviceLayer::SetTvOutput(int channel)
{
    if (IsValidChannel(channel))
        m_byTvOutCurrent = static_cast<std::uint8_t>(channel);
}

void CDeviceLayer::StartCapture()
{
    m_bCaptureRunning = true;
}

void CDeviceLayer::StopCapture()
{
    m_bCaptureRunning = false;
}

void CDeviceLayer::PulseWatchDog()
{
    ++m_nWatchDogPulses;
}

void CDeviceLayer::ProgramBoardMotion(int, const std::int32_t (&)[12][16], std::uint32_t, std::uint32_t,
                                      std::uint32_t)
{
}

void CDeviceLayer::SetScheduleMotion(std::uint32_t on, int channel)
{
    if (IsValidChannel(channel))
        m_nScheduleMotion[channel] = on;
}

bool CDeviceLayer::IsChannelOn(int channel) const
{
    return IsValidChannel(channel) && m_dwChannel[channel] == 1;
}

std::uint8_t CDeviceLayer::GetResolution(int channel) const
{
    return IsValidChannel(channel) ? m_byResolution[channel] : 2;
}
