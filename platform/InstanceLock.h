#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace platform {

// One running instance per user: an exclusive lock on the file "<name>.lock"
// in the per-user runtime folder (the programs' named mutexes "VORN_40",
// "KORVEL_SEARCH", ...), held while the object lives. The system drops it
// when the process ends in any way, so a start after a killed one is not
// refused.
class InstanceLock {
public:
    // The lock, or null when another process holds it. When the runtime folder
    // cannot be used there is nothing to lock against: the lock is granted
    // without a file (`Held()` false), so the start goes on.
    static std::unique_ptr<InstanceLock> Acquire(std::string_view name);
    bool Held() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_file.path(); }

private:
    InstanceLock() = default;
    SharedFile m_file;
};

} // namespace platform
