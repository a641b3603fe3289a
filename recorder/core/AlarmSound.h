#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/SoundOutput.h"
#include "ui/ResourceModule.h"

namespace platform {
class Event;
}

// The program's own WAVE resources (type ui::kResourceWave): short tones made
// at build time. 202 sounds a motion alarm, 303 a full store, 474 a sensor
// alarm.
inline constexpr int kWaveMotionAlarm = 202;
inline constexpr int kWaveStorageNotice = 303;
inline constexpr int kWaveSensorAlarm = 474;

// The program's resource function for its waves (ui::ResourceFindFunction):
// 1 and the WAV file image of `id` for type ui::kResourceWave, else 0.
int FindAlarmWave(int type, int id, const unsigned char** data, unsigned long* size);

enum class SoundWait { Sync, Async };

// Plays alarm sounds, one at a time, on a sound output device: a WAVE
// resource or a user's WAV file (PCM, 8 or 16 bits, mono or stereo, any rate;
// played as 8-bit mono at kRate). A sound never interrupts one already
// playing: the call returns false at once and plays nothing. Sync waits
// until the sound has played; Async returns as it starts. Safe from any
// thread.
class CAlarmSound {
public:
    static constexpr int kRate = 11025;
    // A user's file larger than this is refused (a minute of 16-bit stereo
    // at 48 kHz fits).
    static constexpr std::size_t kMaxFileSize = 16u << 20;

    // Null device: the configured alarm device (MakeConfiguredAlarmDevice);
    // null find: FindAlarmWave. A device that does not open plays nothing.
    explicit CAlarmSound(std::unique_ptr<SoundDevice> device = nullptr, ui::ResourceFindFunction find = nullptr);
    ~CAlarmSound();
    CAlarmSound(const CAlarmSound&) = delete;
    CAlarmSound& operator=(const CAlarmSound&) = delete;

    // False: not played (a sound is playing, no such resource, no device).
    bool PlayResource(int waveId, SoundWait wait);
    // False: not played (a sound is playing, the file is missing, too large
    // or not a PCM WAV file, no device).
    bool PlayFile(const std::string& path, SoundWait wait);
    bool IsPlaying() const;
    // False when there is no output device.
    bool HasDevice() const { return m_bOpen; }

private:
    bool Play(const unsigned char* data, std::size_t size, SoundWait wait);

    std::unique_ptr<SoundDevice> m_device;
    ui::ResourceFindFunction m_find;
    bool m_bOpen = false;
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::Event> m_end; // outlives the buffer that sets it
    std::shared_ptr<SoundPlatformBuffer> m_playing;
};
