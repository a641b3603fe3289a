/*
 * Answers each request that has an output pointer with address 0, and accepts any release.
 */
#include "store/CAddressManager.h"

KVSTATUS CAddressManager::GetAddress(std::uintptr_t* address)
{
    if (address == nullptr)
        return KVSTATUS_FAILED;
    *address = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CAddressManager::ReleaseAddress(std::uintptr_t)
{
    return KVSTATUS_SUCCESS;
}
