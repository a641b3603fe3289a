#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/kernel/Objects.h"

namespace platform {
class Event;
}

// Execution services of the kernel model: IRQL, interrupts, deferred calls,
// timers, events and waits, system threads, object references, work items,
// locks, time and the debugger output.
namespace kmodel {

// ---- IRQL (per thread) ----
KIRQL KeGetCurrentIrql();
// Raises to `irql` and returns the previous level.
KIRQL KeRaiseIrql(KIRQL irql);
// Lowering below DISPATCH_LEVEL runs the deferred calls that are queued.
void KeLowerIrql(KIRQL irql);

// ---- Interrupts ----
enum class InterruptMode { LevelSensitive, Latched };
using ServiceRoutine = bool (*)(struct KINTERRUPT* interrupt, void* context);
using SynchronizeRoutine = bool (*)(void* context);

struct KINTERRUPT {
    ServiceRoutine routine = nullptr;
    void* context = nullptr;
    std::uint32_t vector = 0;
    KIRQL irql = 0;
    KIRQL synchronizeIrql = 0;
    InterruptMode mode = InterruptMode::LevelSensitive;
    bool shared = false;
    std::uint64_t affinity = 0;
    std::mutex lock;
};

// Connects the service routine to the vector (interrupt object out). A vector
// already connected without sharing gives STATUS_INVALID_PARAMETER.
NTSTATUS IoConnectInterrupt(KINTERRUPT** interrupt, ServiceRoutine routine, void* context, std::uint32_t vector,
                            KIRQL irql, KIRQL synchronizeIrql, InterruptMode mode, bool shared,
                            std::uint64_t affinity, bool floatingSave);
void IoDisconnectInterrupt(KINTERRUPT* interrupt);
// Runs `routine` at the synchronize IRQL under the interrupt's lock.
bool KeSynchronizeExecution(KINTERRUPT* interrupt, SynchronizeRoutine routine, void* context);

// ---- Deferred procedure calls ----
struct KDPC;
using DeferredRoutine = void (*)(KDPC* dpc, void* context, void* argument1, void* argument2);
struct KDPC {
    DeferredRoutine routine = nullptr;
    void* context = nullptr;
    void* argument1 = nullptr;
    void* argument2 = nullptr;
    bool queued = false;
};
void KeInitializeDpc(KDPC* dpc, DeferredRoutine routine, void* context);
// False when the call is queued already. Queued calls run at DISPATCH_LEVEL
// as soon as the inserting thread is below it (after an interrupt's service
// routine returns, or at once from PASSIVE_LEVEL).
bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2);
bool KeRemoveQueueDpc(KDPC* dpc);

// ---- Timers (initialise and cancel only) ----
enum class TimerType { Notification = 0, Synchronization = 1 };
struct KTIMER {
    TimerType type = TimerType::Notification;
    bool set = false;
};
void KeInitializeTimerEx(KTIMER* timer, TimerType type);
// True when the timer was set.
bool KeCancelTimer(KTIMER* timer);

// ---- Events and waits ----
enum class EventType { Notification = 0, Synchronization = 1 };
struct KEVENT {
    EventType type = EventType::Notification;
    bool signaled = false;
};
void KeInitializeEvent(KEVENT* event, EventType type, bool state);
// Returns the previous state.
bool KeSetEvent(KEVENT* event);
bool KeResetEvent(KEVENT* event);
bool KeReadStateEvent(KEVENT* event);
// STATUS_SUCCESS when signalled, STATUS_TIMEOUT when virtual time passed the
// time-out first. A negative time-out is relative (100-ns ticks), a positive
// one absolute virtual time; none waits for ever.
NTSTATUS KeWaitForSingleObject(KEVENT* event, std::optional<std::int64_t> timeout = std::nullopt);

// ---- Time ----
// Counter in 100-ns ticks; frequency 10 MHz.
std::int64_t KeQueryPerformanceCounter(std::int64_t* frequency = nullptr);
// 100-ns ticks since 1601 (a fixed base plus virtual time).
std::int64_t KeQuerySystemTime();
// Busy wait (the clock advances in stepped mode).
void KeStallExecutionProcessor(std::uint32_t microseconds);
// Delay of `interval` ticks (negative relative, positive absolute); in
// stepped mode the delaying thread advances the clock itself.
NTSTATUS KeDelayExecutionThread(std::int64_t interval);

// ---- Handles, objects and system threads ----
using AccessMask = std::uint32_t;
inline constexpr AccessMask SYNCHRONIZE = 0x00100000;
inline constexpr AccessMask EVENT_MODIFY_STATE = 0x0002;
inline constexpr AccessMask EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr AccessMask THREAD_ALL_ACCESS = 0x001F03FF;
enum class ProcessorMode { KernelMode, UserMode };

struct SystemThread; // a referenced thread object
using StartRoutine = void (*)(void* context);

// Creates a kernel handle to a new thread running `routine`.
NTSTATUS PsCreateSystemThread(HANDLE* handle, AccessMask access, StartRoutine routine, void* context);
// Called by the thread itself just before it returns from its routine: records
// the exit status and marks the thread terminated.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
bool ThreadTerminated(const SystemThread* thread);
NTSTATUS ThreadExitStatus(const SystemThread* thread);

// References the object behind a handle after checking its type and the
// handle's access; user-mode handles are looked up in the calling process.
// STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH or STATUS_ACCESS_DENIED.
NTSTATUS ObReferenceThreadByHandle(HANDLE handle, AccessMask access, ProcessorMode mode, SystemThread** thread);
NTSTATUS ObReferenceEventByHandle(HANDLE handle, AccessMask access, ProcessorMode mode,
                                  std::shared_ptr<platform::Event>* event);
// Drops a reference from ObReferenceThreadByHandle; the last one joins the thread.
void ObDereferenceThread(SystemThread* thread);
NTSTATUS ZwClose(HANDLE handle);

// ---- Work items ----
struct WORK_QUEUE_ITEM {
    void (*routine)(void* parameter) = nullptr;
    void* parameter = nullptr;
    WORK_QUEUE_ITEM* next = nullptr;
};
enum class WorkQueueType { CriticalWorkQueue, DelayedWorkQueue };
void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, void (*routine)(void*), void* parameter);
// Runs the item on the model's worker thread at PASSIVE_LEVEL.
void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WorkQueueType queue);

// ---- Locks ----
struct KSPIN_LOCK {
    std::mutex lock;
};
KIRQL KeAcquireSpinLock(KSPIN_LOCK* lock);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);
struct FAST_MUTEX {
    std::mutex lock;
    KIRQL oldIrql = 0;
};
void ExAcquireFastMutex(FAST_MUTEX* mutex);
void ExReleaseFastMutex(FAST_MUTEX* mutex);

// ---- Debugger ----
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgBreakPoint();

} // namespace kmodel
