#pragma once
#include <cstdint>

#include "drivers/framework/KDriver.h"

// Wrappers of memory the drivers share with the chip and the caller.

class KDmaAdapter {
public:
    KDmaAdapter() = default;
    ~KDmaAdapter();
    KDmaAdapter(const KDmaAdapter&) = delete;
    KDmaAdapter& operator=(const KDmaAdapter&) = delete;
    // A 32-bit bus-master adapter; none gives DRIVER_STARTDEVICE_DMA_MAP_ADAPTER.
    kmodel::NTSTATUS Open(KDriverContext& context, kmodel::DeviceObject* physicalDeviceObject);
    kmodel::DmaAdapter* Adapter() const { return m_adapter; }

private:
    kmodel::DmaAdapter* m_adapter = nullptr;
};

// Non-paged memory mapped into the process whose request is being served.
class KUserMapping {
public:
    KUserMapping() = default;
    ~KUserMapping() { Unmap(); }
    KUserMapping(const KUserMapping&) = delete;
    KUserMapping& operator=(const KUserMapping&) = delete;
    // The caller's address, or null.
    void* Map(void* kernelAddress, std::uint32_t length);
    void Unmap();
    void* UserAddress() const { return m_user; }

private:
    void* m_kernel = nullptr;
    void* m_user = nullptr;
    kmodel::Mdl* m_mdl = nullptr;
};

class KCommonBuffer {
public:
    KCommonBuffer() = default;
    ~KCommonBuffer();
    KCommonBuffer(const KCommonBuffer&) = delete;
    KCommonBuffer& operator=(const KCommonBuffer&) = delete;

    // None gives DRIVER_ALLOCATE_COMMON_BUFFER_ERROR.
    kmodel::NTSTATUS Allocate(KDmaAdapter& adapter, std::uint32_t length);
    void Free();
    // Maps the buffer into the calling process; failure gives DRIVER_ALLOCATE_MDL_ERROR.
    kmodel::NTSTATUS MapToUser();
    void UnmapFromUser();

    void* KernelAddress() const { return m_kernel; }
    std::uint32_t LogicalAddress() const { return std::uint32_t(m_logical); }
    std::uint32_t Length() const { return m_length; }
    void* UserAddress() const { return m_user.UserAddress(); }

private:
    kmodel::DmaAdapter* m_adapter = nullptr;
    std::uint32_t m_length = 0;
    void* m_kernel = nullptr;
    std::uint64_t m_logical = 0;
    KUserMapping m_user;
};

// A mapped register window.
class KIoSpace {
public:
    KIoSpace() = default;
    ~KIoSpace();
    KIoSpace(const KIoSpace&) = delete;
    KIoSpace& operator=(const KIoSpace&) = delete;
    // From a memory resource; no address gives DRIVER_STARTDEVICE_MAP_MEMORY.
    kmodel::NTSTATUS Map(const kmodel::ResourceDescriptor* descriptor);
    std::uint8_t* Address() const { return m_address; }
    std::uint64_t PhysicalAddress() const { return m_physical; }
    std::uint32_t Length() const { return m_length; }

private:
    std::uint64_t m_physical = 0;
    std::uint32_t m_length = 0;
    bool m_cached = false;
    std::uint8_t* m_address = nullptr;
};
