/*
 * Mixes 8-bit mono buffers into one stream, records that stream as a WAV file, and picks the
 * output device from the registry. A buffer registers with its device in CreateBuffer and leaves
 * in its destructor; the device's mutex guards the state of both, and methods ending in Locked
 * expect it held. For the WAV device, the pacer thread or Advance drives AdvanceLocked, which
 * mixes and appends samples, while FlushLocked rewrites the header with the length so far. Open
 * comes before setting a format or creating buffers.
 */
#include "media/SoundOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/Event.h"
#include "platform/Registry.h"

namespace {

// Lowest byte first, whatever the machine's order: 11025 (0x2B11) in two bytes becomes 0x11, 0x2B.
void PutLe(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Goes on after a short write. The explicit offset lets header rewrites and appended samples share
// the descriptor without moving a file position.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

constexpr std::size_t kHeaderSize = 44;

} // namespace

// One voice of the mix, silent (0x80) until written. It keeps a reference to its device and calls
// Remove on destruction, so the device must outlive it.
class MixingSoundDevice::Buffer : public SoundPlatformBuffer {
public:
    Buffer(MixingSoundDevice& device, std::size_t size) : m_device(device), m_data(size, 0x80) {}
    ~Buffer() override { m_device.Remove(this); }

    std::size_t Size() const override { return m_data.size(); }
    bool Write(std::size_t offset, const std::uint8_t* data, std::size_t size) override
    {
        std::lock_guard lock(m_device.m_mutex);
        // Subtracting avoids overflow in offset + size: with 100 bytes, offset 90 and size 11 fail
        // because only 10 remain.
        if (offset > m_data.size() || size > m_data.size() - offset)
            return false;
        if (size > 0)
            std::memcpy(m_data.data() + offset, data, size);
        ++m_device.m_writes;
        return true;
    }
    bool IsLost() const override { return false; }
    bool Restore() override { return true; }
    bool IsPlaying() const override
    {
        std::lock_guard lock(m_device.m_mutex);
        return m_bPlaying;
    }
    bool Play(bool looping) override
    {
        std::lock_guard lock(m_device.m_mutex);
        // The position is left alone, so a stopped buffer resumes where it halted; SetPosition(0)
        // rewinds it.
        m_bPlaying = true;
        m_bLooping = looping;
        return true;
    }
    void Stop() override
    {
        std::lock_guard lock(m_device.m_mutex);
        m_bPlaying = false;
    }
    void SetPosition(std::size_t offset) override
    {
        std::lock_guard lock(m_device.m_mutex);
        // Wrapping keeps the position inside the data, which PlayOneLocked relies on when it
        // indexes: offset 250 in 100 bytes becomes 50.
        m_position = m_data.empty() ? 0 : offset % m_data.size();
    }
    void SetVolume(int volume) override
    {
        std::lock_guard lock(m_device.m_mutex);
        m_volume = std::clamp(volume, -10000, 0);
    }
    int Volume() const override
    {
        std::lock_guard lock(m_device.m_mutex);
        return m_volume;
    }
    void SetFrequency(int) override {}
    void SetPan(int) override {}
    bool SetNotifications(std::span<const SoundNotifyPosition> positions) override
    {
        std::lock_guard lock(m_device.m_mutex);
        // Everything is checked before the assignment, so a refused list leaves the former one in
        // force. An accepted list replaces it, and an empty one clears it.
        for (const auto& position : positions)
            if (position.offset >= m_data.size() || !position.event)
                return false;
        m_notify.assign(positions.begin(), positions.end());
        return true;
    }

    // One sample (as a signed offset from silence) of this buffer, played.
    int PlayOneLocked()
    {
        if (!m_bPlaying || m_data.empty())
            return 0;
        const std::size_t at = m_position;
        // The volume counts hundredths of a decibel: 0 gives gain 1 and -2000 gives 0.1, so a byte
        // of 228, 100 above silence, yields 10.
        const double gain = std::pow(10.0, m_volume / 2000.0);
        const int sample = static_cast<int>(std::lround((m_data[at] - 128) * gain));
        // Events are set as the sample is mixed, with the device's mutex held, before the block
        // reaches the output.
        for (const auto& notify : m_notify)
            if (notify.offset == at)
                notify.event->Set();
        // At the end the position returns to 0 in both cases, so a sound that ran out starts from
        // its beginning on the next Play.
        if (++m_position == m_data.size()) {
            m_position = 0;
            if (!m_bLooping)
                m_bPlaying = false;
        }
        return sample;
    }

private:
    MixingSoundDevice& m_device;
    std::vector<std::uint8_t> m_data;
    std::vector<SoundNotifyPosition> m_notify;
    std::size_t m_position = 0;
    int m_volume = 0;
    bool m_bPlaying = false;
    bool m_bLooping = false;
};

WavSoundDevice::WavSoundDevice(std::string path, bool paced) : m_path(std::move(path)), m_bPaced(paced) {}

WavSoundDevice::~WavSoundDevice()
{
    {
        // The lock is released before the join, because the pacer needs this mutex to see the
        // flag; holding it would deadlock.
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    if (m_pacer.joinable())
        m_pacer.join();
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        FlushLocked();
        ::close(m_fd);
    }
}

bool WavSoundDevice::Open()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return true;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    m_dataBytes = 0;
    // Writes a header for zero samples at once, so the file is well formed before any sound
    // arrives.
    FlushLocked();
    if (m_bPaced) {
        m_pacer = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            double owed = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::lock_guard lock(m_mutex);
                if (m_bStop)
                    return;
                const auto now = std::chrono::steady_clock::now();
                // Works from measured time, so a late wake-up is made up. At 11025 Hz, 10 ms owes
                // 110.25 samples: 110 go out and 0.25 is carried over.
                owed += std::chrono::duration<double>(now - last).count() * m_format.rate;
                last = now;
                const auto samples = static_cast<std::size_t>(owed);
                owed -= static_cast<double>(samples);
                AdvanceLocked(samples);
            }
        });
    }
    return true;
}

bool WavSoundDevice::SetPrimaryFormat(const SoundFormat& format)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || format.bits != 8 || format.channels != 1 || format.rate <= 0)
        return false;
    m_format = format;
    // The header has a single rate for the whole file, so samples already written are then read at
    // the new rate too.
    FlushLocked();
    return true;
}


void WavSoundDevice::Advance(std::size_t samples)
{
    std::lock_guard lock(m_mutex);
    AdvanceLocked(samples);
}

void WavSoundDevice::AdvanceLocked(std::size_t samples)
{
    if (m_fd < 0 || samples == 0)
        return;
    std::vector<std::uint8_t> out(samples);
    MixLocked(out.data(), samples);
    // The count grows only after a complete write, so the next block overwrites a failed one at
    // the same offset.
    if (WriteAll(m_fd, out.data(), out.size(), static_cast<off_t>(kHeaderSize + m_dataBytes)))
        m_dataBytes += out.size();
}

void WavSoundDevice::Flush()
{
    std::lock_guard lock(m_mutex);
    FlushLocked();
}

// Rewrites the 44-byte header in place. For 1000 samples at 11025 Hz, 8-bit mono, the RIFF size is
// 1036, the block size 1, the byte rate 11025 and the data size 1000.
void WavSoundDevice::FlushLocked()
{
    if (m_fd < 0)
        return;
    std::uint8_t header[kHeaderSize] = {};
    const auto data = static_cast<std::uint32_t>(m_dataBytes);
    const auto align = static_cast<std::uint32_t>(m_format.channels * m_format.bits / 8);
    std::memcpy(header, "RIFF", 4);
    PutLe(header + 4, 36 + data, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe(header + 16, 16, 4);
    PutLe(header + 20, 1, 2); // PCM
    PutLe(header + 22, static_cast<std::uint32_t>(m_format.channels), 2);
    PutLe(header + 24, static_cast<std::uint32_t>(m_format.rate), 4);
    PutLe(header + 28, align * static_cast<std::uint32_t>(m_format.rate), 4);
    PutLe(header + 32, align, 2);
    PutLe(header + 34, static_cast<std::uint32_t>(m_format.bits), 2);
    std::memcpy(header + 36, "data", 4);
    PutLe(header + 40, data, 4);
    WriteAll(m_fd, header, sizeof header, 0);
}

std::unique_ptr<SoundPlatformBuffer> MixingSoundDevice::CreateBuffer(std::size_t size, const SoundFormat& format)
{
    if (size == 0 || format.bits != 8 || format.channels != 1)
        return nullptr;
    // Declared before the lock on purpose: on the early return the lock is released first, and
    // then the buffer's destructor takes the same mutex in Remove.
    auto buffer = std::make_unique<Buffer>(*this, size);
    std::lock_guard lock(m_mutex);
    if (!IsOpenLocked())
        return nullptr;
    m_buffers.push_back(buffer.get());
    return buffer;
}

void MixingSoundDevice::Remove(Buffer* buffer)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_buffers, buffer);
}

void MixingSoundDevice::MixLocked(std::uint8_t* out, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i) {
        int mix = 0;
        for (Buffer* buffer : m_buffers)
            mix += buffer->PlayOneLocked();
        // Clamped only after summing, so opposite voices cancel: +100 and -100 give 128, while
        // +100 twice gives 328, cut to 255. With nothing playing, the output is 128, which is
        // silence.
        out[i] = static_cast<std::uint8_t>(std::clamp(128 + mix, 0, 255));
    }
}

std::uint64_t MixingSoundDevice::WriteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

namespace {

// Returns a device not yet opened. A missing or unrecognised "Output" value selects ALSA; a
// missing or empty file value selects `defaultFile`, and the WAV device is paced in real time.
std::unique_ptr<SoundDevice> MakeDevice(const char* fileValue, const char* defaultFile)
{
    constexpr char kKey[] = "Software\\Sentry\\Sound";
    const platform::Registry registry;
    const auto output = registry.ReadString(platform::RegistryHive::LocalMachine, kKey, "Output");
    if (output && *output == "wav") {
        auto file = registry.ReadString(platform::RegistryHive::LocalMachine, kKey, fileValue);
        return std::make_unique<WavSoundDevice>(file && !file->empty() ? *file : std::string(defaultFile), true);
    }
    if (output && *output == "none")
        return std::make_unique<NullSoundDevice>();
    return std::make_unique<AlsaSoundDevice>();
}

} // namespace

std::unique_ptr<SoundDevice> MakeConfiguredSoundDevice()
{
    return MakeDevice("WavFile", "sound.wav");
}

// Follows the same "Output" value but has its own file name, as opening a WAV device truncates its
// file.
std::unique_ptr<SoundDevice> MakeConfiguredAlarmDevice()
{
    return MakeDevice("AlarmWavFile", "alarm.wav");
}
