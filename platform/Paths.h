#pragma once
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// Where the installed system keeps its files, and the two ways files are put
// there: folders made private to the user's group, and whole files replaced in
// one step.

// The registry key and value that name the install folder, as every program
// of the system reads them.
inline constexpr char kSetupKey[] = "SOFTWARE\\Overseer\\Sentry\\Setup";
inline constexpr char kInstallPathValue[] = "InstallPath";

// The install folder, always ending with '/'. It is the registry value
// "InstallPath" (HKEY_CURRENT_USER, kSetupKey) when that holds an absolute
// POSIX path; a value in Windows form such as "C:\SENTRY\" means nothing here
// and counts as absent. Otherwise DefaultInstallFolder(). A test can pin it
// with SetInstallFolderForTesting. The registry file is read at every call,
// so keep the result rather than asking in a loop. The folder is not created.
std::string InstallFolder();

// $XDG_DATA_HOME/sentry/, or ~/.local/share/sentry/ (ends with '/').
std::string DefaultInstallFolder();

// Installs a fixed install folder for the whole process ('/' is appended when
// missing); an empty text restores the normal lookup.
void SetInstallFolderForTesting(std::string folder);

// The settings file: install folder + "Config/DvrConfig.ini".
std::string SettingsFilePath();

// The logging library's folder: install folder + "log/".
std::string LogFolder();

// The per-user folder for lock files and sockets, ending with '/':
// $XDG_RUNTIME_DIR/sentry/ when XDG_RUNTIME_DIR is set, else /tmp/sentry-<uid>/.
// It is created with mode 0700 when missing. Returns an empty text when the
// folder cannot be made, or when what is there is not a real folder owned by
// this user (a folder in /tmp that someone else planted is never used).
std::string RuntimeFolder();

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// The user's desktop folder, without a final '/': XDG_DESKTOP_DIR of the
// user's folder settings ($XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs) when that folder exists, else the home folder.
std::string DesktopFolder();

} // namespace platform
