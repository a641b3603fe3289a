// Execution services: IRQL, interrupts, deferred calls, timers, events,
// time, threads, handles, work items, locks and the debugger.
#include <cstdarg>
#include <cstdio>

#include "KernelState.h"
#include "outside/kernel/IoManager.h"
#include "platform/Event.h"
#include "platform/Sinks.h"

namespace kmodel {

namespace {
// The interrupt level is simulated per thread: it decides when DPCs run but does not stop other
// threads.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Set by the start code in PsCreateSystemThread and null on other threads, which is how
// PsTerminateSystemThread tells them apart.
thread_local SystemThread* t_thread = nullptr;
// 2026-01-01 00:00 as 100-ns ticks since 1601: the system time at virtual 0.
constexpr std::int64_t kSystemTimeBase = 134'116'992'000'000'000;
} // namespace

KIRQL KeGetCurrentIrql() { return t_irql; }

KIRQL KeRaiseIrql(KIRQL irql)
{
    KIRQL old = t_irql;
    // The level never drops here: asking for APC_LEVEL while at DISPATCH_LEVEL leaves it
    // unchanged. The old level is returned for the matching lower.
    if (irql > t_irql)
        t_irql = irql;
    return old;
}

// Going below DISPATCH_LEVEL runs waiting DPCs on this thread before the call returns, so the
// caller must not hold a lock those routines need.
void KeLowerIrql(KIRQL irql)
{
    t_irql = irql;
    if (irql < DISPATCH_LEVEL)
        State().DrainDpcs();
}

void KernelState::DrainDpcs()
{
    KIRQL old = t_irql;
    // Running at DISPATCH_LEVEL keeps a routine that queues another DPC from starting a nested
    // drain. The new entry is picked up by this loop instead.
    t_irql = DISPATCH_LEVEL;
    for (;;) {
        KDPC* dpc;
        void* a1;
        void* a2;
        {
            std::lock_guard lock(dpcLock);
            if (dpcQueue.empty())
                break;
            dpc = dpcQueue.front();
            dpcQueue.pop_front();
            // The flag is cleared and the arguments copied before the call, so the routine may
            // queue the same DPC again with new arguments without disturbing this run. The lock is
            // released by then too.
            dpc->queued = false;
            a1 = dpc->argument1;
            a2 = dpc->argument2;
        }
        dpc->routine(dpc, dpc->context, a1, a2);
    }
    t_irql = old;
}

// ---- Interrupts ----

NTSTATUS IoConnectInterrupt(KINTERRUPT** interrupt, ServiceRoutine routine, void* context, std::uint32_t vector,
                            KIRQL irql, KIRQL synchronizeIrql, InterruptMode mode, bool shared,
                            std::uint64_t affinity, bool)
{
    KernelState& s = State();
    std::lock_guard lock(s.interruptLock);
    auto range = s.interrupts.equal_range(vector);
    // A vector can be shared only if the newcomer and every present owner agree. One unshared
    // party on either side refuses the connection; an empty vector accepts both kinds.
    for (auto it = range.first; it != range.second; ++it)
        if (!shared || !it->second->shared)
            return STATUS_INVALID_PARAMETER;
    auto* object = new KINTERRUPT;
    object->routine = routine;
    object->context = context;
    object->vector = vector;
    object->irql = irql;
    object->synchronizeIrql = synchronizeIrql;
    object->mode = mode;
    object->shared = shared;
    object->affinity = affinity;
    s.interrupts.emplace(vector, object);
    *interrupt = object;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* interrupt)
{
    KernelState& s = State();
    {
        std::lock_guard lock(s.interruptLock);
        // Taking the entry out of the table first means no later interrupt can find the object.
        for (auto it = s.interrupts.begin(); it != s.interrupts.end(); ++it) {
            if (it->second == interrupt) {
                s.interrupts.erase(it);
                break;
            }
        }
    }
    // A delivery in progress holds the object's lock.
    { std::lock_guard wait(interrupt->lock); }
    // The wait above sits in its own scope so that the object's lock is released before the object
    // holding it is deleted.
    delete interrupt;
}

bool KeSynchronizeExecution(KINTERRUPT* interrupt, SynchronizeRoutine routine, void* context)
{
    // This is the lock RaiseInterrupt holds around the service routine, so the two never overlap
    // for one interrupt. The routine must not call back in here for the same object.
    std::lock_guard lock(interrupt->lock);
    KIRQL old = KeRaiseIrql(interrupt->synchronizeIrql);
    bool result = routine(context);
    // Assigned directly because KeLowerIrql could run DPCs while the interrupt lock is still held.
    t_irql = old;
    return result;
}

bool Kernel::RaiseInterrupt(std::uint32_t vector)
{
    KernelState& s = *m_state;
    bool claimed = false;
    KIRQL old = t_irql;
    {
        // The table lock stays held through the service routines, so a
        // disconnect waits for a delivery in progress.
        std::lock_guard lock(s.interruptLock);
        auto range = s.interrupts.equal_range(vector);
        // Handlers on the vector are asked in turn until one claims the interrupt; those after it
        // are not called. If none claims it the result is false.
        for (auto it = range.first; it != range.second && !claimed; ++it) {
            KINTERRUPT* interrupt = it->second;
            std::lock_guard interruptLock(interrupt->lock);
            t_irql = interrupt->irql;
            claimed = interrupt->routine(interrupt, interrupt->context);
            t_irql = old;
        }
    }
    // DPCs queued by the service routines run only now, with the table lock released, so they may
    // connect or disconnect interrupts. If the thread was already at DISPATCH_LEVEL they wait for
    // a later drain.
    if (old < DISPATCH_LEVEL)
        s.DrainDpcs();
    return claimed;
}

// ---- Deferred calls ----

void KeInitializeDpc(KDPC* dpc, DeferredRoutine routine, void* context)
{
    dpc->routine = routine;
    dpc->context = context;
    // Not for a DPC that is still queued: clearing the flag would leave its pointer in dpcQueue
    // and allow a second insertion.
    dpc->queued = false;
}

bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2)
{
    KernelState& s = State();
    {
        std::lock_guard lock(s.dpcLock);
        // A DPC is in the queue at most once and the first arguments win. Inserting it with 1 and
        // again with 2 before a drain runs the routine once, with 1.
        if (dpc->queued)
            return false;
        dpc->queued = true;
        dpc->argument1 = argument1;
        dpc->argument2 = argument2;
        s.dpcQueue.push_back(dpc);
    }
    // Below DISPATCH_LEVEL nothing holds the DPC back, so the queue is drained before returning.
    // At or above it, the entry waits for the level to drop.
    if (t_irql < DISPATCH_LEVEL)
        s.DrainDpcs();
    return true;
}

bool KeRemoveQueueDpc(KDPC* dpc)
{
    KernelState& s = State();
    std::lock_guard lock(s.dpcLock);
    // False can also mean the routine is running at this moment, because the drain clears the flag
    // before calling it. This function does not wait for it to finish.
    if (!dpc->queued)
        return false;
    std::erase(s.dpcQueue, dpc);
    dpc->queued = false;
    return true;
}

// ---- Timers ----

void KeInitializeTimerEx(KTIMER* timer, TimerType type)
{
    timer->type = type;
    timer->set = false;
}

bool KeCancelTimer(KTIMER* timer)
{
    // The result tells whether the timer was set, so a second cancel in a row returns false.
    bool was = timer->set;
    timer->set = false;
    return was;
}

// ---- Events ----

void KeInitializeEvent(KEVENT* event, EventType type, bool state)
{
    std::lock_guard lock(State().clock.DispatcherLock());
    event->type = type;
    event->signaled = state;
}

bool KeSetEvent(KEVENT* event)
{
    VirtualClock& clock = State().clock;
    // The state changes and the waiters wake under the same lock that guards the test in
    // KeWaitForSingleObject, so a set cannot slip between a waiter's test and its sleep.
    std::lock_guard lock(clock.DispatcherLock());
    bool was = event->signaled;
    event->signaled = true;
    clock.WakeWaiters();
    return was;
}

bool KeResetEvent(KEVENT* event)
{
    std::lock_guard lock(State().clock.DispatcherLock());
    bool was = event->signaled;
    event->signaled = false;
    return was;
}

bool KeReadStateEvent(KEVENT* event)
{
    std::lock_guard lock(State().clock.DispatcherLock());
    // Only looks: unlike a wait, it does not consume a synchronization event.
    return event->signaled;
}

namespace {
std::optional<std::int64_t> Deadline(VirtualClock& clock, std::optional<std::int64_t> timeout)
{
    if (!timeout)
        return std::nullopt;
    // Negative timeouts are relative and others absolute. With the clock at 1000, -500 gives
    // deadline 1500, while 500 stays 500 and has already passed. No timeout means no deadline.
    return *timeout < 0 ? clock.Now() - *timeout : *timeout;
}
} // namespace

NTSTATUS KeWaitForSingleObject(KEVENT* event, std::optional<std::int64_t> timeout)
{
    VirtualClock& clock = State().clock;
    std::optional<std::int64_t> deadline = Deadline(clock, timeout);
    std::unique_lock lock(clock.DispatcherLock());
    if (!clock.Wait(lock, deadline, [&] { return event->signaled; }))
        return STATUS_TIMEOUT;
    // A synchronization event is consumed by the wait it satisfies, so one set releases one
    // waiter. A notification event stays signaled until it is reset.
    if (event->type == EventType::Synchronization)
        event->signaled = false;
    return STATUS_SUCCESS;
}

// ---- Time ----

std::int64_t KeQueryPerformanceCounter(std::int64_t* frequency)
{
    // Ten million counts a second makes one count 100 ns, the unit of the virtual clock, so one
    // millisecond is 10,000 counts. Callers that don't need the frequency pass null.
    if (frequency)
        *frequency = 10'000'000;
    return State().clock.Now();
}

std::int64_t KeQuerySystemTime()
{
    // Follows virtual time, not the host's clock: one virtual second adds 10,000,000 ticks to the
    // base.
    return kSystemTimeBase + State().clock.Now();
}

void KeStallExecutionProcessor(std::uint32_t microseconds)
{
    // The count is widened to 64 bits before the multiplication, so long stalls cannot wrap in 32
    // bits.
    State().clock.Stall(std::int64_t(microseconds) * VirtualClock::kTicksPerUs);
}

NTSTATUS KeDelayExecutionThread(std::int64_t interval)
{
    VirtualClock& clock = State().clock;
    // Uses the same sign rule as Deadline: at time 5,000 an interval of -10,000 ends at 15,000,
    // and a positive value is itself the end time.
    std::int64_t deadline = interval < 0 ? clock.Now() - interval : interval;
    clock.BusyWait(deadline - clock.Now());
    return STATUS_SUCCESS;
}

// ---- Threads and handles ----

HANDLE KernelState::AddKernelHandle(KernelObject object)
{
    std::lock_guard lock(handleLock);
    HANDLE handle = nextHandle;
    nextHandle += 4;
    handles.emplace(handle, std::move(object));
    return handle;
}

namespace {

// Drops one owner of a thread object; the last owner joins the thread. A
// thread dropping its own last owner leaves the join to the model's end.
void ReleaseThread(KernelState& s, std::shared_ptr<SystemThread> thread)
{
    // A count of one means the parameter is the last owner, which works only if callers move their
    // reference in. The handle and the reference table can each hold another.
    if (thread.use_count() != 1 || !thread->thread.joinable())
        return;
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program. The std::thread is therefore parked for the Kernel destructor to join.
    if (thread->thread.get_id() == std::this_thread::get_id()) {
        std::lock_guard lock(s.handleLock);
        s.finishedThreads.push_back(std::move(thread->thread));
        return;
    }
    thread->thread.join();
}
} // namespace

NTSTATUS PsCreateSystemThread(HANDLE* handle, AccessMask access, StartRoutine routine, void* context)
{
    KernelState& s = State();
    auto thread = std::make_shared<SystemThread>();
    // The new thread captures this plain pointer, not a shared one, because a running thread that
    // counted as an owner would upset the use_count test in ReleaseThread.
    SystemThread* raw = thread.get();
    // The thread starts only after its handle exists.
    std::lock_guard lock(s.handleLock);
    HANDLE value = s.nextHandle;
    s.nextHandle += 4;
    raw->thread = std::thread([raw, routine, context] {
        t_thread = raw;
        routine(context);
        raw->terminated.store(true);
    });
    s.handles.emplace(value, KernelObject{KernelObject::Kind::Thread, access, std::move(thread), {}});
    *handle = value;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (!t_thread)
        return STATUS_INVALID_PARAMETER;
    // Only records the status and returns; the start routine must still return by itself. The
    // status is stored before the flag, so whoever sees the thread terminated also sees its
    // status.
    t_thread->exitStatus.store(exitStatus);
    t_thread->terminated.store(true);
    return STATUS_SUCCESS;
}

bool ThreadTerminated(const SystemThread* thread) { return thread->terminated.load(); }
NTSTATUS ThreadExitStatus(const SystemThread* thread) { return thread->exitStatus.load(); }

NTSTATUS ObReferenceThreadByHandle(HANDLE handle, AccessMask access, ProcessorMode mode, SystemThread** thread)
{
    KernelState& s = State();
    std::lock_guard lock(s.handleLock);
    auto it = s.handles.find(handle);
    if (!(handle & kKernelHandleBit) || mode == ProcessorMode::UserMode || it == s.handles.end())
        return STATUS_INVALID_HANDLE;
    if (it->second.kind != KernelObject::Kind::Thread)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Every requested bit must have been granted: with 0x3 granted and 0x5 asked, the overlap is
    // 0x1 and access is denied.
    if ((it->second.access & access) != access)
        return STATUS_ACCESS_DENIED;
    // All references to one thread share a single owning pointer plus a count, so the thread
    // survives closing its handle. Each success here needs one ObDereferenceThread.
    auto& reference = s.threadReferences[it->second.thread.get()];
    reference.first = it->second.thread;
    ++reference.second;
    *thread = it->second.thread.get();
    return STATUS_SUCCESS;
}

void ObDereferenceThread(SystemThread* thread)
{
    KernelState& s = State();
    std::shared_ptr<SystemThread> owner;
    {
        std::lock_guard lock(s.handleLock);
        auto it = s.threadReferences.find(thread);
        // Going from two references to one ends here, and an unknown pointer is ignored. Only the
        // last reference goes on to release the owner.
        if (it == s.threadReferences.end() || --it->second.second > 0)
            return;
        owner = std::move(it->second.first);
        s.threadReferences.erase(it);
    }
    // Called without handleLock because ReleaseThread may take it, or may join a thread that needs
    // it to finish.
    ReleaseThread(s, std::move(owner));
}

NTSTATUS ObReferenceEventByHandle(HANDLE handle, AccessMask access, ProcessorMode mode,
                                  std::shared_ptr<platform::Event>* event)
{
    CallerProcess* process = CallerProcess::Current();
    CallerProcess::HandleEntry entry;
    // Events live in the caller's table, never the kernel's. A valid kernel handle is thus the
    // wrong type, and from user mode it is refused unseen.
    if (handle & kKernelHandleBit) {
        if (mode == ProcessorMode::UserMode)
            return STATUS_INVALID_HANDLE;
        std::lock_guard lock(State().handleLock);
        return State().handles.count(handle) ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    }
    // Without a current process there is no table to search, so this works only on a thread that
    // is inside a request's process scope.
    if (!process || !process->LookUp(handle, &entry))
        return STATUS_INVALID_HANDLE;
    if (entry.kind != CallerProcess::HandleEntry::Kind::Event)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if ((entry.access & access) != access)
        return STATUS_ACCESS_DENIED;
    *event = entry.event;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    KernelState& s = State();
    std::shared_ptr<SystemThread> thread;
    {
        std::lock_guard lock(s.handleLock);
        auto it = s.handles.find(handle);
        if (it == s.handles.end())
            return STATUS_INVALID_HANDLE;
        // Moved out so that the thread is released after the lock is dropped. If this was its last
        // owner, closing blocks until the start routine returns.
        thread = std::move(it->second.thread);
        s.handles.erase(it);
    }
    if (thread)
        ReleaseThread(s, std::move(thread));
    return STATUS_SUCCESS;
}

// ---- Work items ----

void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, void (*routine)(void*), void* parameter)
{
    item->routine = routine;
    item->parameter = parameter;
    item->next = nullptr;
}

void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WorkQueueType)
{
    KernelState& s = State();
    {
        std::lock_guard lock(s.workLock);
        // The item itself is queued, not a copy, so it must stay valid until its routine starts.
        // The single worker takes items in order whatever queue type is asked for, and does not
        // touch an item after calling its routine.
        s.workQueue.push_back(item);
    }
    s.workReady.notify_one();
}

// ---- Locks ----

KIRQL KeAcquireSpinLock(KSPIN_LOCK* lock)
{
    // Raised before locking so that this thread runs no DPC while it holds the lock; a DPC wanting
    // the same lock would deadlock.
    KIRQL old = KeRaiseIrql(DISPATCH_LEVEL);
    lock->lock.lock();
    return old;
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql)
{
    // Unlocked before lowering, since lowering may run DPCs that take this very lock.
    lock->lock.unlock();
    KeLowerIrql(oldIrql);
}

// For callers already at DISPATCH_LEVEL, such as DPC routines. The level is left alone, so there
// is none to save or restore.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) { lock->lock.lock(); }
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) { lock->lock.unlock(); }

void ExAcquireFastMutex(FAST_MUTEX* mutex)
{
    KIRQL old = KeRaiseIrql(APC_LEVEL);
    mutex->lock.lock();
    // The field belongs to the holder and is written only after locking; an earlier write would
    // overwrite the current holder's saved level.
    mutex->oldIrql = old;
}

void ExReleaseFastMutex(FAST_MUTEX* mutex)
{
    // Read before unlocking, because the next holder may overwrite it at once.
    KIRQL old = mutex->oldIrql;
    mutex->lock.unlock();
    KeLowerIrql(old);
}

// ---- Debugger ----

void DbgPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Output is cut to 1023 characters plus the terminator. The cut text is what gets both stored
    // and traced.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KernelState& s = State();
    {
        std::lock_guard lock(s.debugLock);
        s.debugOutput.emplace_back(text);
    }
    platform::TraceText(text);
}

void DbgBreakPoint()
{
    KernelState& s = State();
    std::lock_guard lock(s.debugLock);
    // Execution continues after a break; it is only counted, for Kernel::BreakPoints.
    ++s.breakPoints;
}

} // namespace kmodel
