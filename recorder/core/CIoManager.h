#pragma once
#include <atomic>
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

    // The alarm sound of a motion or sensor event on the channel.
    bool GetEventSound(int channel) const { return IsValidChannel(channel) && m_dwEventSound[channel] != 0; }
    // The channel's motion alarm, switched by its encode thread.
    virtual void SetMotionAlarm(int channel, bool on);
    bool IsMotionAlarm(int channel) const { return IsValidChannel(channel) && m_bMotionAlarm[channel].load(); }

    std::uint32_t m_dwEventRecording[kChannelCount] = {};
    std::uint32_t m_dwEventSound[kChannelCount] = {};
    // Per channel: a sensor event asks for recording now (the sensor
    // thread's), read by the encode threads.
    std::atomic<bool> m_bSensorRecord[kChannelCount] = {};

protected:
    std::atomic<bool> m_bMotionAlarm[kChannelCount] = {};
};
