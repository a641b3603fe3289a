#include "TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace uitest {

void pumpEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

std::uint16_t pixel565(ui::Surface& surface, int x, int y)
{
    ui::SurfaceLock lock;
    if (surface.lock(lock) != ui::SurfaceStatus::Ok)
        return 0xDEAD;
    return reinterpret_cast<const std::uint16_t*>(lock.bits() + y * lock.pitch())[x];
}

std::string differences(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + " against " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    long count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if ((a.pixel(x, y) & 0xFFFFFF) != (e.pixel(x, y) & 0xFFFFFF)) {
                if (count++ == 0) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "first at (%d, %d): %06X against %06X", x, y,
                                  a.pixel(x, y) & 0xFFFFFF, e.pixel(x, y) & 0xFFFFFF);
                    first = buf;
                }
            }
        }
    }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels differ, " + first;
}

} // namespace uitest
