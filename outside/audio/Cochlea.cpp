/*
 * Keeps the process-wide driver pointer and turns an interface identifier into a device number by
 * its position in a fixed table.
 */
#include "Cochlea.h"

#include <atomic>

namespace cochlea {

const std::array<const char*, kMaxDevices> kDeviceInterfaceIds = {
    "{2E0565EB-5375-40D9-AC9F-6A6770113B87}", "{547D422C-3611-4E3A-B764-5EC782A07641}",
    "{BA2B4A4D-1D17-4A13-A078-811ED3F71175}", "{79A4D2EA-A3C0-471E-A1F6-5602EF6524DA}",
    "{F3FAFBC0-BB73-4CF9-A157-AB6650AC8100}", "{276F9CB3-28F2-4D5E-AC32-C70EC6E4AC05}",
    "{5D465EA4-D6ED-4EDD-92B4-878C3BE2194C}", "{29D0FCD5-854E-4D18-86D9-F7CFE757B7B9}",
};

namespace {
std::atomic<Driver*> g_driver{nullptr};
}

// Acquire pairs with InstallDriver's release, so a thread that sees the pointer also sees the
// constructed driver.
Driver* InstalledDriver() { return g_driver.load(std::memory_order_acquire); }

void InstallDriver(Driver* driver) { g_driver.store(driver, std::memory_order_release); }

int DeviceIndexOf(std::string_view interfaceId)
{
    // The match is exact, so lower-case hex digits give -1.
    for (int i = 0; i < kMaxDevices; ++i) {
        if (interfaceId == kDeviceInterfaceIds[static_cast<std::size_t>(i)])
            return i;
    }
    return -1;
}

} // namespace cochlea
