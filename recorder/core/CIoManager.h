#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "Channels.h"
#include "platform/Event.h"
#include "recorder/core/SettingsFile.h"

class CConfigManager;
class CDeviceLayer;
class CDisplayEngine;
class IAlarmSounds;

// Sensors and alarms. A polling thread turns the board's sensor word into
// per-channel sensor events, each held for the channel's hold time (the
// display engine's "Rec Time") after its last input, and writes the relay
// word on every pass: the relay outputs (StatusDO) of every channel with a
// sensor event and of every channel whose motion alarm is on and whose sensor
// input is enabled. A second thread plays the sensor alarm sound (the user's
// file when the general settings choose it, else WAVE 474) again and again
// while any channel asks for it.
//
// Keys, in save order: [DigitalIO] EventRecording uint32[16] (1 = the
// channel's sensor starts recording) 0; EventSound uint32[16] 0. Loading sets
// or clears each channel's sensor-recording request bit 0x08.
class CIoManager : public SettingsOwner<CIoManager> {
public:
    // Called on the polling thread for each sensor event of a channel; it
    // must hand the work on (the mail thread) and return at once.
    using SensorMailHandler = std::function<void(int channel)>;

    CIoManager();
    virtual ~CIoManager();
    CIoManager(const CIoManager&) = delete;
    CIoManager& operator=(const CIoManager&) = delete;

    bool Load(const platform::ProfileFile& file);
    static std::span<const SettingKey<CIoManager>> Keys();

    // The engine's start: Start (TRUE) with these objects.
    virtual bool Initialize(CDeviceLayer* device, CDisplayEngine* display, CConfigManager* config);
    // On: the device layer and the display engine must be given ("Wrong
    // driver or display pointer." and false otherwise); running threads stop
    // first, then both threads start. Off: stops both threads and forgets the
    // objects. The settings object may be null (then WAVE 474 always).
    bool Start(bool on, CDeviceLayer* device, CDisplayEngine* display, CConfigManager* config);
    bool IsRunning() const { return m_sensorThread.joinable(); }

    // Set before Start; null plays no alarm sound, sends no sensor mail.
    void SetAlarmSounds(IAlarmSounds* sounds) { m_pSounds = sounds; }
    void SetSensorMailHandler(SensorMailHandler handler) { m_onSensorMail = std::move(handler); }

    void SetEventRecording(int channel, std::uint32_t value);
    void SetEventSound(int channel, std::uint32_t value);
    std::uint32_t GetEventRecording(int channel) const;
    // The alarm sound of a motion or sensor event on the channel.
    bool GetEventSound(int channel) const;
    bool IsSensorRecording(int channel) const { return IsValidChannel(channel) && m_bSensorRecord[channel].load(); }
    bool IsSensorAlarm(int channel) const { return IsValidChannel(channel) && m_bSensorAlarm[channel].load(); }
    // The channel's motion alarm, switched by its encode thread.
    virtual void SetMotionAlarm(int channel, bool on);
    bool IsMotionAlarm(int channel) const { return IsValidChannel(channel) && m_bMotionAlarm[channel].load(); }
    // Bit `channel` of the alarm-sound mask.
    void SetSoundBit(int channel, bool on);
    std::uint16_t GetSoundMask() const { return m_wSoundMask.load(); }
    // False while the alarm sound plays.
    bool IsSoundIdle() const { return m_bSoundIdle.load(); }
    std::string GetLastErrorText() const;

    std::uint32_t m_dwEventRecording[kChannelCount] = {};
    std::uint32_t m_dwEventSound[kChannelCount] = {};
    // Per channel: a sensor event asks for recording now (the sensor
    // thread's), read by the encode threads.
    std::atomic<bool> m_bSensorRecord[kChannelCount] = {};

protected:
    std::atomic<bool> m_bMotionAlarm[kChannelCount] = {};

private:
    void Stop();
    void SensorLoop();
    void SoundLoop();
    void PlayAlarm();
    // Ends the channel's sensor event: sound bit, flags and relay word.
    void EndEvent(int channel);

    CDeviceLayer* m_pDevice = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    CConfigManager* m_pConfig = nullptr;
    IAlarmSounds* m_pSounds = nullptr;
    SensorMailHandler m_onSensorMail;

    std::atomic<bool> m_bSensorAlarm[kChannelCount] = {};
    std::atomic<std::uint16_t> m_wSoundMask{0};
    std::atomic<bool> m_bSoundIdle{true};
    // The polling thread's own: each channel's last event and relay word.
    std::uint64_t m_lastEventMs[kChannelCount] = {};
    std::uint16_t m_wRelay[kChannelCount] = {};

    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_sensorThread;
    std::thread m_soundThread;
    mutable std::mutex m_errorLock;
    std::string m_lastError = "No Error";
};
