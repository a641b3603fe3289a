/*
 * Ties DMA adapters, common buffers, user-mode mappings and register windows to the lifetime of
 * objects whose destructors give them back. A common buffer keeps the pointer of an opened adapter
 * for its later free, so the adapter must outlive the buffer. The buffer is allocated first, then
 * optionally mapped for the user through an MDL, and undone in reverse order.
 */
#include "drivers/framework/KMemory.h"

#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KConfig.h"

using namespace kmodel;

KDmaAdapter::~KDmaAdapter()
{
    if (m_adapter)
        m_adapter->dmaOperations->PutDmaAdapter(m_adapter);
}

NTSTATUS KDmaAdapter::Open(KDriverContext& context, DeviceObject* physicalDeviceObject)
{
    KDeviceProperties properties(context, physicalDeviceObject);
    DeviceDescription description;
    description.version = 0;
    description.master = true;
    description.scatterGather = false;
    description.dma32BitAddresses = true;
    description.interfaceType = properties.LegacyBusType();
    description.maximumLength = 4096;
    std::uint32_t mapRegisters = 0;
    m_adapter = IoGetDmaAdapter(physicalDeviceObject, &description, &mapRegisters);
    return m_adapter ? STATUS_SUCCESS : DRIVER_STARTDEVICE_DMA_MAP_ADAPTER;
}

KCommonBuffer::~KCommonBuffer()
{
    // The user's pages go first: freeing the memory under them would leave the process with a view
    // of memory that may be reused.
    UnmapFromUser();
    Free();
}

NTSTATUS KCommonBuffer::Allocate(KDmaAdapter& adapter, std::uint32_t length)
{
    m_adapter = adapter.Adapter();
    m_length = length;
    m_kernel = m_adapter->dmaOperations->AllocateCommonBuffer(m_adapter, length, &m_logical, false);
    return m_kernel ? STATUS_SUCCESS : DRIVER_ALLOCATE_COMMON_BUFFER_ERROR;
}

void KCommonBuffer::Free()
{
    if (m_kernel)
        m_adapter->dmaOperations->FreeCommonBuffer(m_adapter, m_length, m_logical, m_kernel, false);
    m_kernel = nullptr;
    m_logical = 0;
}

NTSTATUS KCommonBuffer::MapToUser()
{
    if (!m_kernel)
        return DRIVER_ALLOCATE_MDL_ERROR; // a buffer without memory
    return m_user.Map(m_kernel, m_length) ? STATUS_SUCCESS : DRIVER_ALLOCATE_MDL_ERROR;
}

void KCommonBuffer::UnmapFromUser()
{
    m_user.Unmap();
}

void* KUserMapping::Map(void* kernelAddress, std::uint32_t length)
{
    // A second call replaces the first mapping, so its pages and MDL are given back before the
    // members are overwritten.
    Unmap();
    m_kernel = kernelAddress;
    m_mdl = IoAllocateMdl(kernelAddress, length, false, false, nullptr);
    if (!m_mdl)
        return nullptr;
    MmBuildMdlForNonPagedPool(m_mdl);
    m_user = MmMapLockedPages(m_mdl, ProcessorMode::UserMode);
    // Without a user address the MDL has no use; clearing the pointer keeps a later Unmap from
    // freeing it twice.
    if (!m_user) {
        IoFreeMdl(m_mdl);
        m_mdl = nullptr;
    }
    return m_user;
}

void KUserMapping::Unmap()
{
    if (m_user)
        MmUnmapLockedPages(m_user, m_mdl);
    if (m_mdl)
        IoFreeMdl(m_mdl);
    m_user = nullptr;
    m_mdl = nullptr;
}

KIoSpace::~KIoSpace()
{
    if (m_address)
        MmUnmapIoSpace(m_address, m_length);
}

NTSTATUS KIoSpace::Map(const ResourceDescriptor* descriptor)
{
    m_physical = descriptor->memory.start;
    m_length = descriptor->memory.length;
    m_cached = false;
    m_address = static_cast<std::uint8_t*>(MmMapIoSpace(m_physical, m_length, CachingType::MmNonCached));
    return m_address ? STATUS_SUCCESS : DRIVER_STARTDEVICE_MAP_MEMORY;
}
