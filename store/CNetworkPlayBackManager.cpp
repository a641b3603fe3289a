/*
 * Serves playback to callers that fetch pictures and search tables on request, mostly by handing
 * each call to PlaybackCore. What it adds is the channel check, the channel lock and the
 * conversion of search results into plain bool arrays. The Build methods fill shared tables (a day
 * list, an hour list for each channel and a table of seconds for each channel), and the Get
 * methods build first and then copy out. For seconds, the hour's file list has to be built before
 * the seconds are marked. Notify advances playback one step and moves to the neighbouring file
 * when the current one ends.
 */
#include "store/CNetworkPlayBackManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/LocalTime.h"
#include "platform/Sinks.h"
#include "store/StoreNames.h"

CNetworkPlayBackManager::CNetworkPlayBackManager(CMasterORBManager* manager, std::uint32_t value)
    : PlaybackCore(manager), m_dwConstructionValue(value)
{
}

CNetworkPlayBackManager::~CNetworkPlayBackManager() = default;

// Returns success whether or not anything was written, so callers can ignore the result.
KVSTATUS CNetworkPlayBackManager::Log(const char* format, ...)
{
    if (m_bTrace == 0)
        return KVSTATUS_SUCCESS;
    // A longer message is cut to 291 characters. With the 55 characters of prefix and the closing
    // line break that makes 347, within the 400 given to FormatText.
    char message[292];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const SYSTEMTIME now = platform::LocalSystemTime();
    const std::string line = vault::FormatText(400, "\n[%04d/%02d/%02d, %02d:%02d:%02d.%03d] CNetworkPlayBackManager $$ %s\n",
                                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                               now.wMilliseconds, message);
    if (m_bDebugOutput == 1)
        platform::TraceText(line);
    return KVSTATUS_SUCCESS;
}

void CNetworkPlayBackManager::Trace(const std::string& text)
{
    // Passed as an argument and not as the format, so a percent sign in the text is printed and
    // not read as a conversion.
    Log("%s", text.c_str());
}

// --- accessors ---------------------------------------------------------------------------

KVSTATUS CNetworkPlayBackManager::GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st)
{
    // The class name in front is needed here and in the forwards below: without it the call would
    // find this same method and recurse without end.
    return PlaybackCore::GetPlayTime(ch, frame, st);
}

KVSTATUS CNetworkPlayBackManager::GetPlaySpeed(std::uint32_t ch, std::int32_t& speed)
{
    return PlaybackCore::GetPlaySpeed(ch, speed);
}

KVSTATUS CNetworkPlayBackManager::SetPlayTime(std::uint32_t ch, SYSTEMTIME& st)
{
    return PlaybackCore::SetPlayTime(ch, st);
}

KVSTATUS CNetworkPlayBackManager::SetPlaySpeed(std::uint32_t ch, std::int32_t speed)
{
    return PlaybackCore::SetPlaySpeed(ch, speed);
}

KVSTATUS CNetworkPlayBackManager::SetPlayResolution(std::uint32_t value)
{
    return PlaybackCore::SetPlayResolution(value);
}

std::uint32_t CNetworkPlayBackManager::GetImageStart(std::uint32_t ch)
{
    // The interface hands the number out unsigned, so a negative start would arrive as a very
    // large one: -1 becomes 4294967295.
    return static_cast<std::uint32_t>(PlaybackCore::GetImageStart(ch));
}

KVSTATUS CNetworkPlayBackManager::GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height)
{
    return PlaybackCore::GetResolution(ch, width, height);
}

// Only stores the folder: it is not checked here, and tables already built stay as they are until
// the next build.
KVSTATUS CNetworkPlayBackManager::SetSearchFolder(std::string folder)
{
    m_strSearchRoot = std::move(folder);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CNetworkPlayBackManager::CheckMemory(std::uint32_t ch, std::uint32_t size)
{
    return PlaybackCore::CheckMemory(ch, size);
}

int CNetworkPlayBackManager::IsIFrame(std::uint32_t ch, int frame)
{
    return PlaybackCore::IsIFrame(ch, frame);
}

void CNetworkPlayBackManager::ReleasePicture(std::uint32_t ch, std::uint32_t frame, std::uint8_t* picture)
{
    PlaybackCore::ReleasePicture(ch, frame, picture);
}

// --- playing ------------------------------------------------------------------------------

KVSTATUS CNetworkPlayBackManager::Play(std::uint32_t ch)
{
    // The check has to come before the lock, because the channel number selects the lock and the
    // player.
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    return PlayAtPlayTime(ch, true, false, false);
}

KVSTATUS CNetworkPlayBackManager::Play(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    return PlayAtFrame(ch, frame, st, false, false);
}

KVSTATUS CNetworkPlayBackManager::Stop(std::uint32_t ch)
{
    return PlaybackCore::Stop(ch);
}

KVSTATUS CNetworkPlayBackManager::CloseStop(std::uint32_t ch)
{
    return PlaybackCore::CloseStop(ch);
}

// Gives the picture with the number in *frame from the open file. If no file is open or the number
// is past its end, UpdateFile is called and the first picture is given instead, with *frame set to
// 0 so the caller sees the jump. In a file of 300 pictures, 299 is served directly and 300 goes on
// to UpdateFile. If UpdateFile fails, *frame keeps its value.
KVSTATUS CNetworkPlayBackManager::MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture,
                                                    std::uint32_t* size)
{
    if (!ValidChannel(ch) || frame == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    PLAYER& player = m_player[ch];
    if (player.file_open) {
        // A negative number is taken as 0 before the cast, which would otherwise make it huge and
        // force a change of file.
        const std::uint32_t f = *frame < 0 ? 0 : static_cast<std::uint32_t>(*frame);
        if (f < VideoCount(ch)) {
            // Start and end are set to the same picture, so the player's position is exactly the
            // one handed out.
            player.image_start = static_cast<std::int32_t>(f);
            player.image_end = static_cast<std::int32_t>(f);
            return player.orb->GetVideoData(f, picture, size);
        }
    }
    if (const KVSTATUS status = UpdateFile(ch); status != KVSTATUS_SUCCESS)
        return status;
    player.image_start = 0;
    player.image_end = 0;
    *frame = 0;
    return player.orb->GetVideoData(0, picture, size);
}

KVSTATUS CNetworkPlayBackManager::MoveToNextPicture(std::uint32_t ch, std::uint8_t** picture, std::uint32_t* size)
{
    return PlaybackCore::MoveToNextPicture(ch, picture, size);
}

KVSTATUS CNetworkPlayBackManager::Update(std::uint32_t ch)
{
    return PaceStep(ch, false, nullptr, nullptr);
}

KVSTATUS CNetworkPlayBackManager::Notify(std::uint32_t ch)
{
    // A bad channel gives KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE here, not the KVSTATUS_FAILED of the
    // other methods.
    if (!ValidChannel(ch))
        return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
    ChannelLock lock = LockChannel(ch);
    KVSTATUS status = Update(ch);
    // Only the end of a file leads on to another file; any other status, success included, goes
    // straight back to the caller.
    if (status != KVSTATUS_PLAYBACK_END_OF_FILE)
        return status;
    const bool backward = m_player[ch].speed == PLAY_SPEED_BACK;
    // The file is changed first, then the player is updated in the same direction, and only then
    // is the step repeated. There is no loop: if the new file also reports its end, the caller
    // gets that status and has to call again.
    status = backward ? UpdateBackFile(ch) : UpdateFile(ch);
    if (status != KVSTATUS_SUCCESS)
        return status;
    status = backward ? UpdateBackPlayer(ch) : UpdatePlayer(ch);
    if (status != KVSTATUS_SUCCESS)
        return status;
    return Update(ch);
}

// --- search tables --------------------------------------------------------------------------

KVSTATUS CNetworkPlayBackManager::BuildSearchMonth(const SYSTEMTIME& st)
{
    return BuildMonthList(st, false, nullptr);
}

KVSTATUS CNetworkPlayBackManager::BuildBackupMonth(const SYSTEMTIME& st)
{
    return BuildMonthList(st, true, nullptr);
}

KVSTATUS CNetworkPlayBackManager::BuildSearchDate(const SYSTEMTIME& st)
{
    return BuildDateList(st, false, nullptr);
}

KVSTATUS CNetworkPlayBackManager::BuildSearchBackupDate(const SYSTEMTIME& st)
{
    return BuildDateList(st, true, nullptr);
}

KVSTATUS CNetworkPlayBackManager::BuildDate(const SYSTEMTIME& st)
{
    return BuildSearchDate(st);
}

KVSTATUS CNetworkPlayBackManager::BuildBackupDate(const SYSTEMTIME& st)
{
    return BuildSearchBackupDate(st);
}

KVSTATUS CNetworkPlayBackManager::BuildSearchHour(std::uint32_t ch, const SYSTEMTIME& st)
{
    return BuildHourList(ch, st, nullptr);
}

// Marks, for one channel, which seconds hold a picture and which file holds it. It walks the files
// with ForEachHourFile and reads each picture's time through the channel's player, which is why
// the lock is held throughout.
KVSTATUS CNetworkPlayBackManager::BuildSearchSecond(std::uint32_t ch, const SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    // Cleared before anything is marked, so seconds of an hour asked for earlier do not show up in
    // this one.
    std::memset(m_second[ch], 0, sizeof(m_second[ch]));
    SYSTEMTIME base = st;
    base.wMinute = 0;
    // A time from a peer that is no calendar time marks no second.
    const auto origin = platform::ToFileTime(base);
    ForEachHourFile(ch, [&](std::uint32_t n) {
        if (!origin)
            return;
        IOrb& orb = *m_player[ch].orb;
        const std::uint64_t from = Ticks(*origin);
        const std::uint32_t count = orb.GetCount(ORB_TYPE_VIDEO);
        for (std::uint32_t j = 0; j < count; ++j) {
            const FILETIME* t = orb.GetRecordTime(ORB_TYPE_VIDEO, j);
            // A picture without a record time is passed over; the rest of the file still counts.
            if (!t)
                continue;
            const std::uint64_t ticks = Ticks(*t);
            // The division drops the fraction, so a picture 754.9 seconds after the origin marks
            // entry 754. One earlier than the origin is counted as second 0, since the unsigned
            // subtraction would wrap.
            const std::uint64_t second = ticks > from ? (ticks - from) / kTicksPerSecond : 0;
            // Keeps the index inside the table when a file runs on past the last second.
            if (second < static_cast<std::uint64_t>(kPlaybackSeconds)) {
                m_second[ch][second].valid = 1;
                m_second[ch][second].orb_no = n; // a later file wins a second both cover
            }
        }
    });
    return KVSTATUS_SUCCESS;
}

// The hour list goes first because the seconds are read from the hour's files. BuildSearchSecond
// takes the channel lock again while it is held here, so the lock must allow the same thread to
// enter repeatedly.
KVSTATUS CNetworkPlayBackManager::BuildSecond(std::uint32_t ch, const SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    BuildSearchHour(ch, st);
    return BuildSearchSecond(ch, st);
}

// Turns the day list into 31 flags, with day 1 at index 0 and day 31 at index 30. On a failed
// build the caller's array is left untouched. Search and backup builds are read from the same
// list, so it has to be read before the next build.
KVSTATUS CNetworkPlayBackManager::FillDays(KVSTATUS built, bool* days)
{
    if (built != KVSTATUS_SUCCESS)
        return built;
    for (int d = 0; d < 31; ++d)
        days[d] = false;
    // A day number outside 1 to 31 is skipped, as it would write outside the array.
    for (std::uint32_t day : *m_pDayList)
        if (day >= 1 && day <= 31)
            days[day - 1] = true;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CNetworkPlayBackManager::GetMonth(SYSTEMTIME& st, bool* days)
{
    if (days == nullptr)
        return KVSTATUS_FAILED;
    return FillDays(BuildSearchMonth(st), days);
}

KVSTATUS CNetworkPlayBackManager::GetBackupMonth(SYSTEMTIME& st, bool* days)
{
    if (days == nullptr)
        return KVSTATUS_FAILED;
    return FillDays(BuildBackupMonth(st), days);
}

// Needs room for 24 flags. It writes the hour into the caller's st as it goes, so st ends at hour
// 23, and the channel's hour list is left as built for that hour. A day without recordings is
// still a success, with every flag false.
KVSTATUS CNetworkPlayBackManager::GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours)
{
    if (!ValidChannel(ch) || hours == nullptr)
        return KVSTATUS_FAILED;
    BuildDate(st);
    for (int hour = 0; hour < 24; ++hour)
        hours[hour] = false;
    for (int hour = 0; hour < 24; ++hour) {
        st.wHour = static_cast<std::uint16_t>(hour);
        BuildSearchHour(ch, st);
        hours[hour] = !m_pHourList[ch]->IsEmpty();
    }
    return KVSTATUS_SUCCESS;
}

// Needs room for kPlaybackSeconds flags. The lock covers both the build and the copy, so another
// call that locks this channel cannot refill the table in between.
KVSTATUS CNetworkPlayBackManager::GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds)
{
    if (!ValidChannel(ch) || seconds == nullptr)
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    BuildSecond(ch, st);
    for (int s = 0; s < kPlaybackSeconds; ++s)
        seconds[s] = m_second[ch][s].valid != 0;
    return KVSTATUS_SUCCESS;
}
