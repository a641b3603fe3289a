#pragma once
#include <array>
#include <cstdint>

#include "drivers/framework/KMemory.h"

// The common buffers of one chip: per channel slot two program buffers and
// two frame buffers, and one status page for all of them.
class KBufferManager {
public:
    static constexpr int kSlots = 16;
    static constexpr std::uint32_t kProgramBytes = 0x10000;
    static constexpr std::uint32_t kFrameBytes = 615'680;
    static constexpr std::uint32_t kStatusPageBytes = 4096;

    KBufferManager(KDmaAdapter& adapter, int channelsPerChip) : m_adapter(adapter), m_channels(channelsPerChip) { }

    // Allocates every buffer of the chip's channels; the first failure is returned.
    kmodel::NTSTATUS Allocate();
    // Maps each frame buffer of the chip's channels, then the status page, into
    // the calling process; the first failure gives DRIVER_ALLOCATE_MDL_ERROR.
    kmodel::NTSTATUS MapToUser();
    // Removes the mappings of every buffer of all 16 slots and of the status page.
    void UnmapFromUser();

    int Channels() const { return m_channels; }
    KCommonBuffer& Program(int channel, int index) { return m_programs[std::size_t(channel)][std::size_t(index)]; }
    KCommonBuffer& Frame(int channel, int index) { return m_frames[std::size_t(channel)][std::size_t(index)]; }
    KCommonBuffer& StatusPage() { return m_statusPage; }
    // True when [address, address + length) of the calling process lies in
    // one of the buffers mapped into it; `kernel` receives the kernel address.
    bool UserRange(std::uint64_t address, std::uint32_t length, void** kernel);

private:
    KDmaAdapter& m_adapter;
    int m_channels;
    std::array<std::array<KCommonBuffer, 2>, kSlots> m_programs;
    std::array<std::array<KCommonBuffer, 2>, kSlots> m_frames;
    KCommonBuffer m_statusPage;
};
