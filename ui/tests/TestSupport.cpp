/*
 * Reads one pixel, stepping to its row by the pitch, and returns 0xDEAD when the lock fails.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace uitest {

std::uint16_t pixel565(ui::Surface& surface, int x, int y)
{
    ui::SurfaceLock lock;
    if (surface.lock(lock) != ui::SurfaceStatus::Ok)
        return 0xDEAD;
    return reinterpret_cast<const std::uint16_t*>(lock.bits() + y * lock.pitch())[x];
}

} // namespace uitest
