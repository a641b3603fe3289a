/*
 * Takes an exclusive, non-waiting hold on a per-user lock file. Just a sharing violation gives
 * null; if the open fails otherwise, the caller still gets an object, with no file held, and may
 * start.
 */
#include "platform/InstanceLock.h"

#include "platform/Paths.h"

namespace platform {

std::unique_ptr<InstanceLock> InstanceLock::Acquire(std::string_view name)
{
    std::unique_ptr<InstanceLock> lock(new InstanceLock);
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return lock;
    FileOptions options;
    options.lock = FileLock::ExclusiveNoWait;
    options.noFollow = true;
    const FileStatus status = lock->m_file.Open(folder + std::string(name) + ".lock", FileAccess::ReadWrite,
                                                FileDisposition::OpenOrCreate, options);
    if (status.code() == FileCode::SharingViolation)
        return nullptr;
    return lock;
}

} // namespace platform
