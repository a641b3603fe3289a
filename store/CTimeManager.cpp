/*
 * Keeps two sets of sorted name lists, one per channel: today's record files and the files of the
 * oldest day that still holds any. Init stores the drive manager and fills both sets. The first
 * set yields the next file number, the second the start stamp of the oldest footage. Both are
 * snapshots of the disk, so they follow it through AddTodayFile, Update or a change of day.
 * GetOldest rescans by itself once its lists give no stamp, clearing out past day folders that
 * have become empty.
 */
#include "store/CTimeManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "store/IDriveManager.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
using vault::kNoChannel;
// Bounds the rescans in GetOldest: the lists are looked at once as they stand and once after each
// round, five times at most.
constexpr int kOldestRounds = 4;

// The entries of a store folder in drive form; a folder that is not there
// (a drive without that day) has none.
std::vector<platform::FolderEntry> ListStoreFolder(const std::string& storeFolder)
{
    std::vector<platform::FolderEntry> entries;
    std::string real;
    // The result of the listing is not passed on, so callers see just the entries.
    if (vault::ResolvePath(storeFolder, &real).ok())
        platform::ListFolder(real, "*", &entries);
    return entries;
}

} // namespace

void CTimeManager::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(kErrorCode, "CTimeManager", kNoChannel, 1, 200, format, args);
    va_end(args);
}

KVSTATUS CTimeManager::ErrorHandler(KVSTATUS status)
{
    // A status without a text passes through unlogged, so every return can be wrapped in this
    // call.
    if (const char* text = TimeStatusText(status))
        Log("%s", text);
    return status;
}

KVSTATUS CTimeManager::Init(IDriveManager* driveManager)
{
    if (driveManager == nullptr)
        return ErrorHandler(KVSTATUS_TM_INVALID_PARAMETER);
    // Set before the scans because both read the drives through it. The pointer is not owned and
    // must outlive this object. It stays set when a scan fails, and the empty m_todayDate then
    // makes the first GetNextFileNumber read today's folders.
    m_driveManager = driveManager;
    const KVSTATUS status = ErrorHandler(ScanOldestDay());
    if (status != KVSTATUS_SUCCESS)
        return status;
    return ErrorHandler(ScanToday());
}

// Does not reserve the number: a second call gives the same one until AddTodayFile or a rescan
// brings in the new name. On failure *number is left untouched.
KVSTATUS CTimeManager::GetNextFileNumber(std::uint32_t channel, std::int32_t* number)
{
    if (number == nullptr || channel >= static_cast<std::uint32_t>(kChannelCount))
        return KVSTATUS_TM_INVALID_PARAMETER;
    // The lists are read when the day changes (the first start of a new day
    // must not number its file after yesterday's); the store adds the files
    // it creates, and reads them again when a name turns out taken.
    if (m_driveManager != nullptr && m_todayDate != vault::DayFolderName(platform::LocalSystemTime())) {
        if (const KVSTATUS status = ScanToday(); status != KVSTATUS_SUCCESS)
            return status;
    }
    // The largest number, not the last name's: names sort by start minute
    // first, and a clock set back puts a later number before an earlier one.
    std::int32_t next = 0;
    // With 03-202401150705-0004 and 03-202401150710-0002 in the list the result is 5, where the
    // last name would give 3. An empty list gives 0.
    for (const std::string& name : m_today[channel]) {
        vault::RecordName parts;
        if (vault::ParseRecordFileName(name, &parts))
            next = std::max(next, static_cast<std::int32_t>(parts.number) + 1);
    }
    *number = next;
    return KVSTATUS_SUCCESS;
}

void CTimeManager::AddTodayFile(std::uint32_t channel, const std::string& day, const std::string& name)
{
    // After midnight, a file of the new day that arrives before the lists are reread is dropped
    // here; the next GetNextFileNumber sees the changed date and finds it on disk.
    if (channel < static_cast<std::uint32_t>(kChannelCount) && day == m_todayDate)
        m_today[channel].AddSorted(name);
}

// Zero rereads today's lists, any other value the oldest day's.
KVSTATUS CTimeManager::Update(std::uint32_t which)
{
    return ErrorHandler(which != 0 ? ScanOldestDay() : ScanToday());
}

KVSTATUS CTimeManager::ScanToday()
{
    if (m_driveManager == nullptr)
        return KVSTATUS_TM_INVALID_PARAMETER;
    char letters[40] = {};
    std::uint8_t count = sizeof(letters);
    if (const KVSTATUS status = m_driveManager->GetDrvList(letters, &count); status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    char directory[33] = {};
    if (const KVSTATUS status = m_driveManager->GetStoreDirectory(directory); status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);

    // One clock reading serves both the folder and m_todayDate, so midnight cannot pair one day's
    // names with another's date. The drive queries come first: if one fails, the old lists and
    // date stay and the next call tries again.
    const std::string today = vault::DayFolderName(platform::LocalSystemTime());
    m_todayDate = today;
    for (auto& list : m_today)
        list.RemoveAll();
    for (std::uint8_t d = 0; d < count; ++d) {
        for (const platform::FolderEntry& entry : ListStoreFolder(vault::DayFolder(letters[d], directory, today))) {
            vault::RecordName parts;
            if (!entry.isFolder && vault::ParseRecordFileName(entry.name, &parts) &&
                parts.channel < static_cast<std::uint32_t>(kChannelCount))
                m_today[parts.channel].Add(entry.name);
        }
    }
    // Names were appended drive by drive; AddSorted's binary search needs them in order.
    for (auto& list : m_today)
        list.Sort();
    return KVSTATUS_SUCCESS;
}

// The outputs are written after both drive queries succeed; on failure they keep their old
// contents.
KVSTATUS CTimeManager::ListDayFolders(std::vector<std::string>* days, std::string* letters, std::string* directory)
{
    if (m_driveManager == nullptr)
        return KVSTATUS_TM_INVALID_PARAMETER;
    char drives[40] = {};
    std::uint8_t count = 0;
    if (const KVSTATUS status = m_driveManager->GetStoreDrive(drives, &count); status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    char dir[33] = {};
    if (const KVSTATUS status = m_driveManager->GetStoreDirectory(dir); status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    letters->assign(drives, count);
    directory->assign(dir);
    days->clear();
    for (char letter : *letters) {
        for (const platform::FolderEntry& entry : ListStoreFolder(vault::StoreFolder(letter, *directory)))
            if (entry.isFolder && vault::IsDayFolderName(entry.name))
                days->push_back(entry.name);
    }
    // Eight-digit names sort as dates: 20240115 comes before 20240201. A day present on two drives
    // appears twice, which costs the callers a repeated scan and nothing more.
    std::sort(days->begin(), days->end());
    return KVSTATUS_SUCCESS;
}

// Merges the day's files from all the given drives into one list per channel. The lists are
// cleared first, so a false result leaves them empty.
bool CTimeManager::ScanDay(const std::string& letters, const std::string& directory, const std::string& day,
                           CSortedArray<std::string> (&lists)[kChannelCount])
{
    bool any = false;
    for (auto& list : lists)
        list.RemoveAll();
    for (char letter : letters) {
        for (const platform::FolderEntry& entry : ListStoreFolder(vault::DayFolder(letter, directory, day))) {
            if (entry.isFolder)
                continue;
            vault::RecordName parts;
            if (vault::ParseRecordFileName(entry.name, &parts)) {
                if (parts.channel < static_cast<std::uint32_t>(kChannelCount)) {
                    lists[parts.channel].Add(entry.name);
                    any = true;
                }
            } else if (vault::IsDayIndexFileName(entry.name)) {
                lists[0].Add(entry.name); // its hour 23 goes with the day's last hour
                any = true;
            }
        }
    }
    for (auto& list : lists)
        list.Sort();
    return any;
}

// Success does not mean that files were found; GetOldest looks at the lists to tell.
KVSTATUS CTimeManager::ScanOldestDay()
{
    std::vector<std::string> days;
    std::string letters;
    std::string directory;
    if (const KVSTATUS status = ListDayFolders(&days, &letters, &directory); status != KVSTATUS_SUCCESS)
        return status;
    if (days.empty())
        return KVSTATUS_SUCCESS;
    // The oldest day that holds store files: a day folder left with only
    // foreign files (which the store never deletes) must not hide the days
    // after it from the overwrite. Past day folders passed over are removed
    // when empty; one that holds something stays.
    const std::string today = vault::DayFolderName(platform::LocalSystemTime());
    for (const std::string& day : days) {
        if (ScanDay(letters, directory, day, m_oldest))
            break;
        // Compared as text, which is date order here; today's folder and later ones are kept even
        // when empty.
        if (day < today)
            RemoveDayFolders(letters, directory, day);
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CTimeManager::RemoveOldestDay()
{
    std::vector<std::string> days;
    std::string letters;
    std::string directory;
    if (const KVSTATUS status = ListDayFolders(&days, &letters, &directory); status != KVSTATUS_SUCCESS)
        return status;
    if (days.empty())
        return KVSTATUS_TM_HAVE_NO_DIRECTORY;
    const std::string today = vault::DayFolderName(platform::LocalSystemTime());
    if (days.front() == today)
        return KVSTATUS_TM_OW_DIR_IS_TODAY;
    // Every past day folder without store files goes; one that still holds
    // something (a foreign file) stays.
    CSortedArray<std::string> lists[kChannelCount];
    // The scan serves as a test for store files. It fills local lists because ScanDay clears what
    // it is given, and m_oldest must survive.
    for (const std::string& day : days)
        if (day < today && !ScanDay(letters, directory, day, lists))
            RemoveDayFolders(letters, directory, day);
    return KVSTATUS_SUCCESS;
}

void CTimeManager::RemoveDayFolders(const std::string& letters, const std::string& directory, const std::string& day)
{
    for (char letter : letters) {
        std::string real;
        // A day may exist on some of the drives and not on others.
        if (vault::ResolvePath(vault::DayFolder(letter, directory, day), &real).ok() && platform::IsFolder(real))
            platform::RemoveFolder(real); // a folder that still holds something stays
    }
}

// `oldest` must have room for 256 bytes, the bound given to snprintf. The answer comes from the
// lists as they stand, so after deleting files the caller needs Update with a nonzero value to
// move on.
KVSTATUS CTimeManager::GetOldest(char* oldest)
{
    if (oldest == nullptr || m_driveManager == nullptr)
        return KVSTATUS_TM_INVALID_PARAMETER;
    int round = 0;
    for (;;) {
        std::vector<std::string> candidates;
        // Within one day and channel the first name has the earliest start. Cutting off the
        // channel makes stamps comparable: 03-202401150705-0000.ORB gives 202401150705. The index
        // file ID_2024011523.IDX gives 2024011523.I, which sorts after every stamp before hour 23.
        // The length test covers the 3 + 12 characters cut.
        for (const auto& list : m_oldest)
            if (!list.IsEmpty() && list[0].size() >= 15)
                candidates.push_back(list[0].substr(3, 12));
        if (!candidates.empty()) {
            std::sort(candidates.begin(), candidates.end());
            std::snprintf(oldest, 256, "%s", candidates.front().c_str());
            return KVSTATUS_SUCCESS;
        }
        if (round == kOldestRounds)
            return KVSTATUS_TM_OW_FAILED;
        if (const KVSTATUS status = ErrorHandler(ScanOldestDay()); status != KVSTATUS_SUCCESS)
            return status;
        ++round;
        bool any = false;
        for (const auto& list : m_oldest)
            any = any || !list.IsEmpty();
        if (any)
            continue;
        // No day holds store files. A status such as KVSTATUS_TM_OW_DIR_IS_TODAY ends the search
        // and goes to the caller.
        if (const KVSTATUS status = ErrorHandler(RemoveOldestDay()); status != KVSTATUS_SUCCESS)
            return status;
        if (const KVSTATUS status = ErrorHandler(ScanOldestDay()); status != KVSTATUS_SUCCESS)
            return status;
    }
}
