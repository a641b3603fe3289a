#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/kernel/Io.h"
#include "outside/kernel/Mm.h"

class KDevice;
class KDriver;

// What differs between the two drivers built on the framework.
struct KDriverFlavour {
    std::uint32_t poolTag;          // tag of memory allocated without a pool type
    bool removeHooksFirst;          // on removal: the hook before disabling the interface
    bool stateGate;                 // PnP devices hold requests back until started
    bool sequenceNumbers;           // PnP devices are numbered by a driver-wide counter
    std::uint32_t propertyExtraByte; // added to a device property's reported length
};
inline constexpr KDriverFlavour kCaptureFlavour{kmodel::PoolTag("Ddk "), true, true, true, 1};
inline constexpr KDriverFlavour kDisplayFlavour{kmodel::PoolTag("Wdm "), false, false, false, 0};
// Memory allocated with an explicit pool type is tagged so in both drivers.
inline constexpr std::uint32_t kPoolTypeTag = kmodel::PoolTag("Wdm ");

// One entry of the major-function table: calls one request handler of the device.
using KMajorEntry = kmodel::NTSTATUS (*)(KDevice& device, kmodel::Irp* irp);
using KMajorTable = std::array<KMajorEntry, kmodel::kMajorFunctionCount>;

// The driver-wide state of one driver, kept with its driver object so that
// two drivers in one process never share it.
class KDriverContext {
public:
    KDriverContext(const KDriverFlavour& flavour, kmodel::DriverObject* driverObject);
    ~KDriverContext();
    KDriverContext(const KDriverContext&) = delete;
    KDriverContext& operator=(const KDriverContext&) = delete;

    static KDriverContext& Of(const kmodel::DriverObject* driverObject);

    const KDriverFlavour flavour;
    kmodel::DriverObject* const driverObject;
    KDriver* driver = nullptr;
    kmodel::NTSTATUS constructionStatus = kmodel::STATUS_SUCCESS;
    // Writable: a device class may replace entries when its first object is built.
    KMajorTable majorTable;
    int deviceCounter = 0;

    // Registers a static destructor; when its node cannot be allocated the
    // destructor runs at once and the construction status becomes
    // STATUS_INSUFFICIENT_RESOURCES.
    void AtExit(void (*destructor)());
    // Runs the registered destructors, the last registered first.
    void RunDestructors();

private:
    struct Node {
        void (*destructor)();
        Node* next;
    };
    Node* m_destructors = nullptr;
};

using KStaticConstructor = void (*)(KDriverContext& context);

// Memory of the driver's objects: without a pool type from non-paged pool
// with the driver's tag, with one from that pool tagged "Wdm ". Null for 0
// bytes; freeing null does nothing.
void* KAllocate(KDriverContext& context, std::size_t size);
void* KAllocate(kmodel::PoolType type, std::size_t size);
void KFree(void* block);

void* operator new(std::size_t size, KDriverContext& context) noexcept;
void* operator new(std::size_t size, kmodel::PoolType type) noexcept;
void operator delete(void* block, KDriverContext& context) noexcept;
void operator delete(void* block, kmodel::PoolType type) noexcept;

class KDriver {
public:
    // Installs the entry points in the driver object.
    KDriver(kmodel::DriverObject* driverObject, const std::string& registryPath);
    virtual ~KDriver();

    virtual void Delete();
    virtual kmodel::NTSTATUS Initialize(const std::string& registryPath);
    // Deletes every device of the driver, the last of the list first.
    virtual void Unload();
    virtual kmodel::NTSTATUS AddDevice(kmodel::DeviceObject* physicalDeviceObject) = 0;

    // Creates a device object and returns its extension, in which the caller
    // builds its KDevice-derived object (from KDeviceInit::Take of that
    // extension); null when the device object could not be created.
    void* CreateDevice(std::size_t extensionSize, const char* deviceName, std::uint32_t deviceType,
                       const char* linkName, std::uint32_t characteristics, std::uint32_t flags);

    kmodel::DriverObject* Object() const { return m_driverObject; }
    const std::string& RegistryPath() const { return m_registryPath; }
    KDriverContext& Context() const { return KDriverContext::Of(m_driverObject); }

protected:
    kmodel::DriverObject* m_driverObject;
    std::string m_registryPath;
};

// The driver entry: runs the static constructors, builds the driver object of
// class TDriver and returns its Initialize. A failing Initialize tears the
// driver down again as an unload would, so nothing is left behind.
kmodel::NTSTATUS KDriverEntryFinish(KDriverContext* context, KDriver* driver, const std::string& registryPath);
KDriverContext* KDriverEntryStart(kmodel::DriverObject* driverObject, const KDriverFlavour& flavour,
                                  std::span<const KStaticConstructor> constructors, kmodel::NTSTATUS* status);

template <class TDriver>
kmodel::NTSTATUS KDriverEntry(kmodel::DriverObject* driverObject, const std::string& registryPath,
                              const KDriverFlavour& flavour, std::span<const KStaticConstructor> constructors = {})
{
    kmodel::NTSTATUS status;
    KDriverContext* context = KDriverEntryStart(driverObject, flavour, constructors, &status);
    if (!context)
        return status;
    TDriver* driver = new (*context) TDriver(driverObject, registryPath);
    return KDriverEntryFinish(context, driver, registryPath);
}

// The assertion report: prints "Assertion Failed (<condition>) at <unit>(<line>) "
// and breaks into the debugger.
void KAssertFailed(const char* condition, const char* unit, int line);
#define KASSERT(condition, unit)                                                                                  \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            KAssertFailed(#condition, unit, __LINE__);                                                            \
    } while (0)

// Name tables kept for tracing.
std::string_view MajorFunctionName(unsigned major); // 0..0x1B, and 0x1C "IRP_MJ_PNP_POWER"
std::string_view PnpMinorName(unsigned minor);
std::string_view IrqlName(unsigned irql);
std::string_view BusTypeName(std::uint32_t interfaceType); // "Unknown Bus" outside 0..15
