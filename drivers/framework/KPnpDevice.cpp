/*
 * Attaches a plug-and-play device above its physical device, can gate requests by its lifecycle,
 * and drives power changes. A start goes down the stack before the derived hook runs; a removal
 * ends in the device's deletion. Set and query power requests each get a context and run through a
 * table of states and events, where an action either chains to the next or returns to await a
 * completion that re-enters the machine. A system power request asks for a matching device power
 * request, and both kinds work on the power states recorded in the device.
 */
#include "drivers/framework/KPnpDevice.h"

#include <optional>

#include "drivers/framework/KConfig.h"

using namespace kmodel;

KPnpDevice::KPnpDevice(KDeviceInit init, DeviceObject* physicalDeviceObject, const Guid& interfaceGuid)
    : KDevice(std::move(init))
{
    m_status = IoRegisterDeviceInterface(physicalDeviceObject, interfaceGuid, &m_interfaceName);
    // On failure the object stays attached to nothing and takes no sequence number; m_status keeps
    // the reason.
    if (NT_ERROR(m_status))
        return;
    m_pdo = physicalDeviceObject;
    m_lower = IoAttachDeviceToDeviceStack(m_device, physicalDeviceObject);
    KDriverContext& context = Context();
    if (context.flavour.sequenceNumbers) {
        m_sequenceNumber = context.deviceCounter++;
        m_counted = true;
    }
}

KPnpDevice::~KPnpDevice()
{
    if (m_lower)
        IoDetachDevice(m_lower);
    m_lower = nullptr;
    // Only a device that took a number gives it back, so a device whose
    // interface registration failed cannot shift the numbers of the others.
    if (m_counted)
        --Context().deviceCounter;
}

NTSTATUS KPnpDevice::Complete(Irp* irp, NTSTATUS status)
{
    irp->ioStatus.status = status;
    IofCompleteRequest(irp);
    return status;
}

NTSTATUS KPnpDevice::PassDown(Irp* irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IofCallDriver(m_lower, irp);
}

namespace {
struct ForwardWait {
    KEVENT event;
    NTSTATUS status;
    std::uintptr_t information;
};

NTSTATUS ForwardCompletion(DeviceObject*, Irp* irp, void* context)
{
    auto* wait = static_cast<ForwardWait*>(context);
    wait->status = irp->ioStatus.status;
    wait->information = irp->ioStatus.information;
    if (irp->pendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(&wait->event);
    // Stops the completion here, so the request is still ours after ForwardAndWait and its caller
    // must complete it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS KPnpDevice::ForwardAndWait(Irp* irp)
{
    // This block can live on the stack because the function does not return before the completion
    // routine is done with it: a pending request is waited for.
    ForwardWait wait{};
    KeInitializeEvent(&wait.event, EventType::Notification, false);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, ForwardCompletion, &wait, true, true, true);
    NTSTATUS status = IofCallDriver(m_lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&wait.event);
        status = irp->ioStatus.status;
    }
    return status;
}

NTSTATUS KPnpDevice::Dispatch(Irp* irp)
{
    if (!Context().flavour.stateGate)
        return KDevice::Dispatch(irp);
    std::uint8_t major = IoGetCurrentIrpStackLocation(irp)->majorFunction;
    if (major == IRP_MJ_SHUTDOWN)
        return Complete(irp, STATUS_NOT_SUPPORTED);
    // Tested before the exemption for power and PnP, so after a removal those are refused as well.
    if (m_flags & kRemoved)
        return Complete(irp, STATUS_DELETE_PENDING);
    if (major == IRP_MJ_POWER || major == IRP_MJ_PNP)
        return KDevice::Dispatch(irp);
    if ((m_flags & kStarted) && !(m_flags & kRemovalQueried))
        return KDevice::Dispatch(irp);
    // Held back: before the start or after a removal query. Failing it keeps
    // every request completed without a queue.
    return Complete(irp, STATUS_DEVICE_NOT_READY);
}

NTSTATUS KPnpDevice::OnPnp(Irp* irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->minorFunction) {
    case IRP_MN_START_DEVICE: {
        // The drivers below must have started the device before StartDevice may use it, hence the
        // wait.
        NTSTATUS status = ForwardAndWait(irp);
        if (!NT_SUCCESS(status))
            return Complete(irp, status);
        status = StartDevice(irp);
        if (NT_SUCCESS(status))
            m_flags |= kStarted;
        else
            m_flags &= ~kStarted;
        // The request is not ours after this call, so only the flags and the interface name are
        // used below. The interface is enabled last, so that it is offered only for a started
        // device.
        Complete(irp, status);
        if (m_flags & kStarted)
            IoSetDeviceInterfaceState(m_interfaceName, true);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        NTSTATUS status = QueryRemoveDevice(irp);
        if (!NT_SUCCESS(status))
            return Complete(irp, status);
        // With the gate on, Dispatch now refuses ordinary requests until a cancel clears the flag.
        m_flags |= kRemovalQueried;
        irp->ioStatus.status = STATUS_SUCCESS;
        return PassDown(irp);
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        m_flags &= ~kRemovalQueried;
        return PassDown(irp);
    case IRP_MN_REMOVE_DEVICE: {
        // Set before any teardown, so that with the gate on a request arriving meanwhile gets
        // STATUS_DELETE_PENDING.
        m_flags |= kRemovalReceived | kRemoved;
        NTSTATUS status;
        // The flavour only decides whether the derived hook runs before or after the interface is
        // disabled. Either way the request is passed down before Delete, because PassDown needs
        // m_lower.
        if (Context().flavour.removeHooksFirst) {
            RemoveDevice(irp);
            IoSetDeviceInterfaceState(m_interfaceName, false);
            m_interfaceName.clear();
            status = PassDown(irp);
        } else {
            IoSetDeviceInterfaceState(m_interfaceName, false);
            m_interfaceName.clear();
            RemoveDevice(irp);
            status = PassDown(irp);
        }
        Delete();
        return status;
    }
    case IRP_MN_STOP_DEVICE:
        return StopDevice(irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        return QueryStopDevice(irp);
    default:
        return PassDown(irp);
    }
}

// The start, query-remove and remove hooks only report a status, and OnPnp completes or forwards
// the request afterwards. The two stop hooks own the request: an override must complete it or pass
// it down, as the defaults do.
NTSTATUS KPnpDevice::StartDevice(Irp*) { return STATUS_SUCCESS; }
NTSTATUS KPnpDevice::StopDevice(Irp* irp) { return PassDown(irp); }
NTSTATUS KPnpDevice::QueryRemoveDevice(Irp*) { return STATUS_SUCCESS; }
NTSTATUS KPnpDevice::RemoveDevice(Irp*) { return STATUS_SUCCESS; }
NTSTATUS KPnpDevice::QueryStopDevice(Irp* irp) { return PassDown(irp); }

// ---- Power ----

struct PowerContext {
    KPnpDevice* owner;
    Irp* irp;
    // The row of kTable for the next event. It is set before a request is sent, since the
    // completion may arrive at once.
    int state;
    NTSTATUS status;
    int deviceState;         // to request
    int previousDeviceState;
    std::uint8_t minor;      // of the device power request
    bool unholdWhenDone;
};

namespace {

void PowerWorker(void* parameter)
{
    auto* irp = static_cast<Irp*>(parameter);
    PoCallDriver(static_cast<DeviceObject*>(irp->driverContext[3]), irp);
}

static_assert(sizeof(WORK_QUEUE_ITEM) <= 3 * sizeof(void*), "the work item lives in the request");

} // namespace

NTSTATUS KPnpDevice::SendPower(Irp* irp)
{
    if (!m_lower)
        return STATUS_SUCCESS;
    // On this OS kind a raised IRQL moves the send to a worker thread. Slots 0 to 2 of
    // driverContext hold the work item and slot 3 the target device, so nothing is allocated and
    // the worker needs only the request.
    if (OsKind() == 3 && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        IoMarkIrpPending(irp);
        irp->driverContext[3] = m_lower;
        auto* item = new (&irp->driverContext[0]) WORK_QUEUE_ITEM;
        ExInitializeWorkItem(item, PowerWorker, irp);
        ExQueueWorkItem(item, WorkQueueType::DelayedWorkQueue);
        return STATUS_PENDING;
    }
    return PoCallDriver(m_lower, irp);
}

NTSTATUS KPnpDevice::HandlePower(Irp* irp)
{
    std::uint8_t minor = IoGetCurrentIrpStackLocation(irp)->minorFunction;
    if (minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER) {
        // Non-paged, because completion routines may touch it at raised IRQL. The machine frees it
        // in DestroyContext.
        auto* context = static_cast<PowerContext*>(KAllocate(PoolType::NonPagedPool, sizeof(PowerContext)));
        if (!context)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        *context = PowerContext{this, irp, 0, STATUS_SUCCESS, 0, 0, 0, false};
        return PowerStateMachine(context, 0);
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(m_lower, irp);
}

// The actions, numbered as the machine's description numbers them.
struct PowerMachine {
    enum Action {
        Return,
        Invalid,
        TriageNewRequest,
        HoldComplete,
        ForwardMainRequest,
        SystemPowerUpComplete,
        SystemPowerDownComplete,
        SelectDeviceState,
        SendDeviceRequest,
        CompleteMainRequest,
        DestroyContext,
        SubRequestPowerUpComplete,
        SubRequestPowerDownComplete,
        DevicePowerUpComplete,
        DevicePowerDown,
        ContextSaveComplete,
        ContextRestoreComplete,
        DeviceQueryUpComplete,
        DeviceQueryDown,
        DeviceQueryDownComplete,
    };
    // The row is the state, the column the event: 0 a new request, 1 the main request back from
    // below, 2 the device power request finished. State 2 with event 2, for example, gives
    // SubRequestPowerUpComplete.
    static constexpr Action kTable[13][3] = {
        {TriageNewRequest, Invalid, Invalid},            // 0 initial
        {Invalid, SystemPowerUpComplete, Invalid},       // 1 system power-up pending
        {Invalid, Invalid, SubRequestPowerUpComplete},   // 2 sub-request power-up pending
        {Invalid, Invalid, SubRequestPowerDownComplete}, // 3 sub-request power-down pending
        {Invalid, SystemPowerDownComplete, Invalid},     // 4 system power-down pending
        {Invalid, DevicePowerUpComplete, Invalid},       // 5 device power-up pending
        {Invalid, CompleteMainRequest, Invalid},         // 6 device power-down pending
        {Invalid, Invalid, ContextSaveComplete},         // 7 context save pending
        {Invalid, Invalid, ContextRestoreComplete},      // 8 context restore pending
        {Invalid, DeviceQueryUpComplete, Invalid},       // 9 device query-up pending
        {Invalid, DeviceQueryDownComplete, Invalid},     // 10 device query-down pending
        {Invalid, Invalid, HoldComplete},                // 11 hold pending
        {Invalid, Invalid, Invalid},                     // 12 final
    };

    static NTSTATUS MainCompletion(DeviceObject*, Irp* irp, void* context)
    {
        auto* power = static_cast<PowerContext*>(context);
        power->status = irp->ioStatus.status;
        // The result steers the I/O manager: STATUS_MORE_PROCESSING_REQUIRED parks the request,
        // another status lets its completion go on.
        return PowerStateMachine(power, 1);
    }

    static void DeviceCompletion(DeviceObject*, std::uint8_t, int, void* context, const IoStatusBlock* ioStatus)
    {
        auto* power = static_cast<PowerContext*>(context);
        power->status = ioStatus->status;
        PowerStateMachine(power, 2);
    }

    // Runs one action; returns the next one to chain to.
    static Action Run(Action action, PowerContext* c, int event, std::optional<NTSTATUS>& result)
    {
        KPnpDevice& owner = *c->owner;
        Irp* irp = c->irp;
        // Read only while the request is ours (not after it was completed).
        auto location = [irp]() -> const StackLocation& { return *IoGetCurrentIrpStackLocation(irp); };
        switch (action) {
        case Return:
            return Return;
        case Invalid:
            result = STATUS_UNSUCCESSFUL;
            return Return;
        case TriageNewRequest:
            // Marked before anything is sent, so the dispatch path returns STATUS_PENDING even
            // when the chain finishes the request within this call.
            IoMarkIrpPending(irp);
            result = STATUS_PENDING;
            c->minor = location().minorFunction;
            if (location().power.type == PowerStateType::SystemPowerState) {
                // Lower numbers mean more power. Going from 4 to 1 forwards the request first;
                // going from 1 to 4, or staying at the same state, deals with the device first.
                if (location().power.state < owner.systemPowerState) {
                    c->state = 1;
                    return ForwardMainRequest;
                }
                c->state = 3;
                return SelectDeviceState;
            }
            c->deviceState = location().power.state;
            c->state = 11;
            // The request that takes the hold is the one to drop it, unless a later action changes
            // unholdWhenDone.
            if (!owner.heldForPower) {
                owner.heldForPower = true;
                c->unholdWhenDone = true;
            }
            return HoldComplete;
        case HoldComplete: {
            // A power-up lets the lower drivers act first; a power-down records the new state here
            // and then forwards. An equal state counts as down.
            bool up = location().power.state < owner.devicePowerState;
            if (location().minorFunction == IRP_MN_SET_POWER) {
                if (up) {
                    c->state = 5;
                    return ForwardMainRequest;
                }
                return DevicePowerDown;
            }
            if (up) {
                c->state = 9;
                return ForwardMainRequest;
            }
            return DeviceQueryDown;
        }
        case ForwardMainRequest:
            // Nothing of the context may be touched after the send: the
            // request may come back and end the context before it returns.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, MainCompletion, c, true, true, true);
            owner.SendPower(irp);
            return Return;
        case SystemPowerUpComplete:
            if (!NT_SUCCESS(c->status))
                return CompleteMainRequest;
            if (location().minorFunction == IRP_MN_SET_POWER)
                owner.systemPowerState = location().power.state;
            c->state = 2;
            // Parks the system request until the device request completes and resumes the machine
            // in state 2.
            result = STATUS_MORE_PROCESSING_REQUIRED;
            return SelectDeviceState;
        case SystemPowerDownComplete:
            if (location().minorFunction == IRP_MN_SET_POWER)
                owner.systemPowerState = location().power.state;
            return CompleteMainRequest;
        case SelectDeviceState:
            c->deviceState = location().power.state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
            c->minor = location().minorFunction;
            return SendDeviceRequest;
        case SendDeviceRequest: {
            // The device is already there, so no request is sent and the action for its completion
            // is looked up directly. In state 2 that is SubRequestPowerUpComplete, run with the
            // event still 1.
            if (OsKind() == 3 && c->deviceState == owner.devicePowerState) {
                c->status = STATUS_SUCCESS;
                return kTable[c->state][2];
            }
            NTSTATUS status =
                PoRequestPowerIrp(owner.Object(), c->minor, c->deviceState, DeviceCompletion, c);
            // On success the device completion may already have run and freed the context, so it
            // is not touched again.
            if (NT_SUCCESS(status))
                return Return;
            c->status = status;
            return CompleteMainRequest;
        }
        case CompleteMainRequest: {
            PoStartNextPowerIrp(irp);
            bool unhold = c->unholdWhenDone;
            // Event 1 means we are inside the request's completion routine, so returning a status
            // is enough. With event 0 or 2 the request is not being completed by anyone else, and
            // IofCompleteRequest has to be called.
            if (event == 1) {
                // The request's own completion goes on; the status it carries
                // up is the machine's (a query answered "invalid parameter"
                // counts as success).
                result = c->status;
                irp->ioStatus.status = c->status;
                if (unhold)
                    owner.heldForPower = false;
            } else {
                irp->ioStatus.status = c->status;
                if (unhold)
                    owner.heldForPower = false;
                IofCompleteRequest(irp);
            }
            return DestroyContext;
        }
        case DestroyContext:
            c->state = 12;
            KFree(c);
            return Return;
        case SubRequestPowerUpComplete:
            if (!result)
                result = STATUS_SUCCESS;
            return CompleteMainRequest;
        case SubRequestPowerDownComplete:
            // When the device was already in the wanted state this runs on event 0, and the
            // STATUS_PENDING set by the triage must survive.
            if (!result)
                result = STATUS_SUCCESS;
            if (!NT_SUCCESS(c->status))
                return CompleteMainRequest;
            c->state = 4;
            return ForwardMainRequest;
        case DevicePowerUpComplete:
            if (!NT_SUCCESS(c->status) || location().minorFunction == IRP_MN_QUERY_POWER)
                return CompleteMainRequest;
            c->previousDeviceState = owner.devicePowerState;
            owner.devicePowerState = c->deviceState;
            result = STATUS_MORE_PROCESSING_REQUIRED;
            return ContextRestoreComplete;
        case DevicePowerDown:
            return ContextSaveComplete;
        case ContextSaveComplete:
            c->state = 6;
            // From D0 to D3, for example, D3 is recorded before the request goes down, and the
            // hold outlasts this request.
            if (c->deviceState > owner.devicePowerState) {
                owner.devicePowerState = c->deviceState;
                if (c->deviceState > PowerDeviceD0)
                    c->unholdWhenDone = false;
            }
            if (event == 2)
                result = STATUS_SUCCESS;
            return ForwardMainRequest;
        case ContextRestoreComplete:
            // Back in D0, this request drops the hold even if an earlier power-down took it.
            if (NT_SUCCESS(c->status) && owner.devicePowerState == PowerDeviceD0)
                c->unholdWhenDone = true;
            if (event == 2)
                result = STATUS_SUCCESS;
            return CompleteMainRequest;
        case DeviceQueryUpComplete:
            return CompleteMainRequest;
        case DeviceQueryDown:
            c->state = 10;
            return ForwardMainRequest;
        case DeviceQueryDownComplete:
            if (c->status == STATUS_INVALID_PARAMETER)
                c->status = STATUS_SUCCESS;
            // A granted power-down query keeps the hold past its own end, so a set request that
            // follows finds it already taken.
            if (NT_SUCCESS(c->status))
                c->unholdWhenDone = false;
            return CompleteMainRequest;
        }
        return Return;
    }
};

NTSTATUS PowerStateMachine(PowerContext* context, int event)
{
    // Kept outside the context, which may be freed before the loop ends. A chain that sets no
    // result yields STATUS_SUCCESS.
    std::optional<NTSTATUS> result;
    if (context->state < 0 || context->state > 12 || event < 0 || event > 2)
        return STATUS_UNSUCCESSFUL;
    PowerMachine::Action action = PowerMachine::kTable[context->state][event];
    while (action != PowerMachine::Return)
        action = PowerMachine::Run(action, context, event, result);
    return result.value_or(STATUS_SUCCESS);
}
