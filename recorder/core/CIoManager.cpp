#include "recorder/core/CIoManager.h"

#include <array>

#include "recorder/core/CRecordModeTable.h"

std::span<const SettingKey<CIoManager>> CIoManager::Keys()
{
    static const SettingKey<CIoManager> keys[] = {
        ZeroKey<&CIoManager::m_dwEventRecording>("DigitalIO", "EventRecording"),
        ZeroKey<&CIoManager::m_dwEventSound>("DigitalIO", "EventSound"),
    };
    return keys;
}

CIoManager::CIoManager() = default;
CIoManager::~CIoManager() = default;

bool CIoManager::Load(const platform::ProfileFile& file)
{
    SettingsOwner::Load(file);
    CRecordModeTable* table = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_dwEventRecording[channel] == 1)
            table->SetBits(channel, kReqSensor);
        else
            table->ClearBits(channel, kReqSensor);
    }
    return true;
}

void CIoManager::SetMotionAlarm(int channel, bool on)
{
    if (IsValidChannel(channel))
        m_bMotionAlarm[channel] = on;
}

bool CIoManager::Initialize(CDeviceLayer*, CDisplayEngine*, CConfigManager*)
{
    return true;
}
