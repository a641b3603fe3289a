/*
 * Keeps one error number per thread, starting at 0 and staying until that thread sets another.
 */
#include "media/ThreadError.h"

namespace {
thread_local int t_error = 0;
}

void SetThreadError(int error)
{
    t_error = error;
}

int GetThreadError()
{
    return t_error;
}
