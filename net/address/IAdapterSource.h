#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ifaddrs;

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
    // The adapters in the system's order (by interface index): interfaces
    // that are up and have an IPv4 address, loopback left out. False when
    // the list cannot be read.
    virtual bool ListAdapters(std::vector<NetworkAdapter>& adapters) = 0;
};

// The machine's adapters through getifaddrs; the DHCP flag is the kernel's
// "dynamic" mark of an address (one without a permanent lifetime, as DHCP
// clients configure them).
class SystemAdapterSource : public IAdapterSource {
public:
    bool ListAdapters(std::vector<NetworkAdapter>& adapters) override;
};

// The adapters of an interface list as getifaddrs gives it, by interface
// index (`indexOf` gives a name's index, 0 for none): each interface that is
// up, is not the loopback and has an IPv4 address, with its first IPv4
// address and its hardware address. An interface that is down or has no
// IPv4 address (only a hardware or an IPv6 address) is no adapter here.
// The DHCP flags are left clear.
std::vector<std::pair<unsigned, NetworkAdapter>> AdaptersOf(const ifaddrs* list, unsigned (*indexOf)(const char*));

// The process's system adapter source.
IAdapterSource& DefaultAdapterSource();
