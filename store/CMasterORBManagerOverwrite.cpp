// The overwrite of CMasterORBManager: when every store drive is full, every
// file of the oldest recorded hour, of all channels on all store drives, is
// deleted. It runs under the start lock of the channel that found the drives
// full.
#include <string>
#include <vector>

#include "platform/FileSystem.h"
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

} // namespace

KVSTATUS CMasterORBManager::RunOverWrite()
{
    if (!m_overWrite.load())
        return KVSTATUS_FAILED;

    char oldest[256] = {};
    KVSTATUS status = m_timeManager->ErrorHandler(m_timeManager->GetOldest(oldest));
    if (status != KVSTATUS_SUCCESS)
        return status;
    const std::string stamp(oldest);
    if (stamp.size() < 10)
        return KVSTATUS_FAILED;
    const std::string day = stamp.substr(0, 8);
    const std::string hour = stamp.substr(0, 10);

    CSortedArray<std::string> deleteList;
    char letters[40] = {};
    std::uint8_t count = 0;
    status = m_driveManager->GetStoreDrive(letters, &count);
    if (status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);
    char directory[33] = {};
    status = m_driveManager->GetStoreDirectory(directory);
    if (status != KVSTATUS_SUCCESS)
        return m_driveManager->ErrorHandler(status);

    const std::string pattern = "*" + hour + "*.*";
    for (std::uint8_t d = 0; d < count; ++d) {
        const std::string folder = vault::DayFolder(letters[d], directory, day);
        Log(kEventCode, kNoChannel, 1, "Delete %s%s Files...", folder.c_str(), pattern.c_str());
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(folder, &real).ok() || !platform::ListFolder(real, pattern, &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries) {
            // Only what the store wrote: a foreign file that happens to carry
            // the hour in its name is not the store's to delete.
            if (!entry.isFolder &&
                (vault::ParseRecordFileName(entry.name, nullptr) || vault::IsDayIndexFileName(entry.name)))
                deleteList.Add(folder + entry.name);
        }
    }

    KVSTATUS result = KVSTATUS_SUCCESS;
    for (const std::string& path : deleteList) {
        std::string real;
        if (!vault::ResolvePath(path, &real).ok())
            continue;
        const platform::FileStatus first = platform::DeleteFile(real);
        if (first.ok())
            continue;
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
            continue;
        }
        platform::BroadcastMessage(m_messageId, 0, 0);
        result = KVSTATUS_FAILED;
    }

    m_timeManager->Update(1);
    m_timeManager->ErrorHandler(m_timeManager->GetOldest(oldest));
    return result;
}
