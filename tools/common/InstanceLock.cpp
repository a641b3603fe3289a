/*
 * Keeps a second instance out with an exclusive flock on a per-name file, whose descriptor stays
 * in m_fd until Release.
 */
#include "tools/common/InstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace tools {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& name)
{
    // Otherwise a second call would overwrite m_fd and leak the earlier lock.
    Release();
    const std::string folder = platform::RuntimeFolder();
    // A slash in the name would lead out of the runtime folder.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
        return false;
    const std::string path = folder + name + ".lock";
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once instead of waiting.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd); // closing the descriptor drops the lock
        m_fd = -1;
    }
}

} // namespace tools
