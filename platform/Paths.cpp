/*
 * Works out the folders and files the program uses from environment variables, the password
 * database and a registry value. Paths are worked out afresh at each call; the only state kept is
 * the install folder pinned for tests, guarded by a mutex. The settings file and the log folder
 * hang off InstallFolder(), while the desktop and default install folders fall back on
 * HomeFolder(). Environment paths count only when they start with '/', and RuntimeFolder() alone
 * creates something on disk.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"

namespace platform {
namespace {

std::mutex g_installMutex;
std::string g_installOverride;

// An empty path becomes "/", which is why SetInstallFolderForTesting checks for empty text before
// calling this.
std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

} // namespace

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    // The strings of the entry live in this buffer, so the folder is copied into the result before
    // it goes.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string DesktopFolder()
{
    const std::string home = HomeFolder();
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = WithSlash(xdg);
    else
        config = home + "/.config/";
    std::ifstream in(config + "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        // XDG_DESKTOP_DIR="$HOME/Desktop" (only "$HOME/" or an absolute path)
        constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
        // Asking for one character beyond the key means the closing quote is not the opening one,
        // and the length taken below cannot wrap below zero.
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        struct stat st {};
        // A folder that does not exist is passed over, and the search goes on with the next line.
        if (!value.empty() && value.front() == '/' && ::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return value;
    }
    return home;
}

std::string DefaultInstallFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return WithSlash(xdg) + "sentry/";
    return HomeFolder() + "/.local/share/sentry/";
}

void SetInstallFolderForTesting(std::string folder)
{
    std::lock_guard guard(g_installMutex);
    g_installOverride = folder.empty() ? std::string{} : WithSlash(std::move(folder));
}

std::string InstallFolder()
{
    {
        // The inner block releases the lock before the registry is read.
        std::lock_guard guard(g_installMutex);
        if (!g_installOverride.empty())
            return g_installOverride;
    }
    // The installer of the original platform stored a drive path such as
    // "C:\SENTRY\"; only an absolute path of this system is taken.
    auto value = Registry().ReadString(RegistryHive::CurrentUser, kSetupKey, kInstallPathValue);
    if (value && !value->empty() && value->front() == '/')
        return WithSlash(std::move(*value));
    return DefaultInstallFolder();
}

std::string SettingsFilePath() { return InstallFolder() + "Config/DvrConfig.ini"; }

std::string LogFolder() { return InstallFolder() + "log/"; }

std::string RuntimeFolder()
{
    std::string folder;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/')
        folder = WithSlash(xdg) + "sentry";
    else
        folder = "/tmp/sentry-" + std::to_string(::getuid());
    // An entry that already exists is no error yet; the lstat below decides whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Lock files and sockets live here: accept only our own real folder, and
    // close it to others if it was opened up.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // Mode 0755 leaves 0055 under this mask, so the folder is set back to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder + '/';
}


} // namespace platform
