#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// Our stand-in for the per-user registry: one small text file holding keys
// (a hive and a backslash-separated path) and their named values, each a text
// or a 32-bit number. Hive, key and value names are the ones the programs
// have always used (HKEY_CURRENT_USER "SOFTWARE\Overseer\Sentry\Setup" value
// "InstallPath", the HKEY_LOCAL_MACHINE service keys of the drivers); key
// paths and value names are compared without regard to case.
//
// The file looks like this (written by us, readable by people):
//
//   [HKEY_CURRENT_USER\SOFTWARE\Overseer\Sentry\Setup]
//   "InstallPath"="/srv/sentry/"
//   "AutoRun"=dword:00000001
//
// Names and texts are quoted, with \\ and \" escaped (and \n, \r, \t for
// control characters). Lines the reader does not understand are skipped;
// keys of hives this build does not name are kept as they are.
//
// Every write rereads the file, changes it and replaces it in one step
// (temporary file + rename; folder 0750, file 0640), holding a lock that
// serialises writers of this process and of other processes, so no update is
// lost. Reads take no lock and always read the file afresh: another process
// sees a written value at its next read.

enum class RegistryHive { CurrentUser, LocalMachine, ClassesRoot };

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT".
std::string_view HiveName(RegistryHive hive);

using RegistryData = std::variant<std::string, std::uint32_t>;

struct RegistryValue {
    std::string name;
    RegistryData data;
};

class Registry {
public:
    // The registry file of this process (RegistryFilePath()).
    Registry();
    // A registry kept in the given file.
    explicit Registry(std::string filePath);

    const std::string& FilePath() const { return m_path; }

    // Empty when the key, the value or the file is missing, the file cannot
    // be read, or the value has the other type.
    std::optional<std::string> ReadString(RegistryHive hive, std::string_view key,
                                          std::string_view value) const;
    std::optional<std::uint32_t> ReadDword(RegistryHive hive, std::string_view key,
                                           std::string_view value) const;
    std::optional<RegistryData> Read(RegistryHive hive, std::string_view key, std::string_view value) const;

    // Creates the key when needed and sets the value (replacing one of either
    // type). False when the file cannot be read or written, or a name is
    // empty or holds a control character.
    bool WriteString(RegistryHive hive, std::string_view key, std::string_view value, std::string_view text);
    bool WriteDword(RegistryHive hive, std::string_view key, std::string_view value, std::uint32_t number);
    bool Write(RegistryHive hive, std::string_view key, std::string_view value, const RegistryData& data);

    // True when the value is gone afterwards (also when it never existed).
    // A key left without values is removed too.
    bool DeleteValue(RegistryHive hive, std::string_view key, std::string_view value);

    // The values of one key in file order; empty when the key is missing.
    std::vector<RegistryValue> Values(RegistryHive hive, std::string_view key) const;

private:
    std::string m_path;
};

// $SENTRY_REGISTRY when set, else $XDG_CONFIG_HOME/sentry/registry.ini, else
// ~/.config/sentry/registry.ini; a path given to SetRegistryFileForTesting
// comes before all of them.
std::string RegistryFilePath();

// Points the process's registry at `path`; an empty text restores the lookup.
void SetRegistryFileForTesting(std::string path);

} // namespace platform
