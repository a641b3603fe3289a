/*
 * Registers and looks up a recorder's address in two steps: user_info turns the user id into a
 * key, and server_info holds the address and access counters under that key. Registration also
 * demands that the key match an adapter of this machine before it writes anything. The public
 * address comes separately, from a short TCP exchange with the echo service, and the caller passes
 * it on. Each database call opens its own connection, and the settings and the adapter source are
 * the only state kept between calls.
 */
#include "net/address/CDynamicIp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/address/DirectoryDatabase.h"
#include "platform/Sinks.h"
#include "platform/Socket.h"

namespace {

// The echo service's answer: the address and one trailing byte.
constexpr std::size_t kMaxEchoBytes = 16;
// The length of a key: a hardware address as hexadecimal digits.
constexpr std::size_t kKeyLength = 12;

// Six bytes at two digits each fill the 12 characters, and the extra byte takes the NUL.
std::string HardwareText(const NetworkAdapter& adapter)
{
    char text[kKeyLength + 1];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", adapter.hardware[0], adapter.hardware[1],
                  adapter.hardware[2], adapter.hardware[3], adapter.hardware[4], adapter.hardware[5]);
    return text;
}

// Ignores case because HardwareText writes lowercase while a stored key may hold uppercase digits.
// The casts matter: tolower is undefined for a negative char.
bool SameKey(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// With several rows the last one counts.
const std::optional<std::string>* LastValue(const std::vector<DirectoryDatabase::Row>& rows)
{
    // A null pointer means no row, whereas an empty optional behind a valid pointer means a row
    // whose value is NULL. The pointer refers into `rows` and dies when they are cleared.
    if (rows.empty() || rows.back().empty())
        return nullptr;
    return &rows.back().front();
}

} // namespace

CDynamicIp::CDynamicIp() : CDynamicIp(LoadDirectorySettings()) {}

CDynamicIp::CDynamicIp(DirectorySettings settings, IAdapterSource* adapters)
    : m_settings(std::move(settings)), m_adapters(adapters ? adapters : &DefaultAdapterSource())
{
}

// An explicit_bzero is not optimised away, as a plain memset before destruction could be.
CDynamicIp::~CDynamicIp() { explicit_bzero(m_settings.password.data(), m_settings.password.size()); }

long CDynamicIp::PutLocalIp(const std::string& userId, const std::string& address)
{
    DirectoryDatabase db(m_settings);
    if (!db.Open())
        return DYNAMIC_IP_DATABASE_FAILED;

    std::vector<DirectoryDatabase::Row> rows;
    if (!db.Run("SELECT mac FROM user_info WHERE id = ?", {userId}, &rows))
        return DYNAMIC_IP_DATABASE_FAILED;
    const auto* stored = LastValue(rows);
    if (!stored)
        return DYNAMIC_IP_NO_RECORDER;
    // Copied, because `rows` is reused by the queries below. A NULL key becomes an empty string
    // and fails the length check, so it answers WRONG_KEY and not NO_RECORDER.
    const std::string key = stored->value_or(std::string());
    if (key.size() != kKeyLength)
        return DYNAMIC_IP_WRONG_KEY;

    // Only this recorder may move its own entry: the key must be the
    // hardware address of one of its adapters, or anyone holding the shared
    // account could point any user id anywhere.
    std::vector<NetworkAdapter> adapters;
    if (!m_adapters->ListAdapters(adapters))
        return DYNAMIC_IP_NO_ADAPTERS;
    if (std::none_of(adapters.begin(), adapters.end(),
                     [&](const NetworkAdapter& adapter) { return SameKey(HardwareText(adapter), key); }))
        return DYNAMIC_IP_WRONG_KEY;

    rows.clear();
    if (!db.Run("SELECT mac FROM server_info WHERE mac = ?", {key}, &rows))
        return DYNAMIC_IP_DATABASE_FAILED;
    // The presence of a row decides between update and insert, so a first registration creates the
    // entry and later ones only move its address.
    const bool known = !rows.empty();
    if (!(known ? db.Run("UPDATE server_info SET ip = ? WHERE mac = ?", {address, key})
                : db.Run("INSERT INTO server_info (mac, ip) VALUES (?, ?)", {key, address})))
        return DYNAMIC_IP_DATABASE_FAILED;

    rows.clear();
    if (!db.Run("SELECT server_access FROM server_info WHERE mac = ?", {key}, &rows))
        return DYNAMIC_IP_DATABASE_FAILED;
    const auto* count = LastValue(rows);
    // The address is already written at this point, so a NULL count still reports a registration,
    // just an uncounted one.
    if (!count || !count->has_value())
        return DYNAMIC_IP_REGISTERED_UNCOUNTED;
    // Counted by the database itself, so registrations at the same moment
    // are all counted.
    if (!db.Run("UPDATE server_info SET server_access = server_access + 1, s_date = NOW() WHERE mac = ?", {key}))
        return DYNAMIC_IP_DATABASE_FAILED;
    return DYNAMIC_IP_REGISTERED;
}

int CDynamicIp::GetDynamicIp(std::string& address, std::string& userIdKey)
{
    DirectoryDatabase db(m_settings);
    if (!db.Open())
        return 0;

    std::vector<DirectoryDatabase::Row> rows;
    if (!db.Run("SELECT mac FROM user_info WHERE id = ?", {userIdKey}, &rows))
        return 0;
    const auto* stored = LastValue(rows);
    if (!stored)
        return DYNAMIC_IP_NOT_FOUND;
    const std::string key = stored->value_or(std::string());
    // From here the caller's user id is replaced by the key, even if a later step answers 0 or
    // DYNAMIC_IP_NOT_FOUND. A repeated lookup needs the user id set again.
    userIdKey = key;

    rows.clear();
    if (!db.Run("SELECT client_access FROM server_info WHERE mac = ?", {key}, &rows))
        return 0;
    const auto* count = LastValue(rows);
    // Unlike in registration, a NULL count ends the call here: the recorder is reported as not
    // found and its address is not read.
    if (!count || !count->has_value())
        return DYNAMIC_IP_NOT_FOUND;
    if (!db.Run("UPDATE server_info SET client_access = client_access + 1, c_date = NOW() WHERE mac = ?", {key}))
        return 0;

    rows.clear();
    if (!db.Run("SELECT ip FROM server_info WHERE mac = ?", {key}, &rows))
        return 0;
    const auto* ip = LastValue(rows);
    if (!ip)
        return DYNAMIC_IP_NOT_FOUND;
    // A row with a NULL address still counts as found and gives an empty string.
    address = ip->value_or(std::string());
    return DYNAMIC_IP_FOUND;
}

bool CDynamicIp::GetApaterInformation(_AI* table)
{
    if (!table)
        return false;
    std::vector<NetworkAdapter> adapters;
    if (!m_adapters->ListAdapters(adapters) || adapters.empty())
        return false;
    // The table is stored in the settings file: every byte is defined.
    _AI filled{};
    // Adapters beyond the table's capacity are dropped, which keeps the indexes below within its
    // arrays.
    const std::size_t count = std::min<std::size_t>(adapters.size(), kMaxAdapters);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(filled.address[i], adapters[i].address.data(), 4);
        std::memcpy(filled.mac[i], adapters[i].hardware.data(), 8);
        filled.dhcp[i] = adapters[i].dhcp ? 1 : 0;
    }
    filled.count = static_cast<std::uint8_t>(count);
    *table = filled;
    return true;
}

long CDynamicIp::GetShareDeviceIp(std::string& address)
{
    sockaddr_in service{};
    if (!platform::ResolveIPv4(m_settings.host, m_settings.echoPort, &service))
        return SHARE_IP_UNRESOLVED;
    platform::Socket socket(platform::CreateTcpSocket());
    if (!socket.IsValid())
        return SHARE_IP_NO_SOCKET;
    if (!platform::ConnectSocket(socket.Get(), service, m_settings.echoTimeoutMs))
        return SHARE_IP_NO_CONNECTION;

    // The address and its one trailing byte may come in pieces: read until
    // the service closes, sends its line end, 16 bytes are in, or the time is up.
    std::string received;
    // One deadline covers the whole answer. With a time-out of 3000 ms and 1200 ms used, the next
    // byte may take at most 1800 ms, so a service that trickles bytes cannot stretch the wait.
    // Connecting has its own time-out before this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.echoTimeoutMs);
    while (received.size() < kMaxEchoBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        char byte = 0;
        if (platform::RecvAll(socket.Get(), &byte, 1, static_cast<std::uint32_t>(left)) != platform::SocketResult::Ok)
            break;
        received.push_back(byte);
        if (byte == '\n' || byte == '\0')
            break;
    }
    if (received.empty())
        return SHARE_IP_NOTHING_RECEIVED;
    // Drops the trailing byte, whatever it is. The longest dotted address has 15 characters, so
    // with this byte it just fits the limit of 16.
    received.pop_back();
    // Whatever else arrived is no address.
    in_addr parsed{};
    // inet_pton accepts nothing but a complete dotted IPv4 address, and `address` is assigned only
    // after it succeeds, so a failed call leaves the caller's value alone.
    if (::inet_pton(AF_INET, received.c_str(), &parsed) != 1)
        return SHARE_IP_NOTHING_RECEIVED;
    address = received;
    return SHARE_IP_OK;
}

void CDynamicIp::GetMacAddress(char* out)
{
    std::vector<NetworkAdapter> adapters;
    if (!out || !m_adapters->ListAdapters(adapters) || adapters.empty())
        return;
    const std::string text = HardwareText(adapters.front());
    std::memcpy(out, text.c_str(), kKeyLength + 1);
}
