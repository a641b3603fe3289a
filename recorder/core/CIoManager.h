#pragma once
#include <cstdint>
#include <span>

#include "Channels.h"
#include "recorder/core/SettingsFile.h"

class CConfigManager;
class CDeviceLayer;
class CDisplayEngine;

// Sensors and alarms. Here it holds its settings and answers the engine's
// lifecycle calls; the sensor thread comes with the sensors.
//
// Keys, in save order: [DigitalIO] EventRecording uint32[16] (1 = the
// channel's sensor starts recording) 0; EventSound uint32[16] 0. Loading sets
// or clears each channel's sensor-recording request bit 0x08.
class CIoManager : public SettingsOwner<CIoManager> {
public:
    CIoManager();
    virtual ~CIoManager();

    bool Load(const platform::ProfileFile& file);
    static std::span<const SettingKey<CIoManager>> Keys();

    virtual bool Initialize(CDeviceLayer* device, CDisplayEngine* display, CConfigManager* config);

    std::uint32_t m_dwEventRecording[kChannelCount] = {};
    std::uint32_t m_dwEventSound[kChannelCount] = {};
};
