/*
 * Allocates the DMA buffers of one chip, maps the frame buffers and the status page into a
 * process, and translates that process's addresses back to kernel ones. Allocate must succeed
 * before MapToUser, and UserRange finds only buffers that are mapped.
 */
#include "drivers/capture/KBufferManager.h"

#include "drivers/framework/DriverStatus.h"

using namespace kmodel;

// On failure the buffers allocated so far stay with the object, and the caller discards the
// manager to give them back.
NTSTATUS KBufferManager::Allocate()
{
    for (int channel = 0; channel < m_channels; ++channel) {
        for (int i = 0; i < 2; ++i) {
            NTSTATUS status = Program(channel, i).Allocate(m_adapter, kProgramBytes);
            if (NT_SUCCESS(status))
                status = Frame(channel, i).Allocate(m_adapter, kFrameBytes);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return m_statusPage.Allocate(m_adapter, kStatusPageBytes);
}

// Program buffers are left out, so the process gets no view of them. After a failure the earlier
// mappings remain until UnmapFromUser.
NTSTATUS KBufferManager::MapToUser()
{
    for (int channel = 0; channel < m_channels; ++channel)
        for (int i = 0; i < 2; ++i)
            if (!NT_SUCCESS(Frame(channel, i).MapToUser()))
                return DRIVER_ALLOCATE_MDL_ERROR;
    return NT_SUCCESS(m_statusPage.MapToUser()) ? STATUS_SUCCESS : DRIVER_ALLOCATE_MDL_ERROR;
}

void KBufferManager::UnmapFromUser()
{
    for (auto& slot : m_frames)
        for (KCommonBuffer& buffer : slot)
            buffer.UnmapFromUser();
    for (auto& slot : m_programs)
        for (KCommonBuffer& buffer : slot)
            buffer.UnmapFromUser();
    m_statusPage.UnmapFromUser();
}

bool KBufferManager::UserRange(std::uint64_t address, std::uint32_t length, void** kernel)
{
    // An unmapped buffer has a null user address and matches nothing. For a 4096-byte buffer at
    // 0x10000, address 0x10FFF passes with length 1 but not with length 2.
    auto inside = [&](KCommonBuffer& buffer) {
        const auto user = reinterpret_cast<std::uintptr_t>(buffer.UserAddress());
        if (!user || address < user || address + length > user + buffer.Length())
            return false;
        *kernel = static_cast<std::uint8_t*>(buffer.KernelAddress()) + (address - user);
        return true;
    };
    for (int channel = 0; channel < m_channels; ++channel)
        for (int i = 0; i < 2; ++i)
            if (inside(Frame(channel, i)))
                return true;
    return inside(m_statusPage);
}
