// Pool, memory descriptors and their user mappings, DMA and register windows.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "KernelState.h"
#include "outside/kernel/IoManager.h"

namespace kmodel {

namespace {
// Hands out pool blocks, DMA buffers, user-mode aliases and register access, with the shared
// KernelState keeping the records. Pool requests of a page or more and DMA common buffers both
// come from the state's bus memory, which is backed by a file descriptor. A descriptor over such
// memory is marked by MmBuildMdlForNonPagedPool, and only then can MmMapLockedPages map the same
// file pages a second time for the calling process. Register reads and writes go straight to the
// state's IoSpace.
constexpr std::uintptr_t kLowTwoGb = 0x80000000u;
} // namespace

// ---- Pool ----

void* ExAllocatePoolWithTag(PoolType, std::size_t size, std::uint32_t tag)
{
    if (size == 0)
        return nullptr;
    KernelState& s = State();
    {
        std::lock_guard lock(s.poolLock);
        if (KeGetCurrentIrql() > PASSIVE_LEVEL)
            ++s.raisedAllocations;
        PoolAccount& account = s.pool[tag];
        // Counts down the injected failure for this tag: with 3, two requests go on, the third
        // returns null, and the counter then rests at 0, which means no failure.
        if (account.failCountdown > 0 && --account.failCountdown == 0)
            return nullptr;
    }
    // Only blocks in bus memory can later be mapped for a user process, so the size decides here
    // and the choice is stored for ExFreePool.
    bool bus = size >= PAGE_SIZE;
    void* block = bus ? s.busMemory.Allocate(size) : std::calloc(1, size);
    if (!block)
        return nullptr;
    // The lock was dropped during the allocation, so it is taken again; a failed allocation has
    // left blocks and bytes untouched.
    std::lock_guard lock(s.poolLock);
    PoolAccount& account = s.pool[tag];
    ++account.blocks;
    account.bytes += std::int64_t(size);
    s.poolBlocks[block] = {tag, size, bus};
    return block;
}

// Null is ignored. An address without an entry in poolBlocks, such as a DMA common buffer, ends
// the program.
void ExFreePool(void* block)
{
    if (!block)
        return;
    KernelState& s = State();
    PoolBlock info;
    {
        std::lock_guard lock(s.poolLock);
        auto it = s.poolBlocks.find(block);
        if (it == s.poolBlocks.end()) {
            std::fputs("kernel model: freeing memory that is not pool\n", stderr);
            std::abort();
        }
        info = it->second;
        // The entry goes before the memory does: once released, the address may be handed to
        // another thread, whose new entry must not be the one erased.
        s.poolBlocks.erase(it);
        PoolAccount& account = s.pool[info.tag];
        --account.blocks;
        account.bytes -= std::int64_t(info.size);
    }
    if (info.bus)
        s.busMemory.Free(block);
    else
        std::free(block);
}

// ---- Memory descriptors ----

Mdl* IoAllocateMdl(void* virtualAddress, std::size_t length, bool, bool, Irp* irp)
{
    auto* mdl = new Mdl;
    mdl->startVa = virtualAddress;
    mdl->byteCount = length;
    if (irp)
        irp->mdlAddress = mdl;
    ++State().liveMdls;
    return mdl;
}

// MmUnmapLockedPages reads the descriptor, so a user mapping has to be undone before this call.
void IoFreeMdl(Mdl* mdl)
{
    if (!mdl)
        return;
    delete mdl;
    --State().liveMdls;
}

void MmBuildMdlForNonPagedPool(Mdl* mdl)
{
    // True only when the whole range lies in bus memory; a pool block smaller than a page comes
    // from calloc and leaves this false.
    mdl->nonPagedBuilt = State().busMemory.Contains(mdl->startVa, mdl->byteCount);
}

void* MmGetSystemAddressForMdlSafe(Mdl* mdl)
{
    return mdl ? mdl->startVa : nullptr;
}

void* MmMapLockedPages(Mdl* mdl, ProcessorMode mode)
{
    if (mode == ProcessorMode::KernelMode)
        return mdl->startVa;
    KernelState& s = State();
    CallerProcess* process = CallerProcess::Current();
    // A descriptor carries one user mapping at a time, and it belongs to the process current at
    // the call.
    if (!process || !mdl->nonPagedBuilt || mdl->mappedUserVa)
        return nullptr;
    int failures = s.failUserMappings.load();
    // Takes one failure from the counter atomically; a lost exchange reloads the value and tries
    // again. With 2 set, this call and the next one to get here return null.
    while (failures > 0 && !s.failUserMappings.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0)
        return nullptr;
    std::uint64_t offset = s.busMemory.FileOffset(mdl->startVa);
    // mmap needs a page-aligned file offset, so the mapping starts at the page boundary below.
    // With 4096-byte pages, offset 0x1010 and 0x20 bytes map one page from 0x1000, and the caller
    // gets base + 0x10.
    std::uint64_t pageOffset = offset % PAGE_SIZE;
    std::size_t length = (pageOffset + mdl->byteCount + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
    // MAP_32BIT places the alias in the first 2 GB, so the address fits the
    // 32-bit fields of the drivers' records.
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, s.busMemory.Fd(),
                        off_t(offset - pageOffset));
    if (base == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<std::uintptr_t>(base) + length > kLowTwoGb) {
        ::munmap(base, length);
        return nullptr;
    }
    mdl->mappingBase = base;
    mdl->mappingLength = length;
    mdl->mappedUserVa = static_cast<std::uint8_t*>(base) + pageOffset;
    mdl->process = process;
    process->AddMapping(base, length);
    ++s.userMappings;
    return mdl->mappedUserVa;
}

// Acts only on the exact address that MmMapLockedPages returned; a repeated call finds
// mappedUserVa null and does nothing.
void MmUnmapLockedPages(void* baseAddress, Mdl* mdl)
{
    if (!mdl || !mdl->mappedUserVa || baseAddress != mdl->mappedUserVa)
        return;
    // The process may have removed the mapping already when it ended.
    KernelState& s = State();
    bool live;
    {
        std::lock_guard lock(s.objectLock);
        live = s.processes.count(mdl->process) != 0;
    }
    // The process pointer is followed only while it is still in the set, and munmap runs only if
    // RemoveMapping reports that the mapping was there.
    if (live && mdl->process->RemoveMapping(mdl->mappingBase))
        ::munmap(mdl->mappingBase, mdl->mappingLength);
    mdl->mappedUserVa = nullptr;
    mdl->mappingBase = nullptr;
    mdl->mappingLength = 0;
    mdl->process = nullptr;
    --s.userMappings;
}

// ---- DMA ----

namespace {
struct ModelAdapter : DmaAdapter {};

void PutAdapter(DmaAdapter* adapter)
{
    delete static_cast<ModelAdapter*>(adapter);
}

// The bus address is written only on success. The block has no pool entry, so it goes back through
// FreeCommon.
void* AllocateCommon(DmaAdapter*, std::uint32_t length, std::uint64_t* logicalAddress, bool)
{
    if (length == 0)
        return nullptr;
    KernelState& s = State();
    void* block = s.busMemory.Allocate(length);
    if (block)
        *logicalAddress = s.busMemory.BusAddress(block);
    return block;
}

void FreeCommon(DmaAdapter*, std::uint32_t, std::uint64_t, void* virtualAddress, bool)
{
    if (virtualAddress)
        State().busMemory.Free(virtualAddress);
}

const DmaOperations kOperations{PutAdapter, AllocateCommon, FreeCommon};
} // namespace

DmaAdapter* IoGetDmaAdapter(DeviceObject* physicalDevice, const DeviceDescription* description,
                            std::uint32_t* numberOfMapRegisters)
{
    // Only a device with a bus slot gets an adapter, and only for a bus master.
    if (!physicalDevice || !physicalDevice->busSlot || !description->master)
        return nullptr;
    auto* adapter = new ModelAdapter;
    adapter->dmaOperations = &kOperations;
    adapter->physicalDevice = physicalDevice;
    // Rounds up to whole pages: with 4096-byte pages, 10000 bytes need 3 registers.
    if (numberOfMapRegisters)
        *numberOfMapRegisters = (description->maximumLength + PAGE_SIZE - 1) / PAGE_SIZE;
    return adapter;
}

// ---- Register windows ----

void* MmMapIoSpace(std::uint64_t physicalAddress, std::size_t length, CachingType)
{
    return State().ioSpace.Map(physicalAddress, length);
}

void MmUnmapIoSpace(void* baseAddress, std::size_t)
{
    State().ioSpace.Unmap(baseAddress);
}

// The address must come from MmMapIoSpace. The register functions pass their width in bits, and
// IoSpace finds the device from the address.
std::uint8_t READ_REGISTER_UCHAR(volatile std::uint8_t* address)
{
    return std::uint8_t(State().ioSpace.Read(address, 8));
}
std::uint16_t READ_REGISTER_USHORT(volatile std::uint16_t* address)
{
    return std::uint16_t(State().ioSpace.Read(address, 16));
}
std::uint32_t READ_REGISTER_ULONG(volatile std::uint32_t* address)
{
    return State().ioSpace.Read(address, 32);
}
void WRITE_REGISTER_UCHAR(volatile std::uint8_t* address, std::uint8_t value)
{
    State().ioSpace.Write(address, 8, value);
}
void WRITE_REGISTER_USHORT(volatile std::uint16_t* address, std::uint16_t value)
{
    State().ioSpace.Write(address, 16, value);
}
void WRITE_REGISTER_ULONG(volatile std::uint32_t* address, std::uint32_t value)
{
    State().ioSpace.Write(address, 32, value);
}

} // namespace kmodel
