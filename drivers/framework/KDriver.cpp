/*
 * Carries a driver from its entry to its unload and supplies the memory, assertion and naming
 * helpers used on the way. KDriverEntryStart builds the context and runs the static constructors,
 * the driver object is then allocated from that context, and KDriverEntryFinish initializes it.
 * From then on the system calls the entry points below, which find the driver through the driver
 * object and the device through its extension. Teardown runs the other way: devices, driver,
 * static destructors, context. A failed Initialize takes that same path.
 */
#include "drivers/framework/KDriver.h"

#include "drivers/framework/KDevice.h"
#include "outside/kernel/Ke.h"

using namespace kmodel;

// ---- Driver-wide state ----

KDriverContext::KDriverContext(const KDriverFlavour& flavourIn, DriverObject* driverObjectIn)
    : flavour(flavourIn), driverObject(driverObjectIn), majorTable(KDevice::kInitialTable)
{
    // KDriverContext::Of depends on this pointer, so it is set before the static constructors or
    // the driver object can ask for the context.
    driverObjectIn->driverContext = this;
}

KDriverContext::~KDriverContext()
{
    // Runs in the destructor body, while the table, the flavour and the other members still exist
    // for the registered destructors to use.
    RunDestructors();
}

KDriverContext& KDriverContext::Of(const DriverObject* driverObject)
{
    return *static_cast<KDriverContext*>(driverObject->driverContext);
}

void KDriverContext::AtExit(void (*destructor)())
{
    auto* node = static_cast<Node*>(KAllocate(*this, sizeof(Node)));
    if (!node) {
        // Without a node nothing would remember this destructor, so the object is cleaned up now.
        // Construction carries on, and KDriverEntryStart reads the failure once all constructors
        // have run.
        destructor();
        constructionStatus = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    node->destructor = destructor;
    // Linking at the head is what makes the last registered destructor run first.
    node->next = m_destructors;
    m_destructors = node;
}

void KDriverContext::RunDestructors()
{
    while (Node* node = m_destructors) {
        // The node leaves the list before its destructor runs. A destructor that calls AtExit thus
        // adds to a consistent list, and the loop picks up the new node next.
        m_destructors = node->next;
        node->destructor();
        KFree(node);
    }
}

// ---- Memory ----

void* KAllocate(KDriverContext& context, std::size_t size)
{
    return ExAllocatePoolWithTag(PoolType::NonPagedPool, size, context.flavour.poolTag);
}

void* KAllocate(PoolType type, std::size_t size)
{
    return ExAllocatePoolWithTag(type, size, kPoolTypeTag);
}

void KFree(void* block)
{
    ExFreePool(block);
}

// Because these are noexcept, a new expression checks the result and skips the constructor when it
// is null. The caller then gets null and must test for it, as KDriverEntryFinish does.
void* operator new(std::size_t size, KDriverContext& context) noexcept { return KAllocate(context, size); }
void* operator new(std::size_t size, PoolType type) noexcept { return KAllocate(type, size); }
// The language calls these two only when a constructor throws after the matching new. Normal
// teardown goes through KFree.
void operator delete(void* block, KDriverContext&) noexcept { KFree(block); }
void operator delete(void* block, PoolType) noexcept { KFree(block); }

// ---- Entry points ----

namespace {

NTSTATUS DispatchEntry(DeviceObject* device, Irp* irp)
{
    // The cast from an untyped pointer needs the KDevice part at the very start of the extension,
    // so a derived class must not place another base in front of it.
    return static_cast<KDevice*>(device->deviceExtension)->Dispatch(irp);
}

void StartIoEntry(DeviceObject* device, Irp* irp)
{
    static_cast<KDevice*>(device->deviceExtension)->StartIo(irp);
}

// The order matters: devices reach their context through the driver object, so they go first, then
// the driver, then the context. KDriverEntryFinish also calls this after a failed Initialize.
void UnloadEntry(DriverObject* driverObject)
{
    KDriverContext* context = &KDriverContext::Of(driverObject);
    context->driver->Unload();
    context->driver->Delete();
    context->driver = nullptr;
    delete context; // runs the static destructors
    driverObject->driverContext = nullptr;
}

NTSTATUS AddDeviceEntry(DriverObject* driverObject, DeviceObject* physicalDeviceObject)
{
    NTSTATUS status = KDriverContext::Of(driverObject).driver->AddDevice(physicalDeviceObject);
    // The I/O manager refuses to open a device while this flag is set. The whole list is walked
    // because AddDevice may have created several devices; clearing the flag again on older ones
    // changes nothing.
    if (NT_SUCCESS(status))
        for (DeviceObject* device = driverObject->deviceObject; device; device = device->nextDevice)
            device->flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}

} // namespace

KDriverContext* KDriverEntryStart(DriverObject* driverObject, const KDriverFlavour& flavour,
                                  std::span<const KStaticConstructor> constructors, NTSTATUS* status)
{
    auto* context = new KDriverContext(flavour, driverObject);
    for (KStaticConstructor constructor : constructors)
        constructor(*context);
    *status = context->constructionStatus;
    // NT_ERROR matches only severity 3, which includes STATUS_INSUFFICIENT_RESOURCES as set by
    // AtExit. Deleting the context runs whatever destructors were registered before the failure.
    if (NT_ERROR(*status)) {
        delete context;
        driverObject->driverContext = nullptr;
        return nullptr;
    }
    return context;
}

NTSTATUS KDriverEntryFinish(KDriverContext* context, KDriver* driver, const std::string& registryPath)
{
    // Kept in a local because the context may be deleted before the driver object is used again.
    DriverObject* driverObject = context->driverObject;
    // Null means that the allocation in KDriverEntry failed. No devices exist yet, so only the
    // context has to go.
    if (!driver) {
        delete context; // runs the static destructors
        driverObject->driverContext = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set before Initialize, since UnloadEntry and AddDeviceEntry both reach the driver through
    // this field.
    context->driver = driver;
    NTSTATUS status = driver->Initialize(registryPath);
    if (!NT_SUCCESS(status))
        UnloadEntry(driverObject);
    return status;
}

KDriver::KDriver(DriverObject* driverObject, const std::string& registryPath)
    : m_driverObject(driverObject), m_registryPath(registryPath)
{
    // All major functions share one entry. The choice of handler is made later from the context's
    // table, so routing is changed there and not in the driver object.
    for (auto& entry : driverObject->majorFunction)
        entry = DispatchEntry;
    driverObject->startIo = StartIoEntry;
    driverObject->unload = UnloadEntry;
    driverObject->addDevice = AddDeviceEntry;
}

KDriver::~KDriver() = default;

void KDriver::Delete()
{
    // The driver was built with the pool form of new, so a plain delete would not match. The
    // destructor is called by hand and the block goes back to the pool.
    this->~KDriver();
    KFree(this);
}

NTSTATUS KDriver::Initialize(const std::string&)
{
    return STATUS_SUCCESS;
}

void KDriver::Unload()
{
    // Walk to the end of the list first, then delete on the way back.
    std::vector<DeviceObject*> devices;
    for (DeviceObject* device = m_driverObject->deviceObject; device; device = device->nextDevice)
        devices.push_back(device);
    // A list A, B, C is deleted as C, B, A. Delete frees the device object together with its
    // nextDevice link, which is why the pointers were collected beforehand.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        static_cast<KDevice*>((*it)->deviceExtension)->Delete();
}

void* KDriver::CreateDevice(std::size_t extensionSize, const char* deviceName, std::uint32_t deviceType,
                            const char* linkName, std::uint32_t characteristics, std::uint32_t flags)
{
    std::string name = deviceName ? deviceName : "";
    DeviceObject* device = nullptr;
    // The extension must hold the KDeviceInit record even when the caller asks for less, so a size
    // of 0 is raised to the size of that record.
    if (!NT_SUCCESS(IoCreateDevice(m_driverObject, std::max(extensionSize, sizeof(KDeviceInit)),
                                   deviceName ? &name : nullptr, deviceType, characteristics, false, &device)))
        return nullptr;
    auto* init = new (device->deviceExtension) KDeviceInit;
    init->device = device;
    // A link needs a device name to point to, so a link name given alone is ignored and the status
    // stays at success.
    if (linkName && deviceName) {
        init->linkName = linkName;
        // A failed link does not fail the creation. The result travels in the record and shows up
        // later in KDevice::Status, where the caller has to check it.
        init->status = IoCreateSymbolicLink(init->linkName, name);
    }
    device->flags |= flags;
    // At this point the extension holds the record and not yet a KDevice, so the caller must build
    // its object before requests can arrive.
    return device->deviceExtension;
}

// ---- Assertion report ----

void KAssertFailed(const char* condition, const char* unit, int line)
{
    DbgPrint("Assertion Failed (%s) at %s(%d) ", condition, unit, line);
    // Execution may continue from the breakpoint, so code after a KASSERT still has to handle the
    // failed condition, as _KPci::Access does for a null stack location.
    DbgBreakPoint();
}

// ---- Name tables ----

namespace {
// Indexed by major function code, so the order is fixed. The last name, at 0x1C, has no
// counterpart in the dispatch table.
constexpr std::string_view kMajorNames[] = {
    "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE", "IRP_MJ_READ", "IRP_MJ_WRITE",
    "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION", "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA",
    "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION", "IRP_MJ_SET_VOLUME_INFORMATION",
    "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CONTROL",
    "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL", "IRP_MJ_CLEANUP",
    "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY", "IRP_MJ_POWER",
    "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA", "IRP_MJ_SET_QUOTA", "IRP_MJ_PNP",
    "IRP_MJ_PNP_POWER"};
// Indexed by PnP minor code. The slot at 0x0E holds its place so that IRP_MN_READ_CONFIG falls on
// 0x0F and IRP_MN_SURPRISE_REMOVAL on 0x17.
constexpr std::string_view kPnpNames[] = {
    "IRP_MN_START_DEVICE", "IRP_MN_QUERY_REMOVE_DEVICE", "IRP_MN_REMOVE_DEVICE", "IRP_MN_CANCEL_REMOVE_DEVICE",
    "IRP_MN_STOP_DEVICE", "IRP_MN_QUERY_STOP_DEVICE", "IRP_MN_CANCEL_STOP_DEVICE",
    "IRP_MN_QUERY_DEVICE_RELATIONS", "IRP_MN_QUERY_INTERFACE", "IRP_MN_QUERY_CAPABILITIES",
    "IRP_MN_QUERY_RESOURCES", "IRP_MN_QUERY_RESOURCE_REQUIREMENTS", "IRP_MN_QUERY_DEVICE_TEXT",
    "IRP_MN_FILTER_RESOURCE_REQUIREMENTS", "", "IRP_MN_READ_CONFIG", "IRP_MN_WRITE_CONFIG", "IRP_MN_EJECT",
    "IRP_MN_SET_LOCK", "IRP_MN_QUERY_ID", "IRP_MN_QUERY_PNP_DEVICE_STATE", "IRP_MN_QUERY_BUS_INFORMATION",
    "IRP_MN_DEVICE_USAGE_NOTIFICATION", "IRP_MN_SURPRISE_REMOVAL"};
constexpr std::string_view kIrqlNames[] = {"PASSIVE_LEVEL", "APC_LEVEL", "DISPATCH_LEVEL"};
constexpr std::string_view kBusNames[] = {"Internal",     "Isa",       "Eisa",    "MicroChannel",
                                          "TurboChannel", "PCIBus",    "VMEBus",  "NuBus",
                                          "PCMCIABus",    "CBus",      "MPIBus",  "MPSABus",
                                          "ProcessorInternal", "InternalPowerBus", "PNPISABus", "PNPBus"};
} // namespace

std::string_view MajorFunctionName(unsigned major)
{
    // A code past the table gives a default view whose data pointer is null, so do not hand data()
    // to a function that expects a C string.
    return major < std::size(kMajorNames) ? kMajorNames[major] : std::string_view();
}

std::string_view PnpMinorName(unsigned minor)
{
    return minor < std::size(kPnpNames) ? kPnpNames[minor] : std::string_view();
}

std::string_view IrqlName(unsigned irql)
{
    return irql < std::size(kIrqlNames) ? kIrqlNames[irql] : std::string_view();
}

std::string_view BusTypeName(std::uint32_t interfaceType)
{
    // The parameter is unsigned, so the 0xFFFFFFFF that KDeviceProperties starts with also fails
    // the range test. Type 5 gives "PCIBus".
    return interfaceType < std::size(kBusNames) ? kBusNames[interfaceType] : "Unknown Bus";
}
