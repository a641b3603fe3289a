#pragma once
#include <string>

namespace tools {

// One running instance of a program: a lock file named after the program in
// the user's runtime folder (platform::RuntimeFolder()), locked for as long
// as the object lives. The lock goes with the process, so a crashed instance
// never blocks the next one.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object now holds the lock `name` ("Annalist",
    // "SIGILVIEW"); false when another holder has it or the runtime folder
    // cannot be used.
    bool Acquire(const std::string& name);
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace tools
