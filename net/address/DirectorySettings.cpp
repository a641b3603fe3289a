/*
 * Reads the directory settings from an ini file over the defaults of the settings structure. Each
 * value goes through a helper that leaves its target alone when the key is absent, so a partial
 * file is fine. The password comes last because it also depends on the file's permissions.
 */
#include "net/address/DirectorySettings.h"

#include <sys/stat.h>

#include <charconv>
#include <limits>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"

namespace {

constexpr char kSection[] = "Directory";

// Takes a value only if the whole text is an unsigned number that fits T. For a 16-bit port,
// "70000" exceeds 65535 and "33x" leaves a character over, so both keep the default.
template <typename T>
void ReadNumber(const platform::ProfileFile& file, const char* key, T& value)
{
    const auto text = file.GetString(kSection, key);
    if (!text || text->empty())
        return;
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    if (error != std::errc() || end != text->data() + text->size() || number > std::numeric_limits<T>::max())
        return;
    value = static_cast<T>(number);
}

// The presence test keeps the default for an absent key, which the empty fallback would otherwise
// replace.
void ReadText(const platform::ProfileFile& file, const char* key, std::string& value)
{
    if (file.GetString(kSection, key))
        value = file.GetString(kSection, key, "");
}

} // namespace

std::string DirectorySettingsPath() { return platform::InstallFolder() + "Config/Directory.ini"; }

DirectorySettings LoadDirectorySettings(const std::string& path)
{
    DirectorySettings settings;
    platform::ProfileFile file(path);
    // With no file the host and socket stay empty, and DirectoryDatabase::Open then declines to
    // connect.
    if (!file.Load())
        return settings;
    ReadText(file, "Host", settings.host);
    ReadNumber(file, "Port", settings.port);
    ReadText(file, "Socket", settings.socket);
    ReadText(file, "Database", settings.database);
    ReadText(file, "Account", settings.account);
    ReadText(file, "TlsCa", settings.tlsCa);
    // Read as a number first, so any non-zero value switches TLS on; a missing key or a word such
    // as "yes" leaves it off.
    std::uint32_t tls = 0;
    ReadNumber(file, "Tls", tls);
    settings.tls = tls != 0;
    ReadNumber(file, "EchoPort", settings.echoPort);
    ReadNumber(file, "ConnectTimeout", settings.connectTimeoutSeconds);
    ReadNumber(file, "ReadTimeout", settings.readTimeoutSeconds);
    ReadNumber(file, "WriteTimeout", settings.writeTimeoutSeconds);
    ReadNumber(file, "EchoTimeout", settings.echoTimeoutMs);

    if (file.GetString(kSection, "Password")) {
        struct stat status {};
        // No permission bit for group or others may be set: 0600 leaves 0 under the mask, 0640
        // leaves 040 and is refused. A failed stat is refused too. The other settings are still
        // returned.
        if (::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            ReadText(file, "Password", settings.password);
        else
            platform::Trace("\nBeacon : %s can be read by others; its password is not used.", path.c_str());
    }
    return settings;
}
