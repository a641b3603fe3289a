/*
 * Plays the recorded files of a channel's built hour and hands out their pictures and sound.
 * Operations that touch a player check the channel number, take the channel's lock and work on
 * m_player[ch], leaving the file and pacing work to PlaybackCore. After a timer signal, control
 * runs through Notify into one pacing step and, at the end of a file, into the next or previous
 * file and a second step. The lock is taken again inside nested calls, so it has to be re-entrant.
 * The hour list must be built before a file can be opened, and the second tables before carried
 * sound can be fetched.
 */
#include "store/CPlayBackManager.h"

#include <cstring>

#include "platform/LocalTime.h"
#include "platform/Sinks.h"
#include "store/StoreNames.h"

CPlayBackManager::CPlayBackManager(std::uint32_t value, CMasterORBManager* manager)
    : PlaybackCore(manager), m_dwConstructionValue(value)
{
    // m_sound has no initialiser of its own in the class, so it is cleared here; a query before
    // the first build then finds no cell with valid set to 1.
    std::memset(m_sound, 0, sizeof(m_sound));
}

CPlayBackManager::~CPlayBackManager() = default;

void CPlayBackManager::Trace(const std::string&)
{
    // This manager's trace texts are not emitted.
}

// --- files and playing ---------------------------------------------------------------

KVSTATUS CPlayBackManager::OpenFile(std::uint32_t ch, int n)
{
    if (!ValidChannel(ch) || n < 0)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    // An open file has to be closed first, since this call does not replace it. With 5 files in
    // the hour list, n may be 0 to 4.
    if (m_player[ch].file_open || n >= HourCount(ch))
        return KVSTATUS_FAILED;
    m_player[ch].orb_no = static_cast<std::uint32_t>(n);
    return OpenEntry(ch, static_cast<std::uint32_t>(n));
}

KVSTATUS CPlayBackManager::SetPlayTime(std::uint32_t ch, const SYSTEMTIME& st)
{
    const KVSTATUS status = PlaybackCore::SetPlayTime(ch, st);
    // Goes straight to platform::Trace because the member Trace of this class drops its text.
    if (status == KVSTATUS_SUCCESS)
        platform::Trace("#### %2u Channel %d/%2d/%2d %2d:%2d:%2d.%03d", ch, st.wYear, st.wMonth, st.wDay, st.wHour,
                        st.wMinute, st.wSecond, st.wMilliseconds);
    return status;
}

KVSTATUS CPlayBackManager::PlayTimerStart(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_PLAYBACK_TIMER_FAILED;
    m_hTimer[ch].Set(0, m_dwPlayResolution);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::Play(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    // UpdateForIndexSearch hands this flag to the pacing step, so a mark left from an earlier play
    // must not carry over into the new one.
    m_abyEventReached[ch] = 0;
    // A backward play keeps the file whose last picture lies before the play
    // time and starts from its end.
    const std::int32_t speed = m_player[ch].speed;
    const bool backward = speed == PLAY_SPEED_BACK || speed == PLAY_SPEED_BACK_FAST;
    // With an empty hour list there is nothing to open; playing is cleared so that the channel
    // does not look active after the refusal.
    if (HourCount(ch) == 0) {
        m_player[ch].playing = 0;
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    }
    return PlayAtPlayTime(ch, !backward, true, true);
}

KVSTATUS CPlayBackManager::Play(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    m_abyEventReached[ch] = 0;
    return PlayAtFrame(ch, frame, st, true, true);
}

KVSTATUS CPlayBackManager::MoveToSuelPicture(std::uint32_t ch, int& frame, std::uint8_t** data, std::uint32_t* size,
                                             SYSTEMTIME& time)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (player.file_open != 1) {
        // An empty hour list ends here too, because orb_no 0 is not below a count of 0.
        if (player.orb_no >= static_cast<std::uint32_t>(HourCount(ch)))
            return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
        const auto t = platform::ToFileTime(time);
        if (!t)
            return KVSTATUS_FAILED;
        if (const KVSTATUS status = OpenFileFor(ch, *t, true); status != KVSTATUS_SUCCESS)
            return status;
        // frame is both input and output: the caller's number is replaced by 0, the picture really
        // delivered. It stays as it was when opening the file fails.
        frame = 0;
        player.image_start = 0;
        player.image_end = 0;
        return player.orb->GetVideoData(0, data, size);
    }
    player.image_start = frame;
    player.image_end = frame;
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (frame >= 0 && static_cast<std::uint32_t>(frame) < VideoCount(ch))
        return player.orb->GetVideoData(static_cast<std::uint32_t>(frame), data, size);
    if (frame < 0)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    // Any number past the end leads to picture 0 of the next file, with no remainder carried over:
    // in a file of 250 pictures, 250 and 900 give the same result.
    if (const KVSTATUS status = UpdateFile(ch); status != KVSTATUS_SUCCESS)
        return status;
    frame = 0;
    player.image_start = 0;
    player.image_end = 0;
    return player.orb->GetVideoData(0, data, size);
}

KVSTATUS CPlayBackManager::UpdateFile(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    const KVSTATUS status = PlaybackCore::UpdateFile(ch);
    if (status != KVSTATUS_SUCCESS)
        return status;
    // Caption and WM are refreshed after the core has changed files, so they follow the new file;
    // after a failed change they are left alone.
    UpdateCaption(ch);
    UpdateWM(ch);
    return KVSTATUS_SUCCESS;
}

// --- pacing --------------------------------------------------------------------------

KVSTATUS CPlayBackManager::Update(std::uint32_t ch)
{
    return PaceStep(ch, true, nullptr, nullptr);
}

KVSTATUS CPlayBackManager::UpdateForIndexSearch(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    // Only the low byte of the find flag takes part in pacing: 0x104 is searched for as 0x04.
    const std::uint8_t wanted = static_cast<std::uint8_t>(m_dwFindFlag & 0xFF);
    return PaceStep(ch, true, &wanted, &m_abyEventReached[ch]);
}

KVSTATUS CPlayBackManager::Notify(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    ChannelLock lock = LockChannel(ch);
    // The search mode is read again at each step, so a change made by the window's thread between
    // the two steps already counts for the second.
    const auto step = [&] { return EventSearch() ? UpdateForIndexSearch(ch) : Update(ch); };
    const KVSTATUS first = step();
    if (first != KVSTATUS_PLAYBACK_END_OF_FILE)
        return first;
    // The mark belongs to the file just finished; the search in the following file starts without
    // it.
    m_abyEventReached[ch] = 0;
    const std::int32_t speed = m_player[ch].speed;
    const bool backward = speed == PLAY_SPEED_BACK || speed == PLAY_SPEED_BACK_FAST;
    KVSTATUS status = backward ? UpdateBackFile(ch) : UpdateFile(ch);
    if (status != KVSTATUS_SUCCESS)
        return status;
    status = backward ? UpdateBackPlayer(ch) : UpdatePlayer(ch);
    if (status != KVSTATUS_SUCCESS)
        return status;
    // One signal changes files at most once. If the new file also ends at once, the caller gets
    // the end-of-file status and the next Notify goes on from there.
    return step();
}

// --- counts, events and sound ----------------------------------------------------------

int CPlayBackManager::GetVIDFrameCount(std::uint8_t ch)
{
    if (!ValidChannel(ch))
        return -1;
    ChannelLock lock = LockChannel(ch);
    return m_player[ch].orb ? static_cast<int>(m_player[ch].orb->GetCount(ORB_TYPE_VIDEO)) : 0;
}

int CPlayBackManager::GetAUDFrameCount(std::uint8_t ch)
{
    if (!ValidChannel(ch))
        return -1;
    ChannelLock lock = LockChannel(ch);
    return m_player[ch].orb ? static_cast<int>(m_player[ch].orb->GetCount(ORB_TYPE_AUDIO)) : 0;
}

std::uint32_t CPlayBackManager::GetFrameEvent(std::uint32_t ch, int n)
{
    if (!ValidChannel(ch) || n < 0)
        return 0;
    ChannelLock lock = LockChannel(ch);
    return m_player[ch].orb ? m_player[ch].orb->GetRecordEvents(ORB_TYPE_VIDEO, static_cast<std::uint32_t>(n)) : 0;
}

KVSTATUS CPlayBackManager::GetSoundTime(std::uint32_t ch, std::uint32_t n, SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.orb)
        return KVSTATUS_PLAYBACK_INVALID_FRAME;
    // A closed file counts as having 0 entries, so even n = 0 is refused. st is written only after
    // the time has been converted.
    if (n >= (player.file_open ? player.orb->GetCount(ORB_TYPE_AUDIO) : 0))
        return KVSTATUS_FAILED;
    const FILETIME* time = player.orb->GetRecordTime(ORB_TYPE_AUDIO, n);
    const auto converted = time ? platform::ToSystemTime(*time) : std::nullopt;
    if (!converted)
        return KVSTATUS_PLAYBACK_INVALID_FRAME;
    st = *converted;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::GetWaveHeader(std::uint32_t ch, void* out)
{
    if (!ValidChannel(ch) || out == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    // The format is read into a local first, so out is untouched on failure. The caller's buffer
    // must hold sizeof(ORB_WAVEFORMAT) bytes.
    ORB_WAVEFORMAT format{};
    if (!player.orb || !player.file_open || player.orb->GetWaveFormat(&format) != KVSTATUS_SUCCESS)
        return KVSTATUS_FAILED;
    std::memcpy(out, &format, sizeof(format));
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::AcquireSoundData(std::uint32_t ch, std::uint32_t n, std::uint8_t** data,
                                            std::uint32_t* size)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    // Tested before the file checks, because the carried bytes belong to the manager and need no
    // open file. The pointer handed out leads into m_carriedSound and outlives the lock, so it may
    // be used only until the channel's next second-table build, which clears that buffer.
    if (n == kCarriedSoundEntry) {
        if (m_carriedSound[ch].empty() || data == nullptr || size == nullptr)
            return KVSTATUS_FAILED;
        *data = m_carriedSound[ch].data();
        *size = static_cast<std::uint32_t>(m_carriedSound[ch].size());
        return KVSTATUS_SUCCESS;
    }
    if (!player.orb || player.file_open != 1 || n >= player.orb->GetCount(ORB_TYPE_AUDIO))
        return KVSTATUS_FAILED;
    return player.orb->GetRecordData(ORB_TYPE_AUDIO, n, data, size);
}

KVSTATUS CPlayBackManager::ReleaseSoundData(std::uint32_t ch, std::uint32_t n, std::uint8_t*)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    // Nothing is freed here: the call repeats the checks of AcquireSoundData and reports whether
    // the entry can still be named.
    if (n == kCarriedSoundEntry)
        return m_carriedSound[ch].empty() ? KVSTATUS_FAILED : KVSTATUS_SUCCESS;
    if (!player.orb || player.file_open != 1 || n >= player.orb->GetCount(ORB_TYPE_AUDIO))
        return KVSTATUS_FAILED;
    return KVSTATUS_SUCCESS;
}
