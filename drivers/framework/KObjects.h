#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "outside/kernel/Ke.h"
#include "outside/kernel/Objects.h"

// Wrappers of the kernel's execution objects; each releases what it holds
// in its destructor.

// A base with only a virtual destructor, under several chip-layer objects.
class KObject {
public:
    virtual ~KObject() = default;
};

class KInterrupt {
public:
    KInterrupt() = default;
    virtual ~KInterrupt();
    KInterrupt(const KInterrupt&) = delete;
    KInterrupt& operator=(const KInterrupt&) = delete;

    // From an interrupt resource; null gives DRIVER_STARTDEVICE_INTERRUPT_RESOURCE.
    kmodel::NTSTATUS Setup(const kmodel::ResourceDescriptor* descriptor);
    kmodel::NTSTATUS Connect(kmodel::ServiceRoutine serviceRoutine, void* context);
    void Disconnect();
    // Under the interrupt's lock when connected, else a direct call.
    virtual bool Synchronize(kmodel::SynchronizeRoutine routine, void* context);

    bool Connected() const { return m_interrupt != nullptr; }
    std::uint32_t Vector() const { return m_vector; }
    kmodel::KIRQL Irql() const { return m_irql; }
    kmodel::InterruptMode Mode() const { return m_mode; }
    bool Shared() const { return m_shared; }

private:
    kmodel::KINTERRUPT* m_interrupt = nullptr;
    std::uint32_t m_vector = 0;
    kmodel::KIRQL m_irql = 0;
    kmodel::KIRQL m_synchronizeIrql = 0;
    std::uint64_t m_affinity = 0;
    kmodel::InterruptMode m_mode = kmodel::InterruptMode::LevelSensitive;
    bool m_shared = false;
    bool m_floatingSave = false;
};

class KDpc {
public:
    KDpc() = default;
    ~KDpc() { Remove(); }
    KDpc(const KDpc&) = delete;
    KDpc& operator=(const KDpc&) = delete;
    void Initialize(kmodel::DeferredRoutine routine, void* context);
    // False when it is queued already.
    bool Insert(void* argument1, void* argument2);
    bool Remove();

private:
    kmodel::KDPC m_dpc;
};

// A notification timer; the drivers only ever cancel it.
class KTimer {
public:
    KTimer() { kmodel::KeInitializeTimerEx(&m_timer, kmodel::TimerType::Notification); }
    ~KTimer() { Cancel(); }
    KTimer(const KTimer&) = delete;
    KTimer& operator=(const KTimer&) = delete;
    bool Cancel() { return kmodel::KeCancelTimer(&m_timer); }

private:
    kmodel::KTIMER m_timer;
};

class KEvent {
public:
    explicit KEvent(kmodel::KEVENT* event) : m_event(event) {}
    // Time-out in 100-ns ticks, negative for relative; none waits for ever.
    kmodel::NTSTATUS Wait(std::optional<std::int64_t> timeout = std::nullopt)
    {
        return kmodel::KeWaitForSingleObject(m_event, timeout);
    }

private:
    kmodel::KEVENT* m_event;
};

class KSystemThread {
public:
    KSystemThread() = default;
    // Releases the thread object, which waits for the thread to end: its owner
    // stops it first.
    ~KSystemThread();
    KSystemThread(const KSystemThread&) = delete;
    KSystemThread& operator=(const KSystemThread&) = delete;

    // 0 without starting when the previous thread still runs.
    kmodel::NTSTATUS Start(kmodel::StartRoutine routine, void* context,
                           kmodel::AccessMask access = kmodel::THREAD_ALL_ACCESS);
    // Called by the thread itself, which then returns from its routine.
    void Terminate(kmodel::NTSTATUS exitCode);

    bool Running() const { return m_running; }
    bool Terminated() const { return m_terminated.load(); }
    kmodel::NTSTATUS ExitStatus() const { return m_exitStatus.load(); }

private:
    void Release();

    kmodel::HANDLE m_handle = 0;
    kmodel::SystemThread* m_thread = nullptr;
    void* m_context = nullptr;
    bool m_running = false;
    std::atomic<bool> m_terminated{false};
    std::atomic<kmodel::NTSTATUS> m_exitStatus{kmodel::STATUS_SUCCESS};
};
