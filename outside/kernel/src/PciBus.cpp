// The PCI bus stand-in and the PnP manager.
#include "outside/kernel/PciBus.h"

#include <cstdio>
#include <cstring>

#include "KernelState.h"

namespace kmodel {

namespace {

// Plays the bus driver at the bottom of each device stack and the manager that sends requests down
// it. AddSlot creates a device object whose busSlot leads back to its PciSlot, from which
// BusDispatch takes its answers. PnpManager builds a request, sends it to the top of the stack and
// blocks until it is completed. A slot may have its power answers delayed: the request then
// travels in this structure through the work queue and is completed by AnswerLater.
struct LaterAnswer {
    WORK_QUEUE_ITEM item;
    Irp* irp;
};

void AnswerLater(void* parameter)
{
    auto* answer = static_cast<LaterAnswer*>(parameter);
    Irp* irp = answer->irp;
    // The work item lies inside the answer and is freed with it, so the request pointer is copied
    // out first.
    delete answer;
    IofCompleteRequest(irp);
}

NTSTATUS BusDispatch(DeviceObject* device, Irp* irp)
{
    PciSlot& slot = PciBus::Slot(device);
    StackLocation* location = IoGetCurrentIrpStackLocation(irp);
    // Recorded on entry, so refused requests are listed too, with the thread they arrived on.
    slot.Record({location->majorFunction, location->minorFunction, location->power.type, location->power.state,
                 std::this_thread::get_id()});
    // PnP and power minors not handled below complete with the status the request arrived with.
    NTSTATUS status = irp->ioStatus.status;
    if (location->majorFunction == IRP_MJ_PNP) {
        switch (location->minorFunction) {
        case IRP_MN_START_DEVICE:
            status = slot.startStatus;
            break;
        case IRP_MN_READ_CONFIG:
        case IRP_MN_WRITE_CONFIG: {
            auto& config = location->readWriteConfig;
            // The offset is checked first so that the subtraction cannot wrap. In a 256-byte
            // space, offset 250 with length 10 is refused because only 6 bytes remain.
            if (config.whichSpace != PCI_WHICHSPACE_CONFIG || config.offset > slot.config.configSpace.size() ||
                config.length > slot.config.configSpace.size() - config.offset) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            std::uint8_t* space = slot.config.configSpace.data() + config.offset;
            if (location->minorFunction == IRP_MN_READ_CONFIG)
                std::memcpy(config.buffer, space, config.length);
            else
                std::memcpy(space, config.buffer, config.length);
            irp->ioStatus.information = config.length;
            status = STATUS_SUCCESS;
            break;
        }
        // These only report success; the device object itself stays until the bus is destroyed.
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            status = STATUS_SUCCESS;
            break;
        default:
            break;
        }
    } else if (location->majorFunction == IRP_MJ_POWER) {
        if (location->minorFunction == IRP_MN_SET_POWER || location->minorFunction == IRP_MN_QUERY_POWER) {
            // The table is indexed by query or set, then by system or device state: setting a
            // device state reads powerStatus[1][1].
            int set = location->minorFunction == IRP_MN_SET_POWER ? 1 : 0;
            int type = location->power.type == PowerStateType::DevicePowerState ? 1 : 0;
            status = slot.powerStatus[set][type];
            if (slot.powerLater) {
                // AnswerLater completes the request without setting a status, so it must be in
                // place before the item is queued.
                irp->ioStatus.status = status;
                IoMarkIrpPending(irp);
                auto* answer = new LaterAnswer{{}, irp};
                ExInitializeWorkItem(&answer->item, AnswerLater, answer);
                ExQueueWorkItem(&answer->item, WorkQueueType::DelayedWorkQueue);
                // Once queued, the request may already be completed and freed by the worker, so
                // nothing here touches it again.
                return STATUS_PENDING;
            }
        }
    } else {
        status = STATUS_SUCCESS;
    }
    irp->ioStatus.status = status;
    IofCompleteRequest(irp);
    // Completion lets the sender free the request, so the local copy of the status is returned.
    return status;
}

// A device with nothing attached is its own top.
DeviceObject* TopOf(DeviceObject* device)
{
    std::lock_guard lock(State().objectLock);
    while (device->attachedDevice)
        device = device->attachedDevice;
    return device;
}

// A request for the top of the device's stack, its next location filled.
Irp* NewRequest(DeviceObject* top, std::uint8_t major, std::uint8_t minor, NTSTATUS initialStatus)
{
    Irp* irp = IoAllocateIrp(top->stackSize);
    irp->ioStatus.status = initialStatus;
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->majorFunction = major;
    next->minorFunction = minor;
    return irp;
}

// Sends a prepared request to `target` and waits until it is completed.
NTSTATUS SendAndWait(DeviceObject* target, Irp* irp, IoStatusBlock* ioStatus)
{
    KEVENT done;
    KeInitializeEvent(&done, EventType::Notification, false);
    // The event is on this stack frame and captured by reference, so the function may not return
    // before completion has signalled it.
    irp->onComplete = [&done](Irp*) { KeSetEvent(&done); };
    IofCallDriver(target, irp);
    // Waiting regardless of what IofCallDriver returned covers both cases: a request completed
    // during the call has already set the event, a pending one sets it later.
    KeWaitForSingleObject(&done);
    NTSTATUS status = irp->ioStatus.status;
    if (ioStatus)
        *ioStatus = irp->ioStatus;
    IoFreeIrp(irp);
    return status;
}

} // namespace

// Returns a copy, so the caller can read it while BusDispatch keeps recording.
std::vector<BusRequest> PciSlot::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

void PciSlot::Record(const BusRequest& request)
{
    std::lock_guard lock(m_lock);
    m_requests.push_back(request);
}

PciBus::PciBus()
{
    m_driver = new DriverObject;
    m_driver->name = "\\Driver\\PCI";
    for (auto& entry : m_driver->majorFunction)
        entry = BusDispatch;
}

PciBus::~PciBus()
{
    // Relies on IoDeleteDevice taking the device off the driver's list; otherwise the loop would
    // not end.
    while (m_driver->deviceObject)
        IoDeleteDevice(m_driver->deviceObject);
    delete m_driver;
}

DeviceObject* PciBus::AddSlot(PciSlotConfig config)
{
    auto slot = std::make_unique<PciSlot>();
    slot->config = std::move(config);
    if (slot->config.interrupt) {
        // Works on a copy whose type is overwritten, so the type given in the configuration does
        // not matter. The interrupt comes before the memory window in the list.
        ResourceDescriptor d = *slot->config.interrupt;
        d.type = CmResourceTypeInterrupt;
        slot->translated.push_back(d);
    }
    if (slot->config.memory) {
        ResourceDescriptor d = *slot->config.memory;
        d.type = CmResourceTypeMemory;
        slot->translated.push_back(d);
    }
    // Raw and translated resources are the same here, as no address translation is modelled.
    slot->raw = slot->translated;
    char name[40];
    // Numbering starts at 1, so the first slot is named \Device\NTPNP_PCI0001.
    std::snprintf(name, sizeof name, "\\Device\\NTPNP_PCI%04zu", m_slots.size() + 1);
    std::string text = name;
    DeviceObject* pdo = nullptr;
    IoCreateDevice(m_driver, 0, &text, FILE_DEVICE_UNKNOWN, 0, false, &pdo);
    pdo->flags &= ~DO_DEVICE_INITIALIZING;
    // A plain pointer to a slot owned by m_slots. It stays valid as the vector grows, because only
    // the unique_ptr moves, not the slot.
    pdo->busSlot = slot.get();
    slot->pdo = pdo;
    m_slots.push_back(std::move(slot));
    return pdo;
}

// Valid only for device objects made by AddSlot; the slot pointer is followed without a check.
PciSlot& PciBus::Slot(DeviceObject* physicalDevice)
{
    return *static_cast<PciSlot*>(physicalDevice->busSlot);
}

NTSTATUS PnpManager::AddDevice(DriverObject* driver, DeviceObject* physicalDevice)
{
    if (!driver->addDevice)
        return STATUS_NOT_IMPLEMENTED;
    return driver->addDevice(driver, physicalDevice);
}

NTSTATUS PnpManager::SendPnp(DeviceObject* physicalDevice, std::uint8_t minor)
{
    DeviceObject* top = TopOf(physicalDevice);
    // Starts as not supported, so a minor that no driver in the stack answers comes back as that.
    Irp* irp = NewRequest(top, IRP_MJ_PNP, minor, STATUS_NOT_SUPPORTED);
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    if (minor == IRP_MN_START_DEVICE) {
        PciSlot& slot = PciBus::Slot(physicalDevice);
        // The drivers get pointers to the slot's own lists, not copies.
        next->startDevice.allocatedResources = &slot.raw;
        next->startDevice.allocatedResourcesTranslated = &slot.translated;
    }
    return SendAndWait(top, irp, nullptr);
}

NTSTATUS PnpManager::Start(DeviceObject* physicalDevice)
{
    return SendPnp(physicalDevice, IRP_MN_START_DEVICE);
}

NTSTATUS PnpManager::SendPower(DeviceObject* physicalDevice, std::uint8_t minor, PowerStateType type, int state)
{
    DeviceObject* top = TopOf(physicalDevice);
    Irp* irp = NewRequest(top, IRP_MJ_POWER, minor, STATUS_NOT_SUPPORTED);
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->power.type = type;
    next->power.state = state;
    return SendAndWait(top, irp, nullptr);
}

// Unlike PnP and power requests, these start out with success and carry minor code 0.
NTSTATUS PnpManager::Send(DeviceObject* physicalDevice, std::uint8_t major, IoStatusBlock* ioStatus)
{
    DeviceObject* top = TopOf(physicalDevice);
    return SendAndWait(top, NewRequest(top, major, 0, STATUS_SUCCESS), ioStatus);
}

void PnpManager::Shutdown()
{
    std::vector<DeviceObject*> devices;
    {
        std::lock_guard lock(State().objectLock);
        // The list is copied so that objectLock is not held while drivers handle the request.
        devices = State().shutdownDevices;
    }
    for (DeviceObject* device : devices) {
        // Goes to the listed device itself rather than to the top of its stack, and each request
        // is finished before the next is sent.
        SendAndWait(device, NewRequest(device, IRP_MJ_SHUTDOWN, 0, STATUS_SUCCESS), nullptr);
    }
}

} // namespace kmodel
