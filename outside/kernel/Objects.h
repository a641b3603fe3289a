#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/kernel/Status.h"

// The objects of the kernel model: drivers, devices, requests with their
// stack locations, memory descriptors and the resources a bus hands out.
// They are plain records; the services in Io.h, Ke.h and Mm.h work on them.
namespace kmodel {

using KIRQL = std::uint8_t;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

// Handles are 32-bit, as the drivers' records carry them. Kernel handles have
// the top bit set.
using HANDLE = std::uint32_t;
inline constexpr HANDLE kKernelHandleBit = 0x80000000u;

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const Guid&, const Guid&) = default;
};
// "{7E155BAB-1234-...}" in upper-case hexadecimal.
std::string GuidText(const Guid& guid);

// Major function codes.
enum : std::uint8_t {
    IRP_MJ_CREATE = 0x00, IRP_MJ_CREATE_NAMED_PIPE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
    IRP_MJ_QUERY_INFORMATION, IRP_MJ_SET_INFORMATION, IRP_MJ_QUERY_EA, IRP_MJ_SET_EA, IRP_MJ_FLUSH_BUFFERS,
    IRP_MJ_QUERY_VOLUME_INFORMATION, IRP_MJ_SET_VOLUME_INFORMATION, IRP_MJ_DIRECTORY_CONTROL,
    IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_SHUTDOWN,
    IRP_MJ_LOCK_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CREATE_MAILSLOT, IRP_MJ_QUERY_SECURITY, IRP_MJ_SET_SECURITY,
    IRP_MJ_POWER, IRP_MJ_SYSTEM_CONTROL, IRP_MJ_DEVICE_CHANGE, IRP_MJ_QUERY_QUOTA, IRP_MJ_SET_QUOTA, IRP_MJ_PNP,
};
inline constexpr int IRP_MJ_MAXIMUM_FUNCTION = IRP_MJ_PNP;
inline constexpr int kMajorFunctionCount = IRP_MJ_MAXIMUM_FUNCTION + 1; // 28

// PnP minor codes.
enum : std::uint8_t {
    IRP_MN_START_DEVICE = 0x00, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE,
    IRP_MN_STOP_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, IRP_MN_QUERY_DEVICE_RELATIONS,
    IRP_MN_QUERY_INTERFACE, IRP_MN_QUERY_CAPABILITIES, IRP_MN_QUERY_RESOURCES,
    IRP_MN_QUERY_RESOURCE_REQUIREMENTS, IRP_MN_QUERY_DEVICE_TEXT, IRP_MN_FILTER_RESOURCE_REQUIREMENTS,
    IRP_MN_READ_CONFIG = 0x0F, IRP_MN_WRITE_CONFIG, IRP_MN_EJECT, IRP_MN_SET_LOCK, IRP_MN_QUERY_ID,
    IRP_MN_QUERY_PNP_DEVICE_STATE, IRP_MN_QUERY_BUS_INFORMATION, IRP_MN_DEVICE_USAGE_NOTIFICATION,
    IRP_MN_SURPRISE_REMOVAL,
};
// Power minor codes.
enum : std::uint8_t { IRP_MN_WAIT_WAKE = 0x00, IRP_MN_POWER_SEQUENCE, IRP_MN_SET_POWER, IRP_MN_QUERY_POWER };

inline constexpr std::uint32_t PCI_WHICHSPACE_CONFIG = 0;

enum class PowerStateType : std::uint32_t { SystemPowerState = 0, DevicePowerState = 1 };
// SYSTEM_POWER_STATE: PowerSystemWorking 1 .. PowerSystemShutdown 6.
inline constexpr int PowerSystemWorking = 1;
inline constexpr int PowerSystemSleeping1 = 2;
inline constexpr int PowerSystemHibernate = 5;
inline constexpr int PowerSystemShutdown = 6;
// DEVICE_POWER_STATE: PowerDeviceD0 1 .. PowerDeviceD3 4.
inline constexpr int PowerDeviceD0 = 1;
inline constexpr int PowerDeviceD1 = 2;
inline constexpr int PowerDeviceD2 = 3;
inline constexpr int PowerDeviceD3 = 4;

// Device object flags.
inline constexpr std::uint32_t DO_EXCLUSIVE = 0x00000008;
inline constexpr std::uint32_t DO_BUFFERED_IO = 0x00000004;
inline constexpr std::uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr std::uint32_t DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr std::uint32_t DO_POWER_PAGABLE = 0x00002000;

inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x22;

// Device control codes: type << 16 | access << 14 | function << 2 | method.
constexpr std::uint32_t CTL_CODE(std::uint32_t type, std::uint32_t function, std::uint32_t method, std::uint32_t access)
{
    return (type << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_IN_DIRECT = 1;
inline constexpr std::uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr std::uint32_t METHOD_NEITHER = 3;

struct DriverObject;
struct DeviceObject;
struct Irp;
struct Mdl;
class CallerProcess;

using DispatchRoutine = NTSTATUS (*)(DeviceObject* device, Irp* irp);
using CompletionRoutine = NTSTATUS (*)(DeviceObject* device, Irp* irp, void* context);

struct DriverObject {
    std::string name; // "\Driver\Osprey"
    std::string registryPath;
    std::array<DispatchRoutine, kMajorFunctionCount> majorFunction{};
    void (*startIo)(DeviceObject* device, Irp* irp) = nullptr;
    void (*unload)(DriverObject* driver) = nullptr;
    NTSTATUS (*addDevice)(DriverObject* driver, DeviceObject* physicalDevice) = nullptr;
    // The device objects of the driver in the order they were created.
    DeviceObject* deviceObject = nullptr;
    // Free for the driver's own use (its framework keeps its driver-wide state here).
    void* driverContext = nullptr;
};

struct DeviceObject {
    DriverObject* driver = nullptr;
    DeviceObject* nextDevice = nullptr;
    // The device attached on top of this one in its stack, and the one below.
    DeviceObject* attachedDevice = nullptr;
    DeviceObject* attachedTo = nullptr;
    std::uint32_t flags = 0;
    std::uint32_t deviceType = 0;
    std::uint32_t characteristics = 0;
    int stackSize = 1;
    std::string name; // empty for an unnamed device
    void* deviceExtension = nullptr;
    std::size_t extensionSize = 0;
    bool exclusive = false;
    std::atomic<int> openCount{0};
    std::atomic<int> referenceCount{1};
    void* busSlot = nullptr; // set on a bus device (PDO) by its bus
};

// CM_PARTIAL_RESOURCE_DESCRIPTOR reduced to the two kinds a PCI slot hands out.
inline constexpr std::uint8_t CmResourceTypeInterrupt = 2;
inline constexpr std::uint8_t CmResourceTypeMemory = 3;
inline constexpr std::uint8_t CmResourceShareDeviceExclusive = 1;
inline constexpr std::uint8_t CmResourceShareShared = 3;
inline constexpr std::uint16_t CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
inline constexpr std::uint16_t CM_RESOURCE_INTERRUPT_LATCHED = 1;

struct ResourceDescriptor {
    std::uint8_t type = 0;
    std::uint8_t shareDisposition = CmResourceShareDeviceExclusive;
    std::uint16_t flags = 0;
    struct {
        std::uint32_t level = 0;
        std::uint32_t vector = 0;
        std::uint64_t affinity = 1;
    } interrupt;
    struct {
        std::uint64_t start = 0;
        std::uint32_t length = 0;
    } memory;
};
using ResourceList = std::vector<ResourceDescriptor>;

struct IoStatusBlock {
    NTSTATUS status = STATUS_SUCCESS;
    std::uintptr_t information = 0;
};

// Stack location control bits.
inline constexpr std::uint8_t SL_PENDING_RETURNED = 0x01;
inline constexpr std::uint8_t SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr std::uint8_t SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr std::uint8_t SL_INVOKE_ON_ERROR = 0x80;

struct FileObject {
    DeviceObject* device = nullptr; // the device that was opened (top of its stack)
    void* fsContext = nullptr;      // free for the driver
    CallerProcess* process = nullptr;
};

struct StackLocation {
    std::uint8_t majorFunction = 0;
    std::uint8_t minorFunction = 0;
    std::uint8_t flags = 0;
    std::uint8_t control = 0;
    struct {
        std::uint32_t outputBufferLength = 0;
        std::uint32_t inputBufferLength = 0;
        std::uint32_t ioControlCode = 0;
        void* type3InputBuffer = nullptr;
    } deviceIoControl;
    struct {
        std::uint32_t length = 0;
        std::uint64_t byteOffset = 0;
    } readWrite;
    struct {
        std::uint32_t whichSpace = 0;
        void* buffer = nullptr;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    } readWriteConfig;
    struct {
        PowerStateType type = PowerStateType::SystemPowerState;
        int state = 0;
    } power;
    struct {
        const ResourceList* allocatedResources = nullptr;
        const ResourceList* allocatedResourcesTranslated = nullptr;
    } startDevice;
    DeviceObject* deviceObject = nullptr;
    FileObject* fileObject = nullptr;
    CompletionRoutine completionRoutine = nullptr;
    void* context = nullptr;
};

struct KEVENT;

struct Irp {
    IoStatusBlock ioStatus;
    int stackCount = 0;
    // 1-based index of the current stack location; stackCount + 1 before the
    // first CallDriver. Lower drivers have lower indices.
    int currentLocation = 0;
    std::vector<StackLocation> stack;
    bool pendingReturned = false;
    bool cancel = false;
    Mdl* mdlAddress = nullptr;
    void* systemBuffer = nullptr;
    void* userBuffer = nullptr;
    // Four pointers the current owner of the request may use for its own ends.
    alignas(void*) std::array<void*, 4> driverContext{};
    // Synchronous requests: the caller's status block and event, filled and
    // set when the request is completed; the model then frees the request.
    IoStatusBlock* userIosb = nullptr;
    KEVENT* userEvent = nullptr;
    bool freeOnCompletion = false;
    // Called once the request has been completed all the way up.
    std::function<void(Irp*)> onComplete;
};

} // namespace kmodel
