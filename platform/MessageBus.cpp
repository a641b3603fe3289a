#include "platform/MessageBus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr MessageId kFirstId = 0xC000;
constexpr MessageId kIdCount = 0x4000;

// A message on the bus: one packet of a SOCK_SEQPACKET connection, which
// carries exactly one message (and, for a sent one, the answer back).
//   offset  0  u32  magic "SBUS"
//           4  u8   kind: 1 sent (answer awaited), 2 posted
//           5  u8   length of the name
//           6  u16  zero
//           8  u64  wParam
//          16  i64  lParam
//          24  char name[255], not terminated
// The receiver maps the name to its own id, which is the sender's id too.
enum : std::uint8_t { kSent = 1, kPosted = 2 };
constexpr std::uint32_t kMagic = 0x53425553;

#pragma pack(push, 1)
struct BusPacket {
    std::uint32_t magic;
    std::uint8_t kind;
    std::uint8_t nameLength;
    std::uint16_t zero;
    std::uint64_t wParam;
    std::int64_t lParam;
    char name[kMaxMessageNameLength];
};
// The answer to a sent message:
//   offset 0  u32  magic "SBUS"
//          4  i32  listeners called
struct BusAnswer {
    std::uint32_t magic;
    std::int32_t called;
};
#pragma pack(pop)
static_assert(sizeof(BusPacket) == 279);
static_assert(sizeof(BusAnswer) == 8);

// How long a receiver waits for the packet of a connection it accepted (the
// sender writes it right after connecting), and how long a poster waits for
// a busy receiver to take the connection.
constexpr int kPacketWaitMs = 1000;
constexpr std::chrono::milliseconds kPostTimeout{1000};

struct Entry {
    std::uint64_t token;
    MessageId id;
    std::shared_ptr<MessageListener> listener;
};

// This process's end of the bus: a listening socket and the thread that
// handles what arrives on it.
struct Endpoint {
    int listenFd = -1;
    int wakeFd = -1;
    std::string path;
    std::thread thread;
};

struct Bus {
    std::mutex mutex;
    std::map<std::string, MessageId> ids;
    std::set<MessageId> usedIds;
    std::uint64_t nextToken = 1;
    std::vector<Entry> listeners;

    // Guards the endpoint's opening and closing; never held while a message
    // is handled.
    std::mutex endpointMutex;
    Endpoint endpoint;
    std::mutex acceptedMutex;
    std::set<MessageId> accepted;

    ~Bus();
};

Bus& TheBus()
{
    static Bus bus;
    return bus;
}

std::string LowerCase(std::string_view name)
{
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), ToLowerAscii);
    return key;
}

std::string BusFolder()
{
    const std::string runtime = RuntimeFolder();
    if (runtime.empty())
        return {};
    const std::string folder = runtime + "bus/";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return folder;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsThisUser(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

int PollOne(int fd, short events, long long timeoutMs)
{
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(timeoutMs, 0, INT_MAX)));
    return rc > 0 ? p.revents : rc;
}

bool IsAccepted(MessageId id)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.acceptedMutex);
    return bus.accepted.contains(id);
}

// Handles one accepted connection: checks the peer, reads its packet, calls
// the listeners and answers a sent message.
void HandleConnection(int fd)
{
    if (!PeerIsThisUser(fd))
        return;
    if (PollOne(fd, POLLIN, kPacketWaitMs) <= 0)
        return;
    BusPacket packet{};
    const ssize_t n = ::recv(fd, &packet, sizeof packet, 0);
    const auto header = static_cast<ssize_t>(offsetof(BusPacket, name));
    if (n < header || packet.magic != kMagic || (packet.kind != kSent && packet.kind != kPosted) ||
        n != header + packet.nameLength)
        return;
    const MessageId id = RegisterMessage(std::string_view(packet.name, packet.nameLength));
    int called = 0;
    if (id != 0 && IsAccepted(id))
        called = BroadcastMessage(id, static_cast<std::uintptr_t>(packet.wParam),
                                  static_cast<std::intptr_t>(packet.lParam));
    if (packet.kind == kSent) {
        const BusAnswer answer{kMagic, called};
        (void)::send(fd, &answer, sizeof answer, MSG_NOSIGNAL); // the sender may have given up
    }
}

void ReceiveLoop(int listenFd, int wakeFd)
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // the connecting peer went away; keep listening
        HandleConnection(fd);
        ::close(fd);
    }
}

// Opens the endpoint when it is not open; call with endpointMutex held.
bool OpenEndpoint(Endpoint& endpoint)
{
    if (endpoint.listenFd >= 0)
        return true;
    const std::string folder = BusFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + std::to_string(::getpid());
    // Bound and listening under a temporary name first, then renamed into
    // place: a sender that finds the final name never meets a socket that
    // refuses connections and takes it for a dead one.
    const std::string temporary = path + ".new";
    sockaddr_un address{};
    if (!FillAddress(temporary, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::unlink(temporary.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return false;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    endpoint.listenFd = fd;
    endpoint.wakeFd = wake;
    endpoint.path = path;
    endpoint.thread = std::thread(ReceiveLoop, fd, wake);
    return true;
}

void CloseEndpoint(Endpoint& endpoint)
{
    if (endpoint.listenFd < 0)
        return;
    const std::uint64_t one = 1;
    (void)::write(endpoint.wakeFd, &one, sizeof one);
    if (endpoint.thread.get_id() == std::this_thread::get_id())
        endpoint.thread.detach(); // closing from a listener: the loop ends after it
    else if (endpoint.thread.joinable())
        endpoint.thread.join();
    ::unlink(endpoint.path.c_str());
    ::close(endpoint.listenFd);
    ::close(endpoint.wakeFd);
    endpoint = Endpoint{};
}

Bus::~Bus()
{
    std::lock_guard lock(endpointMutex);
    CloseEndpoint(endpoint);
}

// Connects to every other process on the bus and hands each the packet.
// Returns the connections that took it; a socket whose process has died is
// removed.
std::vector<int> Deliver(const BusPacket& packet, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    std::vector<int> delivered;
    const std::string folder = BusFolder();
    if (folder.empty())
        return delivered;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    const std::string self = std::to_string(::getpid());
    for (const std::string& name : names) {
        if (name == self)
            continue;
        const std::string path = folder + name;
        sockaddr_un address{};
        if (!FillAddress(path, address))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        // A receiver whose queue of connections is full makes connect wait;
        // the send time-out bounds that wait.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        const long long us = std::max<long long>(left.count(), 1000);
        const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == ECONNREFUSED && !IsProcessRunning(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10))))
                ::unlink(path.c_str());
            continue;
        }
        if (!PeerIsThisUser(fd) || ::send(fd, &packet, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
            ::close(fd);
            continue;
        }
        delivered.push_back(fd);
    }
    return delivered;
}

BusPacket MakePacket(std::uint8_t kind, MessageId id, std::uintptr_t wParam, std::intptr_t lParam, std::size_t& size)
{
    BusPacket packet{};
    packet.magic = kMagic;
    packet.kind = kind;
    packet.wParam = wParam;
    packet.lParam = lParam;
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    for (const auto& [name, known] : bus.ids) {
        if (known == id) {
            packet.nameLength = static_cast<std::uint8_t>(name.size());
            std::memcpy(packet.name, name.data(), name.size());
            break;
        }
    }
    size = offsetof(BusPacket, name) + packet.nameLength;
    return packet;
}

} // namespace

MessageId RegisterMessage(std::string_view name)
{
    if (name.empty() || name.size() > kMaxMessageNameLength)
        return 0;
    std::string key = LowerCase(name);
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (auto it = bus.ids.find(key); it != bus.ids.end())
        return it->second;
    if (bus.usedIds.size() >= kIdCount)
        return 0;
    // Two names that fall on the same id move on to the next free one; the
    // system's own names are known not to collide, so every process agrees.
    MessageId id = kFirstId + static_cast<MessageId>(NoCaseHash{}(key) % kIdCount);
    while (bus.usedIds.contains(id))
        id = kFirstId + (id - kFirstId + 1) % kIdCount;
    bus.usedIds.insert(id);
    bus.ids.emplace(std::move(key), id);
    return id;
}

std::uint64_t AddMessageListener(MessageId id, MessageListener listener)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    const std::uint64_t token = bus.nextToken++;
    bus.listeners.push_back({token, id, std::make_shared<MessageListener>(std::move(listener))});
    return token;
}

void RemoveMessageListener(std::uint64_t token)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    std::erase_if(bus.listeners, [token](const Entry& e) { return e.token == token; });
}

int BroadcastMessage(MessageId id, std::uintptr_t wParam, std::intptr_t lParam)
{
    Bus& bus = TheBus();
    std::vector<Entry> targets;
    {
        std::lock_guard lock(bus.mutex);
        for (const Entry& e : bus.listeners)
            if (e.id == id)
                targets.push_back(e);
    }
    int called = 0;
    for (const Entry& target : targets) {
        {
            // Skip a listener that an earlier one removed.
            std::lock_guard lock(bus.mutex);
            if (std::none_of(bus.listeners.begin(), bus.listeners.end(),
                             [&](const Entry& e) { return e.token == target.token; }))
                continue;
        }
        (*target.listener)(wParam, lParam);
        ++called;
    }
    return called;
}

bool AcceptMessageFromOtherProcesses(MessageId id)
{
    if (id == 0)
        return false;
    Bus& bus = TheBus();
    {
        std::lock_guard lock(bus.endpointMutex);
        if (!OpenEndpoint(bus.endpoint))
            return false;
    }
    std::lock_guard lock(bus.acceptedMutex);
    bus.accepted.insert(id);
    return true;
}

void CloseMessageBus()
{
    Bus& bus = TheBus();
    {
        std::lock_guard lock(bus.endpointMutex);
        CloseEndpoint(bus.endpoint);
    }
    std::lock_guard lock(bus.acceptedMutex);
    bus.accepted.clear();
}

int SendMessageToAll(MessageId id, std::uintptr_t wParam, std::intptr_t lParam, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    int called = BroadcastMessage(id, wParam, lParam);
    std::size_t size = 0;
    const BusPacket packet = MakePacket(kSent, id, wParam, lParam, size);
    if (packet.nameLength == 0)
        return called;
    std::vector<int> waiting = Deliver(packet, size, deadline);
    while (!waiting.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        std::vector<pollfd> fds;
        for (const int fd : waiting)
            fds.push_back({fd, POLLIN, 0});
        const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (rc < 0 && errno != EINTR)
            break;
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            // An answer, or the end of a peer that died before answering.
            BusAnswer answer{};
            if (::recv(p.fd, &answer, sizeof answer, MSG_DONTWAIT) == sizeof answer && answer.magic == kMagic &&
                answer.called > 0)
                called += answer.called;
            ::close(p.fd);
            std::erase(waiting, p.fd);
        }
    }
    for (const int fd : waiting)
        ::close(fd);
    return called;
}

int PostMessageToAll(MessageId id, std::uintptr_t wParam, std::intptr_t lParam)
{
    BroadcastMessage(id, wParam, lParam);
    std::size_t size = 0;
    const BusPacket packet = MakePacket(kPosted, id, wParam, lParam, size);
    if (packet.nameLength == 0)
        return 0;
    const std::vector<int> delivered = Deliver(packet, size, std::chrono::steady_clock::now() + kPostTimeout);
    for (const int fd : delivered)
        ::close(fd);
    return static_cast<int>(delivered.size());
}

} // namespace platform
