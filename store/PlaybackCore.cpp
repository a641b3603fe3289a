/*
 * Plays recorded picture files for a fixed set of channels. The hour list of a channel is searched
 * for the file that covers a wanted time, that file is opened through the channel's record object,
 * and the position is set on an intra picture where one is found. From then on PaceStep turns the
 * time on the stopwatch into a move of the image_start and image_end indexes, and UpdateFile or
 * UpdateBackFile changes files at either end. Caption and watermark records are loaded into sorted
 * lists beside the pictures, with a cursor and a changed flag for each kind. Locking is per
 * channel, and locked methods call other locking methods, so the lock has to be re-entrant.
 */
#include "store/PlaybackCore.h"

#include <algorithm>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "store/CMasterORBManager.h"
#include "store/CMmf.h"
#include "store/IAddressManager.h"
#include "store/IDriveManager.h"
#include "store/StoreNames.h"

namespace {

std::optional<SYSTEMTIME> ToSystem(const FILETIME& t)
{
    return platform::ToSystemTime(t);
}

// The probe a file search compares hour-list entries with: only the start
// time in its name counts.
PathEntry Probe(std::uint32_t ch, const SYSTEMTIME& st, const char* directory)
{
    // Seconds are dropped and the trailing number is fixed at 0000. Channel 3 at 14:30:45 on 7 May
    // 2024 with directory REC gives 0:\REC\20240507\03-202405071430-0000.ORB.
    return PathEntry(vault::FormatText(128, "0:\\%s\\%04d%02d%02d\\%02d-%04d%02d%02d%02d%02d-0000.ORB", directory,
                                       st.wYear, st.wMonth, st.wDay, ch, st.wYear, st.wMonth, st.wDay, st.wHour,
                                       st.wMinute));
}

} // namespace

PlaybackCore::PlaybackCore(CMasterORBManager* manager)
{
    // The owner members keep both managers alive as long as this object, and the raw pointers are
    // what the methods use. With no manager the raw pointers stay null, which Search and IsValid
    // test before use.
    if (manager) {
        m_driveOwner = manager->SharedDriveManager();
        m_addressOwner = manager->SharedAddressManager();
        m_pDriveManager = m_driveOwner.get();
        m_pAddressManager = m_addressOwner.get();
    }
    // Zero means that no second of the hour holds a wanted event, which is what PaceOutsideEvents
    // and IsSecondDataValid read from it.
    std::memset(m_second, 0, sizeof(m_second));
    m_pDayList = std::make_unique<CSortedArray<std::uint32_t>>();
    m_pDayFolderList = std::make_unique<CSortedArray<std::string>>();
    for (int ch = 0; ch < kPlaybackChannels; ++ch) {
        PLAYER& player = m_player[ch];
        player.stopwatch = std::make_unique<CEastTime>(false);
        player.play_time = std::make_unique<CEastTime>(false);
        m_pHourList[ch] = std::make_unique<CSortedArray<PathEntry>>();
        m_pCaptionList[ch] = std::make_unique<CSortedArray<TimedBlobEntry>>();
        m_pWmList[ch] = std::make_unique<CSortedArray<TimedBlobEntry>>();
        std::uintptr_t address = 0;
        // Without a mapping address the channel has no record file object and
        // refuses every picture operation.
        if (m_pAddressManager && m_pAddressManager->GetAddress(&address) == KVSTATUS_SUCCESS)
            player.orb = std::make_unique<COrb>(address, static_cast<std::uint32_t>(ch));
    }
}

PlaybackCore::~PlaybackCore()
{
    for (int ch = 0; ch < kPlaybackChannels; ++ch) {
        // The timer is cancelled before the channel's file goes away, and also for channels that
        // have no record object.
        m_hTimer[ch].Cancel();
        PLAYER& player = m_player[ch];
        if (!player.orb)
            continue;
        // The base address has to be read while the record object still exists. It is given back
        // after reset() has closed the file, so the range is not offered again while a mapping
        // could still occupy it.
        std::uintptr_t hint = 0;
        player.orb->GetBaseHint(&hint);
        player.orb.reset(); // closes the file
        if (m_pAddressManager)
            m_pAddressManager->ReleaseAddress(hint);
    }
}

// --- accessors -----------------------------------------------------------------

KVSTATUS PlaybackCore::SetPlayResolution(std::uint32_t ms)
{
    m_dwPlayResolution = ms;
    return KVSTATUS_SUCCESS;
}

platform::WaitableTimer* PlaybackCore::GetTimerHandle(std::uint32_t ch)
{
    return ValidChannel(ch) ? &m_hTimer[ch] : nullptr;
}

std::int32_t PlaybackCore::GetImageStart(std::uint32_t ch)
{
    return ValidChannel(ch) ? m_player[ch].image_start.load() : 0;
}

std::int32_t PlaybackCore::GetImageEnd(std::uint32_t ch)
{
    return ValidChannel(ch) ? m_player[ch].image_end.load() : 0;
}

// The number can lie past the last list entry once UpdateFile has run out of files, so compare it
// with the list size before using it as an index. An invalid channel gives -1.
std::int32_t PlaybackCore::GetFileNum(std::uint32_t ch)
{
    return ValidChannel(ch) ? static_cast<std::int32_t>(m_player[ch].orb_no.load()) : -1;
}

KVSTATUS PlaybackCore::SetPlayTime(std::uint32_t ch, const SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    m_lastPlayTime = st;
    m_player[ch].play_time->SetStart(st);
    return KVSTATUS_SUCCESS;
}

// A new speed takes effect with the next PaceStep, which reads the speed once per step. The timer,
// the file and the position are left alone.
KVSTATUS PlaybackCore::SetPlaySpeed(std::uint32_t ch, std::int32_t speed)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    m_player[ch].speed = speed;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::GetPlaySpeed(std::uint32_t ch, std::int32_t& speed)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    speed = m_player[ch].speed;
    return KVSTATUS_SUCCESS;
}

int PlaybackCore::IsFileOpen(std::uint32_t ch)
{
    return ValidChannel(ch) && m_player[ch].file_open != 0 ? 1 : 0;
}

KVSTATUS PlaybackCore::GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height)
{
    // All bits set marks a size that was not filled in, and the width alone decides whether the
    // size is known. An unknown size is reported as 0 by 0 together with a failure, and either
    // output pointer may be null.
    std::uint32_t w = 0xFFFFFFFF;
    std::uint32_t h = 0xFFFFFFFF;
    if (ValidChannel(ch)) {
        ChannelLock lock = LockChannel(ch);
        if (m_player[ch].orb)
            m_player[ch].orb->GetResolution(&w, &h);
    }
    const bool known = w != 0xFFFFFFFF;
    if (width)
        *width = known ? w : 0;
    if (height)
        *height = known ? h : 0;
    return known ? KVSTATUS_SUCCESS : KVSTATUS_FAILED;
}

// Indexes m_player directly, so the channel must have been checked before. It gives 0 when no file
// is open, which makes a picture number test against it fail and spares callers a separate check
// of the record object.
std::uint32_t PlaybackCore::VideoCount(std::uint32_t ch)
{
    const PLAYER& player = m_player[ch];
    return player.orb && player.file_open ? player.orb->GetCount(ORB_TYPE_VIDEO) : 0;
}

// A number past the last picture gives KVSTATUS_FAILED, while a missing record object or a time
// that cannot be converted gives KVSTATUS_PLAYBACK_INVALID_FRAME. On failure st keeps its old
// value.
KVSTATUS PlaybackCore::GetPlayTime(std::uint32_t ch, std::uint32_t n, SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.orb)
        return KVSTATUS_PLAYBACK_INVALID_FRAME;
    if (n >= VideoCount(ch))
        return KVSTATUS_FAILED;
    const FILETIME* time = player.orb->GetRecordTime(ORB_TYPE_VIDEO, n);
    const auto converted = time ? ToSystem(*time) : std::nullopt;
    if (!converted)
        return KVSTATUS_PLAYBACK_INVALID_FRAME;
    st = *converted;
    return KVSTATUS_SUCCESS;
}

int PlaybackCore::IsIFrame(std::uint32_t ch, int n)
{
    if (!ValidChannel(ch) || n < 0)
        return 0;
    ChannelLock lock = LockChannel(ch);
    if (static_cast<std::uint32_t>(n) >= VideoCount(ch))
        return 0;
    // The record object needs no test here, because VideoCount gives 0 without one and the method
    // has then already returned. Kind 0 is what counts as an intra picture, as in
    // AcquirePictureRecord.
    return m_player[ch].orb->GetRecordKind(ORB_TYPE_VIDEO, static_cast<std::uint32_t>(n)) == 0 ? 1 : 0;
}

// The data pointer leads into the mapped file and is not a copy, so it must not be used once the
// channel's file has been closed. The lock ends with this call and does not protect the pointer
// afterwards.
KVSTATUS PlaybackCore::AcquirePicture(std::uint32_t ch, std::uint32_t n, std::uint8_t** data, std::uint32_t* size)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.orb || player.file_open != 1)
        return KVSTATUS_FAILED;
    return player.orb->GetVideoData(n, data, size);
}

KVSTATUS PlaybackCore::AcquirePictureRecord(std::uint32_t ch, std::uint32_t n, PictureRecord* record)
{
    if (!ValidChannel(ch) || record == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.orb || player.file_open != 1)
        return KVSTATUS_FAILED;
    *record = PictureRecord{};
    // The record has been reset by now, so a failed read leaves no values of an earlier picture in
    // it. The early returns above leave the caller's record untouched.
    const KVSTATUS status = player.orb->GetVideoData(n, &record->data, &record->size);
    if (status != KVSTATUS_SUCCESS)
        return status;
    if (n < VideoCount(ch)) {
        record->intra = player.orb->GetRecordKind(ORB_TYPE_VIDEO, n) == 0;
        // The timed flag tells a real time from the default one, since a picture may come without
        // a time and still be delivered successfully.
        if (const FILETIME* time = player.orb->GetRecordTime(ORB_TYPE_VIDEO, n)) {
            record->timed = true;
            record->time = *time;
        }
    }
    return KVSTATUS_SUCCESS;
}

void PlaybackCore::ReleasePicture(std::uint32_t ch, std::uint32_t n, std::uint8_t*)
{
    if (!ValidChannel(ch))
        return;
    ChannelLock lock = LockChannel(ch);
    if (m_player[ch].orb)
        m_player[ch].orb->Reserved1(ch, n); // the picture lives in the mapping: nothing to free
}

KVSTATUS PlaybackCore::CheckMemory(std::uint32_t ch, std::uint32_t size)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    return m_player[ch].orb ? m_player[ch].orb->CheckMemory(size) : KVSTATUS_FAILED;
}

// --- files -----------------------------------------------------------------------

KVSTATUS PlaybackCore::OpenWith(std::uint32_t ch, const char* path, bool indexOnly)
{
    if (!ValidChannel(ch) || path == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    // An open file is not replaced silently: the caller has to close it first, otherwise the new
    // path is refused and the old file stays open.
    if (!player.orb || player.file_open)
        return KVSTATUS_FAILED;
    const KVSTATUS status =
        indexOnly ? player.orb->OpenForIndex(path, MMF_MODE_READ) : player.orb->Open(path, MMF_MODE_READ);
    if (status == KVSTATUS_SUCCESS) {
        player.file_open = 1;
        return KVSTATUS_SUCCESS;
    }
    // Close drops whatever the failed attempt left behind. The file_open flag is still 0, so the
    // channel can try another file.
    player.orb->Close();
    Trace(vault::FormatText(300, "[%02u]CH FileOpen Failed... FileName Is = %s", ch, path));
    return KVSTATUS_FAILED;
}

KVSTATUS PlaybackCore::OpenFile(std::uint32_t ch, const char* path)
{
    return OpenWith(ch, path, false);
}

KVSTATUS PlaybackCore::OpenFileForIndex(std::uint32_t ch, const char* path)
{
    return OpenWith(ch, path, true);
}

// Closing a channel with no open file fails without changing anything, so callers such as
// UpdateFile and CloseStop ignore the result. The file number and the picture position survive the
// close.
KVSTATUS PlaybackCore::CloseFile(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (player.file_open != 1 || !player.orb)
        return KVSTATUS_FAILED;
    player.orb->Close();
    player.file_open = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::OpenEntry(std::uint32_t ch, std::uint32_t n)
{
    // This range check also stops file numbers that ran past the list and search results that do
    // not fit it.
    if (n >= static_cast<std::uint32_t>(HourCount(ch)))
        return KVSTATUS_FAILED;
    return OpenFile(ch, (*m_pHourList[ch])[static_cast<int>(n)].path);
}

// Turns a time into an index of the hour list by searching for a made-up file name. The index is
// passed on unchecked, so the caller must compare it with HourCount or go through OpenEntry. When
// the store directory cannot be read, its error status is returned and orb_no is left as it was.
KVSTATUS PlaybackCore::Search(std::uint32_t ch, const SYSTEMTIME& st, std::uint32_t* orb_no)
{
    if (!ValidChannel(ch) || orb_no == nullptr || m_pDriveManager == nullptr)
        return KVSTATUS_FAILED;
    char directory[33] = {};
    const KVSTATUS status = m_pDriveManager->ErrorHandler(m_pDriveManager->GetStoreDirectory(directory));
    if (status != KVSTATUS_SUCCESS)
        return status;
    ChannelLock lock = LockChannel(ch);
    *orb_no = static_cast<std::uint32_t>(m_pHourList[ch]->Search(Probe(ch, st, directory)));
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::IsValid(std::uint32_t ch, const SYSTEMTIME& st)
{
    if (!ValidChannel(ch) || m_pDriveManager == nullptr)
        return KVSTATUS_FAILED;
    char directory[33] = {};
    const KVSTATUS status = m_pDriveManager->ErrorHandler(m_pDriveManager->GetStoreDirectory(directory));
    if (status != KVSTATUS_SUCCESS)
        return status;
    ChannelLock lock = LockChannel(ch);
    // Entry 0 exists only in a filled list, so an empty one is answered before the comparison. The
    // answer is a plain 0 or 1 carried in the status type.
    if (m_pHourList[ch]->IsEmpty())
        return 0;
    return (*m_pHourList[ch])[0] < Probe(ch, st, directory) ? 0 : 1;
}

FILETIME PlaybackCore::PlayTime(std::uint32_t ch) const
{
    return m_player[ch].play_time->StartTime();
}

// Makes sure a file for time t is open. A file that already covers t is kept; otherwise the list
// is searched and the find is corrected by at most one entry, using the times inside the opened
// file. The picture position is not touched, so the caller sets it afterwards.
KVSTATUS PlaybackCore::OpenFileFor(std::uint32_t ch, const FILETIME& t, bool moveOnAfterEnd)
{
    PLAYER& player = m_player[ch];
    if (!player.orb)
        return KVSTATUS_FAILED;
    if (player.file_open && player.orb->CheckTime(t) != KVSTATUS_SUCCESS)
        CloseFile(ch);
    if (player.file_open)
        return KVSTATUS_SUCCESS;

    const std::uint32_t count = static_cast<std::uint32_t>(HourCount(ch));
    // A number past the list fails here even though the search below could correct it.
    // PlayAtPlayTime therefore searches once itself before it calls this method.
    if (player.orb_no >= count)
        return KVSTATUS_FAILED;
    const auto st = ToSystem(t);
    std::uint32_t found = player.orb_no;
    if (!st || Search(ch, *st, &found) != KVSTATUS_SUCCESS)
        return KVSTATUS_FAILED;
    player.orb_no = found;
    if (OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
        return KVSTATUS_FAILED;
    const std::uint64_t ticks = Ticks(t);
    // File names count whole minutes, so the search cannot tell 14:30:20 from a file whose first
    // picture is at 14:30:40. In that case the file before it is opened. At entry 0 there is none
    // before, and the same file is opened again. The earlier file is not checked in turn and may
    // end before t.
    if (ticks < Ticks(*player.orb->GetStartTime())) {
        CloseFile(ch);
        if (player.orb_no > 0)
            --player.orb_no;
        if (OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
            return KVSTATUS_FAILED;
    } else if (ticks > Ticks(*player.orb->GetLastTime()) && moveOnAfterEnd) {
        // The time lies after the last record of this file, for example in a gap between
        // recordings, so play goes on with the following file. With 3 entries and orb_no 2 there
        // is none, and the call fails with no file open and orb_no still 2. Without moveOnAfterEnd
        // the file found stays open.
        CloseFile(ch);
        if (player.orb_no + 1 >= count)
            return KVSTATUS_FAILED;
        ++player.orb_no;
        if (OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
            return KVSTATUS_FAILED;
    }
    return KVSTATUS_SUCCESS;
}

// --- playing ---------------------------------------------------------------------

KVSTATUS PlaybackCore::PlayAtPlayTime(std::uint32_t ch, bool moveOnAfterEnd, bool backwardStart, bool reloadRecords)
{
    PLAYER& player = m_player[ch];
    // Cleared first, so that a failed start leaves the channel marked as not playing. PaceStep
    // then positions it itself if a file is open.
    player.playing = 0;
    if (HourCount(ch) == 0)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    const FILETIME t = PlayTime(ch);
    // OpenFileFor gives up on a file number past the list, so a channel that ran off the end is
    // placed again here.
    if (!player.file_open) {
        std::uint32_t found = player.orb_no;
        if (const auto st = ToSystem(t); st && Search(ch, *st, &found) == KVSTATUS_SUCCESS)
            player.orb_no = found;
    }
    if (const KVSTATUS status = OpenFileFor(ch, t, moveOnAfterEnd); status != KVSTATUS_SUCCESS)
        return status;
    // The records come from the open file, so they can be loaded only after OpenFileFor has
    // succeeded.
    if (reloadRecords) {
        UpdateCaption(ch);
        UpdateWM(ch);
    }
    FILETIME probe = t; // the play time itself stays
    std::uint32_t start = 0;
    const KVSTATUS found = player.orb->FindIntraBefore(&probe, &start);
    if (found != KVSTATUS_SUCCESS) {
        // A missing intra picture does not stop playing; a start position is chosen instead. A
        // backward start out of range in the first file begins at the last picture, so 500
        // pictures give 499, and other cases begin at 0. The test for count > 0 keeps count - 1
        // from wrapping round in an empty file.
        const std::uint32_t count = VideoCount(ch);
        start = backwardStart && found == KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE && player.orb_no == 0 &&
                        player.speed >= PLAY_SPEED_BACK && count > 0
                    ? count - 1
                    : 0;
        Trace(vault::FormatText(300, "[%02u]CH Play, no intra picture for the play time (0x%x)", ch, found));
    }
    // Equal indexes mean that nothing has been shown yet. The first PaceStep starts from image_end
    // and moves on from there.
    player.image_start = static_cast<std::int32_t>(start);
    player.image_end = static_cast<std::int32_t>(start);
    // Started after opening and loading, so the time these took is not played as if it had passed
    // on the recording.
    player.stopwatch->Start();
    player.playing = 1;
    return KVSTATUS_SUCCESS;
}

// Starts at a given picture number. The number is used as it is while the open file covers the
// time; when another file has to be opened and seekIntra finds an intra picture, that picture
// replaces it. The number is not checked against the count: PaceForward reports the end of the
// file for one too high, and PaceBackward begins at the last picture.
KVSTATUS PlaybackCore::PlayAtFrame(std::uint32_t ch, std::uint32_t frame, const SYSTEMTIME& st, bool seekIntra,
                                   bool reloadRecords)
{
    PLAYER& player = m_player[ch];
    player.playing = 0;
    if (HourCount(ch) == 0)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    player.play_time->SetStart(st);
    const FILETIME t = PlayTime(ch);
    if (!player.orb)
        return KVSTATUS_FAILED;
    if (player.file_open && player.orb->CheckTime(t) != KVSTATUS_SUCCESS)
        CloseFile(ch);
    std::uint32_t start = frame;
    if (!player.file_open) {
        // Searched before the range check, so a channel that ran past the
        // hour's last file can be placed again.
        std::uint32_t found = player.orb_no;
        if (Search(ch, st, &found) == KVSTATUS_SUCCESS)
            player.orb_no = found;
        if (player.orb_no >= static_cast<std::uint32_t>(HourCount(ch)))
            return KVSTATUS_FAILED;
        if (OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
            return KVSTATUS_FAILED;
        FILETIME probe = t;
        std::uint32_t intra = 0;
        if (seekIntra && player.orb->FindIntraBefore(&probe, &intra) == KVSTATUS_SUCCESS) {
            // The search leaves its own time in probe, and the play time follows it, so pacing is
            // measured from the picture that is really shown first. PlayAtPlayTime keeps the
            // requested time instead.
            start = intra;
            if (const auto moved = ToSystem(probe))
                player.play_time->SetStart(*moved);
        }
    }
    if (reloadRecords) {
        UpdateCaption(ch);
        UpdateWM(ch);
    }
    player.image_start = static_cast<std::int32_t>(start);
    player.image_end = static_cast<std::int32_t>(start);
    player.stopwatch->Start();
    player.playing = 1;
    return KVSTATUS_SUCCESS;
}

// Halts the channel but keeps its file, picture position and playing flag, while CloseStop gives
// these up as well.
KVSTATUS PlaybackCore::Stop(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    m_hTimer[ch].Cancel();
    m_player[ch].speed = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::CloseStop(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    // The timer goes first, so that it is no longer armed while the file is closed and the
    // position is cleared. The file number is kept, and a later start searches for it again.
    m_hTimer[ch].Cancel();
    CloseFile(ch);
    PLAYER& player = m_player[ch];
    player.stopwatch->Reset();
    player.play_time->Reset();
    player.image_start = 0;
    player.image_end = 0;
    player.playing = 0;
    player.speed = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::MoveToNextPicture(std::uint32_t ch, std::uint8_t** data, std::uint32_t* size)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    // image_end is the next picture to hand out. With 7 in it, picture 7 is returned and both
    // indexes become 8.
    const std::int32_t n = player.image_end;
    // Past the open file's last picture the next file takes over, as it does
    // when no file is open; otherwise stepping would stop at the file's end.
    if (player.file_open == 1 && (n < 0 || static_cast<std::uint32_t>(n) < VideoCount(ch))) {
        // The position moves before the read, so a picture that cannot be read is passed over by
        // the next call instead of blocking it. A position of -1, left by backward play at the
        // start of a file, becomes 0 here.
        player.image_start = n + 1;
        player.image_end = n + 1;
        return player.orb->GetVideoData(static_cast<std::uint32_t>(n), data, size);
    }
    // The position changes only after the next file has opened. Success also proves that the
    // record object exists, because OpenEntry fails without one.
    if (const KVSTATUS status = UpdateFile(ch); status != KVSTATUS_SUCCESS)
        return status;
    // Picture 0 is handed out now, so the next call goes on with picture 1.
    player.image_start = 1;
    player.image_end = 1;
    return player.orb->GetVideoData(0, data, size);
}

// Moves on to the next file but leaves the picture position and the caption and watermark lists as
// they were. UpdatePlayer resets the position, and UpdateCaption and UpdateWM reload the lists.
KVSTATUS PlaybackCore::UpdateFile(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    CloseFile(ch);
    ++player.orb_no; // stays one past the list after the last file
    if (player.orb_no >= static_cast<std::uint32_t>(HourCount(ch)))
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    // The value 1 tells a file that would not open from the end of the list. The file number stays
    // on that entry, so another call goes on with the one after it.
    if (OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
        return 1;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::UpdateBackFile(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    CloseFile(ch);
    // The current file is closed even when there is none before it, so a channel at entry 0 is
    // left without an open file.
    if (player.orb_no == 0)
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    // After UpdateFile has run one past the end of 3 entries, orb_no is 3 and this step leads to
    // 2, the last file.
    --player.orb_no;
    if (HourCount(ch) == 0 || player.orb_no >= static_cast<std::uint32_t>(HourCount(ch)) ||
        OpenEntry(ch, player.orb_no) != KVSTATUS_SUCCESS)
        return 1;
    UpdateCaption(ch);
    UpdateWM(ch);
    return KVSTATUS_SUCCESS;
}

// Sets the position for forward play from the start of a file. UpdateBackPlayer does the same for
// backward play, starting at the last intra picture.
KVSTATUS PlaybackCore::UpdatePlayer(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    m_player[ch].image_start = 0;
    m_player[ch].image_end = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::UpdateBackPlayer(std::uint32_t ch)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.file_open || !player.orb)
        return KVSTATUS_FAILED;
    // The position is written even when the search fails, so the returned status has to be checked
    // before relying on it.
    std::uint32_t last = 0;
    const KVSTATUS status = player.orb->FindLastIntra(&last);
    player.image_start = static_cast<std::int32_t>(last);
    player.image_end = static_cast<std::int32_t>(last);
    return status;
}

// --- pacing ----------------------------------------------------------------------

KVSTATUS PlaybackCore::PositionUnplayed(std::uint32_t ch)
{
    // Serves a channel whose file was opened without one of the play calls. PaceStep has already
    // made sure that the file is open and the record object exists.
    PLAYER& player = m_player[ch];
    FILETIME probe = PlayTime(ch);
    std::uint32_t start = 0;
    const KVSTATUS status = player.orb->FindIntraBefore(&probe, &start);
    if (status != KVSTATUS_SUCCESS)
        return status;
    player.image_start = static_cast<std::int32_t>(start);
    player.image_end = static_cast<std::int32_t>(start);
    player.playing = 1;
    player.stopwatch->Start();
    return KVSTATUS_SUCCESS;
}

// One timer step: takes the elapsed time, scales it by the speed and lets PaceForward or
// PaceBackward move the picture indexes accordingly. The result tells whether pictures are due,
// nothing is due yet, or the file is used up and the caller has to change files.
KVSTATUS PlaybackCore::PaceStep(std::uint32_t ch, bool twelveBackward, const std::uint8_t* eventFilter,
                                std::uint8_t* eventReached)
{
    if (!ValidChannel(ch))
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (!player.file_open || !player.orb)
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    const std::int32_t count = static_cast<std::int32_t>(player.orb->GetCount(ORB_TYPE_VIDEO));
    std::int64_t elapsed = player.stopwatch->Lap();
    // Each step begins where the last one ended, and the pacing methods below then move image_end.
    player.image_start = player.image_end.load();
    if (!player.playing) {
        if (const KVSTATUS status = PositionUnplayed(ch); status != KVSTATUS_SUCCESS)
            return status;
        // PositionUnplayed has just restarted the stopwatch, so the lap taken before it no longer
        // applies and is replaced.
        elapsed = player.stopwatch->Lap();
    }

    const std::int32_t speed = player.speed;
    if (speed == PLAY_SPEED_STOP)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    // Scaling the elapsed time lets more recorded time fall due per step: an elapsed value of 100
    // becomes 1600 at the fast speed and 400 at the quick and backward speeds. Other speeds leave
    // it at 100.
    if (speed == PLAY_SPEED_FAST)
        elapsed *= 16;
    else if (speed == PLAY_SPEED_QUICK || speed == PLAY_SPEED_BACK)
        elapsed *= 4;

    // Tested before the picture count, so this way back works on a file without pictures too.
    if (twelveBackward && speed == PLAY_SPEED_BACK_FAST)
        return PaceToFileStart(ch);
    // A file without pictures has nothing to show in either direction.
    if (count == 0)
        return KVSTATUS_PLAYBACK_END_OF_FILE;
    // The two event pointers belong together: eventReached is read and written without a test
    // whenever eventFilter is set, so a caller that passes a filter must pass both.
    const PaceContext pace{ch, count, elapsed, eventFilter, eventReached};
    return speed == PLAY_SPEED_BACK ? PaceBackward(pace) : PaceForward(pace);
}

KVSTATUS PlaybackCore::PaceToFileStart(std::uint32_t ch)
{
    PLAYER& player = m_player[ch];
    // PaceStep has just copied the old end into image_start. From picture 40 the first call gives
    // start 40 and end 0 with success, and the second finds start 0 and reports the end of the
    // file.
    player.image_end = 0;
    return player.image_start == 0 ? KVSTATUS_PLAYBACK_END_OF_FILE : KVSTATUS_SUCCESS;
}

const FILETIME* PlaybackCore::PaceTime(std::uint32_t ch, std::int32_t i)
{
    return i < 0 ? nullptr : m_player[ch].orb->GetRecordTime(ORB_TYPE_VIDEO, static_cast<std::uint32_t>(i));
}

bool PlaybackCore::PaceHasEvent(const PaceContext& pace, std::int32_t i)
{
    // The filter is a bit mask: wanted 0x04 matches a picture with events 0x06 but not one with
    // 0x02. Without a filter the mask is 0 and nothing matches.
    const std::uint8_t wanted = pace.eventFilter ? *pace.eventFilter : 0;
    return i >= 0 &&
           (m_player[pace.ch].orb->GetRecordEvents(ORB_TYPE_VIDEO, static_cast<std::uint32_t>(i)) & wanted) != 0;
}

// In event search a picture whose second holds no wanted event is not
// shown: one step looks ahead for the next event picture and the next
// plays on, so the channel still moves.
bool PlaybackCore::PaceOutsideEvents(const PaceContext& pace, std::int32_t i)
{
    // The picture's time selects its second within the hour, so 14:30:05 looks up entry 1805. A
    // picture without a time is treated as not being outside the events.
    const FILETIME* t = PaceTime(pace.ch, i);
    return pace.eventFilter && t && m_second[pace.ch][SecondOfHour(*t)].valid == 0;
}

KVSTATUS PlaybackCore::PaceBackward(const PaceContext& pace)
{
    const std::uint32_t ch = pace.ch;
    const std::int32_t count = pace.count;
    PLAYER& player = m_player[ch];
    const std::int32_t start = player.image_start;
    // The step that showed picture 0 left -1 behind, so there is nothing left to do in this file.
    if (start < 0)
        return KVSTATUS_SUCCESS;
    if (PaceOutsideEvents(pace, start)) {
        if (*pace.eventReached == 0) {
            // Looks towards the file start for a picture that has both a wanted event and a time.
            // The position stays where it is; eventReached alone makes the next step play instead
            // of searching again. A hit on picture 0 is reported as the end of the file, just like
            // no hit.
            std::int32_t n = std::min(start, count - 1);
            while (n >= 0 && !(PaceHasEvent(pace, n) && PaceTime(ch, n)))
                --n;
            if (n >= 0)
                *pace.eventReached = 1;
            return n > 0 ? KVSTATUS_PLAYBACK_NO_EVENT_PICTURE : KVSTATUS_PLAYBACK_END_OF_FILE;
        }
        *pace.eventReached = 0;
    }
    // Pictures past the count cannot be read and are passed over.
    for (std::int32_t i = std::min(start, count - 1); i >= 0; --i) {
        const FILETIME* t = PaceTime(ch, i);
        if (!t)
            continue;
        // The first picture that is not yet due ends the step. With start 10 and picture 7 not
        // due, image_end is already 7, image_start becomes 9 and the next step goes on from 7. If
        // the start picture itself is not due, the indexes stay unchanged.
        if (player.play_time->BackDiffToFileTime(*t) > pace.elapsed) {
            if (i == start)
                return KVSTATUS_PLAYBACK_NO_PICTURE;
            player.image_start = start - 1;
            return KVSTATUS_SUCCESS;
        }
        player.image_end = i - 1;
        if (start > 1 && i == 1)
            return KVSTATUS_SUCCESS; // picture 0 is left to the next step
        CheckCaption(ch);
        CheckWM(ch);
        // image_end is now -1, which the next backward step takes as finished and PaceForward
        // turns back into 0.
        if (i == 0)
            return KVSTATUS_PLAYBACK_END_OF_FILE;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::PaceForward(const PaceContext& pace)
{
    const std::uint32_t ch = pace.ch;
    const std::int32_t count = pace.count;
    PLAYER& player = m_player[ch];
    std::int32_t start = player.image_start;
    // Backward play can leave -1 behind, so a change of direction begins again at picture 0.
    if (start < 0) {
        start = 0;
        player.image_start = 0;
    }
    if (PaceOutsideEvents(pace, start)) {
        if (*pace.eventReached == 0) {
            // The same look ahead as in PaceBackward, towards the file end. Here a hit on the last
            // picture is reported as the end of the file.
            std::int32_t n = start;
            while (n < count && !(PaceHasEvent(pace, n) && PaceTime(ch, n)))
                ++n;
            if (n < count)
                *pace.eventReached = 1;
            return n < count - 1 ? KVSTATUS_PLAYBACK_NO_EVENT_PICTURE : KVSTATUS_PLAYBACK_END_OF_FILE;
        }
        *pace.eventReached = 0;
    }
    std::int32_t i = start;
    for (; i < count; ++i) {
        const FILETIME* t = PaceTime(ch, i);
        // Pictures count as due as long as their distance from the play time does not exceed the
        // elapsed time. With start 10 and picture 13 the first not due, image_end becomes 13 and
        // pictures 10 to 12 belong to this step. A picture without a time is taken along, while
        // PaceBackward skips it.
        if (t && player.play_time->DiffToFileTime(*t) > pace.elapsed) {
            if (i == start)
                return KVSTATUS_PLAYBACK_NO_PICTURE;
            break;
        }
        player.image_end = i + 1;
        // The last picture still belongs to a successful step. image_end then equals the count, so
        // the next step starts there, skips the loop and reports the end of the file.
        if (i == count - 1)
            break;
        // Stops just before the next event picture, so that the following step begins exactly on
        // it.
        if (pace.eventFilter && PaceHasEvent(pace, i + 1))
            break;
    }
    CheckCaption(ch);
    CheckWM(ch);
    if (start >= count)
        return KVSTATUS_PLAYBACK_END_OF_FILE;
    if (pace.eventFilter)
        Trace(vault::FormatText(100, "\n ******* %2u Channel UpdateForIndex frame : %2d ~~~~ %2d", ch,
                                player.image_start.load(), player.image_end.load()));
    return KVSTATUS_SUCCESS;
}

// --- captions and watermark records ---------------------------------------------------

KVSTATUS PlaybackCore::ReloadRecords(std::uint32_t ch, std::uint32_t type)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    CSortedArray<TimedBlobEntry>& list = type == ORB_TYPE_CAPTION ? *m_pCaptionList[ch] : *m_pWmList[ch];
    const std::uint32_t n = player.orb && player.file_open ? player.orb->GetCount(type) : 0;
    // Emptied before the count is looked at, so a file without records does not go on showing
    // those of the file before. In that case the changed flag and the cursor keep their values.
    list.RemoveAll();
    if (n == 0)
        return KVSTATUS_SUCCESS;
    KVSTATUS result = KVSTATUS_SUCCESS;
    auto entry = std::make_unique<TimedBlobEntry>();
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        // A record that cannot be read is left out and the rest are still loaded. The status
        // returned at the end is that of the last record read.
        result = player.orb->GetRecordData(type, i, &data, &size);
        if (result != KVSTATUS_SUCCESS)
            continue;
        const FILETIME* time = player.orb->GetRecordTime(type, i);
        // A record larger than a list entry holds is skipped rather than cut:
        // half a caption would be shown as if it were the whole.
        if (time && size <= TimedBlobEntry::kCapacity) {
            entry->time = *time;
            std::memcpy(entry->data, data, size);
            // The same entry is filled again for each record, so bytes beyond length may come from
            // an earlier, longer one. Readers have to go by length.
            entry->length = size;
            list.Add(*entry);
        }
        player.orb->Reserved2(type, i, 0);
    }
    // CheckRecords searches this list by time, which needs it sorted. The cursor then starts at
    // record 0 with the changed flag set, so the new file's first record gets fetched.
    list.Sort();
    if (type == ORB_TYPE_CAPTION) {
        player.caption_changed = 1;
        player.caption_no = 0;
    } else {
        player.wm_changed = 1;
        player.wm_no = 0;
    }
    return result;
}

KVSTATUS PlaybackCore::UpdateCaption(std::uint32_t ch)
{
    return ReloadRecords(ch, ORB_TYPE_CAPTION);
}

KVSTATUS PlaybackCore::UpdateWM(std::uint32_t ch)
{
    return ReloadRecords(ch, ORB_TYPE_WATERMARK);
}

// Moves the cursor to the record that fits the current play time and raises the changed flag when
// it lands on another one. With 3 records a cursor at 2 stays there until the list is reloaded.
// The sum is taken in 64 bits, so a cursor of 0xFFFFFFFF does not wrap round to 0 and pass the
// test.
KVSTATUS PlaybackCore::CheckRecords(std::uint32_t ch, std::uint32_t type)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    const CSortedArray<TimedBlobEntry>& list = type == ORB_TYPE_CAPTION ? *m_pCaptionList[ch] : *m_pWmList[ch];
    std::uint32_t& no = type == ORB_TYPE_CAPTION ? player.caption_no : player.wm_no;
    std::atomic<std::uint32_t>& changed = type == ORB_TYPE_CAPTION ? player.caption_changed : player.wm_changed;
    // The cursor only moves while records lie ahead of it.
    if (list.IsEmpty() || std::uint64_t{no} + 1 >= static_cast<std::uint64_t>(list.GetSize()))
        return KVSTATUS_SUCCESS;
    // Channels have separate locks and may be checked at the same time, so each thread has its own
    // key. Only the time is filled in, so the list must order its entries by time alone.
    static thread_local TimedBlobEntry key;
    key.time = player.play_time->EndTime();
    const std::uint32_t index = static_cast<std::uint32_t>(list.Search(key));
    if (index != no) {
        no = index;
        changed = 1;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::CheckCaption(std::uint32_t ch)
{
    return CheckRecords(ch, ORB_TYPE_CAPTION);
}

KVSTATUS PlaybackCore::CheckWM(std::uint32_t ch)
{
    return CheckRecords(ch, ORB_TYPE_WATERMARK);
}

// The flags array must have room for kPlaybackChannels values. The flags are atomic and are read
// without the channel locks; reading does not clear them, which is left to CopyRecord.
KVSTATUS PlaybackCore::CopyChangedFlags(std::uint32_t type, std::uint32_t* flags)
{
    if (flags == nullptr)
        return KVSTATUS_FAILED;
    for (int ch = 0; ch < kPlaybackChannels; ++ch)
        flags[ch] = type == ORB_TYPE_CAPTION ? m_player[ch].caption_changed : m_player[ch].wm_changed;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::IsCaptionChanged(std::uint32_t* flags)
{
    return CopyChangedFlags(ORB_TYPE_CAPTION, flags);
}

KVSTATUS PlaybackCore::IsWMChanged(std::uint32_t* flags)
{
    return CopyChangedFlags(ORB_TYPE_WATERMARK, flags);
}

// Hands out the record under the cursor and clears its changed flag, so it is not reported again
// until the cursor moves or the list is reloaded. The buffer must hold up to
// TimedBlobEntry::kCapacity bytes, because size is an output and its incoming value is not read.
KVSTATUS PlaybackCore::CopyRecord(std::uint32_t ch, std::uint32_t type, std::uint8_t* data, std::uint32_t* size)
{
    if (!ValidChannel(ch) || data == nullptr || size == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    const CSortedArray<TimedBlobEntry>& list = type == ORB_TYPE_CAPTION ? *m_pCaptionList[ch] : *m_pWmList[ch];
    const std::uint32_t no = type == ORB_TYPE_CAPTION ? player.caption_no : player.wm_no;
    if (list.IsEmpty() || no >= static_cast<std::uint32_t>(list.GetSize()))
        return KVSTATUS_FAILED;
    const TimedBlobEntry& record = list[static_cast<int>(no)];
    const std::uint32_t length = std::min(record.length, TimedBlobEntry::kCapacity);
    std::memcpy(data, record.data, length);
    *size = length;
    (type == ORB_TYPE_CAPTION ? player.caption_changed : player.wm_changed) = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS PlaybackCore::GetCaption(std::uint32_t ch, std::uint8_t* data, std::uint32_t* size)
{
    return CopyRecord(ch, ORB_TYPE_CAPTION, data, size);
}

KVSTATUS PlaybackCore::GetWM(std::uint32_t ch, std::uint8_t* data, std::uint32_t* size)
{
    return CopyRecord(ch, ORB_TYPE_WATERMARK, data, size);
}

// --- helpers ---------------------------------------------------------------------------

std::uint32_t PlaybackCore::SecondOfHour(const FILETIME& t)
{
    // Local FILETIMEs count whole hours from 1601-01-01 00:00 (no leap seconds).
    return static_cast<std::uint32_t>((Ticks(t) / kTicksPerSecond) % kPlaybackSeconds);
}

// Reads the number at the start of a name, so 03-202405071430 gives 3, while null or text without
// a leading digit gives 0. The limit of nine digits keeps the value at 999999999 or less, which
// fits 32 bits.
std::uint32_t PlaybackCore::LeadingNumber(const char* text)
{
    std::uint32_t n = 0;
    for (int i = 0; text && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return n;
}

std::vector<std::string> PlaybackCore::ListMatches(const std::string& storePattern)
{
    std::vector<std::string> names;
    // Splits the pattern at its last separator of either kind: 0:\REC\2024* gives folder 0:\REC
    // and mask 2024*. Only the folder is resolved to a real path, since the mask is not the name
    // of one file.
    const std::size_t slash = storePattern.find_last_of("\\/");
    if (slash == std::string::npos)
        return names;
    std::string real;
    if (!vault::ResolvePath(storePattern.substr(0, slash), &real).ok())
        return names;
    // A folder that cannot be listed gives an empty result, which the caller cannot tell from a
    // folder without matches.
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(real, storePattern.substr(slash + 1), &entries).ok())
        return names;
    for (platform::FolderEntry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

// False covers both a path that cannot be resolved and one that does not exist.
bool PlaybackCore::StorePathExists(const std::string& storePath)
{
    std::string real;
    return vault::ResolvePath(storePath, &real).ok() && platform::PathExists(real);
}

// Returns the stored flag itself in the status type, so 0 means no data. A second outside the hour
// or an invalid channel gives 0 as well.
KVSTATUS PlaybackCore::IsSecondDataValid(std::uint32_t ch, std::uint32_t second)
{
    if (!ValidChannel(ch) || second >= static_cast<std::uint32_t>(kPlaybackSeconds))
        return 0;
    return m_second[ch][second].valid;
}

// Judges by the hour list as it is loaded now; the time passed in plays no part in the answer.
KVSTATUS PlaybackCore::IsHourDataValid(std::uint32_t ch, const SYSTEMTIME&)
{
    if (!ValidChannel(ch))
        return 0;
    ChannelLock lock = LockChannel(ch);
    return m_pHourList[ch]->IsEmpty() ? 0 : 1;
}
