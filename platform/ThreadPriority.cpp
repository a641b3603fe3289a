#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

int NiceValueOf(ThreadPriority priority)
{
    switch (priority) {
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::AboveNormal:
        return -5;
    case ThreadPriority::Highest:
        return -10;
    case ThreadPriority::TimeCritical:
        return -15;
    }
    return 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    // On Linux the nice value belongs to the thread named by its id.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), NiceValueOf(priority)) == 0;
}

} // namespace platform
