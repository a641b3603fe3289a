// The overwrite of CMasterORBManager: when every store drive is full, the
// oldest recorded hours, of all channels on all store drives, are deleted one
// after the other until a store drive has room again or nothing older than
// the hour being recorded is left. It runs under the start lock of the
// channel that found the drives full.
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "store/CDriveManager.h"
#include "store/CMasterORBManager.h"
#include "store/CSortedArray.h"
#include "store/CTimeManager.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
using vault::kEventCode;
using vault::kNoChannel;

// More hours than a store of many drives holds in years: a bound on the
// loop should the listing ever go on naming an hour that cannot go.
constexpr int kMostHoursPerOverwrite = 100'000;

// "YYYYMMDDhh" of a local time.
std::string HourStamp(const SYSTEMTIME& t)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04u%02u%02u%02u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u,
                  t.wHour % 100u);
    return text;
}

// The twelve digits year..minute of a record file's name (a day index name
// gives the date, "23", '.' and 'I' instead).
bool IsMinuteStamp(const std::string& stamp)
{
    if (stamp.size() != 12)
        return false;
    for (char c : stamp)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool CMasterORBManager::DayHoldsRecordFiles(const std::string& letters, const std::string& directory,
                                            const std::string& day)
{
    for (char letter : letters) {
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(vault::DayFolder(letter, directory, day), &real).ok() ||
            !platform::ListFolder(real, "*", &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries)
            if (!entry.isFolder && vault::ParseRecordFileName(entry.name, nullptr))
                return true;
    }
    return false;
}

bool CMasterORBManager::IsRecording(const std::string& path) const
{
    for (const StorageChannel& c : m_channels)
        if (c.stopped.load(std::memory_order_acquire) == 0 && c.path == path)
            return true;
    return false;
}

KVSTATUS CMasterORBManager::DeleteStoreFiles(const CSortedArray<std::string>& paths)
{
    KVSTATUS result = KVSTATUS_SUCCESS;
    for (const std::string& path : paths) {
        std::string real;
        if (!vault::ResolvePath(path, &real).ok())
            continue;
        const platform::FileStatus first = platform::DeleteFile(real);
        if (first.ok()) {
            m_overwriteDeletions.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const int code = first.error();
        {
            // Open and close it once, as a holder that lets go might, then
            // make it writable and try again.
            platform::SharedFile probe;
            probe.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting);
        }
        if (!platform::MakeWritable(real).ok()) {
            Log(kErrorCode, kNoChannel, 1, "Delete %s File Error, SetAttr Fail ErrorCode = 0x%x", path.c_str(),
                static_cast<unsigned>(code));
        } else if (const platform::FileStatus again = platform::DeleteFile(real); !again.ok()) {
            Log(kErrorCode, kNoChannel, 1, "Delete %s File Error, Redelete Fail ErrorCode = 0x%x", path.c_str(),
                static_cast<unsigned>(again.error()));
        } else {
            m_overwriteDeletions.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        platform::BroadcastMessage(m_messageId, 0, 0);
        result = KVSTATUS_FAILED;
    }
    return result;
}

KVSTATUS CMasterORBManager::DeleteDayIndexes(const std::string& letters, const std::string& directory,
                                             const std::string& day)
{
    CSortedArray<std::string> deleteList;
    for (char letter : letters) {
        const std::string folder = vault::DayFolder(letter, directory, day);
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(folder, &real).ok() || !platform::ListFolder(real, "ID_*", &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries)
            if (!entry.isFolder && vault::IsDayIndexFileName(entry.name))
                deleteList.Add(folder + entry.name);
    }
    return DeleteStoreFiles(deleteList);
}

KVSTATUS CMasterORBManager::DeleteHour(const std::string& letters, const std::string& directory,
                                       const std::string& day, const std::string& hour)
{
    CSortedArray<std::string> deleteList;
    const std::string pattern = "*" + hour + "*.*";
    for (char letter : letters) {
        const std::string folder = vault::DayFolder(letter, directory, day);
        Log(kEventCode, kNoChannel, 1, "Delete %s%s Files...", folder.c_str(), pattern.c_str());
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(folder, &real).ok() || !platform::ListFolder(real, pattern, &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries) {
            // Only the record files of the hour: a foreign file that happens
            // to carry the hour in its name is not the store's to delete, and
            // the day index, which the pattern of hour 23 also finds, holds
            // the whole day's marks and goes with the day's last record file.
            // A file this store is recording (another channel's file of the
            // hour before, while the channels roll one after the other) stays:
            // it goes at a later overwrite, once closed.
            vault::RecordName parts;
            if (!entry.isFolder && vault::ParseRecordFileName(entry.name, &parts) &&
                parts.stamp.substr(0, 10) == hour && !IsRecording(folder + entry.name))
                deleteList.Add(folder + entry.name);
        }
    }
    return DeleteStoreFiles(deleteList);
}

KVSTATUS CMasterORBManager::RunOverWrite()
{
    if (!m_overWrite.load())
        return KVSTATUS_FAILED;

    char letterBuffer[40] = {};
    std::uint8_t count = 0;
    KVSTATUS status = m_driveManager->GetStoreDrive(letterBuffer, &count);
    if (status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    char directoryBuffer[33] = {};
    status = m_driveManager->GetStoreDirectory(directoryBuffer);
    if (status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    const std::string letters(letterBuffer, count);
    const std::string directory(directoryBuffer);
    const SYSTEMTIME now = platform::LocalSystemTime();
    const std::string currentHour = HourStamp(now);
    const std::string today = vault::DayFolderName(now);

    // One hour after the other, oldest first, until a store drive has room:
    // one hour may free less than the threshold asks for (the files of a
    // quiet hour are small, the next start needs a whole record file).
    char oldest[256] = {};
    std::string previous;
    bool deleted = false;
    KVSTATUS result = KVSTATUS_DRV_DISKFULL;
    for (int pass = 0; pass < kMostHoursPerOverwrite; ++pass) {
        status = m_timeManager->ErrorHandler(m_timeManager->GetOldest(oldest));
        if (status != KVSTATUS_SUCCESS) {
            result = deleted ? KVSTATUS_DRV_DISKFULL : status;
            break;
        }
        const std::string stamp(oldest);
        if (stamp.size() < 10 || stamp == previous)
            break; // the oldest hour is still there (its files are being recorded): still full
        previous = stamp;
        const std::string day = stamp.substr(0, 8);
        const std::string hour = stamp.substr(0, 10);
        const bool dayIndexOnly = !IsMinuteStamp(stamp);
        if (dayIndexOnly && day < today) {
            // The oldest day holds its day index and no record file: the
            // index goes with its day, and that is no hour of recording.
            if (DeleteDayIndexes(letters, directory, day) != KVSTATUS_SUCCESS) {
                result = KVSTATUS_FAILED;
                break;
            }
            m_timeManager->Update(1);
            continue;
        }
        if (dayIndexOnly || hour >= currentHour) {
            // Nothing older than the hour being recorded is left: its files
            // are open and stay.
            Log(kEventCode, kNoChannel, 1, "OverWrite: Nothing Older Than The Current Hour %s Left", hour.c_str());
            result = KVSTATUS_DRV_DISKFULL;
            break;
        }
        if (DeleteHour(letters, directory, day, hour) != KVSTATUS_SUCCESS) {
            result = KVSTATUS_FAILED;
            break;
        }
        deleted = true;
        if (day < today && !DayHoldsRecordFiles(letters, directory, day) &&
            DeleteDayIndexes(letters, directory, day) != KVSTATUS_SUCCESS) {
            result = KVSTATUS_FAILED;
            break;
        }
        m_timeManager->Update(1);
        if (m_driveManager->IsSpaceLeft() == KVSTATUS_SUCCESS) {
            result = KVSTATUS_SUCCESS;
            break;
        }
    }

    m_timeManager->Update(1);
    m_timeManager->ErrorHandler(m_timeManager->GetOldest(oldest));
    return result;
}
