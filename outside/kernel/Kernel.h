#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/kernel/Objects.h"
#include "outside/kernel/VirtualClock.h"

// The kernel model: one instance per test (or program) stands in for the
// kernel that the drivers Osprey and Prism were written for. The services
// (Io.h, Ke.h, Mm.h, Zw.h) act on the instance that exists; this class adds
// what a test or a device model needs around them: loading drivers, the
// clock, interrupts, register windows, bus memory, failure injection and the
// counts that show leaks.
namespace kmodel {

// A device model behind a register window; `width` is 8, 16 or 32.
class RegisterDevice {
public:
    virtual ~RegisterDevice() = default;
    virtual std::uint32_t ReadRegister(std::uint32_t offset, int width) = 0;
    virtual void WriteRegister(std::uint32_t offset, int width, std::uint32_t value) = 0;
};

struct KernelState;

class Kernel {
public:
    struct Options {
        // Sparse until used: sixteen capture chips with their frame buffers fit.
        std::size_t busMemoryBytes = 256u << 20;
    };
    Kernel();
    explicit Kernel(Options options);
    // Stops the worker and clock threads and releases bus memory. Drivers
    // should be unloaded first.
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // The instance that exists (exactly one at a time).
    static Kernel& Current();

    VirtualClock& Clock();

    // Creates the driver object "\Driver\<name>" with the registry path
    // "\REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services\<name>" and calls
    // the entry; a failing entry deletes the driver object again.
    using DriverEntry = NTSTATUS (*)(DriverObject* driver, const std::string& registryPath);
    NTSTATUS LoadDriver(const std::string& name, DriverEntry entry, DriverObject** driver);
    // Calls the unload routine, then deletes the devices it left and the driver object.
    void UnloadDriver(DriverObject* driver);

    // Pool accounting: blocks of the tag still allocated, and their bytes.
    std::int64_t PoolBlocks(std::uint32_t tag) const;
    std::int64_t PoolBytes(std::uint32_t tag) const;
    // Blocks still allocated, of every tag.
    std::int64_t PoolBlocksOfAllTags() const;
    // Pool allocations made above PASSIVE_LEVEL, of any tag.
    std::int64_t PoolAllocationsAbovePassive() const;
    // Makes the `nth` next allocation of the tag fail (1 = the next one).
    void FailPoolAllocation(std::uint32_t tag, int nth);

    // A registry value of any type and length, read before the platform registry.
    void SetRawRegistryValue(const std::string& keyPath, const std::string& valueName, std::uint32_t type,
                             std::vector<std::uint8_t> data);

    // IoIsWdmVersionAvailable answers true up to this version (default 1.0x30).
    void SetWdmVersion(std::uint8_t major, std::uint8_t minor);

    // Debugger output so far (each DbgPrint call one entry) and break-points hit.
    std::vector<std::string> DebugOutput() const;
    int BreakPoints() const;

    // Delivers an interrupt on the vector on this thread: each connected
    // service routine runs at its IRQL under its lock, then the queued
    // deferred calls run. False when no routine claimed it.
    bool RaiseInterrupt(std::uint32_t vector);

    // Register windows: MmMapIoSpace over [physical, physical + length) reaches `device`.
    void AttachRegisters(std::uint64_t physical, std::size_t length, RegisterDevice* device);
    void DetachRegisters(std::uint64_t physical);

    // Bus memory seen from a bus master: the kernel address of a 32-bit bus
    // address, or null outside allocated bus memory.
    void* BusToKernel(std::uint32_t busAddress, std::size_t length = 1);

    // Makes the next `count` user mappings fail as if no place below 2 GB were free.
    void FailUserMappings(int count);

    // Leak counts.
    int LiveIrps() const;
    int LiveMdls() const;
    int LiveDevices() const;
    int UserMappings() const;

    KernelState& State() { return *m_state; }

private:
    std::unique_ptr<KernelState> m_state;
};

} // namespace kmodel
