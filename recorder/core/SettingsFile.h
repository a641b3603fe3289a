#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Profile.h"

// The recorder's settings file (install folder + "Config/DvrConfig.ini"):
// every value a profile struct (platform/Profile.h). Each owner's keys are
// its SettingKey table; this header holds what is shared by all owners.

// [System] ConfigVersion: the version this program reads and writes, first in
// every save.
inline constexpr std::int32_t kConfigVersion = 258;

// Runs `read` over the file as it is now; a missing or unreadable file reads
// as empty (every key then takes its default).
void ReadSettings(const std::string& path, const std::function<void(const platform::ProfileFile&)>& read);

// Runs `edit` over the file and writes the file once, under the process's
// profile lock (platform::EditProfile), so that writers on other threads
// never lose each other's keys. False when `edit` fails or the file cannot be
// read or written (the file on disk is then the old one).
bool EditSettings(const std::string& path, const std::function<bool(platform::ProfileFile&)>& edit);

// The keys written outside the whole save, one profile write each.
// [System] ResMode: 0 switch the screen to 800 x 600 when maximised, 1 keep it.
std::int32_t ReadResMode(const std::string& path);
bool WriteResMode(const std::string& path, std::int32_t resMode);
// [Verify] CheckStart (run the system check at start) and CheckMode (1 normal,
// 0 full); 1 each when missing.
struct VerifySettings {
    std::int32_t checkStart = 1;
    std::int32_t checkMode = 1;
};
VerifySettings ReadVerify(const std::string& path);
bool WriteVerify(const std::string& path, const VerifySettings& verify);

// The application's profile values in the registry stand-in (HKEY_CURRENT_USER
// "SOFTWARE\Overseer\Sentry\<section>"): "CheckSum" "ErrorCheck", "Setup" "AutoRun".
std::optional<std::uint32_t> ReadAppProfileInt(std::string_view section, std::string_view value);
bool WriteAppProfileInt(std::string_view section, std::string_view value, std::uint32_t number);

#include "recorder/core/SettingKey.h"

// What every owner of settings keys does alike: its load and save walk its
// key table (`Derived::Keys()`), over a file in memory or at a path. An owner
// with more to do at load or save defines its own Load or Save, and the path
// forms call that.
template <class Derived>
class SettingsOwner {
public:
    bool Load(const platform::ProfileFile& file)
    {
        LoadSettingKeys(file, Self(), Derived::Keys());
        return true;
    }
    bool Save(platform::ProfileFile& file) { return SaveSettingKeys(file, Self(), Derived::Keys()); }
    // TRUE; a missing or unreadable file gives every default.
    bool LoadConfig(const std::string& path)
    {
        ReadSettings(path, [this](const platform::ProfileFile& file) { Self().Load(file); });
        return true;
    }
    // One profile edit; FALSE when the file cannot be written.
    bool SaveConfig(const std::string& path)
    {
        return EditSettings(path, [this](platform::ProfileFile& file) { return Self().Save(file); });
    }
    // Every key to its default (construction).
    void ResetSettings()
    {
        for (const SettingKey<Derived>& key : Derived::Keys())
            if (key.reset)
                key.reset(Self());
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};
