// The search half of the local playback manager: month, date and hour lists
// and the per-second display and export tables.
#include <algorithm>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "store/COrb.h"
#include "store/CPlayBackManager.h"
#include "store/StoreNames.h"

namespace {

// One less than the size of m_szFolderName, which leaves room for the closing zero.
constexpr std::size_t kFolderNameLength = 32;

} // namespace

KVSTATUS CPlayBackManager::SetSearchFolder(const std::string& root, const std::string& name)
{
    // A longer name would be cut into the name of another folder.
    if (name.size() > kFolderNameLength || name.find('\0') != std::string::npos)
        return KVSTATUS_FAILED;
    m_dwFolderMode = 1;
    // This overwrites the whole mode, the event search bit included, so a caller who wants event
    // search in a folder calls SetSearchMode afterwards.
    m_bySearchMode = 1;
    m_strSearchRoot = root;
    std::memset(m_szFolderName, 0, sizeof(m_szFolderName));
    // At most 32 of the 33 cleared bytes are written, so the text stays zero-terminated for
    // SearchFolderName, which reads it back as a C string.
    std::memcpy(m_szFolderName, name.data(), name.size());
    return KVSTATUS_SUCCESS;
}

std::string CPlayBackManager::SearchFolderName(const std::string& storeDirectory)
{
    return m_dwFolderMode ? std::string(m_szFolderName) : storeDirectory;
}

// --- month ---------------------------------------------------------------------------

KVSTATUS CPlayBackManager::OpenIndexSearchFile(const std::string& path)
{
    std::string real;
    if (!vault::ResolvePath(path, &real).ok())
        return KVSTATUS_FAILED;
    platform::SharedFile file;
    if (!file.Open(real, platform::FileAccess::Read, platform::FileDisposition::OpenExisting).ok())
        return KVSTATUS_FAILED;
    std::size_t done = 0;
    file.ReadAt(0, &m_dayIndex.header, sizeof(m_dayIndex.header), &done);
    std::size_t body = 0;
    // The body lies directly behind the header. m_dayIndex is one buffer for the whole object and
    // each open overwrites it, so callers look at it right after a success and before the next
    // open; after a failure it may hold a partly read body.
    const bool read = file.ReadAt(sizeof(m_dayIndex.header), m_dayIndex.body, sizeof(m_dayIndex.body), &body).ok();
    file.Close();
    return read && body == sizeof(m_dayIndex.body) ? KVSTATUS_SUCCESS : KVSTATUS_FAILED;
}

KVSTATUS CPlayBackManager::BuildSearchMonth(const SYSTEMTIME& st)
{
    return BuildMonthList(st, false, nullptr);
}

KVSTATUS CPlayBackManager::BuildBackupMonth(const SYSTEMTIME& st)
{
    return BuildMonthList(st, true, nullptr);
}

KVSTATUS CPlayBackManager::BuildIndexMonth(const SYSTEMTIME& st, std::uint32_t events, bool backup)
{
    // BuildMonthList calls this for a day folder it has found, and the answer decides whether the
    // day is kept. A day without a readable index file is dropped.
    return BuildMonthList(st, backup, [&](int position, const std::string& dayFolder, std::uint32_t day) {
        // The hour part of the name is fixed at 23, as one file covers all 24 hours: 5 March 2024
        // gives \ID_2024030523.IDX.
        const std::string path =
            dayFolder + vault::FormatText(32, "\\ID_%04d%02d%02d23.IDX", st.wYear, st.wMonth, day);
        if (OpenIndexSearchFile(path) != KVSTATUS_SUCCESS)
            return false;
        for (int hour = 0; hour < 24; ++hour) {
            // The row for all channels is enough at this level, and one matching hour settles the
            // day. BuildSearchHour later looks at the row of the single channel.
            if (m_dayIndex.body[DAY_INDEX_ALL_ROW][hour] & events) {
                // The mark lets BuildSearchDate skip positions without a matching day. A position
                // outside the table still keeps its day, only without a mark.
                if (position >= 0 && position < static_cast<int>(sizeof(m_abyDriveEvent)))
                    m_abyDriveEvent[position] = 1;
                return true;
            }
        }
        return false;
    });
}

KVSTATUS CPlayBackManager::BuildIndexSearchMonth(const SYSTEMTIME& st, std::uint32_t events)
{
    // BuildIndexMonth only ever sets marks, so those of the previous search have to be cleared
    // first.
    std::memset(m_abyDriveEvent, 0, sizeof(m_abyDriveEvent));
    // Kept beyond this call: the hour list, the second tables and the pacing all filter by this
    // value, so an event search has to begin with an index month.
    m_dwFindFlag = events;
    return BuildIndexMonth(st, events, false);
}

KVSTATUS CPlayBackManager::BuildIndexSearchBackupMonth(const SYSTEMTIME& st, std::uint32_t events)
{
    std::memset(m_abyDriveEvent, 0, sizeof(m_abyDriveEvent));
    m_dwFindFlag = events;
    return BuildIndexMonth(st, events, true);
}

KVSTATUS CPlayBackManager::FillDays(KVSTATUS built, int* days)
{
    // The caller's array is left as it was on failure; it is cleared only once the month list is
    // known to be good.
    if (built != KVSTATUS_SUCCESS || days == nullptr) {
        Trace("GetMonth, Failed...");
        return KVSTATUS_FAILED;
    }
    std::memset(days, 0, 31 * sizeof(int));
    // Day 1 goes to days[0] and day 31 to days[30]. A day listed twice sets the same flag again.
    for (std::uint32_t day : *m_pDayList)
        if (day >= 1 && day <= 31)
            days[day - 1] = 1;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::GetMonth(SYSTEMTIME& st, int* days)
{
    return FillDays(BuildSearchMonth(st), days);
}

KVSTATUS CPlayBackManager::GetBackupMonth(SYSTEMTIME& st, int* days)
{
    return FillDays(BuildBackupMonth(st), days);
}

KVSTATUS CPlayBackManager::GetIndexMonth(SYSTEMTIME& st, int* days, std::uint32_t events)
{
    return FillDays(BuildIndexSearchMonth(st, events), days);
}

KVSTATUS CPlayBackManager::GetIndexBackupMonth(SYSTEMTIME& st, int* days, std::uint32_t events)
{
    return FillDays(BuildIndexSearchBackupMonth(st, events), days);
}

// --- date and hour -----------------------------------------------------------------------

KVSTATUS CPlayBackManager::BuildSearchDate(const SYSTEMTIME& st)
{
    // Outside event search every position is accepted. In event search only those marked by the
    // last index month are, so building a date before that month leaves nothing to accept.
    return BuildDateList(st, false, [this](int position) {
        return !EventSearch() || (position < static_cast<int>(sizeof(m_abyDriveEvent)) && m_abyDriveEvent[position]);
    });
}

KVSTATUS CPlayBackManager::BuildSearchBackupDate(const SYSTEMTIME& st)
{
    // The backup search uses the single mark at position 0, whatever position it is asked about.
    return BuildDateList(st, true, [this](int) { return !EventSearch() || m_abyDriveEvent[0]; });
}

KVSTATUS CPlayBackManager::BuildDate(SYSTEMTIME& st)
{
    return BuildSearchDate(st);
}

KVSTATUS CPlayBackManager::BuildBackupDate(SYSTEMTIME& st)
{
    return BuildSearchBackupDate(st);
}

KVSTATUS CPlayBackManager::CmdBuildDate(const std::string& path)
{
    // The list is emptied first and success is returned in any case, so a caller sees a missing
    // file as an empty list, not as a failed status.
    m_pDayFolderList->RemoveAll();
    const std::size_t slash = path.find_last_of("\\/");
    std::string real;
    std::vector<platform::FolderEntry> matches;
    // A path without a slash has no folder part to add. The resolved path serves only for the
    // lookup; the list receives the folder as the caller wrote it, so D:\A\01-x.ORB adds D:\A.
    if (slash != std::string::npos && vault::ResolvePath(path, &real).ok() &&
        platform::FindFiles(real, &matches).ok() && !matches.empty())
        m_pDayFolderList->Add(path.substr(0, slash));
    m_pDayFolderList->Sort();
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::BuildSearchHour(std::uint32_t ch, const SYSTEMTIME& st)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    // The filter runs for a day folder before its files are listed for the hour. Without event
    // search it lets the folder through unread.
    return BuildHourList(ch, st, [&](const std::string& folder) {
        if (!EventSearch())
            return true;
        const std::string path = folder + vault::FormatText(32, "\\ID_%04d%02d%02d23.IDX", st.wYear, st.wMonth, st.wDay);
        // The file is opened first because the row is read from m_dayIndex, and the hour is tested
        // before it is used as a column. The row is the channel's own, so events of other channels
        // do not count.
        return OpenIndexSearchFile(path) == KVSTATUS_SUCCESS && st.wHour < 24 &&
               (m_dayIndex.body[ch][st.wHour] & m_dwFindFlag) != 0;
    });
}

KVSTATUS CPlayBackManager::GetDate(std::uint32_t ch, SYSTEMTIME& st, int* hours)
{
    if (!ValidChannel(ch) || hours == nullptr)
        return KVSTATUS_FAILED;
    std::memset(hours, 0, 24 * sizeof(int));
    for (int hour = 0; hour < 24; ++hour) {
        st.wHour = static_cast<std::uint16_t>(hour);
        // Each turn rebuilds the same m_pHourList[ch], so its emptiness is read before the next
        // turn. The status is not needed: an hour that gave no files shows as an empty list.
        // Playing another hour than 23 afterwards needs its list built again.
        BuildSearchHour(ch, st);
        hours[hour] = m_pHourList[ch]->IsEmpty() ? 0 : 1;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::CmdBuildSearchHour(std::uint32_t ch, const std::string& path)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    CSortedArray<PathEntry>& list = *m_pHourList[ch];
    list.RemoveAll();
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The two leading digits name the channel and have to agree with ch: 07-x.ORB is accepted for
    // channel 7 alone. For another channel the list stays empty and the call still succeeds.
    const bool channelDigits = name.size() >= 2 && name[0] >= '0' && name[0] <= '9' && name[1] >= '0' && name[1] <= '9';
    std::string real;
    std::vector<platform::FolderEntry> matches;
    if (channelDigits && LeadingNumber(name.substr(0, 2).c_str()) == ch && slash != std::string::npos &&
        vault::ResolvePath(path, &real).ok() && platform::FindFiles(real, &matches).ok() && !matches.empty()) {
        // The file name is taken from the folder listing, not from the caller's text.
        const std::string full = path.substr(0, slash + 1) + matches.front().name;
        // A path that would not fit with its closing zero is left out, since a shortened one would
        // name a different file.
        if (full.size() < sizeof(PathEntry::path))
            list.Add(PathEntry(full));
    }
    list.Sort();
    return KVSTATUS_SUCCESS;
}

// --- per-second tables --------------------------------------------------------------------

std::optional<std::uint64_t> CPlayBackManager::ClearSecondTables(std::uint32_t ch, const SYSTEMTIME& hour)
{
    std::memset(m_second[ch], 0, sizeof(m_second[ch]));
    // Bytes of 0xFF give a valid field that is not 1, which FillSoundCells and
    // CarryLastSecondSound read as a free cell.
    std::memset(m_sound[ch], 0xFF, sizeof(m_sound[ch]));
    // Dropped together with the cells, because a cell naming kCarriedSoundEntry has meaning only
    // while these bytes exist.
    m_carriedSound[ch].clear();
    m_bHasSound[ch] = 0;
    // The build walks the hour's files through the same m_player[ch], so a file open for playing
    // is closed and has to be opened again afterwards.
    CloseFile(ch);
    SYSTEMTIME base = hour;
    base.wMinute = 0;
    const auto origin = platform::ToFileTime(base);
    if (!origin)
        return std::nullopt;
    return Ticks(*origin);
}

void CPlayBackManager::FillSoundCells(std::uint32_t ch, std::uint32_t n, bool withPath,
                                      std::optional<std::uint64_t> origin)
{
    // Works on the file currently open in the player, so it may be called only while file n is
    // open there.
    IOrb& orb = *m_player[ch].orb;
    const std::uint32_t count = orb.GetCount(ORB_TYPE_AUDIO);
    const char* path = (*m_pHourList[ch])[static_cast<int>(n)].path;
    const auto fill = [&](std::uint32_t second, std::uint32_t entry) {
        SOUND_CELL& cell = m_sound[ch][second];
        cell.valid = 1;
        cell.orb_no = n;
        cell.audio = entry;
        // Only the export build asks for the path; display cells identify the file by orb_no
        // alone.
        if (withPath) {
            std::memset(cell.path, 0, sizeof(cell.path));
            std::strncpy(cell.path, path, 128);
        }
    };
    for (std::uint32_t e = 0; e < count; ++e) {
        const FILETIME* t = orb.GetRecordTime(ORB_TYPE_AUDIO, e);
        if (!t)
            continue;
        // The sound of the hour before's last second, kept at the start of
        // this hour's first file, is not a second of this hour.
        if (origin && Ticks(*t) < *origin)
            continue;
        const std::uint32_t s = SecondOfHour(*t);
        // The first entry to reach a second keeps it, in this file or an earlier one of the list.
        if (m_sound[ch][s].valid != 1) {
            fill(s, e);
            continue;
        }
        // A second that already starts with an earlier entry: this one
        // starts the next second unless the next entry does.
        const FILETIME* next = orb.GetRecordTime(ORB_TYPE_AUDIO, e + 1);
        // With entries at 10.1, 10.9 and 12.0 seconds, the first fills second 10 and the next
        // fills 11, as nothing else begins there. Were the third at 11.2, second 11 would be left
        // to it and the entry at 10.9 would get no cell. The bound keeps a late entry of the final
        // second from writing past the table.
        if ((!next || SecondOfHour(*next) != s + 1) && s + 1 < static_cast<std::uint32_t>(kPlaybackSeconds))
            fill(s + 1, e);
    }
}

void CPlayBackManager::CarryLastSecondSound(std::uint32_t ch, const SYSTEMTIME& hour, std::uint64_t origin,
                                            bool withPath)
{
    constexpr std::uint32_t kLast = kPlaybackSeconds - 1;
    const int files = m_pHourList[ch]->GetSize();
    // The cell has to name a file of this hour, so at least one must exist, and sound found in the
    // hour's own files takes precedence.
    if (files == 0 || m_sound[ch][kLast].valid == 1)
        return;
    const std::uint64_t lastSecond = origin + std::uint64_t{kLast} * kTicksPerSecond;
    // Adding the hour in ticks lets the conversion roll over day, month and year: 23:00 on 31
    // December becomes 0:00 on 1 January.
    const std::optional<SYSTEMTIME> next = platform::ToSystemTime(FileTimeFromTicks(origin + 3600 * kTicksPerSecond));
    if (!next)
        return;
    // The next hour's files in the same store folders; past midnight, in the
    // next day's folder beside each.
    const std::string thisDay = vault::DayFolderName(hour);
    const std::string nextDay = vault::DayFolderName(*next);
    // The name starts with channel and hour: channel 3 with a next hour of 14:00 on 5 March 2024
    // looks for 03-2024030514*.ORB.
    const std::string pattern =
        vault::FormatText(64, "%02u-%04d%02d%02d%02d*.ORB", ch, next->wYear, next->wMonth, next->wDay, next->wHour);
    std::vector<std::string> paths;
    for (std::string folder : *m_pDayFolderList) {
        // Only a folder that ends in this day's name is switched to the next day, and only in that
        // ending. The loop works on a copy, so m_pDayFolderList keeps its entries.
        if (nextDay != thisDay && folder.size() >= thisDay.size() &&
            folder.compare(folder.size() - thisDay.size(), thisDay.size(), thisDay) == 0)
            folder.replace(folder.size() - thisDay.size(), thisDay.size(), nextDay);
        for (const std::string& name : ListMatches(folder + "\\" + pattern))
            paths.push_back(folder + "\\" + name);
    }
    if (paths.empty())
        return;
    // The list may span several folders, so the comparison starts at the last backslash; otherwise
    // the drive letter would decide before the file name. The check for an empty list above
    // matters because min_element would then return end().
    const std::string first = *std::min_element(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
        return a.substr(a.find_last_of('\\')) < b.substr(b.find_last_of('\\'));
    });
    // A separate COrb is used, so the channel's player takes no part in reading the next hour's
    // file.
    COrb orb(0, ch);
    if (orb.Open(first.c_str(), MMF_MODE_READ) != KVSTATUS_SUCCESS)
        return;
    const std::uint32_t count = orb.GetCount(ORB_TYPE_AUDIO);
    for (std::uint32_t e = 0; e < count; ++e) {
        const FILETIME* t = orb.GetRecordTime(ORB_TYPE_AUDIO, e);
        if (!t || Ticks(*t) >= origin + 3600 * kTicksPerSecond)
            break; // the file's own sound: nothing of the hour before follows
        // For an hour starting at 13:00, an entry at 13:59:58 is passed over, one at 13:59:59.3 is
        // taken, and one at 14:00:00 ends the loop.
        if (Ticks(*t) < lastSecond)
            continue;
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        if (orb.GetRecordData(ORB_TYPE_AUDIO, e, &data, &size) != KVSTATUS_SUCCESS || data == nullptr)
            break;
        // The bytes are copied because the file is closed at the end of this method, while
        // AcquireSoundData hands them out long after.
        m_carriedSound[ch].assign(data, data + size);
        SOUND_CELL& cell = m_sound[ch][kLast];
        cell.valid = 1;
        cell.orb_no = static_cast<std::uint32_t>(files - 1);
        cell.audio = kCarriedSoundEntry;
        if (withPath) {
            std::memset(cell.path, 0, sizeof(cell.path));
            std::strncpy(cell.path, (*m_pHourList[ch])[files - 1].path, 128);
        }
        // The hour's own files may hold no sound at all, in which case this is the only place that
        // sets the flag.
        m_bHasSound[ch] = 1;
        break;
    }
    orb.Close();
}

void CPlayBackManager::MarkVideoSeconds(std::uint32_t ch, std::uint32_t n, std::uint64_t origin,
                                        std::optional<std::uint8_t> wanted, bool countFrames)
{
    COrb& orb = *m_player[ch].orb;
    const std::uint32_t videos = orb.GetCount(ORB_TYPE_VIDEO);
    // Pictures ahead of the file's first intra picture refer to entry 0.
    std::uint32_t lastIntra = 0;
    for (std::uint32_t e = 0; e < videos; ++e) {
        const FILETIME* t = orb.GetRecordTime(ORB_TYPE_VIDEO, e);
        if (!t)
            continue;
        const std::uint64_t ticks = Ticks(*t);
        // The difference is unsigned and would wrap for a picture before origin, so such a picture
        // counts for second 0. One 2.7 seconds after origin falls in second 2.
        const std::uint64_t second = ticks > origin ? (ticks - origin) / kTicksPerSecond : 0;
        if (second >= static_cast<std::uint64_t>(kPlaybackSeconds))
            continue;
        // An intra picture counts for the seconds after it even when its own
        // events are not the ones searched for.
        if (orb.GetRecordKind(ORB_TYPE_VIDEO, e) == 0)
            lastIntra = e;
        if (wanted && (orb.GetRecordEvents(ORB_TYPE_VIDEO, e) & *wanted) == 0)
            continue;
        // Later pictures overwrite the file number and the intra entry, so the cell ends up
        // describing the last matching picture of its second. If entries 20 to 29 share a second
        // and 25 is intra, the cell holds 25. The frame count adds up instead, across files too.
        SECOND_CELL& cell = m_second[ch][second];
        cell.valid = 1;
        cell.orb_no = n;
        if (countFrames)
            cell.frames += 1;
        cell.intra = lastIntra;
    }
}

KVSTATUS CPlayBackManager::BuildSearchSecond(std::uint32_t ch, const SYSTEMTIME& hour)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    const auto origin = ClearSecondTables(ch, hour);
    // Read once, so that a mode change from another thread cannot mix filtered and unfiltered
    // files in one table.
    const bool events = EventSearch();
    const std::uint8_t wanted = static_cast<std::uint8_t>(m_dwFindFlag & 0xFF);
    ForEachHourFile(ch, [&](std::uint32_t n) {
        COrb& orb = *m_player[ch].orb;
        if (orb.GetCount(ORB_TYPE_AUDIO) > 0)
            m_bHasSound[ch] = 1;
        // The table says only whether a second has video, not which events it has, so an event
        // search visits the entries instead.
        const ORB_SECOND_CELL* table = events ? nullptr : orb.GetSecondTable();
        if (table) {
            // The writer's own per-second table: no need to visit the entries.
            const std::uint32_t first = SecondOfHour(*orb.GetStartTime());
            // Both ends are included. Only valid is set on this path, with |= so that a file
            // sharing a second cannot clear an earlier file's mark; file number, intra entry and
            // frame count stay 0.
            const std::uint32_t last = SecondOfHour(*orb.GetLastTime());
            for (std::uint32_t s = first; s <= last; ++s)
                m_second[ch][s].valid |= table[s].hasVideo;
        } else if (origin) {
            MarkVideoSeconds(ch, n, *origin, events ? std::optional(wanted) : std::nullopt, false);
        }
        FillSoundCells(ch, n, false, origin);
    });
    // Runs after all files, because it has to know whether any of them filled the last second.
    if (origin)
        CarryLastSecondSound(ch, hour, *origin, false);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::BuildSearchSecondForAvi(std::uint32_t ch, SYSTEMTIME& hour)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    const auto origin = ClearSecondTables(ch, hour);
    ForEachHourFile(ch, [&](std::uint32_t n) {
        COrb& orb = *m_player[ch].orb;
        if (orb.GetCount(ORB_TYPE_AUDIO) > 0)
            m_bHasSound[ch] = 1;
        // The entries are visited even when the file has its own second table, since the export
        // needs frame counts, file numbers and intra entries.
        if (origin)
            MarkVideoSeconds(ch, n, *origin, std::nullopt, true);
        FillSoundCells(ch, n, true, origin);
    });
    if (origin)
        CarryLastSecondSound(ch, hour, *origin, true);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CPlayBackManager::BuildSecond(std::uint32_t ch, SYSTEMTIME& hour)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    // Held over both steps, so that no other thread working under the channel lock changes the
    // hour list between its building and its use. An hour without files is no error: the tables
    // come out cleared.
    ChannelLock lock = LockChannel(ch);
    BuildSearchHour(ch, hour);
    return m_dwBuildSecondMode ? BuildSearchSecondForAvi(ch, hour) : BuildSearchSecond(ch, hour);
}

KVSTATUS CPlayBackManager::CmdBuildSecond(std::uint32_t ch, const std::string& path, SYSTEMTIME& hour)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    // The path alone decides the file, while hour gives the origin of the tables, so the caller
    // has to pass the hour that the file belongs to.
    CmdBuildSearchHour(ch, path);
    return m_dwBuildSecondMode ? BuildSearchSecondForAvi(ch, hour) : BuildSearchSecond(ch, hour);
}

// --- second queries ------------------------------------------------------------------------

namespace {

bool ValidSecond(int second)
{
    return second >= 0 && second < kPlaybackSeconds;
}

} // namespace

int CPlayBackManager::GetNearIFrmaeInSecond(std::uint8_t ch, int second)
{
    if (!ValidChannel(ch) || !ValidSecond(second))
        return -1;
    // The cell is not tested for video, so an empty second answers 0, the same as one starting
    // from entry 0. GetFileNumInSecond tells the two apart.
    return static_cast<int>(m_second[ch][second].intra);
}

int CPlayBackManager::GetFileNumInSecond(std::uint8_t ch, int second)
{
    if (!ValidChannel(ch) || !ValidSecond(second))
        return -1;
    const SECOND_CELL& cell = m_second[ch][second];
    return cell.valid == 1 ? static_cast<int>(cell.orb_no) : -1;
}

int CPlayBackManager::GetFrameCountInSecond(std::uint8_t ch, int second)
{
    if (!ValidChannel(ch) || !ValidSecond(second))
        return -1;
    const SECOND_CELL& cell = m_second[ch][second];
    // A second without video gives 0 and bad arguments give -1. The display build does not count
    // frames, so after it the answer is 0 for seconds with video too.
    return cell.valid == 1 ? static_cast<int>(cell.frames) : 0;
}

int CPlayBackManager::GetStartFileNum(std::uint8_t ch, int second, int& found)
{
    // No upper check is needed: a second beyond the table skips the loop and gives -1. found is
    // written only on a hit.
    if (!ValidChannel(ch) || second < 0)
        return -1;
    for (int s = second; s < kPlaybackSeconds; ++s) {
        if (m_second[ch][s].valid) {
            found = s;
            return static_cast<int>(m_second[ch][s].orb_no);
        }
    }
    return -1;
}

int CPlayBackManager::GetEndFileNum(std::uint8_t ch, int second, int& found)
{
    // Here the upper bound matters, because the loop reads the cell at second itself before moving
    // down.
    if (!ValidChannel(ch) || !ValidSecond(second))
        return -1;
    for (int s = second; s >= 0; --s) {
        if (m_second[ch][s].valid) {
            found = s;
            return static_cast<int>(m_second[ch][s].orb_no);
        }
    }
    return -1;
}
