/*
 * Reads and edits the settings file, keeps the record of damaged keys, and reads and writes
 * numbers in the registry. While a SettingsDamage object lives, LoadSettingKey reports into it
 * through Note, which finds it by a pointer kept per thread. ReadSettings hands its callback a
 * loaded file, while EditSettings and the single-key functions leave the file handling to the
 * platform.
 */
#include "recorder/core/SettingsFile.h"

#include <algorithm>
#include <cctype>

#include "platform/Registry.h"

namespace {

std::string Upper(std::string_view text)
{
    std::string upper(text);
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace

// Gives a reference so that the constructor can set the slot and the destructor can restore the
// outer object.
SettingsDamage*& SettingsDamage::Current()
{
    thread_local SettingsDamage* current = nullptr;
    return current;
}

void SettingsDamage::Note(std::string_view section, std::string_view key)
{
    // Only the innermost object gets the key; with none alive on this thread the note is dropped.
    SettingsDamage* damage = Current();
    if (!damage)
        return;
    std::pair<std::string, std::string> id{Upper(section), Upper(key)};
    if (std::find(damage->m_keys.begin(), damage->m_keys.end(), id) != damage->m_keys.end())
        return;
    // Must run before id is added, or its section would be found each time and never listed.
    const bool newSection = std::none_of(damage->m_keys.begin(), damage->m_keys.end(),
                                         [&](const auto& known) { return known.first == id.first; });
    damage->m_keys.push_back(std::move(id));
    if (newSection)
        damage->m_sections.emplace_back(section);
}

std::string SettingsDamage::Text() const
{
    std::string text;
    for (const std::string& section : m_sections) {
        const std::string upper = Upper(section);
        const auto count = std::count_if(m_keys.begin(), m_keys.end(),
                                         [&](const auto& known) { return known.first == upper; });
        if (!text.empty())
            text += ", ";
        text += "[" + section + "] " + std::to_string(count) + (count == 1 ? " key" : " keys");
    }
    return text;
}

void ReadSettings(const std::string& path, const std::function<void(const platform::ProfileFile&)>& read)
{
    platform::ProfileFile file(path);
    // After a failed Load a fresh object replaces this one, so read sees an empty file and nothing
    // half loaded.
    if (!file.Load())
        file = platform::ProfileFile(path);
    read(file);
}

bool EditSettings(const std::string& path, const std::function<bool(platform::ProfileFile&)>& edit)
{
    return platform::EditProfile(path, edit);
}

std::int32_t ReadResMode(const std::string& path)
{
    std::int32_t resMode = 0;
    if (!platform::ReadProfileStruct(path, "System", "ResMode", resMode))
        resMode = 0;
    return resMode;
}

bool WriteResMode(const std::string& path, std::int32_t resMode)
{
    return platform::WriteProfileStruct(path, "System", "ResMode", resMode);
}

VerifySettings ReadVerify(const std::string& path)
{
    VerifySettings verify;
    ReadSettings(path, [&](const platform::ProfileFile& file) {
        // Each key falls back alone: a missing CheckStart leaves a stored CheckMode in force.
        if (!file.GetStruct("Verify", "CheckStart", verify.checkStart))
            verify.checkStart = 1;
        if (!file.GetStruct("Verify", "CheckMode", verify.checkMode))
            verify.checkMode = 1;
    });
    return verify;
}

bool WriteVerify(const std::string& path, const VerifySettings& verify)
{
    // Two separate writes: CheckMode is tried only after CheckStart succeeds, so a false result
    // may leave CheckStart written.
    return platform::WriteProfileStruct(path, "Verify", "CheckStart", verify.checkStart) &&
           platform::WriteProfileStruct(path, "Verify", "CheckMode", verify.checkMode);
}

namespace {

std::string AppProfileKey(std::string_view section)
{
    return std::string("SOFTWARE\\Overseer\\Sentry\\") + std::string(section);
}

} // namespace

std::optional<std::uint32_t> ReadAppProfileInt(std::string_view section, std::string_view value)
{
    return platform::Registry().ReadDword(platform::RegistryHive::CurrentUser, AppProfileKey(section), value);
}

bool WriteAppProfileInt(std::string_view section, std::string_view value, std::uint32_t number)
{
    return platform::Registry().WriteDword(platform::RegistryHive::CurrentUser, AppProfileKey(section), value,
                                           number);
}
