/*
 * Keeps the general settings in step with the profile file through one table, whose entries name a
 * key, the bytes of its field, a default and sometimes a check. Load and Save hand that same table
 * to the shared settings functions, then write the automatic-start flag to the application profile
 * as well. Other owners get the channel and resolution keys through ReadChannelKeys, so they are
 * read under the same defaults and checks.
 */
#include "recorder/core/CConfigManager.h"

#include <algorithm>
#include <array>


namespace {

using Key = SettingKey<CConfigManager>;

// Nonzero values are written as 1, so a stored 5 and a stored 1 give the same mirror.
bool WriteAutoRunMirror(std::int32_t autoStart)
{
    return WriteAppProfileInt("Setup", "AutoRun", autoStart ? 1 : 0);
}

} // namespace

std::span<const SettingKey<CConfigManager>> CConfigManager::Keys()
{
    // The first two entries must stay Channel and Resolution, because ReadChannelKeys picks them
    // by position.
    static const Key keys[] = {
        {"Driver", "Channel", FieldBytes<&CConfigManager::m_dwChannel>,
         [](CConfigManager& c) {
             std::fill(std::begin(c.m_dwChannel), std::end(c.m_dwChannel), 0u);
             c.m_dwChannel[0] = 1;
         }},
        {"Driver", "Resolution", FieldBytes<&CConfigManager::m_byResolution>,
         [](CConfigManager& c) { std::fill(std::begin(c.m_byResolution), std::end(c.m_byResolution), 2); },
         [](CConfigManager& c) { return AllInRange<std::uint8_t>(c.m_byResolution, 1, 8); }},
        {"GENERAL", "Auto Start", FieldBytes<&CConfigManager::m_nAutoStart>,
         [](CConfigManager& c) { c.m_nAutoStart = 1; }},
        {"GENERAL", "Exit Mode", FieldBytes<&CConfigManager::m_nExitMode>,
         [](CConfigManager& c) { c.m_nExitMode = 0; },
         [](CConfigManager& c) { return c.m_nExitMode >= 0 && c.m_nExitMode <= 2; }},
        {"SYstem", "MaxWindow", FieldBytes<&CConfigManager::m_nMaxWindow>,
         [](CConfigManager& c) { c.m_nMaxWindow = 1; }},
        {"Event", "UseCustomSound", FieldBytes<&CConfigManager::m_nUseCustomSound>,
         [](CConfigManager& c) { c.m_nUseCustomSound = 0; }},
        {"Event", "CustomSoundFile", FieldBytes<&CConfigManager::m_szCustomSoundFile>,
         [](CConfigManager& c) { c.m_szCustomSoundFile[0] = '\0'; },
         [](CConfigManager& c) { return TerminateText(FieldBytes<&CConfigManager::m_szCustomSoundFile>(c)); }},
    };
    return keys;
}

void CConfigManager::ReadChannelKeys(const platform::ProfileFile& file, std::uint32_t (&channel)[kChannelCount],
                                     std::uint8_t (&resolution)[kChannelCount])
{
    // A temporary object with an empty path takes the values, so no live settings change.
    CConfigManager reader({});
    LoadSettingKey(file, reader, Keys()[0]);
    LoadSettingKey(file, reader, Keys()[1]);
    std::copy(std::begin(reader.m_dwChannel), std::end(reader.m_dwChannel), channel);
    std::copy(std::begin(reader.m_byResolution), std::end(reader.m_byResolution), resolution);
}

CConfigManager::CConfigManager(std::string path) : m_path(std::move(path))
{
    std::fill(std::begin(m_dwChannel), std::end(m_dwChannel), 0u);
    std::fill(std::begin(m_byResolution), std::end(m_byResolution), 2);
}

CConfigManager::~CConfigManager() = default;

bool CConfigManager::Load(const platform::ProfileFile& file)
{
    LoadSettingKeys(file, *this, Keys());
    // The mirror follows every load; a failed registry write does not undo it.
    WriteAutoRunMirror(m_nAutoStart);
    return true;
}

bool CConfigManager::Save(platform::ProfileFile& file)
{
    // The mirror is written only after the keys were saved; a failed save leaves it as it was.
    return SaveSettingKeys(file, *this, Keys()) && WriteAutoRunMirror(m_nAutoStart);
}
