/*
 * Lists the machine's IPv4 adapters and marks those whose address has a limited lifetime.
 * getifaddrs supplies names and addresses, which are merged into one record per interface index. A
 * separate netlink query then collects the permanent addresses, since getifaddrs does not tell
 * lifetimes. The two results are joined on the pair of interface index and address, with the
 * address in network byte order on both sides.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "net/address/IAdapterSource.h"
#include "platform/Socket.h"

namespace {

// The IPv4 addresses that the kernel marks permanent, by interface index.
// Every other address was handed out for a limited time, which is how DHCP
// clients configure them. False when the kernel cannot be asked.
bool PermanentAddresses(std::set<std::pair<unsigned, std::uint32_t>>& permanent)
{
    platform::Socket netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!netlink.IsValid())
        return false;
    // A netlink request is the header followed directly by the address message; the length in the
    // header covers both.
    struct {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    // A dump asks for the whole table, which may arrive in several datagrams, each with several
    // messages. The loop below therefore reads until NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_INET;
    if (::send(netlink.Get(), &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return false;

    std::vector<char> buffer(32 * 1024);
    for (;;) {
        const ssize_t received = ::recv(netlink.Get(), buffer.data(), buffer.size(), 0);
        // Ending before NLMSG_DONE means the set is incomplete, and an address missing from it
        // would wrongly count as temporary.
        if (received <= 0)
            return false;
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            if (header->nlmsg_type != RTM_NEWADDR)
                continue;
            const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
            // The message has room for only 8 flag bits. Kernels that send the IFA_FLAGS attribute
            // give the full 32 bits there, and these then replace the short form.
            std::uint32_t flags = message->ifa_flags;
            std::uint32_t address = 0;
            bool haveAddress = false;
            int length = static_cast<int>(IFA_PAYLOAD(header));
            for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
                    std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
                // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL this
                // machine's own. haveAddress makes the local one win whichever attribute comes
                // first.
                if (attribute->rta_type == IFA_LOCAL && RTA_PAYLOAD(attribute) >= sizeof address) {
                    std::memcpy(&address, RTA_DATA(attribute), sizeof address);
                    haveAddress = true;
                }
                if (attribute->rta_type == IFA_ADDRESS && !haveAddress && RTA_PAYLOAD(attribute) >= sizeof address)
                    std::memcpy(&address, RTA_DATA(attribute), sizeof address);
            }
            if (flags & IFA_F_PERMANENT)
                permanent.insert({message->ifa_index, address});
        }
    }
}

} // namespace

std::vector<std::pair<unsigned, NetworkAdapter>> AdaptersOf(const ifaddrs* list, unsigned (*indexOf)(const char*))
{
    // The map merges an interface's separate hardware and IPv4 entries and also yields the result
    // in ascending index order.
    std::map<unsigned, NetworkAdapter> byIndex;
    std::set<unsigned> withAddress;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may give an entry without an address, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_name || !entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        const unsigned index = indexOf(entry->ifa_name);
        if (index == 0)
            continue;
        NetworkAdapter& adapter = byIndex[index];
        adapter.name = entry->ifa_name;
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // Longer hardware addresses are cut to the 8 bytes available. A 6-byte Ethernet
            // address leaves the last two bytes at 0.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, adapter.hardware.size());
            std::memcpy(adapter.hardware.data(), link->sll_addr, length);
        } else if (entry->ifa_addr->sa_family == AF_INET && !withAddress.count(index)) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            withAddress.insert(index);
            // The address is in network byte order, so a plain copy puts the first dotted number
            // into the first byte.
            std::memcpy(adapter.address.data(), &inet->sin_addr.s_addr, 4);
        }
    }
    std::vector<std::pair<unsigned, NetworkAdapter>> adapters;
    // An interface seen only through its hardware entry has a record in the map too, and is
    // dropped here.
    for (auto& [index, adapter] : byIndex)
        if (withAddress.count(index))
            adapters.emplace_back(index, std::move(adapter));
    return adapters;
}

bool SystemAdapterSource::ListAdapters(std::vector<NetworkAdapter>& adapters)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    // The result holds copies of names and addresses, so the system's list can be freed at once.
    auto found = AdaptersOf(list, [](const char* name) { return ::if_nametoindex(name); });
    ::freeifaddrs(list);

    std::set<std::pair<unsigned, std::uint32_t>> permanent;
    const bool knowsLifetimes = PermanentAddresses(permanent);
    // Cleared only after the list was read, so a failed call leaves the caller's vector as it was.
    adapters.clear();
    for (auto& [index, adapter] : found) {
        std::uint32_t address = 0;
        std::memcpy(&address, adapter.address.data(), sizeof address);
        // If the kernel query failed, no adapter is marked as DHCP, whatever part of the set had
        // been filled; the listing itself still succeeds.
        adapter.dhcp = knowsLifetimes && !permanent.count({index, address});
        adapters.push_back(std::move(adapter));
    }
    return true;
}

IAdapterSource& DefaultAdapterSource()
{
    // Created on the first call, which the language makes thread-safe, and shared by later
    // callers.
    static SystemAdapterSource source;
    return source;
}
