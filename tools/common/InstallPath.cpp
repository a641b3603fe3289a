/*
 * Reads the install folder from the registry and accepts it only as an absolute path.
 */
#include "tools/common/InstallPath.h"

#include "platform/Paths.h"
#include "platform/Registry.h"

namespace tools {

std::optional<std::string> RegistryInstallFolder()
{
    auto folder = platform::Registry().ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                  platform::kInstallPathValue);
    if (!folder || folder->empty() || folder->front() != '/')
        return std::nullopt;
    // "/opt/dvr" becomes "/opt/dvr/", so callers can append names directly.
    if (folder->back() != '/')
        *folder += '/';
    return folder;
}

} // namespace tools
