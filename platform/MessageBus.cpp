#include "platform/MessageBus.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace platform {
namespace {

struct Entry {
    std::uint64_t token;
    MessageId id;
    std::shared_ptr<MessageListener> listener;
};

struct Bus {
    std::mutex mutex;
    std::map<std::string, MessageId> ids;
    MessageId nextId = 0xC000;
    std::uint64_t nextToken = 1;
    std::vector<Entry> listeners;
};

Bus& TheBus()
{
    static Bus bus;
    return bus;
}

} // namespace

MessageId RegisterMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), ToLowerAscii);
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    auto [it, added] = bus.ids.try_emplace(key, bus.nextId);
    if (added)
        ++bus.nextId;
    return it->second;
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

} // namespace platform
