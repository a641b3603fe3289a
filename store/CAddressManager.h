/*
 * Declares an address manager whose two calls carry nothing over from one to the next, so they can
 * come in any order.
 */
#pragma once
#include <cstdint>

#include "store/CSortedArray.h"
#include "store/IAddressManager.h"
#include "store/SortedEntries.h"

class CAddressManager : public IAddressManager {
public:
    CAddressManager() = default;
    ~CAddressManager() override = default;
    // Copying is off, so users share one object through a pointer.
    CAddressManager(const CAddressManager&) = delete;
    CAddressManager& operator=(const CAddressManager&) = delete;

    // Writes 0; success (failure only for a null output).
    KVSTATUS GetAddress(std::uintptr_t* address) override;
    KVSTATUS ReleaseAddress(std::uintptr_t address) override;

private:
    CSortedArray<KeyValueEntry> m_values;
    CSortedArray<KeyTextEntry> m_texts;
    std::int32_t m_invalid = -1;
    std::uint32_t m_base = 0;
};
