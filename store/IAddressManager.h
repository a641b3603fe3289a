#pragma once
#include <cstdint>

#include "KvStatus.h"

// Hands out base address hints for record file mappings. The store's
// manager hands out 0 ("anywhere") and keeps no real addresses.
class IAddressManager {
public:
    virtual KVSTATUS GetAddress(std::uintptr_t* address) = 0;
    virtual KVSTATUS ReleaseAddress(std::uintptr_t address) = 0;
    virtual ~IAddressManager() = default;
};
