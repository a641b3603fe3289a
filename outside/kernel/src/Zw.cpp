// Registry keys and values over the platform registry, with the typed overlay.
#include <cstring>

#include "KernelState.h"
#include "outside/kernel/Zw.h"
#include "platform/Registry.h"

namespace kmodel {

namespace {

// Serves registry keys and values by handle. Opening or creating turns a path under the machine
// prefix into a hive-relative key and keeps it, with the access asked for, in a kernel handle;
// queries and writes fetch that pair again and test its access bits. Texts and four-byte numbers
// are written to the platform registry, other data to a raw overlay in the kernel state, which a
// query searches first. The overlay and the set of created keys use lower-cased names and are
// guarded by registryLock, the handles by handleLock.
constexpr std::string_view kMachinePrefix = "\\registry\\machine\\";

// The hive-relative key path, or empty for a path outside HKEY_LOCAL_MACHINE.
std::string KeyPath(const std::string& path)
{
    // The prefix matches in whatever case the caller writes it, while the rest of the key keeps
    // the caller's spelling, since it is cut from the path itself.
    if (!Lower(path).starts_with(kMachinePrefix))
        return {};
    std::string key = path.substr(kMachinePrefix.size());
    // Without this, "SYSTEM\X\" and "SYSTEM\X" would be two keys in the overlay. The bare prefix
    // ends up empty and so counts as no key.
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return key;
}

// A key exists once it was created here, holds an overlay value or has at least one value in the
// platform registry. The lock is let go before the platform registry is asked.
bool KeyExists(KernelState& s, const std::string& key)
{
    {
        std::lock_guard lock(s.registryLock);
        if (s.createdKeys.count(Lower(key)) || s.rawValues.count(Lower(key)))
            return true;
    }
    return !platform::Registry().Values(platform::RegistryHive::LocalMachine, key).empty();
}

// Copies path and access out under handleLock, so the callers go on without holding it. Both
// outputs are written on success alone.
NTSTATUS KeyOf(HANDLE handle, std::string* key, AccessMask* access)
{
    KernelState& s = State();
    std::lock_guard lock(s.handleLock);
    auto it = s.handles.find(handle);
    if (it == s.handles.end())
        return STATUS_INVALID_HANDLE;
    if (it->second.kind != KernelObject::Kind::Key)
        return STATUS_OBJECT_TYPE_MISMATCH;
    *key = it->second.keyPath;
    *access = it->second.access;
    return STATUS_SUCCESS;
}

// An existing key is opened whether or not creation was asked for. A created key is merely noted
// in createdKeys; the platform registry learns of it with the first text or number written.
NTSTATUS OpenOrCreate(HANDLE* handle, AccessMask access, const std::string& path, bool create)
{
    KernelState& s = State();
    std::string key = KeyPath(path);
    if (key.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!KeyExists(s, key)) {
        if (!create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        std::lock_guard lock(s.registryLock);
        s.createdKeys.insert(Lower(key));
    }
    *handle = s.AddKernelHandle({KernelObject::Kind::Key, access, nullptr, key});
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwOpenKey(HANDLE* key, AccessMask access, const std::string& path, std::uint32_t)
{
    return OpenOrCreate(key, access, path, false);
}

NTSTATUS ZwCreateKey(HANDLE* key, AccessMask access, const std::string& path, std::uint32_t)
{
    return OpenOrCreate(key, access, path, true);
}

NTSTATUS ZwQueryValueKey(HANDLE key, const std::string& valueName, KeyValueInformationClass, void* buffer,
                         std::uint32_t length, std::uint32_t* resultLength)
{
    KernelState& s = State();
    std::string path;
    AccessMask access;
    if (NTSTATUS status = KeyOf(key, &path, &access); !NT_SUCCESS(status))
        return status;
    // The access stored at opening decides here, so a handle opened for writing alone can't read.
    if (!(access & KEY_QUERY_VALUE))
        return STATUS_ACCESS_DENIED;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool found = false;
    {
        // The value is copied under the lock, so the reply is built without it.
        std::lock_guard lock(s.registryLock);
        auto k = s.rawValues.find(Lower(path));
        if (k != s.rawValues.end()) {
            auto v = k->second.find(Lower(valueName));
            if (v != k->second.end()) {
                type = v->second.first;
                data = v->second.second;
                found = true;
            }
        }
    }
    if (!found) {
        auto value = platform::Registry().Read(platform::RegistryHive::LocalMachine, path, valueName);
        if (!value)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (auto* text = std::get_if<std::string>(&*value)) {
            type = REG_SZ;
            data.assign(text->begin(), text->end());
            // The terminator is part of the data and of its length: "abc" is reported as 4 bytes.
            data.push_back(0);
        } else {
            type = REG_DWORD;
            std::uint32_t number = std::get<std::uint32_t>(*value);
            data.resize(4);
            std::memcpy(data.data(), &number, 4);
        }
    }
    std::uint32_t needed = kPartialInformationHeader + std::uint32_t(data.size());
    *resultLength = needed;
    // resultLength is already set, so a caller can learn the size from a failed call. With a
    // 12-byte header and 3 bytes of data, a length of 8 gets nothing, 14 the header alone and 15
    // everything.
    if (length < kPartialInformationHeader)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t header[3] = {0, type, std::uint32_t(data.size())};
    std::memcpy(out, header, sizeof header);
    if (length < needed)
        return STATUS_BUFFER_OVERFLOW;
    std::memcpy(out + kPartialInformationHeader, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, const std::string& valueName, std::uint32_t type, const void* data,
                       std::uint32_t size)
{
    std::string path;
    AccessMask access;
    if (NTSTATUS status = KeyOf(key, &path, &access); !NT_SUCCESS(status))
        return status;
    if (!(access & KEY_SET_VALUE))
        return STATUS_ACCESS_DENIED;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    platform::Registry registry;
    bool written;
    // A REG_DWORD of another size fails this test and is kept as raw bytes in the last branch.
    if (type == REG_DWORD && size == 4) {
        std::uint32_t number;
        std::memcpy(&number, bytes, 4);
        written = registry.WriteDword(platform::RegistryHive::LocalMachine, path, valueName, number);
    } else if (type == REG_SZ) {
        std::string text(reinterpret_cast<const char*>(bytes), size);
        // Cuts at the first zero: "abc" with its terminator, size 4, is stored as "abc", and a
        // query adds the zero back. Without a zero, find gives npos and the whole text stays.
        text = text.substr(0, text.find('\0'));
        written = registry.WriteString(platform::RegistryHive::LocalMachine, path, valueName, text);
    } else {
        // The prefix is put back because SetRawRegistryValue takes a full path and strips it again
        // through KeyPath.
        Kernel::Current().SetRawRegistryValue("\\REGISTRY\\MACHINE\\" + path, valueName, type,
                                              std::vector<std::uint8_t>(bytes, bytes + size));
        return STATUS_SUCCESS;
    }
    return written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Replaces an earlier raw value whose name differs at most in case. The entry made here also lets
// KeyExists find the key, without a ZwCreateKey.
void Kernel::SetRawRegistryValue(const std::string& keyPath, const std::string& valueName, std::uint32_t type,
                                 std::vector<std::uint8_t> data)
{
    std::string key = KeyPath(keyPath);
    std::lock_guard lock(m_state->registryLock);
    m_state->rawValues[Lower(key)][Lower(valueName)] = {type, std::move(data)};
}

} // namespace kmodel
