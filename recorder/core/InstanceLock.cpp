/*
 * Opens a lock file named after the instance, exclusively and without waiting, so a second caller
 * with the same name finds it held.
 */
#include "recorder/core/InstanceLock.h"

#include "platform/Paths.h"

std::unique_ptr<InstanceLock> InstanceLock::Acquire(std::string_view name)
{
    std::unique_ptr<InstanceLock> lock(new InstanceLock);
    const std::string folder = platform::RuntimeFolder();
    if (folder.empty())
        return lock;
    platform::FileOptions options;
    options.lock = platform::FileLock::ExclusiveNoWait;
    options.noFollow = true;
    const platform::FileStatus status = lock->m_file.Open(folder + std::string(name) + ".lock",
                                                          platform::FileAccess::ReadWrite,
                                                          platform::FileDisposition::OpenOrCreate, options);
    // Only a held lock refuses; any other open failure still returns an object, as the missing
    // folder does above.
    if (status.code() == platform::FileCode::SharingViolation)
        return nullptr;
    return lock;
}
