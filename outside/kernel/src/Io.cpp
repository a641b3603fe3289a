// Devices, names, interfaces, requests and their completion, power calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KernelState.h"
#include "outside/kernel/PciBus.h"

namespace kmodel {

namespace {

// Stands in for major codes a driver does not handle. It returns the constant rather than reading
// the status back, because completing the request may free it.
NTSTATUS InvalidRequest(DeviceObject*, Irp* irp)
{
    irp->ioStatus.status = STATUS_INVALID_DEVICE_REQUEST;
    irp->ioStatus.information = 0;
    IofCompleteRequest(irp);
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

// Fills all 28 entries, which lets IofCallDriver call through the table without a null check. Run
// it before the driver sets its own routines, as it overwrites them.
void InstallDefaultDispatch(DriverObject* driver)
{
    for (auto& entry : driver->majorFunction)
        entry = InvalidRequest;
}

std::string NormalLink(std::string_view link)
{
    std::string lower = Lower(link);
    for (const char* prefix : {"\\\\.\\", "\\\\?\\", "\\dosdevices\\", "\\global??\\"}) {
        if (lower.starts_with(prefix))
            return "\\??\\" + lower.substr(std::strlen(prefix));
    }
    return lower;
}

// ---- Devices ----

NTSTATUS IoCreateDevice(DriverObject* driver, std::size_t extensionSize, const std::string* name,
                        std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive,
                        DeviceObject** device)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    // Tested before anything is allocated, so a collision leaves nothing to undo and the caller's
    // pointer untouched.
    if (name && s.deviceNames.count(Lower(*name)))
        return STATUS_OBJECT_NAME_COLLISION;
    auto* object = new DeviceObject;
    object->driver = driver;
    object->deviceType = deviceType;
    object->characteristics = characteristics;
    object->exclusive = exclusive;
    object->flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    object->extensionSize = extensionSize;
    // Rounds up to whole max_align_t units so that any driver structure is aligned: with 16-byte
    // units, 20 bytes take (20 + 15) / 16 = 2 units. The trailing parentheses zero the memory.
    // With size 0 the extension stays null.
    if (extensionSize)
        object->deviceExtension = new std::max_align_t[(extensionSize + sizeof(std::max_align_t) - 1) /
                                                       sizeof(std::max_align_t)]();
    if (name) {
        object->name = *name;
        s.deviceNames.emplace(Lower(*name), object);
    }
    // Walking the links themselves rather than the devices lets an empty list and a filled one
    // take the same path, and appending keeps the order of creation.
    DeviceObject** tail = &driver->deviceObject;
    while (*tail)
        tail = &(*tail)->nextDevice;
    *tail = object;
    ++s.liveDevices;
    *device = object;
    return STATUS_SUCCESS;
}

// Takes the device out of each table that holds its pointer before freeing it. Symbolic links
// stay, since they hold the device's name and not its address; the driver deletes them itself.
void IoDeleteDevice(DeviceObject* device)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    if (!device->name.empty())
        s.deviceNames.erase(Lower(device->name));
    std::erase(s.shutdownDevices, device);
    std::erase_if(s.interfaces, [device](const KernelState::Interface& entry) { return entry.pdo == device; });
    for (DeviceObject** link = &device->driver->deviceObject; *link; link = &(*link)->nextDevice) {
        if (*link == device) {
            *link = device->nextDevice;
            break;
        }
    }
    // The array type must match the one IoCreateDevice allocated with; a null extension is fine
    // here.
    delete[] static_cast<std::max_align_t*>(device->deviceExtension);
    delete device;
    --s.liveDevices;
}

// An existing link keeps its old target, because emplace does not overwrite. The device name is
// stored without checking that such a device exists.
NTSTATUS IoCreateSymbolicLink(const std::string& link, const std::string& deviceName)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    if (!s.links.emplace(NormalLink(link), deviceName).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(const std::string& link)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    return s.links.erase(NormalLink(link)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Puts the source above whatever is now the top, and returns that device, which need not be the
// target. The caller keeps the result to pass requests down to and to hand to IoDetachDevice. A
// source placed on a lone bus device of stack size 1 gets size 2, one location for each device.
DeviceObject* IoAttachDeviceToDeviceStack(DeviceObject* source, DeviceObject* target)
{
    std::lock_guard lock(State().objectLock);
    DeviceObject* top = target;
    while (top->attachedDevice)
        top = top->attachedDevice;
    top->attachedDevice = source;
    source->attachedTo = top;
    source->stackSize = top->stackSize + 1;
    return top;
}

// Takes the device below, as returned by the attach, not the one that is leaving.
void IoDetachDevice(DeviceObject* lower)
{
    std::lock_guard lock(State().objectLock);
    if (DeviceObject* upper = lower->attachedDevice)
        upper->attachedTo = nullptr;
    lower->attachedDevice = nullptr;
}

// The caller balances the added reference with ObDereferenceObject.
DeviceObject* IoGetAttachedDeviceReference(DeviceObject* device)
{
    std::lock_guard lock(State().objectLock);
    while (device->attachedDevice)
        device = device->attachedDevice;
    ++device->referenceCount;
    return device;
}

void ObDereferenceObject(DeviceObject* device)
{
    --device->referenceCount;
}

// Accepts only a bus device, known by its slot. Registering the same pair again hands back the
// first link with STATUS_OBJECT_NAME_EXISTS, which NT_SUCCESS accepts.
NTSTATUS IoRegisterDeviceInterface(DeviceObject* physicalDevice, const Guid& interfaceGuid,
                                   std::string* symbolicLinkName)
{
    KernelState& s = State();
    if (!physicalDevice || !physicalDevice->busSlot)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard lock(s.objectLock);
    for (const auto& entry : s.interfaces) {
        if (entry.pdo == physicalDevice && entry.guid == interfaceGuid) {
            *symbolicLinkName = entry.link;
            return STATUS_OBJECT_NAME_EXISTS;
        }
    }
    // Keeps what follows the last backslash. For a name without one, rfind gives npos, and npos +
    // 1 wraps to 0, so the whole name is used.
    std::string tail = physicalDevice->name.substr(physicalDevice->name.rfind('\\') + 1);
    std::string link = "\\??\\PCI#" + tail + "#" + GuidText(interfaceGuid);
    // A new interface starts disabled, until IoSetDeviceInterfaceState enables it.
    s.interfaces.push_back({link, interfaceGuid, physicalDevice, false});
    *symbolicLinkName = link;
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(const std::string& symbolicLinkName, bool enable)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    for (auto& entry : s.interfaces) {
        if (NormalLink(entry.link) == NormalLink(symbolicLinkName)) {
            entry.enabled = enable;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoRegisterShutdownNotification(DeviceObject* device)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    s.shutdownDevices.push_back(device);
    return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification(DeviceObject* device)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    // Removes every entry of the device, so one call is enough even after repeated registration.
    std::erase(s.shutdownDevices, device);
}

// The minor number counts only when the major numbers are equal: a model set to 1.16 answers yes
// to 1.5 and no to 1.32 or 2.0.
bool IoIsWdmVersionAvailable(std::uint8_t major, std::uint8_t minor)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    return major < s.wdmMajor || (major == s.wdmMajor && minor <= s.wdmMinor);
}

NTSTATUS IoGetDeviceProperty(DeviceObject* physicalDevice, DeviceProperty property, std::uint32_t bufferLength,
                             void* buffer, std::uint32_t* resultLength)
{
    if (!physicalDevice || !physicalDevice->busSlot)
        return STATUS_INVALID_DEVICE_REQUEST;
    const PciSlot& slot = *static_cast<PciSlot*>(physicalDevice->busSlot);
    const void* source;
    std::uint32_t length;
    // A local copy outside the switch, so that the source pointer is still valid at the memcpy.
    std::uint32_t busType = slot.config.legacyBusType;
    switch (property) {
    case DeviceProperty::DeviceDescription:
        source = slot.config.description.c_str();
        // Counts the closing null: the default description has 27 characters and needs 28 bytes.
        // The length is reported even when the buffer is too small, so a caller can ask first with
        // length 0.
        length = std::uint32_t(slot.config.description.size() + 1);
        break;
    case DeviceProperty::LocationInformation:
        source = slot.config.location.c_str();
        length = std::uint32_t(slot.config.location.size() + 1);
        break;
    default:
        source = &busType;
        length = sizeof busType;
        break;
    }
    *resultLength = length;
    if (bufferLength < length)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, source, length);
    return STATUS_SUCCESS;
}

// ---- Requests ----

Irp* IoAllocateIrp(int stackSize)
{
    auto* irp = new Irp;
    irp->stackCount = stackSize;
    // One past the top location; the first IofCallDriver steps down into the top device's own.
    irp->currentLocation = stackSize + 1;
    irp->stack.resize(std::size_t(stackSize));
    ++State().liveIrps;
    return irp;
}

void IoFreeIrp(Irp* irp)
{
    if (!irp)
        return;
    delete irp;
    --State().liveIrps;
}

// Pass the top device of the stack, whose size covers all below it. The request frees itself on
// completion, so the caller must not touch it afterwards, and the event and status block must live
// until then.
Irp* IoBuildSynchronousFsdRequest(std::uint8_t majorFunction, DeviceObject* device, KEVENT* event,
                                  IoStatusBlock* ioStatus)
{
    Irp* irp = IoAllocateIrp(device->stackSize);
    IoGetNextIrpStackLocation(irp)->majorFunction = majorFunction;
    irp->userEvent = event;
    irp->userIosb = ioStatus;
    irp->freeOnCompletion = true;
    return irp;
}

// Null before the first IofCallDriver and once completion has gone past the top.
StackLocation* IoGetCurrentIrpStackLocation(Irp* irp)
{
    if (irp->currentLocation < 1 || irp->currentLocation > irp->stackCount)
        return nullptr;
    return &irp->stack[std::size_t(irp->currentLocation - 1)];
}

// The 1-based index less one for the array and one for the step down: a fresh request of 2
// locations stands at 3 and gives element 1. The lowest driver has no next location and gets null.
StackLocation* IoGetNextIrpStackLocation(Irp* irp)
{
    if (irp->currentLocation < 2)
        return nullptr;
    return &irp->stack[std::size_t(irp->currentLocation - 2)];
}

// Cancels the step IofCallDriver is about to make, so the lower driver sees this same location: 2
// becomes 3, then 2 again. Do not set a completion routine after it, as that would overwrite the
// one the driver above left here.
void IoSkipCurrentIrpStackLocation(Irp* irp)
{
    ++irp->currentLocation;
}

void IoCopyCurrentIrpStackLocationToNext(Irp* irp)
{
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    *next = *IoGetCurrentIrpStackLocation(irp);
    // The copied routine and control bits belong to the driver above; left in place, its routine
    // would run twice.
    next->completionRoutine = nullptr;
    next->context = nullptr;
    next->control = 0;
}

void IoSetCompletionRoutine(Irp* irp, CompletionRoutine routine, void* context, bool onSuccess, bool onError,
                            bool onCancel)
{
    // The routine is kept in the lower driver's location, where IofCompleteRequest finds it on
    // leaving that driver. Call this after copying the location, which clears it, and before
    // IofCallDriver.
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->completionRoutine = routine;
    next->context = context;
    next->control = std::uint8_t((onSuccess ? SL_INVOKE_ON_SUCCESS : 0) | (onError ? SL_INVOKE_ON_ERROR : 0) |
                                 (onCancel ? SL_INVOKE_ON_CANCEL : 0));
}

void IoMarkIrpPending(Irp* irp)
{
    IoGetCurrentIrpStackLocation(irp)->control |= SL_PENDING_RETURNED;
}

NTSTATUS IofCallDriver(DeviceObject* device, Irp* irp)
{
    // Stops the process before an index below 1 reaches outside the stack, as when a request with
    // one location is passed down through two devices.
    if (--irp->currentLocation < 1) {
        std::fputs("kernel model: a request ran out of stack locations\n", stderr);
        std::abort();
    }
    StackLocation* location = IoGetCurrentIrpStackLocation(irp);
    location->deviceObject = device;
    // The routine may complete and free the request, so nothing reads it after this call.
    return device->driver->majorFunction[location->majorFunction](device, irp);
}

// Climbs from the location of the completing driver to the top, running the completion routines on
// the way.
void IofCompleteRequest(Irp* irp, int)
{
    while (irp->currentLocation <= irp->stackCount) {
        StackLocation& location = irp->stack[std::size_t(irp->currentLocation - 1)];
        irp->pendingReturned = (location.control & SL_PENDING_RETURNED) != 0;
        CompletionRoutine routine = location.completionRoutine;
        void* context = location.context;
        std::uint8_t control = location.control;
        // Cleared before the routine runs, so a driver that sends the request down again does not
        // meet stale settings.
        location.completionRoutine = nullptr;
        location.context = nullptr;
        location.control = 0;
        // Stepped up before the call, so that the routine sees its own driver's location as the
        // current one.
        ++irp->currentLocation;
        StackLocation* upper = IoGetCurrentIrpStackLocation(irp);
        bool invoke = routine && ((NT_SUCCESS(irp->ioStatus.status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(irp->ioStatus.status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine has taken the request back and may even have freed it, so it is not
            // touched again here. Its driver resumes the climb later by completing the request
            // once more.
            if (routine(upper ? upper->deviceObject : nullptr, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->pendingReturned && upper) {
            // Without a routine the pending mark moves up by itself; a routine that runs must pass
            // it on with IoMarkIrpPending.
            upper->control |= SL_PENDING_RETURNED;
        }
    }
    // Completed all the way up: the I/O manager's part.
    if (irp->onComplete) {
        // Moved out first, because the callback may free the request and would otherwise destroy
        // itself while running. It takes over the ending: status block, event and automatic
        // freeing are skipped.
        auto done = std::move(irp->onComplete);
        done(irp);
        return;
    }
    if (irp->userIosb)
        *irp->userIosb = irp->ioStatus;
    // Read before the request is freed, and set last, since the woken caller may at once drop its
    // event and status block.
    KEVENT* event = irp->userEvent;
    if (irp->freeOnCompletion)
        IoFreeIrp(irp);
    if (event)
        KeSetEvent(event);
}

// ---- Power ----

NTSTATUS PoRequestPowerIrp(DeviceObject* device, std::uint8_t minorFunction, int deviceState,
                           PowerCompletion completion, void* context)
{
    DeviceObject* top = IoGetAttachedDeviceReference(device);
    Irp* irp = IoAllocateIrp(top->stackSize);
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->majorFunction = IRP_MJ_POWER;
    next->minorFunction = minorFunction;
    next->power.type = PowerStateType::DevicePowerState;
    next->power.state = deviceState;
    // The answer that stays if no driver in the stack sets another.
    irp->ioStatus.status = STATUS_NOT_SUPPORTED;
    irp->onComplete = [device, minorFunction, deviceState, completion, context](Irp* done) {
        // Copied out because the request is freed before the driver's completion runs.
        IoStatusBlock status = done->ioStatus;
        IoFreeIrp(done);
        if (completion)
            completion(device, minorFunction, deviceState, context, &status);
    };
    IofCallDriver(top, irp);
    ObDereferenceObject(top);
    // Returned whatever the stack answered: the result comes through the completion, which may
    // already have run inside the call above.
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(DeviceObject* device, Irp* irp)
{
    return IofCallDriver(device, irp);
}

// Nothing to do, as power requests are passed on directly and not queued.
void PoStartNextPowerIrp(Irp*) {}

} // namespace kmodel
