// The panel's playback sound: the streaming buffer of the sound channel, the
// feeder thread's refills and the volume slider.
#include <algorithm>
#include <cstring>

#include <QString>

#include "BTCSliderCtrl.h"
#include "media/CSoundBuffer.h"
#include "media/CSoundManager.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSoundThread.h"
#include "store/CPlayBackManager.h"

namespace {

// Stands for no sound in that second. SoundEntryOf returns it for a bad index and for an unset
// cell alike, so callers need one test before they stage anything.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
// The stream's format, put in place of the record file's.
constexpr SoundFormat kStreamFormat{CDvrPManager::kSoundChannels, CDvrPManager::kSoundRate,
                                    CDvrPManager::kSoundBits};
// Position notification goes with the two notify positions set in SetupChannelSound, and volume
// control with the slider's SetVolume.
constexpr std::uint32_t kStreamCaps = CSoundBuffer::kGlobalFocus | CSoundBuffer::kCtrlPositionNotify |
                                      CSoundBuffer::kCtrlVolume | CSoundBuffer::kCtrlPan |
                                      CSoundBuffer::kCtrlFrequency;

// The audio entry of the channel's second, or kNoEntry when the loaded hour
// has no sound there. Seconds outside the hour have none.
std::uint32_t SoundEntryOf(const CPlayBackManager* store, int channel, int second)
{
    // These tests must come before the table access below, since channel and second index it
    // directly.
    if (!store || channel < 0 || channel >= CDvrPManager::kChannels || second < 0 ||
        second >= CDvrPManager::kSeconds)
        return kNoEntry;
    const SOUND_CELL& cell = store->m_sound[channel][second];
    return cell.valid == 1 ? cell.audio : kNoEntry;
}

// Copies the entry's sound into the staging buffer: at most one second; the
// rest of the second is silence. False when the entry cannot be read.
bool StageEntry(CPlayBackManager* store, int channel, std::uint32_t entry, std::vector<std::uint8_t>& staging)
{
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (store->AcquireSoundData(channel, entry, &data, &size) != KVSTATUS_SUCCESS || !data)
        return false;
    // An entry longer than the staging buffer is cut. One that fills only half of it is followed
    // by silence, so nothing of the previously staged second is heard.
    const std::size_t n = std::min<std::size_t>(size, staging.size());
    std::memcpy(staging.data(), data, n);
    std::fill(staging.begin() + static_cast<std::ptrdiff_t>(n), staging.end(), CDvrPManager::kSoundSilence);
    // The store's data is released only after the copy. FillBuffer later reads the staging buffer,
    // so the entry need not stay acquired.
    store->ReleaseSoundData(channel, entry, data);
    return true;
}

} // namespace

// Refills one half of the looping buffer with the second that follows the last one queued, while
// playback goes on.
void CDvrPManager::OnSoundHalfPlayed(int half)
{
    CSoundBuffer* buffer = m_pSoundBuffer.get();
    if (!buffer || half < 0 || half > 1)
        return;
    const int channel = m_bySoundChannel.load() % kChannels;
    // The counter holds the last second queued and advances even when no sound is found, so silent
    // seconds still take their time. With 11 queued, this call fetches 12. From -1 it fetches 0,
    // and from 3599 it reaches 3600, which has no entry.
    const int previous = m_nSoundSecond[channel].fetch_add(1);
    const int second = previous + 1;
    const std::size_t offset = half == 0 ? 0 : kSoundSecondBytes;
    CPlayBackManager* store = m_pPlayBack.get();
    const std::uint32_t entry = previous >= -1 && previous <= kSeconds - 2
                                    ? SoundEntryOf(store, channel, second)
                                    : kNoEntry;
    if (entry != kNoEntry && StageEntry(store, channel, entry, m_soundStaging)) {
        buffer->FillBuffer(m_soundStaging.data(), offset, kSoundSecondBytes, kSoundSecondBytes, 0);
        m_nSoundLastEntry[channel] = static_cast<int>(entry);
        if (half == 1) {
            m_nSoundNextEntry[channel] = static_cast<int>(entry) + 1;
            m_nSoundLastEntry[channel] = static_cast<int>(entry) + 1;
        }
        return;
    }
    // The half must be overwritten even without sound, because the looping buffer would otherwise
    // repeat the old second.
    buffer->FillBuffer(nullptr, offset, kSoundSecondBytes, 0, 0);
}

// Loads a given second into one half without touching m_nSoundSecond. It returns 1 for silence
// too, and 0 only when the sound is not ready or an argument is out of range.
int CDvrPManager::FeedSoundSecond(int channel, int half, int second)
{
    // Two halves only; second 3600 (one past the hour, which the play start
    // and the jump feed after 3599) plays silence.
    if (!m_pSoundBuffer || half < 0 || half > 1 || !m_bSoundAvailable || !m_bSoundReady || second < 0 ||
        second > kSeconds || channel < 0 || channel >= kChannels)
        return 0;
    // Playback stays stopped after this call, so the caller has to start it again with
    // SoundPlay(true).
    SoundPlay(false);
    const std::size_t offset = half == 0 ? 0 : kSoundSecondBytes;
    CPlayBackManager* store = m_pPlayBack.get();
    const std::uint32_t entry = SoundEntryOf(store, channel, second);
    if (entry != kNoEntry && StageEntry(store, channel, entry, m_soundStaging)) {
        m_nSoundNextEntry[channel] = static_cast<int>(entry) + 1;
        m_nSoundLastEntry[channel] = static_cast<int>(entry);
        m_pSoundBuffer->FillBuffer(m_soundStaging.data(), offset, kSoundSecondBytes, kSoundSecondBytes, 0);
        return 1;
    }
    m_pSoundBuffer->FillBuffer(nullptr, offset, kSoundSecondBytes, 0, 0);
    return 1;
}

// Builds a new buffer for the channel and fills both halves, starting at the given second. It
// neither starts playback nor sets m_nSoundSecond.
int CDvrPManager::SetupChannelSound(int channel, int second)
{
    if (!m_bSoundAvailable || !m_pSoundManager || channel < 0 || channel >= kChannels)
        return 0;
    // 1.
    if (m_pSoundBuffer) {
        // The stop has to come before the reset, as SoundPlay works on the buffer that is about to
        // be destroyed.
        SoundPlay(false);
        m_pSoundBuffer.reset();
    }
    // 2.
    if (m_pSoundThread)
        m_pSoundThread->SetPause(true);
    m_soundEvents[0].Reset();
    m_soundEvents[1].Reset();
    // OnSoundHalfPlayed takes its channel from here, so later refills follow the newly chosen one.
    m_bySoundChannel = static_cast<std::uint8_t>(channel);
    // 3. The file's own format gives way to the stream's.
    CPlayBackManager* store = m_pPlayBack.get();
    std::uint8_t header[18] = {};
    if (store)
        store->GetWaveHeader(static_cast<std::uint32_t>(channel), header);
    // 4.
    m_pSoundBuffer = m_pSoundManager->CreateBuffer(kSoundBufferBytes, kStreamCaps, 1, &kStreamFormat);
    if (!m_pSoundBuffer) {
        Log("[LoadMinute] %2d Channel Audio Initialize Failed", channel);
        m_bSoundReady = 0;
        return 0;
    }
    // 5.
    const SoundNotifyPosition positions[2] = {{kSoundNotifyFirst, &m_soundEvents[0]},
                                              {kSoundNotifySecond, &m_soundEvents[1]}};
    // On failure the new buffer stays in place, but the cleared ready flag makes FeedSoundSecond
    // refuse to use it.
    if (!m_pSoundBuffer->SetNotificationPositions(positions)) {
        Log("[LoadMinute] %2d Channel Audio Initialize Notify Position Failed", channel);
        m_bSoundReady = 0;
        return 0;
    }
    // 6.
    m_soundEvents[0].Reset();
    m_soundEvents[1].Reset();
    for (int half = 0; half < 2; ++half) {
        const int s = second + half;
        const std::size_t offset = half == 0 ? 0 : kSoundSecondBytes;
        // Starting at 10, the halves get seconds 10 and 11. Starting at 3599, the second half lies
        // past the hour and is silent.
        const std::uint32_t entry = (half == 0 || second < kSeconds - 1) ? SoundEntryOf(store, channel, s) : kNoEntry;
        if (entry != kNoEntry && StageEntry(store, channel, entry, m_soundStaging)) {
            // The later half with sound wins. If seconds 10 and 11 hold entries 40 and 41, next
            // ends as 42, last as 41, and the sound time is that of 41. If 11 is silent, the
            // values from 10 remain.
            m_nSoundNextEntry[channel] = static_cast<int>(entry) + 1;
            m_nSoundLastEntry[channel] = static_cast<int>(entry);
            store->GetSoundTime(static_cast<std::uint32_t>(channel), entry, m_stSoundTime[channel]);
            m_pSoundBuffer->FillBuffer(m_soundStaging.data(), offset, kSoundSecondBytes, kSoundSecondBytes, 0);
        } else {
            m_pSoundBuffer->FillBuffer(nullptr, offset, kSoundSecondBytes, 0, 0);
        }
    }
    // Two silent halves still count as ready, since sound may begin later in the hour.
    m_bSoundReady = 1;
    return 1;
}

void CDvrPManager::SoundPlay(bool on)
{
    if (!IsSoundReady())
        return;
    if (!on) {
        m_bySoundPlaying = 0;
        m_pSoundBuffer->Stop();
        if (m_pSoundThread)
            m_pSoundThread->SetPause(true);
        m_soundEvents[0].Reset();
        m_soundEvents[1].Reset();
        return;
    }
    // The events are cleared before the thread resumes, so a signal left from an earlier run is
    // not taken for a half just played.
    m_soundEvents[0].Reset();
    m_soundEvents[1].Reset();
    if (m_pSoundThread)
        m_pSoundThread->SetPause(false);
    SoundPlatformBuffer* buffer = m_pSoundBuffer->GetBuffer(0);
    // Playback restarts at the first half, where SetupChannelSound puts the starting second.
    if (buffer)
        buffer->SetPosition(0);
    m_bySoundPlaying = 1;
    // Looping lets the two halves alternate without end. The volume comes from m_nVolume, so a
    // slider move made while stopped takes effect here.
    m_pSoundBuffer->Play(0, CSoundBuffer::kPlayLooping, SoundVolumeOf(m_nVolume), -1, 0);
}

void CDvrPManager::OnScrollNotify(int nPos, BTCSliderCtrl* pSlider)
{
    if (!m_bDataLoaded || nPos < 0 || nPos >= kVolumePositions)
        return;
    // Each slider step is worth 20, so position 3 shows "Volume 60" and position 0 shows "Mute".
    if (pSlider)
        pSlider->SetTipText(nPos > 0 ? QStringLiteral("Volume %1").arg(nPos * 20) : QStringLiteral("Mute"));
    // The position is kept even when there is no buffer yet, and the next SoundPlay(true) applies
    // it.
    m_nVolume = nPos;
    if (m_pSoundBuffer)
        if (SoundPlatformBuffer* buffer = m_pSoundBuffer->GetBuffer(0))
            buffer->SetVolume(SoundVolumeOf(nPos));
}
