#pragma once
// The model's state, shared by its service files.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/kernel/Io.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"

namespace kmodel {

struct SystemThread {
    std::thread thread;
    std::atomic<bool> terminated{false};
    std::atomic<NTSTATUS> exitStatus{STATUS_SUCCESS};
};

struct KernelObject {
    enum class Kind { Thread, Key } kind;
    AccessMask access = 0;
    std::shared_ptr<SystemThread> thread;
    std::string keyPath; // hive-relative, for keys
};

// Text compared without regard to case (ASCII).
std::string Lower(std::string_view text);
// A link or path in lower case, "\\.\", "\\?\", "\DosDevices\" and
// "\GLOBAL??\" all written "\??\".
std::string NormalLink(std::string_view link);

class BusMemory {
public:
    explicit BusMemory(std::size_t bytes);
    ~BusMemory();
    // Page-granular blocks; null when full.
    void* Allocate(std::size_t bytes);
    void Free(void* block);
    bool Contains(const void* address, std::size_t length = 1) const;
    std::uint64_t FileOffset(const void* address) const;
    std::uint32_t BusAddress(const void* address) const;
    void* Kernel(std::uint32_t busAddress, std::size_t length) const;
    int Fd() const { return m_fd; }

    static constexpr std::uint32_t kBusBase = 0x10000000;

private:
    int m_fd = -1;
    std::uint8_t* m_view = nullptr;
    std::size_t m_size = 0;
    mutable std::mutex m_lock;
    std::map<std::size_t, std::size_t> m_free; // offset -> bytes
    std::map<std::size_t, std::size_t> m_used;
};

// Register windows live in a reserved, inaccessible address range; each
// window takes one 16 MB slot, so an access finds its device in one step.
class IoSpace {
public:
    static constexpr std::size_t kSlotBytes = 16u << 20;
    static constexpr int kSlots = 32;
    IoSpace();
    ~IoSpace();
    void Attach(std::uint64_t physical, std::size_t length, RegisterDevice* device);
    void Detach(std::uint64_t physical);
    void* Map(std::uint64_t physical, std::size_t length);
    void Unmap(void* base);
    std::uint32_t Read(const volatile void* address, int width);
    void Write(const volatile void* address, int width, std::uint32_t value);

private:
    struct Window {
        std::uint64_t physical = 0;
        std::size_t length = 0;
        RegisterDevice* device = nullptr;
    };
    struct Mapping {
        std::atomic<RegisterDevice*> device{nullptr};
        std::uint64_t offset = 0; // of the mapped start within the window
    };
    std::uint8_t* m_base = nullptr;
    std::mutex m_lock;
    std::vector<Window> m_windows;
    std::array<Mapping, kSlots> m_slots;
};

struct PoolAccount {
    std::int64_t blocks = 0;
    std::int64_t bytes = 0;
    int failCountdown = 0;
};

struct PoolBlock {
    std::uint32_t tag = 0;
    std::size_t size = 0;
    bool bus = false;
};

void InstallDefaultDispatch(DriverObject* driver);

struct KernelState {
    explicit KernelState(const Kernel::Options& options);

    VirtualClock clock;

    // Objects and names.
    std::recursive_mutex objectLock;
    std::vector<DriverObject*> drivers;
    std::map<std::string, DeviceObject*> deviceNames; // lower-case name
    std::map<std::string, std::string> links;          // lower-case link -> device name
    struct Interface {
        std::string link;
        Guid guid;
        DeviceObject* pdo = nullptr;
        bool enabled = false;
    };
    std::vector<Interface> interfaces;
    std::vector<DeviceObject*> shutdownDevices;
    std::set<CallerProcess*> processes;
    std::atomic<int> liveDevices{0};
    std::atomic<int> liveIrps{0};
    std::atomic<int> liveMdls{0};
    std::atomic<int> userMappings{0};
    std::atomic<int> failUserMappings{0};
    std::uint8_t wdmMajor = 1;
    std::uint8_t wdmMinor = 0x30;

    // Pool.
    mutable std::mutex poolLock;
    std::map<std::uint32_t, PoolAccount> pool;
    std::map<void*, PoolBlock> poolBlocks;
    // Allocations made above PASSIVE_LEVEL.
    std::int64_t raisedAllocations = 0;
    BusMemory busMemory;

    // Registry overlay: lower-case key path -> lower-case value name -> (type, data).
    std::mutex registryLock;
    std::map<std::string, std::map<std::string, std::pair<std::uint32_t, std::vector<std::uint8_t>>>> rawValues;
    std::set<std::string> createdKeys;

    // Kernel handles.
    std::mutex handleLock;
    HANDLE nextHandle = kKernelHandleBit | 4;
    std::map<HANDLE, KernelObject> handles;
    std::map<SystemThread*, std::pair<std::shared_ptr<SystemThread>, int>> threadReferences;
    std::vector<std::thread> finishedThreads; // joined at shutdown

    // Interrupts and deferred calls.
    std::mutex interruptLock;
    std::multimap<std::uint32_t, KINTERRUPT*> interrupts;
    std::mutex dpcLock;
    std::deque<KDPC*> dpcQueue;

    // Work items.
    std::mutex workLock;
    std::condition_variable workReady;
    std::deque<WORK_QUEUE_ITEM*> workQueue;
    bool workStop = false;
    std::thread worker;

    IoSpace ioSpace;

    // Debugger.
    mutable std::mutex debugLock;
    std::vector<std::string> debugOutput;
    int breakPoints = 0;

    void DrainDpcs();
    HANDLE AddKernelHandle(KernelObject object);
};

KernelState& State();

} // namespace kmodel
