#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One network adapter of this machine.
struct NetworkAdapter {
    std::string name;
    // Its first IPv4 address in dotted order; 0.0.0.0 when it has none.
    std::array<std::uint8_t, 4> address{};
    // Its hardware address, padded with zeros (Ethernet uses the first 6 bytes).
    std::array<std::uint8_t, 8> hardware{};
    // The address was handed out for a limited time (DHCP) rather than set for good.
    bool dhcp = false;
};

// Where the address registration learns the machine's adapters. Tests
// replace it; the system's comes from the kernel.
class IAdapterSource {
public:
    virtual ~IAdapterSource() = default;
    // The adapters in the system's order (by interface index), loopback left
    // out. False when the list cannot be read.
    virtual bool ListAdapters(std::vector<NetworkAdapter>& adapters) = 0;
};

// The machine's adapters through getifaddrs; the DHCP flag is the kernel's
// "dynamic" mark of an address (one without a permanent lifetime, as DHCP
// clients configure them).
class SystemAdapterSource : public IAdapterSource {
public:
    bool ListAdapters(std::vector<NetworkAdapter>& adapters) override;
};

// The process's system adapter source.
IAdapterSource& DefaultAdapterSource();
