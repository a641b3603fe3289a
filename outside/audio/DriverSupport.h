#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Cochlea.h"
#include "platform/Event.h"

// What the recording and the simulated driver have in common: a device's
// blocks and events, the handle an open device is, and the way an answer
// reaches the caller.
namespace cochlea {

// One device's four sound blocks (zeroed, kMaxBlockBytes each), the newest
// block, and the two events its user registered.
struct DeviceBlocks {
    DeviceBlocks()
    {
        for (auto& block : blocks)
            block.assign(kMaxBlockBytes, 0);
    }

    // Where the blocks are, for kBlockAddresses.
    BlockAddresses Addresses(std::uint32_t extra) const
    {
        BlockAddresses addresses{};
        for (int b = 0; b < kBlocksPerDevice; ++b)
            addresses.block[b] = blocks[b].data();
        addresses.extra = extra;
        return addresses;
    }
    // A block is ready: both registered events are raised.
    void RaiseEvents() const
    {
        if (liveEvent)
            liveEvent->Set();
        if (recordingEvent)
            recordingEvent->Set();
    }
    // A closed handle's events are no longer the driver's to raise.
    void ForgetEvents()
    {
        liveEvent = nullptr;
        recordingEvent = nullptr;
    }

    std::vector<std::uint8_t> blocks[kBlocksPerDevice];
    std::uint32_t newest = 0;
    platform::Event* liveEvent = nullptr;
    platform::Event* recordingEvent = nullptr;
};

// An open device: each request goes to the driver that opened it, as
// Control(device, ...), and the driver's CloseDevice(device) runs when the
// handle goes.
template <class Owner>
class DeviceHandle final : public Device {
public:
    DeviceHandle(Owner& owner, int device) : m_owner(owner), m_device(device) {}
    ~DeviceHandle() override { m_owner.CloseDevice(m_device); }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    bool Control(std::uint32_t code, const void* input, std::size_t inputSize, void* output, std::size_t outputSize,
                 std::uint32_t* returned) override
    {
        return m_owner.Control(m_device, code, input, inputSize, output, outputSize, returned);
    }

private:
    Owner& m_owner;
    const int m_device;
};

// Copies an answer of `size` bytes to the caller's output and reports its
// length; false (nothing copied) when the output has no room for it.
inline bool Answer(const void* data, std::size_t size, void* output, std::size_t outputSize, std::uint32_t* returned)
{
    if (output == nullptr || outputSize < size)
        return false;
    std::memcpy(output, data, size);
    if (returned)
        *returned = static_cast<std::uint32_t>(size);
    return true;
}

} // namespace cochlea
