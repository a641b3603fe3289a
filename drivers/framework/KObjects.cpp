/*
 * Ties interrupts, DPCs and system threads to object lifetime. An interrupt takes its values from
 * a resource in Setup, and Connect then hands them to the kernel, so Setup comes first. A thread
 * object holds both a handle and a reference; it can be started again once the earlier thread has
 * ended, after both are released.
 */
#include "drivers/framework/KObjects.h"

#include "drivers/framework/DriverStatus.h"

using namespace kmodel;

KInterrupt::~KInterrupt()
{
    Disconnect();
}

NTSTATUS KInterrupt::Setup(const ResourceDescriptor* descriptor)
{
    if (!descriptor)
        return DRIVER_STARTDEVICE_INTERRUPT_RESOURCE;
    m_irql = KIRQL(descriptor->interrupt.level);
    m_synchronizeIrql = m_irql;
    m_vector = descriptor->interrupt.vector;
    m_affinity = descriptor->interrupt.affinity;
    m_mode = descriptor->flags == CM_RESOURCE_INTERRUPT_LATCHED ? InterruptMode::Latched
                                                               : InterruptMode::LevelSensitive;
    m_shared = descriptor->shareDisposition == CmResourceShareShared;
    return STATUS_SUCCESS;
}

NTSTATUS KInterrupt::Connect(ServiceRoutine serviceRoutine, void* context)
{
    return IoConnectInterrupt(&m_interrupt, serviceRoutine, context, m_vector, m_irql, m_synchronizeIrql, m_mode,
                              m_shared, m_affinity, m_floatingSave);
}

void KInterrupt::Disconnect()
{
    if (m_interrupt)
        IoDisconnectInterrupt(m_interrupt);
    m_interrupt = nullptr;
}

bool KInterrupt::Synchronize(SynchronizeRoutine routine, void* context)
{
    // Without a connected interrupt there is no service routine to exclude, so the routine runs
    // directly.
    if (m_interrupt)
        return KeSynchronizeExecution(m_interrupt, routine, context);
    return routine(context);
}

void KDpc::Initialize(DeferredRoutine routine, void* context)
{
    KeInitializeDpc(&m_dpc, routine, context);
}

bool KDpc::Insert(void* argument1, void* argument2)
{
    return KeInsertQueueDpc(&m_dpc, argument1, argument2);
}

bool KDpc::Remove()
{
    // A null routine means Initialize has not run; the destructor comes through here too, so the
    // kernel call is skipped.
    return m_dpc.routine && KeRemoveQueueDpc(&m_dpc);
}

KSystemThread::~KSystemThread()
{
    Release();
}

void KSystemThread::Release()
{
    if (m_thread)
        ObDereferenceThread(m_thread);
    if (m_handle)
        ZwClose(m_handle);
    m_thread = nullptr;
    m_handle = 0;
    m_running = false;
}

NTSTATUS KSystemThread::Start(StartRoutine routine, void* context, AccessMask access)
{
    if (m_running) {
        // The flag covers a thread that called Terminate, the kernel query one that simply
        // returned from its routine.
        if (!m_terminated.load() && !ThreadTerminated(m_thread))
            return 0;
        Release();
    }
    // Cleared before creation, since the new thread may call Terminate before PsCreateSystemThread
    // returns.
    m_terminated.store(false);
    m_context = context;
    NTSTATUS status = PsCreateSystemThread(&m_handle, access, routine, context);
    if (!NT_SUCCESS(status))
        return status;
    if (NT_SUCCESS(ObReferenceThreadByHandle(m_handle, THREAD_ALL_ACCESS, ProcessorMode::KernelMode, &m_thread)))
        m_running = true;
    return status;
}

void KSystemThread::Terminate(NTSTATUS exitCode)
{
    m_terminated.store(true);
    m_exitStatus.store(exitCode);
    PsTerminateSystemThread(exitCode);
}
