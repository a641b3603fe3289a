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

// This machine as the tests tell it: two adapters, and the first one's
// hardware address is the key the directory keeps for this recorder.
inline constexpr char kMachineKey[] = "001a2b3c4d5e";

class MachineAdapters : public FakeAdapters {
public:
    MachineAdapters()
    {
        NetworkAdapter adapter;
        adapter.name = "eth0";
        adapter.address = {192, 168, 1, 20};
        adapter.hardware = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
        adapters.push_back(adapter);
        adapter.name = "eth1";
        adapter.hardware = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0, 0};
        adapters.push_back(adapter);
    }
};

} // namespace beacon_test
