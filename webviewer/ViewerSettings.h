#pragma once
// The viewer's settings file and its remembered password.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace lookout {

// The connect dialog's record, section "Config" key "ID" of the settings
// file, 101 bytes without padding.
#pragma pack(push, 1)
struct LOGIN_INFO {
    char userId[50];   // zero-terminated, at most 49 characters
    char password[50]; // written as zeros; a legacy record's clear text is still read
    std::uint8_t save; // 1 when "Save" was checked at the last CONNECT
};
#pragma pack(pop)
static_assert(sizeof(LOGIN_INFO) == 101);
static_assert(offsetof(LOGIN_INFO, password) == 50);
static_assert(offsetof(LOGIN_INFO, save) == 100);

// Longest texts the edits take: the record's and the request's fields with
// their terminating zero.
inline constexpr int kMaxUserIdLength = 49;
inline constexpr int kMaxPasswordLength = 63;
inline constexpr int kMaxAddressLength = 254;

// "Dez-Odavev" in the per-user configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), and the settings file "ConfigInfo.ini" in it.
std::string SettingsFolder();
std::string SettingsFilePath();

// Where a remembered password is kept for the current user: the desktop's
// Secret Service when one answers, else a file of mode 0600 beside the
// settings file. The password is never logged.
class ProtectedStore {
public:
    virtual ~ProtectedStore() = default;
    virtual bool Save(const std::string& secret) = 0;
    virtual std::optional<std::string> Load() = 0;
    virtual bool Remove() = 0;
};

// The store in use: the one set for tests, else the Secret Service when
// DBUS_SESSION_BUS_ADDRESS is set and the service answers, else the file.
ProtectedStore& PasswordStore();
// A file store at `path` (mode 0600).
std::unique_ptr<ProtectedStore> MakeFileStore(std::string path);
// Replaces the store (null: back to the lookup). For tests.
void SetPasswordStoreForTesting(std::unique_ptr<ProtectedStore> store);

} // namespace lookout
