#pragma once
#include <optional>
#include <string>

namespace tools {

// The install folder the registry names (value "InstallPath" under
// HKEY_CURRENT_USER platform::kSetupKey), ending with '/'; nothing when the
// value is absent, empty, or not an absolute path of this system (a value in
// Windows form such as "C:\SENTRY\" names no folder here), as
// platform::InstallFolder() rules. The tools then ask with a file dialog.
std::optional<std::string> RegistryInstallFolder();

} // namespace tools
