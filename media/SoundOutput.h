#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class Event;
}

// The sound output device under CSoundManager, CSoundBuffer and CAlarmSound:
// a device that makes looping output buffers. Back ends: none (no sound
// card), the sound card through ALSA, and a WAV file that receives what
// plays, sample by sample, in playing time.

struct SoundFormat {
    int channels = 1;
    int rate = 11100;
    int bits = 8;
};

// A byte position of a buffer and the event set when playing passes it.
struct SoundNotifyPosition {
    std::size_t offset = 0;
    platform::Event* event = nullptr;
};

// One output buffer of the device. Volume in hundredths of a decibel
// (-10000 to 0), pan -10000 to 10000.
class SoundPlatformBuffer {
public:
    virtual ~SoundPlatformBuffer() = default;
    virtual std::size_t Size() const = 0;
    // Copies `size` bytes to `offset` (within the buffer).
    virtual bool Write(std::size_t offset, const std::uint8_t* data, std::size_t size) = 0;
    virtual bool IsLost() const = 0;
    virtual bool Restore() = 0;
    virtual bool IsPlaying() const = 0;
    virtual bool Play(bool looping) = 0;
    virtual void Stop() = 0;
    virtual void SetPosition(std::size_t offset) = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int Volume() const = 0;
    virtual void SetFrequency(int frequency) = 0;
    virtual void SetPan(int pan) = 0;
    virtual bool SetNotifications(std::span<const SoundNotifyPosition> positions) = 0;
};

class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // False: no output device.
    virtual bool Open() = 0;
    virtual bool SetPrimaryFormat(const SoundFormat& format) = 0;
    virtual std::unique_ptr<SoundPlatformBuffer> CreateBuffer(std::size_t size, const SoundFormat& format) = 0;
};

// No sound card: opening fails.
class NullSoundDevice : public SoundDevice {
public:
    bool Open() override { return false; }
    bool SetPrimaryFormat(const SoundFormat&) override { return false; }
    std::unique_ptr<SoundPlatformBuffer> CreateBuffer(std::size_t, const SoundFormat&) override { return nullptr; }
};

// A device that mixes its playing buffers, sample by sample, into one
// stream of 8-bit unsigned mono at the primary format's rate; a back end
// takes the stream. Buffers must be 8-bit mono. Thread-safe.
class MixingSoundDevice : public SoundDevice {
public:
    std::unique_ptr<SoundPlatformBuffer> CreateBuffer(std::size_t size, const SoundFormat& format) override;
    // Writes made into its buffers so far (tests wait on it).
    std::uint64_t WriteCount() const;

    class Buffer;

protected:
    // False while the back end cannot take sound (no buffers are made).
    virtual bool IsOpenLocked() const = 0;
    // Plays `samples` samples of every playing buffer into `out`: silence
    // (0x80) while nothing plays. The caller holds m_mutex.
    void MixLocked(std::uint8_t* out, std::size_t samples);

    mutable std::mutex m_mutex;
    SoundFormat m_format;

private:
    friend class Buffer;
    void Remove(Buffer* buffer);

    std::uint64_t m_writes = 0;
    std::vector<Buffer*> m_buffers;
};

// Writes the mix to a WAV file (8-bit PCM at the primary format's rate and
// channels): byte n of the data is what played n samples after the device
// opened. Paced: a thread plays in real time. Unpaced: the tests play with
// Advance.
class WavSoundDevice : public MixingSoundDevice {
public:
    WavSoundDevice(std::string path, bool paced);
    ~WavSoundDevice() override;

    bool Open() override;
    bool SetPrimaryFormat(const SoundFormat& format) override;

    // Plays `samples` samples of every playing buffer into the file.
    void Advance(std::size_t samples);
    // The WAV header's sizes brought up to date (the file is whole after it).
    void Flush();
    const std::string& Path() const { return m_path; }

private:
    bool IsOpenLocked() const override { return m_fd >= 0; }
    void AdvanceLocked(std::size_t samples);
    void FlushLocked();

    const std::string m_path;
    const bool m_bPaced;
    int m_fd = -1;
    std::uint64_t m_dataBytes = 0;
    bool m_bStop = false;
    std::thread m_pacer;
};

// The sound card through ALSA: a thread writes the mix to the playback
// device `device` ("default": the machine's card). Opening fails without a
// card, which leaves the caller without output, as the null device does.
class AlsaSoundDevice : public MixingSoundDevice {
public:
    explicit AlsaSoundDevice(std::string device = "default");
    ~AlsaSoundDevice() override;

    bool Open() override;
    // Sets the card's format and starts playing (silence until a buffer plays).
    bool SetPrimaryFormat(const SoundFormat& format) override;

private:
    bool IsOpenLocked() const override { return m_pcm != nullptr; }
    void Run(std::size_t period);

    const std::string m_device;
    struct _snd_pcm* m_pcm = nullptr;
    bool m_bConfigured = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_player;
};

// The device the recorder's setting names: the registry value "Output" under
// HKLM "Software\Sentry\Sound" is "wav" for the WAV back end (file "WavFile"
// there, else "sound.wav" in the working folder) and "none" for the null
// device; anything else, or no value, is the sound card through ALSA, which
// does not open on a machine without one.
std::unique_ptr<SoundDevice> MakeConfiguredSoundDevice();
// The alarm sounds' device: the same choice, the WAV back end writing the
// file "AlarmWavFile" there, else "alarm.wav", so that the two never write
// one file.
std::unique_ptr<SoundDevice> MakeConfiguredAlarmDevice();
