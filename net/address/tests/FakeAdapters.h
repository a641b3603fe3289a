#pragma once
// The adapter list the beacon's tests hand to the code under test: the
// adapters a test sets, or no list at all while `fail` is set (a test may set
// it while the beacon runs).
#include <atomic>
#include <vector>

#include "net/address/IAdapterSource.h"

namespace beacon_test {

class FakeAdapters : public IAdapterSource {
public:
    bool ListAdapters(std::vector<NetworkAdapter>& out) override
    {
        if (fail)
            return false;
        out = adapters;
        return true;
    }
    std::vector<NetworkAdapter> adapters;
    std::atomic<bool> fail{false};
};

} // namespace beacon_test
