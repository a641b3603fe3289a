#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outside/kernel/Ke.h"
#include "outside/kernel/Objects.h"

// Input/output services of the kernel model: devices and their stacks,
// names, symbolic links and device interfaces, requests with stack locations
// and completion, device properties and the power calls.
namespace kmodel {

// ---- Devices ----
// Creates a device object with a zeroed extension of `extensionSize` bytes,
// appended to the driver's device list. A name already in use gives
// STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDevice(DriverObject* driver, std::size_t extensionSize, const std::string* name,
                        std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive,
                        DeviceObject** device);
void IoDeleteDevice(DeviceObject* device);
NTSTATUS IoCreateSymbolicLink(const std::string& link, const std::string& deviceName);
NTSTATUS IoDeleteSymbolicLink(const std::string& link);
// Attaches `source` on top of the stack that holds `target`; returns the
// device it was attached to (the previous top), or null.
DeviceObject* IoAttachDeviceToDeviceStack(DeviceObject* source, DeviceObject* target);
void IoDetachDevice(DeviceObject* lower);
// The top of the device's stack, referenced.
DeviceObject* IoGetAttachedDeviceReference(DeviceObject* device);
void ObDereferenceObject(DeviceObject* device);

// Device interfaces: registering the same interface of a bus device twice
// gives STATUS_OBJECT_NAME_EXISTS and the same link name.
NTSTATUS IoRegisterDeviceInterface(DeviceObject* physicalDevice, const Guid& interfaceGuid,
                                   std::string* symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(const std::string& symbolicLinkName, bool enable);

NTSTATUS IoRegisterShutdownNotification(DeviceObject* device);
void IoUnregisterShutdownNotification(DeviceObject* device);

// True when the model's WDM version (Kernel::SetWdmVersion) is at least major.minor.
bool IoIsWdmVersionAvailable(std::uint8_t major, std::uint8_t minor);

enum class DeviceProperty { DeviceDescription, LocationInformation, LegacyBusType };
// Strings are returned with their terminating zero; a buffer too short gives
// STATUS_BUFFER_TOO_SMALL and the length needed in `resultLength`.
NTSTATUS IoGetDeviceProperty(DeviceObject* physicalDevice, DeviceProperty property, std::uint32_t bufferLength,
                             void* buffer, std::uint32_t* resultLength);

// ---- Requests ----
Irp* IoAllocateIrp(int stackSize);
void IoFreeIrp(Irp* irp);
// A request that the model frees on completion after filling `ioStatus` and
// setting `event`.
Irp* IoBuildSynchronousFsdRequest(std::uint8_t majorFunction, DeviceObject* device, KEVENT* event,
                                  IoStatusBlock* ioStatus);
StackLocation* IoGetCurrentIrpStackLocation(Irp* irp);
// Null when the request has no location left below the current one.
StackLocation* IoGetNextIrpStackLocation(Irp* irp);
void IoSkipCurrentIrpStackLocation(Irp* irp);
void IoCopyCurrentIrpStackLocationToNext(Irp* irp);
void IoSetCompletionRoutine(Irp* irp, CompletionRoutine routine, void* context, bool onSuccess, bool onError,
                            bool onCancel);
void IoMarkIrpPending(Irp* irp);
// Moves to the next location and calls the device's driver for it.
NTSTATUS IofCallDriver(DeviceObject* device, Irp* irp);
// Runs the completion routines from the current location upwards; a routine
// returning STATUS_MORE_PROCESSING_REQUIRED stops the walk, and the request
// belongs to it again.
void IofCompleteRequest(Irp* irp, int priorityBoost = 0);

// ---- Power ----
using PowerCompletion = void (*)(DeviceObject* device, std::uint8_t minorFunction, int deviceState, void* context,
                                 const IoStatusBlock* ioStatus);
// Sends a device power request (set or query) to the top of the device's
// stack and runs `completion` once it is completed.
NTSTATUS PoRequestPowerIrp(DeviceObject* device, std::uint8_t minorFunction, int deviceState,
                           PowerCompletion completion, void* context);
NTSTATUS PoCallDriver(DeviceObject* device, Irp* irp);
void PoStartNextPowerIrp(Irp* irp);

} // namespace kmodel
