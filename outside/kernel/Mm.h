#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/kernel/Ke.h"
#include "outside/kernel/Objects.h"

// Memory services of the kernel model: tagged pool, memory descriptor lists
// and their mapping into a caller's process, DMA adapters with common
// buffers, and register windows.
namespace kmodel {

enum class PoolType { NonPagedPool = 0, PagedPool = 1 };

constexpr std::uint32_t PoolTag(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

// Null for 0 bytes, when the pool is exhausted or when a test made this
// allocation of the tag fail. Allocations of a page or more come page-aligned
// from bus memory, so they can be mapped into a caller's process.
void* ExAllocatePoolWithTag(PoolType type, std::size_t size, std::uint32_t tag);
// Releasing null does nothing.
void ExFreePool(void* block);

inline constexpr std::size_t PAGE_SIZE = 4096;

struct Mdl {
    void* startVa = nullptr;      // the described kernel (or caller's) address
    std::size_t byteCount = 0;
    bool nonPagedBuilt = false;   // MmBuildMdlForNonPagedPool ran
    void* mappedUserVa = nullptr; // caller's address of a user mapping
    void* mappingBase = nullptr;  // page-aligned start of that mapping
    std::size_t mappingLength = 0;
    CallerProcess* process = nullptr;
};
Mdl* IoAllocateMdl(void* virtualAddress, std::size_t length, bool secondaryBuffer, bool chargeQuota, Irp* irp);
void IoFreeMdl(Mdl* mdl);
void MmBuildMdlForNonPagedPool(Mdl* mdl);
void* MmGetSystemAddressForMdlSafe(Mdl* mdl);
// UserMode maps the pages a second time into the current caller's process,
// below 2 GB (so the address fits 32 bits); null when the pages are not bus
// memory, no caller is current, or no place below 2 GB is free.
void* MmMapLockedPages(Mdl* mdl, ProcessorMode mode);
void MmUnmapLockedPages(void* baseAddress, Mdl* mdl);

// DMA.
struct DeviceDescription {
    std::uint32_t version = 0;
    bool master = false;
    bool scatterGather = false;
    bool dma32BitAddresses = false;
    std::uint32_t interfaceType = 0;
    std::uint32_t maximumLength = 0;
};
struct DmaAdapter;
struct DmaOperations {
    void (*PutDmaAdapter)(DmaAdapter* adapter);
    void* (*AllocateCommonBuffer)(DmaAdapter* adapter, std::uint32_t length, std::uint64_t* logicalAddress,
                                  bool cacheEnabled);
    void (*FreeCommonBuffer)(DmaAdapter* adapter, std::uint32_t length, std::uint64_t logicalAddress,
                             void* virtualAddress, bool cacheEnabled);
};
struct DmaAdapter {
    const DmaOperations* dmaOperations = nullptr;
    DeviceObject* physicalDevice = nullptr;
};
DmaAdapter* IoGetDmaAdapter(DeviceObject* physicalDevice, const DeviceDescription* description,
                            std::uint32_t* numberOfMapRegisters);

// Register windows: the kernel address of a window's register and the
// device model behind it. Null when no device model answers at that range.
enum class CachingType { MmNonCached = 0, MmCached = 1 };
void* MmMapIoSpace(std::uint64_t physicalAddress, std::size_t length, CachingType caching);
void MmUnmapIoSpace(void* baseAddress, std::size_t length);
std::uint8_t READ_REGISTER_UCHAR(volatile std::uint8_t* address);
std::uint16_t READ_REGISTER_USHORT(volatile std::uint16_t* address);
std::uint32_t READ_REGISTER_ULONG(volatile std::uint32_t* address);
void WRITE_REGISTER_UCHAR(volatile std::uint8_t* address, std::uint8_t value);
void WRITE_REGISTER_USHORT(volatile std::uint16_t* address, std::uint16_t value);
void WRITE_REGISTER_ULONG(volatile std::uint32_t* address, std::uint32_t value);

} // namespace kmodel
