/*
 * Declares storage operations addressed mainly by channel number, which report through KVSTATUS
 * and hand results back through pointers.
 */
#pragma once
#include <cstdint>

#include "KvStatus.h"

class IOrb;

// The storage manager's first five operations, in their fixed order.
class IMasterORBManager {
public:
    virtual KVSTATUS GetResolution(std::uint32_t channel, std::uint16_t* width, std::uint16_t* height) = 0;
    virtual KVSTATUS GetCurrentOrb(std::uint32_t channel, IOrb** orb) = 0;
    virtual KVSTATUS StartSave(std::uint32_t channel, std::uint32_t width, std::uint32_t height,
                               std::uint32_t fourCC, std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) = 0;
    virtual KVSTATUS StopSave(std::uint32_t channel) = 0;
    virtual KVSTATUS InitAddress() = 0;

protected:
    // Protected and non-virtual, so code holding this interface cannot delete the object through
    // it.
    ~IMasterORBManager() = default;
};
