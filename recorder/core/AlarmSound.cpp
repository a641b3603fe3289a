/*
 * Plays alarm sounds one at a time, from built-in waves or from WAV files. Both routes end in
 * Play, which decodes the bytes to 8-bit mono at the device's rate, fills a new buffer and starts
 * it. The current buffer is shared state under m_mutex, and a request made while it still plays is
 * refused, not queued. A caller may return at once or wait for the end, and that wait happens
 * outside the lock.
 */
#include "recorder/core/AlarmSound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "AlarmWaveData.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"

namespace {

const ui::ResourceEntry kWaves[] = {
    {ui::kResourceWave, kWaveMotionAlarm, kWaveMotion, sizeof kWaveMotion},
    {ui::kResourceWave, kWaveStorageNotice, kWaveNotice, sizeof kWaveNotice},
    {ui::kResourceWave, kWaveSensorAlarm, kWaveSensor, sizeof kWaveSensor},
};

// Reads a little-endian number of at most four bytes, starting from the highest: 44 AC gives 0xAC,
// then 0xAC44, which is 44100. The caller checks that the bytes exist.
std::uint32_t Le(const unsigned char* at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

// A WAV file image as 8-bit unsigned mono at `rate`: PCM (also in the
// extensible form) with 8 or 16 bits per sample and 1 to 8 channels, the
// channels averaged and the rate changed by taking the nearest sample. The
// file is not trusted: sizes are checked against the bytes there, a data
// chunk cut short plays as far as it goes. Nullopt: not such a file, or no
// samples.
std::optional<std::vector<std::uint8_t>> DecodeWave(std::span<const unsigned char> file, int rate,
                                                    std::size_t maxSamples)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    int channels = 0;
    int bits = 0;
    std::uint32_t fileRate = 0;
    std::span<const unsigned char> data;
    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    // `at` never passes the end of the file, so this unsigned subtraction can't wrap. The first
    // data chunk ends the search.
    while (file.size() - at >= 8 && !haveData) {
        const unsigned char* chunk = file.data() + at;
        const std::size_t declared = Le(chunk + 4, 4);
        // The declared size may exceed what the file holds, so reads go by `size`, while
        // `declared` only serves to find the next chunk.
        const std::size_t size = std::min(declared, file.size() - at - 8);
        const unsigned char* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                return std::nullopt;
            std::uint32_t tag = Le(body, 2);
            if (tag == 0xFFFE && size >= 26)
                tag = Le(body + 24, 2); // the sub-format's first two bytes
            channels = static_cast<int>(Le(body + 2, 2));
            fileRate = Le(body + 4, 4);
            bits = static_cast<int>(Le(body + 14, 2));
            // The alignment must match the other fields, for example 4 for two channels of 16
            // bits. Together with the rate limits this keeps both later divisors, frameSize and
            // fileRate, above zero.
            const auto align = Le(body + 12, 2);
            if (tag != 1 || channels < 1 || channels > 8 || (bits != 8 && bits != 16) || fileRate < 1000 ||
                fileRate > 384000 || align != static_cast<std::uint32_t>(channels * bits / 8))
                return std::nullopt;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return std::nullopt;
            data = std::span(body, size);
            haveData = true;
        }
        if (declared > file.size() - at - 8)
            break;
        // Chunks are padded to an even length, so one of 5 bytes advances by 8 + 5 + 1 = 14. The
        // pad byte may be missing at the end of the file, hence the limit on the next line.
        at += 8 + declared + (declared & 1);
        at = std::min(at, file.size());
    }
    if (!haveData)
        return std::nullopt;
    const std::size_t frameSize = static_cast<std::size_t>(channels * bits / 8);
    // The division drops an incomplete frame at the end, so the loop below reads whole frames
    // only.
    const std::size_t frames = data.size() / frameSize;
    const std::size_t count =
        std::min(static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(rate) /
                                          fileRate),
                 maxSamples);
    if (count == 0)
        return std::nullopt;
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // From 44100 to 22050, output sample 3 takes frame 6. Since count was rounded down, the
        // frame index stays below `frames`.
        const auto frame = static_cast<std::size_t>(static_cast<std::uint64_t>(i) * fileRate / static_cast<std::uint64_t>(rate));
        const unsigned char* sample = data.data() + frame * frameSize;
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            // 8-bit samples are unsigned around 128 and 16-bit ones signed around 0. Both are
            // brought to -128..127 before averaging, so stereo values of 100 and 50 give 75 and
            // are stored as 203.
            if (bits == 8)
                sum += sample[c] - 128;
            else
                sum += static_cast<std::int16_t>(Le(sample + 2 * c, 2)) / 256;
        }
        out[i] = static_cast<std::uint8_t>(std::clamp(128 + sum / channels, 0, 255));
    }
    return out;
}

} // namespace

int FindAlarmWave(int type, int id, const unsigned char** data, unsigned long* size)
{
    if (!data || !size)
        return 0;
    return ui::findResource(kWaves, std::size(kWaves), type, id, data, size);
}

CAlarmSound::CAlarmSound(std::unique_ptr<SoundDevice> device, ui::ResourceFindFunction find)
    : m_device(device ? std::move(device) : MakeConfiguredAlarmDevice()), m_find(find ? find : &FindAlarmWave)
{
    // The format is set only if the device opened. If either step fails the object still exists,
    // but its play calls return false.
    m_bOpen = m_device->Open() && m_device->SetPrimaryFormat(SoundFormat{1, kRate, 8});
}

CAlarmSound::~CAlarmSound()
{
    // A sound started without waiting may still be running, so it is stopped before its buffer is
    // released.
    std::lock_guard lock(m_mutex);
    if (m_playing)
        m_playing->Stop();
    m_playing.reset();
}

bool CAlarmSound::PlayResource(int waveId, SoundWait wait)
{
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    if (!m_find(ui::kResourceWave, waveId, &data, &size) || !data)
        return false;
    return Play(data, size, wait);
}

bool CAlarmSound::PlayFile(const std::string& path, SoundWait wait)
{
    // Saves reading the file when the sound would be refused anyway. Play checks again under the
    // lock, because another thread may start a sound in between. The mutex can't be held across
    // that call, as Play takes it itself.
    if (!m_bOpen || IsPlaying())
        return false;
    const auto file = platform::ReadSmallFile(path, kMaxFileSize);
    if (!file || file->empty())
        return false;
    return Play(reinterpret_cast<const unsigned char*>(file->data()), file->size(), wait);
}

bool CAlarmSound::IsPlaying() const
{
    std::lock_guard lock(m_mutex);
    // A finished buffer stays in m_playing until the next sound, so the pointer alone doesn't tell
    // whether anything is playing.
    return m_playing && m_playing->IsPlaying();
}

bool CAlarmSound::Play(const unsigned char* data, std::size_t size, SoundWait wait)
{
    if (!m_bOpen)
        return false;
    // Decoding copies the samples and needs no lock, so the caller's bytes aren't used after this
    // line, even for a sound that plays on after the return.
    const auto samples = DecodeWave(std::span(data, size), kRate, kMaxFileSize);
    if (!samples)
        return false;
    // The event outlives the buffer that sets it.
    std::shared_ptr<platform::Event> end;
    std::shared_ptr<SoundPlatformBuffer> buffer;
    {
        std::lock_guard lock(m_mutex);
        if (m_playing && m_playing->IsPlaying())
            return false;
        // The finished buffer is let go while m_end still holds the event it was given. If a later
        // step fails, m_playing stays empty and the next request can try again.
        m_playing.reset();
        buffer = m_device->CreateBuffer(samples->size(), SoundFormat{1, kRate, 8});
        if (!buffer || !buffer->Write(0, samples->data(), samples->size()))
            return false;
        end = std::make_shared<platform::Event>(platform::ResetMode::Manual);
        // DecodeWave never returns an empty list, so size() - 1 is a valid index.
        const SoundNotifyPosition last{samples->size() - 1, end.get()};
        buffer->SetNotifications(std::span(&last, 1));
        buffer->SetVolume(0);
        buffer->SetPosition(0);
        if (!buffer->Play(false))
            return false;
        m_playing = buffer;
        m_end = end;
    }
    // The lock is already released here, so other threads can call IsPlaying, or be refused by
    // Play, while this one waits.
    if (wait == SoundWait::Async)
        return true;
    // A device that stops playing (a sound card gone) must not hold the
    // caller for ever: after twice the sound's length and two seconds more
    // the sound is stopped.
    const auto length = std::chrono::milliseconds(samples->size() * 1000 / kRate);
    // A sound of 3 seconds gets 2 * 3 + 2 = 8 seconds. The steady clock keeps changes of the
    // system time out of this.
    const auto deadline = std::chrono::steady_clock::now() + 2 * length + std::chrono::seconds(2);
    while (buffer->IsPlaying()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            buffer->Stop();
            break;
        }
        // The event only cuts the sleep short; the buffer's own state decides when the loop ends,
        // with a look at least about every 20 ms.
        end->Wait(20);
    }
    // The result says that the sound was started, so it is true even when the deadline cut it off.
    return true;
}
