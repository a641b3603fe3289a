#pragma once
#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Profile.h"

// One key of the settings file as its owner reads and writes it: the section
// and key names, where the value lives in the owner, its default, and the
// range check that untrusted values must pass. Every owner keeps its keys as
// one table of these, in the order its save writes them; its load and its
// save walk that table, so the names, sizes and defaults are written once.
//
// A value that is missing, has another byte count, is not hexadecimal, has a
// wrong checksum or fails its check "cannot be read": that key alone takes
// its default. `reset` null means the key keeps the value it has.
template <class Owner>
struct SettingKey {
    const char* section;
    const char* key;
    std::span<std::byte> (*field)(Owner&);
    void (*reset)(Owner&);
    // Returns false for a value out of range; may also mend the value in place
    // (a text is cut at its field end). Null: every value is accepted. A key
    // with a check has a reset, which replaces a value that fails it.
    bool (*check)(Owner&) = nullptr;
    // Written by the save and never read (texts for other programs).
    bool saveOnly = false;
};

template <class T>
struct MemberOwner;
template <class C, class M>
struct MemberOwner<M C::*> {
    using type = C;
};
template <auto Member>
using OwnerOf = typename MemberOwner<decltype(Member)>::type;

// The bytes of a member (a plain value or an array), for the tables.
template <auto Member>
std::span<std::byte> FieldBytes(OwnerOf<Member>& owner)
{
    auto& field = owner.*Member;
    return std::span<std::byte>(reinterpret_cast<std::byte*>(&field), sizeof(field));
}

// A default of all zero bytes (numbers 0, texts empty).
template <auto Member>
void ZeroField(OwnerOf<Member>& owner)
{
    std::memset(static_cast<void*>(&(owner.*Member)), 0, sizeof(owner.*Member));
}

// While one lives, the loads on its thread note every key that stands in the
// file but cannot be read (another byte count, not hexadecimal, a wrong
// checksum): damage, unlike a missing key or a value out of range, which the
// key's default or check answers as designed.
class SettingsDamage {
public:
    SettingsDamage() : m_outer(Current()) { Current() = this; }
    ~SettingsDamage() { Current() = m_outer; }
    SettingsDamage(const SettingsDamage&) = delete;
    SettingsDamage& operator=(const SettingsDamage&) = delete;

    static void Note(std::string_view section, std::string_view key);
    bool Empty() const { return m_keys.empty(); }
    // "[Store] 2 keys, [Network] 1 key": each section (in the order its first
    // damaged key was read) with its count of damaged keys.
    std::string Text() const;

private:
    static SettingsDamage*& Current();
    SettingsDamage* m_outer;
    // Section and key, upper-cased as the file compares them; each once.
    std::vector<std::pair<std::string, std::string>> m_keys;
    std::vector<std::string> m_sections; // the first spelling of each section
};

// Reads one key into its field; false (and the key's default) when the value
// cannot be read.
template <class Owner>
bool LoadSettingKey(const platform::ProfileFile& file, Owner& owner, const SettingKey<Owner>& key)
{
    if (file.GetStruct(key.section, key.key, key.field(owner))) {
        if (!key.check || key.check(owner))
            return true;
    } else if (file.GetString(key.section, key.key)) {
        SettingsDamage::Note(key.section, key.key);
    }
    if (key.reset)
        key.reset(owner);
    return false;
}

// Loads every key of the table; each key that cannot be read takes its default.
template <class Owner>
void LoadSettingKeys(const platform::ProfileFile& file, Owner& owner, std::span<const SettingKey<Owner>> keys)
{
    for (const SettingKey<Owner>& key : keys)
        if (!key.saveOnly)
            LoadSettingKey(file, owner, key);
}

// Writes every key of the table in its order; false when a key could not be set.
template <class Owner>
bool SaveSettingKeys(platform::ProfileFile& file, Owner& owner, std::span<const SettingKey<Owner>> keys)
{
    for (const SettingKey<Owner>& key : keys)
        if (!file.SetStruct(key.section, key.key, key.field(owner)))
            return false;
    return true;
}

// Range-check helpers for the tables.

// Cuts a text field at its last byte: a stored text without its terminator
// is taken up to the field end.
inline bool TerminateText(std::span<std::byte> text)
{
    if (!text.empty())
        text.back() = std::byte{0};
    return true;
}

// A text member cut at its field end.
template <auto Member>
bool TerminateField(OwnerOf<Member>& owner)
{
    return TerminateText(FieldBytes<Member>(owner));
}

// A text key: empty when missing, cut at its field end.
template <auto Member>
constexpr SettingKey<OwnerOf<Member>> TextKey(const char* section, const char* key)
{
    return {section, key, FieldBytes<Member>, ZeroField<Member>, TerminateField<Member>};
}

// A key whose default is all zero bytes.
template <auto Member>
constexpr SettingKey<OwnerOf<Member>> ZeroKey(const char* section, const char* key)
{
    return {section, key, FieldBytes<Member>, ZeroField<Member>};
}

template <class T, std::size_t N>
bool AllInRange(const T (&values)[N], T low, T high)
{
    for (const T& v : values)
        if (v < low || v > high)
            return false;
    return true;
}

// The same over values that threads share (read once each).
template <class T, std::size_t N>
bool AllInRange(const std::atomic<T> (&values)[N], T low, T high)
{
    for (const std::atomic<T>& v : values) {
        const T value = v.load(std::memory_order_relaxed);
        if (value < low || value > high)
            return false;
    }
    return true;
}
